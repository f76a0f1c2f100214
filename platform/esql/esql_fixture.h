/* What tests (and demos) do to the embedded-SQL stand-in that no program of the system does:
   make databases with their flags, register procedures, read the call log, inject faults. */
#ifndef PLATFORM_ESQL_ESQL_FIXTURE_H
#define PLATFORM_ESQL_ESQL_FIXTURE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The folder of the database files: the environment variable QOR_ESQL_DIR, else the current one. */
#define ESQL_DIR_VARIABLE "QOR_ESQL_DIR"

/* Database flags. */
#define ESQL_LOGGING 0x1 /* transaction logging */
#define ESQL_ANSI 0x2    /* ANSI-compliant (implies logging) */
#define ESQL_ONLINE 0x4  /* the OnLine engine rather than SE */

/* Creates an empty database (its file NAME.db in the folder, with the system tables) with the
   flags; the name must be letters, digits and '_'. 0, or -1 with a reason on standard error. */
int esql_fixture_create_database(const char *name, int flags);

/* Registers a procedure in the database: EXECUTE PROCEDURE name(args) runs body, a statement
   whose '?' take the arguments in order (a SELECT gives result columns). 0 or -1. */
int esql_fixture_register_procedure(const char *database, const char *name, int argument_count,
                                    const char *body);

/* The call log: one line per embedded statement in order ("PREPARE ST1 FROM text", "OPEN CN1",
   ...), statement texts as given, never a bound value. Also appended to the file the environment
   variable QOR_ESQL_CALL_LOG names, if any, so a test can read what a separate process did. */
int esql_fixture_call_count(void);
const char *esql_fixture_call(int index);
void esql_fixture_clear_calls(void);

/* The next call of the statement named (DATABASE, CLOSE DATABASE, BEGIN WORK, COMMIT WORK,
   ROLLBACK WORK, PREPARE, DESCRIBE, EXECUTE, DECLARE, OPEN, FETCH, CLOSE, FREE,
   EXECUTE IMMEDIATE) answers code instead of running. QOR_ESQL_FAULTS="NAME=code;..." sets the
   same from the environment at the first call. */
void esql_fixture_fault(const char *statement, int code);

/* Makes rgetlmsg behave as when its message file is missing. */
void esql_fixture_message_file_missing(int missing);

#ifdef __cplusplus
}
#endif

#endif
