// The Informix driver's embedded-SQL layer over the run time's embedded statements.
#include "agents/informix/esql_layer.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/log.h"
#include "util/pool.h"

extern "C" {

// Passes each call on to the run time's esql_ functions and folds the result code, so the detail
// of a failure stays in the global sqlca until the next statement overwrites it. A database is
// opened first, which also fills the globals below. A query is then prepared, described if its
// columns are unknown, tied to a cursor, opened, fetched until -1, closed and freed. Descriptors
// made or copied here go back through _free_sqlda. _get_error takes its insert from sqlca, so it
// belongs directly after the failed call.
char *_current_database = nullptr;
char *_current_user = nullptr;
int _transactions_available = 0;
int _is_ansi_database = 0;
int _is_online_database = 0;

namespace {

// Positive codes become -1 too: a fetch that finds no more rows and a fetch that fails look alike
// until the caller reads sqlca.sqlcode.
int answer(int code) { return code == 0 ? 0 : -1; }

// A descriptor with no variables is passed on as null, so callers can hand over an empty one from
// _allocate_sqlda(0).
bool has_variables(const struct sqlda *descriptor) { return descriptor != nullptr && descriptor->sqld > 0; }

}  // namespace

int _connect_database(const char *name) {
  if (esql_database(name) != 0) return -1;
  // A failed DATABASE leaves the facts of the last one; a successful one replaces them all.
  std::free(_current_database);
  _current_database = s_strdup(name);
  std::free(_current_user);
  // getpwuid answers a pointer into static storage that a later call may overwrite, so the name is
  // copied.
  struct passwd *entry = getpwuid(geteuid());
  _current_user = s_strdup(entry != nullptr ? entry->pw_name : "unknown");
  // The flags describe the DATABASE statement only while it is the last one run, so they are read
  // before anything else touches sqlca.
  _transactions_available = sqlca.sqlwarn.sqlwarn1 == 'W' ? 1 : 0;
  _is_ansi_database = sqlca.sqlwarn.sqlwarn2 == 'W' ? 1 : 0;
  _is_online_database = sqlca.sqlwarn.sqlwarn3 == 'W' ? 1 : 0;
  return 0;
}

int _disconnect_database(void) { return answer(esql_close_database()); }
int _begin_work(void) { return answer(esql_begin_work()); }
int _commit_work(void) { return answer(esql_commit_work()); }
int _rollback_work(void) { return answer(esql_rollback_work()); }

int _prepare_statement(const char *statement, const char *text) { return answer(esql_prepare(statement, text)); }

int _describe_statement(const char *statement, struct sqlda **descriptor) {
  // Not folded by answer(), because a positive statement type must reach the caller.
  return esql_describe(statement, descriptor);
}

int _execute_statement(const char *statement, struct sqlda *descriptor) {
  return answer(esql_execute(statement, has_variables(descriptor) ? descriptor : nullptr));
}

int _free_statement(const char *statement) { return answer(esql_free(statement)); }

// The argument order turns round here: statement first in this layer, cursor first in
// esql_declare.
int _create_cursor(const char *statement, const char *cursor) { return answer(esql_declare(cursor, statement)); }

int _open_cursor(const char *cursor, struct sqlda *descriptor) {
  return answer(esql_open(cursor, has_variables(descriptor) ? descriptor : nullptr));
}

int _fetch_cursor(const char *cursor, struct sqlda *descriptor) {
  return answer(esql_fetch(cursor, has_variables(descriptor) ? descriptor : nullptr));
}

int _close_cursor(const char *cursor) { return answer(esql_close(cursor)); }
int _free_cursor(const char *cursor) { return answer(esql_free(cursor)); }
int _execute_immediate(const char *text) { return answer(esql_execute_immediate(text)); }

struct sqlda *_allocate_sqlda(int n) {
  if (n < 0) n = 0;
  struct sqlda *descriptor = static_cast<struct sqlda *>(s_alloc(1, sizeof(struct sqlda)));
  descriptor->sqld = static_cast<short>(n);
  descriptor->sqlvar = static_cast<struct sqlvar_struct *>(s_alloc(static_cast<size_t>(n), sizeof(struct sqlvar_struct)));
  // sqldata and sqlind are not set here; the caller points them at its own buffers and raises
  // sqllen to the buffer's size before a fetch.
  for (int i = 0; i < n; ++i) {
    descriptor->sqlvar[i].sqltype = CSTRINGTYPE;
    descriptor->sqlvar[i].sqllen = 1;
    descriptor->sqlvar[i].sqlitype = CSHORTTYPE;
    descriptor->sqlvar[i].sqlilen = 2;
  }
  return descriptor;
}

struct sqlda *_copy_sqlda(struct sqlda *descriptor) {
  if (descriptor == nullptr) return nullptr;
  int n = descriptor->sqld > 0 ? descriptor->sqld : 0;
  struct sqlda *copy = static_cast<struct sqlda *>(s_alloc(1, sizeof(struct sqlda)));
  copy->sqld = descriptor->sqld;
  copy->sqlvar = static_cast<struct sqlvar_struct *>(s_alloc(static_cast<size_t>(n), sizeof(struct sqlvar_struct)));
  // The copy is shallow: both descriptors point at the same data and indicator buffers.
  if (n > 0) std::memcpy(copy->sqlvar, descriptor->sqlvar, sizeof(struct sqlvar_struct) * static_cast<size_t>(n));
  return copy;
}

void _free_sqlda(struct sqlda *descriptor) {
  if (descriptor == nullptr) return;
  for (int i = 0; i < descriptor->sqld; ++i) {
    struct sqlvar_struct &v = descriptor->sqlvar[i];
    // The mask drops flag bits so they cannot hide a locator type. Other variables' data belongs
    // to the caller and is left alone.
    if ((v.sqltype & SQLTYPE) != CLOCATORTYPE || v.sqldata == nullptr) continue;
    loc_t *locator = reinterpret_cast<loc_t *>(v.sqldata);
    std::free(locator->loc_buffer);
    // A shallow copy shares this locator, so the null keeps a later _free_sqlda on the copy from
    // freeing the buffer again.
    locator->loc_buffer = nullptr;
  }
  std::free(descriptor->sqlvar);
  std::free(descriptor);
}

int _get_error(long code, char *buffer, int size) {
  char message[300];
  int length = 0;
  int found = rgetlmsg(static_cast<int32_t>(code), message, sizeof message, &length);
  std::string text;
  // These four codes mean that no message text could be fetched, so message is not used.
  if (found >= -1230 && found <= -1227) {
    text = sqlca.sqlerrm;
  } else {
    // Filled by hand: the template is data, never a format.
    text = message;
    std::size_t mark = text.find("%s");
    if (mark != std::string::npos) text.replace(mark, 2, sqlca.sqlerrm);
    // The cut comes after the insert and drops what follows the sentence, such as a line end.
    std::size_t period = text.rfind('.');
    if (period != std::string::npos) text.resize(period + 1);
  }
  char number[32];
  std::snprintf(number, sizeof number, " (%ld)", code);
  text += number;
  logit(LEVEL_INFO, LOG_HERE, "** %s", text.c_str());
  if (buffer != nullptr && size > 0) {
    // No terminator is written: with size 10, "The specified table" arrives as "The specif".
    std::size_t n = text.size() < static_cast<std::size_t>(size) ? text.size() : static_cast<std::size_t>(size);
    std::memcpy(buffer, text.data(), n);
  }
  return 0;
}

}  // extern "C"
