// Makes a stand-in Oracle database for demonstrations: ora_makedb HOME SID USER PASSWORD [USER
// PASSWORD ...]; the agent finds it with QOR_OCI_HOME=HOME and ORACLE_SID=SID.
#include <stdio.h>

#include "platform/oci/oci.h"

int main(int argc, char **argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) {
    fprintf(stderr, "usage: %s HOME SID USER PASSWORD [USER PASSWORD ...]\n", argv[0]);
    return 2;
  }
  oci_set_home(argv[1]);
  if (oci_create_database(argv[2]) != 0) {
    fprintf(stderr, "%s: cannot make database %s in %s\n", argv[0], argv[2], argv[1]);
    return 1;
  }
  for (int i = 3; i + 1 < argc; i += 2) {
    if (oci_create_user(argv[2], argv[i], argv[i + 1]) != 0) {
      fprintf(stderr, "%s: cannot make user %s\n", argv[0], argv[i]);
      return 1;
    }
  }
  char path[4096];
  if (oci_owner_file(argv[2], argv[3], path, sizeof path) > 0) printf("%s\n", path);
  return 0;
}
