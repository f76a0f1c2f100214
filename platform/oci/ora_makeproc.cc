// Stores a stand-in procedure or function for every process that logs on to a SID:
// ora_makeproc HOME SID OWNER DECLARATION ("-" reads it from standard input), or
// ora_makeproc -d HOME SID OWNER NAME to drop one.
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/oci/oci.h"

int main(int argc, char **argv) {
  if (argc == 6 && strcmp(argv[1], "-d") == 0) {
    oci_set_home(argv[2]);
    int rc = oci_drop_procedure(argv[3], argv[4], argv[5]);
    if (rc != 0) fprintf(stderr, "%s: cannot drop %s: ORA-%05d\n", argv[0], argv[5], rc);
    return rc == 0 ? 0 : 1;
  }
  if (argc != 5) {
    fprintf(stderr,
            "usage: %s HOME SID OWNER DECLARATION|-\n"
            "       %s -d HOME SID OWNER NAME\n",
            argv[0], argv[0]);
    return 2;
  }
  std::string declaration;
  if (strcmp(argv[4], "-") == 0) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) declaration.append(buffer, n);
  } else {
    declaration = argv[4];
  }
  oci_set_home(argv[1]);
  int rc = oci_create_procedure(argv[2], argv[3], declaration.c_str());
  if (rc != 0) {
    fprintf(stderr, "%s: cannot store the procedure in %s: ORA-%05d\n", argv[0], argv[2], rc);
    return 1;
  }
  return 0;
}
