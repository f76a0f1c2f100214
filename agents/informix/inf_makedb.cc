// Makes an empty stand-in database for demonstrations: inf_makedb FOLDER NAME [logging] [ansi]
// [online]; the agent finds it with QOR_ESQL_DIR=FOLDER.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/esql/esql_fixture.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FOLDER NAME [logging] [ansi] [online]\n", argv[0]);
    return 2;
  }
  int flags = 0;
  for (int i = 3; i < argc; i++) {
    if (strcmp(argv[i], "logging") == 0) flags |= ESQL_LOGGING;
    else if (strcmp(argv[i], "ansi") == 0) flags |= ESQL_ANSI;
    else if (strcmp(argv[i], "online") == 0) flags |= ESQL_ONLINE;
    else {
      fprintf(stderr, "%s: unknown flag %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  if (setenv(ESQL_DIR_VARIABLE, argv[1], 1) != 0) return 1;
  return esql_fixture_create_database(argv[2], flags) == 0 ? 0 : 1;
}
