// The Oracle driver's entry and its connections: operation table, error queue texts, server and
// connection records, shared logons, transactions, the termination hook and the initial SQL file.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <md5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "agents/common/agent_common.h"
#include "agents/oracle/ora_driver.h"
#include "scrs/scs.h"
#include "dbsv/agent.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/program.h"
#include "util/strutil.h"

extern "C" {

// Connects the engine to Oracle: it publishes the driver's operation table, hands out handles for
// server and connection records, shares logons between connections with equal credentials, and
// ends transactions. Control enters at DRV_Init, which installs ora_ops; ORA_Connect then needs a
// handle from ORA_Server and gets its logon from oracle_login. Errors travel from a call area
// through OraAreaError and SetErrorMsg into a queue on a record, where ORA_ErrInfo finds them by
// handle. The handle tables, lda_hash and the one server record are shared by the whole process.
// Teardown goes from cursors to connection to server.
HandleTable srvHandles = HANDLE_TABLE_INIT(QOR_TAG_SERVERS);
HandleTable conHandles = HANDLE_TABLE_INIT(QOR_TAG_CONNECTIONS);
HandleTable crsHandles = HANDLE_TABLE_INIT(QOR_TAG_CURSORS);

// Groups of shared logons under the 16-byte key from LdaKey. The table is made by the first
// oracle_login and dropped by ORA_EndServer, so null means that the next login builds it and reads
// MULTIPLEX_LDA again.
htable *lda_hash = nullptr;
// Rewritten from the environment by each ORA_Connect that logs on, so the latest connect decides
// the value for the whole process.
int f_CountProcParms = 0;

// The one server record. Repeated ORA_Server calls get the same handle and raise numServers; the
// record lives until as many ORA_EndServer calls have come.
static OraServer *ghServer = nullptr;
static handle_t ghServerHandle = 0;
static int numServers = 0;
// How many connections may share one logon. With 1 each connection gets a logon of its own.
static int multiplex_lda = 1;
// The record the engine wrapped; EndConnect ends cursors through it so the engine hears of it.
static DBI *g_ora_dbi = nullptr;

static const char szErrHdr[] = "[Oracle Server]%s[SQLSTATE:%s]";

// The entries are positional and must follow the member order of DriverOps. ORA_Commit and
// ORA_Rollback have the same signature, so swapping them would still compile.
DriverOps ora_ops = {
    ORA_GetDrvParameter,   ORA_SetDrvParameter,    ORA_ErrInfo,
    ORA_Server,            ORA_EndServer,          ORA_Connect,
    ORA_EndConnect,        ORA_Cursor,             ORA_EndCursor,
    ORA_GetCursorName,     ORA_SetCursorName,      ORA_Prepare,
    ORA_Parameters,        ORA_Execute,            ORA_ExecuteN,
    ORA_DescribeColumns,   ORA_DescribeParams,     ORA_NativeSQL,
    ORA_Bind,              ORA_Fetch,              ORA_Close,
    ORA_Commit,            ORA_Rollback,           ORA_GetOpTable,
    ORA_MoreResults,       ORA_DDColumnPrivileges, ORA_DDColumns,
    ORA_DDForeignKeys,     ORA_DDPrimaryKeys,      ORA_DDProcedureColumns,
    ORA_DDProcedures,      ORA_DDSpecialColumns,   ORA_DDStatistics,
    ORA_DDTablePrivileges, ORA_DDTables,           ORA_DDTypeInfo,
    nullptr,               nullptr,
};

const char *const agent_banner = "Oracle Database Agent\nVersion 1.0 (build 1)\nLinux x86_64";

// Catalogue arguments the engine expands go between single quotes, as the driver's own do.
static void DoubleQuotes(char **args, int count) {
  for (int i = 0; i < count; i++) {
    // Arguments that are null or hold no quote keep their storage. Others are replaced: O'Brien
    // becomes O''Brien in a new block and the old one is freed, so the entries must come from
    // malloc.
    if (args[i] == nullptr || strchr(args[i], '\'') == nullptr) continue;
    std::string doubled;
    for (const char *p = args[i]; *p != 0; p++) {
      doubled += *p;
      if (*p == '\'') doubled += '\'';
    }
    char *copy = strdup(doubled.c_str());
    if (copy == nullptr) continue;
    free(args[i]);
    args[i] = copy;
  }
}

int DRV_Init(DBI *dbi) {
  if (dbi == nullptr) return 1;
  dbi->remote = 0;
  dbi->ops = &ora_ops;
  scs_argument_transform = DoubleQuotes;
  SCs_InitDRV(dbi);
  g_ora_dbi = dbi;
  return 0;
}

// Falls back to a private record with ora_ops while g_ora_dbi is null, before DRV_Init or after
// ORA_ResetForTests, so callers can use the result without a null test.
DBI *ORA_DriverRecord(void) {
  static DBI own = {0, &ora_ops};
  return g_ora_dbi != nullptr ? g_ora_dbi : &own;
}

// ---- Errors ----

long OraAreaError(const OciArea *area) {
  // A non-zero error field wins over rc: error 942 with rc 1 gives 942, error 0 with rc 1403 gives
  // 1403. A null area counts as no error.
  if (area == nullptr) return 0;
  return area->error != 0 ? static_cast<long>(area->error) : static_cast<long>(area->rc);
}

const char *NativeToSQLSTATE(long code) {
  int row = MapErr(code, QOR_ERR_GENERAL);
  // A row outside the table falls back to the general one, which keeps the index below within
  // rErrMsgs.
  if (row < 0 || row >= QOR_ERRMSG_ROWS) row = QOR_ERR_GENERAL;
  return rErrMsgs[row].sqlstate;
}

ErrorMsg *GetDBErrMsg(OciLogonArea *lda, long code) {
  char text[QOR_ERRORMSG_TEXT];
  text[0] = 0;
  // The library call takes a 16-bit code, so only this text lookup narrows it; the queued message
  // and its SQLSTATE are made from the wider value.
  oerhms(lda, static_cast<int16_t>(code), text, QOR_ERRORMSG_TEXT - 1);
  text[QOR_ERRORMSG_TEXT - 1] = 0;
  size_t n = strlen(text);
  if (n > 0) text[n - 1] = 0;  // the library's line end
  return ErrMsgCreateText(text, static_cast<sgn32>(code), NativeToSQLSTATE(code));
}

void SetErrorMsg(ErrorMsgQ *queue, OciLogonArea *lda, long code) {
  if (queue == nullptr) return;
  // Without keep the queue is emptied first and then holds just the newest error; with keep set,
  // messages pile up in order of arrival.
  if (!queue->keep) FlushErrorMsgQ(queue);
  QErrorMsg(queue, GetDBErrMsg(lda, code));
}

// The caller passes a bare handle, so its kind is found by trying the cursor, connection and
// server tables in turn. A handle that none of them accepts gives QOR_ERR_INVALID_ARGUMENT.
errcode_t ORA_ErrInfo(handle_t handle, ErrInfo *out) {
  ErrorMsgQ *queue = nullptr;
  if (auto *cursor = static_cast<OraCursor *>(HandleValidate(&crsHandles, handle))) {
    queue = &cursor->head.errors;
  } else if (auto *connection = static_cast<OraConnection *>(HandleValidate(&conHandles, handle))) {
    queue = &connection->errors;
  } else if (auto *server = static_cast<OraServer *>(HandleValidate(&srvHandles, handle))) {
    queue = &server->errors;
  }
  if (queue == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  return AC_ErrInfo(queue, szErrHdr, out);
}

// ---- Shared logons ----

void LdaKey(unsigned char key[16], const char *user, const char *password, const char *database) {
  MD5_CTX context;
  MD5Init(&context);
  for (const char *field : {user, password, database}) {
    if (field == nullptr) field = "";
    uint32_t length = static_cast<uint32_t>(strlen(field));
    // Each field is hashed behind its length, high byte first, so that field borders count: user
    // "ab" with password "c" feeds 2,ab,1,c while "a" with "bc" feeds 1,a,2,bc. A null field
    // hashes like an empty one.
    unsigned char prefix[4] = {static_cast<unsigned char>(length >> 24),
                               static_cast<unsigned char>(length >> 16),
                               static_cast<unsigned char>(length >> 8),
                               static_cast<unsigned char>(length)};
    MD5Update(&context, prefix, sizeof prefix);
    MD5Update(&context, reinterpret_cast<const unsigned char *>(field), length);
  }
  MD5Final(key, &context);
}

// Null is copied as an empty string. Lack of memory goes to terminate, which is why callers use
// the result untested.
static char *CheckedCopy(const char *text) {
  char *copy = strdup(text != nullptr ? text : "");
  if (copy == nullptr) {
    logit(LEVEL_CRIT, LOG_HERE, "out of memory");
    terminate(1);
  }
  return copy;
}

static LdaEntry *NewLogon(OciLogonArea *lda, const char *user, const char *password) {
  auto *entry = static_cast<LdaEntry *>(calloc(1, sizeof(LdaEntry)));
  if (entry == nullptr) {
    logit(LEVEL_CRIT, LOG_HERE, "out of memory");
    terminate(1);
  }
  // The lengths of -1 mark null-terminated strings. No database is passed here: the choice comes
  // from ORACLE_SID, so that variable must be right before this call.
  if (orlon(&entry->lda, &entry->hda, user, -1, password, -1, 0) != 0) {
    // The refused area is copied out before the entry goes, because ORA_Connect reads the error
    // code from its own area.
    memcpy(lda, &entry->lda, sizeof(OciLogonArea));
    free(entry);
    return nullptr;
  }
  return entry;
}

// The digest only finds a candidate group; a logon is shared on equality of the full strings.
static bool SameCredentials(const LdaGroup *group, const char *user, const char *password,
                            const char *database) {
  return strcmp(group->user, user) == 0 && strcmp(group->password, password) == 0 &&
         strcmp(group->database, database) == 0;
}

// Finds or opens a logon, counts the caller as one user and copies the logon area to lda. Null
// means the logon was refused, and lda then holds the error. A non-null result has to be given
// back once through oracle_logout.
LdaEntry *oracle_login(OciLogonArea *lda, const char *user, const char *password,
                       const char *database) {
  if (lda_hash == nullptr) {
    lda_hash = htinit(103, 16);
    const char *value = getenv("MULTIPLEX_LDA");
    multiplex_lda = value != nullptr ? atoi(value) : 1;
    // Text that atoi reads as 0 ends up here too, so a malformed setting means no sharing.
    if (multiplex_lda < 1) multiplex_lda = 1;
  }
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  if (database == nullptr) database = "";
  unsigned char key[16];
  LdaKey(key, user, password, database);
  auto *group = static_cast<LdaGroup *>(htgetdata(lda_hash, key));
  LdaEntry *entry = nullptr;
  if (group != nullptr && SameCredentials(group, user, password, database)) {
    LdaEntry *last = group->first;
    while (last != nullptr && last->next != nullptr) last = last->next;
    // Just the last entry of the group can take another user. With a limit of 2, the first two
    // connects share entry one and the third finds it full and opens entry two with one user.
    if (last != nullptr && last->users < multiplex_lda) {
      entry = last;
      logit(LEVEL_NOTICE, LOG_HERE, "connection joins logon of %s@%s (%d users)", user, database,
            last->users + 1);
    } else {
      entry = NewLogon(lda, user, password);
      if (entry == nullptr) return nullptr;
      entry->group = group;
      LdaEntry **link = &group->first;
      while (*link != nullptr) link = &(*link)->next;
      *link = entry;
      // Holds the address of the pointer that leads to this entry, be it group->first or a
      // predecessor's next, so oracle_logout can unlink it without walking the list.
      entry->link = link;
    }
  } else {
    // A group under the same key with other credentials is never joined: this logon stays
    // outside the table.
    bool hashed = group == nullptr;
    entry = NewLogon(lda, user, password);
    if (entry == nullptr) return nullptr;
    group = static_cast<LdaGroup *>(calloc(1, sizeof(LdaGroup)));
    if (group == nullptr) {
      logit(LEVEL_CRIT, LOG_HERE, "out of memory");
      terminate(1);
    }
    group->user = CheckedCopy(user);
    group->password = CheckedCopy(password);
    group->database = CheckedCopy(database);
    memcpy(group->key, key, sizeof key);
    group->first = entry;
    entry->group = group;
    entry->link = &group->first;
    if (hashed) htadd(lda_hash, key, group);
  }
  // The connection works on its own copy of the area; the entry keeps the one that oracle_logout
  // passes to ologof.
  memcpy(lda, &entry->lda, sizeof(OciLogonArea));
  entry->users++;
  return entry;
}

void oracle_logout(LdaEntry *entry) {
  if (entry == nullptr) return;
  LdaGroup *group = entry->group;
  // While other connections use the logon, only the count drops; the last user logs off and frees
  // the entry.
  if (--entry->users > 0) return;
  ologof(&entry->lda);
  *entry->link = entry->next;
  // The follower inherits the back link, since its old one pointed into the entry that is about to
  // be freed.
  if (entry->next != nullptr) entry->next->link = entry->link;
  free(entry);
  if (group != nullptr && group->first == nullptr) {
    // The pointer is compared because a group kept out of the table by a key collision must not
    // remove the other group registered under that key. The table itself may already be gone after
    // ORA_EndServer.
    if (lda_hash != nullptr && htgetdata(lda_hash, group->key) == group) {
      htdelete(lda_hash, group->key);
    }
    free(group->user);
    if (group->password != nullptr) {
      memset(group->password, 0, strlen(group->password));
      free(group->password);
    }
    free(group->database);
    free(group);
  }
}

// ---- Termination ----

int GracefulShutdown(int) {
  // Running calls are broken first, then cursors are closed, and logging off comes last, as
  // cursors depend on their logon. Slots with serial 0 or no object are vacant. Records and
  // handles stay in place.
  for (unsigned slot = 0; slot < conHandles.capacity; slot++) {
    HandleSlot &entry = conHandles.slots[slot];
    if (entry.serial != 0 && entry.object != nullptr) {
      obreak(&static_cast<OraConnection *>(entry.object)->lda);
    }
  }
  for (unsigned slot = 0; slot < crsHandles.capacity; slot++) {
    HandleSlot &entry = crsHandles.slots[slot];
    if (entry.serial != 0 && entry.object != nullptr) {
      oclose(&static_cast<OraCursor *>(entry.object)->cda);
    }
  }
  for (unsigned slot = 0; slot < conHandles.capacity; slot++) {
    HandleSlot &entry = conHandles.slots[slot];
    if (entry.serial != 0 && entry.object != nullptr) {
      ologof(&static_cast<OraConnection *>(entry.object)->lda);
    }
  }
  return 0;
}

// ---- Initial SQL ----

int ExecuteSQLstatementsFromFile(OciLogonArea *lda, const char *file_name) {
  OciCursorArea cda;
  memset(&cda, 0, sizeof cda);
  // The file's whole text goes through this one cursor as a single statement, with one parse and
  // one execute. The result is 0 on success and -1 otherwise.
  if (oopen(&cda, lda, nullptr, -1, ORA_ARSIZE, nullptr, -1) != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "unable to create cursor for initial SQL request");
    return -1;
  }
  std::string name = file_name != nullptr ? file_name : "";
  const char *slash = strrchr(name.c_str(), '/');
  const char *last = slash != nullptr ? slash + 1 : name.c_str();
  // The dot is looked for after the last slash, so "conf.d/init" gets the extension sql while
  // "init.txt" is used as given.
  if (strchr(last, '.') == nullptr) name = setext(name.c_str(), "sql", SETEXT_ADD);
  int result = -1;
  // Allocated zeroed and one byte longer than the file, so that the text ends in a null for
  // ORA_Request.
  char *buffer = nullptr;
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  // Zeroed at once because Request_Done below runs on every path, even when the file could not be
  // opened.
  Request request{};
  if (fd < 0) {
    logit(LEVEL_ERROR, LOG_HERE, "unable to read from initial SQL file %s (%m)", name.c_str());
  } else {
    struct stat info;
    if (fstat(fd, &info) != 0) {
      logit(LEVEL_ERROR, LOG_HERE, "stat failed on %s (%m)", name.c_str());
    } else if ((buffer = static_cast<char *>(calloc(1, static_cast<size_t>(info.st_size) + 1))) ==
               nullptr) {
      logit(LEVEL_ERROR, LOG_HERE, "read error on %s (%m)", name.c_str());
    } else if (read(fd, buffer, static_cast<size_t>(info.st_size)) != info.st_size) {
      logit(LEVEL_ERROR, LOG_HERE, "read error on %s (%m)", name.c_str());
    } else if (ORA_Request(&request, buffer) != 0) {
      logit(LEVEL_ERROR, LOG_HERE, "preparation of %s failed", name.c_str());
    } else if (oparse(&cda, request.translated, -1, 1, 1) == 0 && oexec(&cda) == 0) {
      logit(LEVEL_DEBUG, LOG_HERE, "executed %s", name.c_str());
      result = 0;
    } else {
      char text[512];
      text[0] = 0;
      oerhms(lda, cda.rc, text, sizeof text);
      size_t n = strlen(text);
      if (n > 0) text[n - 1] = 0;
      logit(LEVEL_ERROR, LOG_HERE, "%s: %s", name.c_str(), text);
    }
  }
  Request_Done(&request);
  free(buffer);
  if (fd >= 0) close(fd);
  // Committed explicitly, since ORA_Connect may have turned autocommit off and the file's changes
  // would otherwise stay pending in the user's first transaction.
  if (result == 0) ocom(lda);
  oclose(&cda);
  return result;
}

// ---- Servers ----

errcode_t ORA_Server(struct Server *, handle_t *server) {
  if (server == nullptr) return QOR_ERR_GENERAL;
  if (ghServer != nullptr) {
    numServers++;
    *server = ghServerHandle;
    return QOR_OK;
  }
  *server = 0;
  auto *record = static_cast<OraServer *>(calloc(1, sizeof(OraServer)));
  if (record == nullptr) return QOR_ERR_NO_MEMORY;
  if (HandleRegister(&srvHandles, &ghServerHandle, record) != 0) {
    free(record);
    return QOR_ERR_NO_MEMORY;
  }
  // Published only after registration has succeeded, so a failed call leaves no half-made server
  // for the next one to find.
  ghServer = record;
  numServers = 1;
  *server = ghServerHandle;
  return QOR_OK;
}

errcode_t ORA_EndServer(handle_t server) {
  auto *record = static_cast<OraServer *>(HandleValidate(&srvHandles, server));
  if (record == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // Two ORA_Server calls need two of these: the first lowers the count to 1 and the handle stays
  // valid, the second takes the record down.
  if (--numServers > 0) return QOR_OK;
  HandleUnregister(&srvHandles, server);
  if (lda_hash != nullptr) {
    htfree(lda_hash);
    lda_hash = nullptr;
  }
  FlushErrorMsgQ(&record->errors);
  free(record);
  ghServer = nullptr;
  ghServerHandle = 0;
  numServers = 0;
  return QOR_OK;
}

// ---- Connections ----

static void ReadConnectOptions(const char *options) {
  // Option Q with its argument is accepted without effect and others are logged; nothing found
  // here makes the connect fail.
  if (options == nullptr || options[0] == 0) return;
  int argc = 0;
  char **argv = nullptr;
  if (build_argv_from_string(options, &argc, &argv) != 0 || argc == 0) {
    free_argv(argv);
    return;
  }
  // The GNU reader wants a program name in front; the options start at the first word.
  std::string program = "ora";
  // Room for the program name, the argc words and the closing null that calloc supplies. The array
  // borrows its strings, so it is freed alone and free_argv releases the words.
  char **words = static_cast<char **>(calloc(static_cast<size_t>(argc) + 2, sizeof(char *)));
  if (words != nullptr) {
    words[0] = &program[0];
    for (int i = 0; i < argc; i++) words[i + 1] = argv[i];
    int saved_opterr = opterr;
    opterr = 0;
    // getopt keeps its position between calls; 0 makes the GNU version start its scan afresh. With
    // opterr at 0 it prints no messages of its own.
    optind = 0;
    int option;
    while ((option = getopt(argc + 1, words, "Q:")) != -1) {
      if (option != 'Q') logit(LEVEL_WARNING, LOG_HERE, "invalid connect option specified");
    }
    opterr = saved_opterr;
    optind = 0;
    free(words);
  }
  free_argv(argv);
}

errcode_t ORA_Connect(handle_t server_handle, struct Connect *record, handle_t *out) {
  auto *server = static_cast<OraServer *>(HandleValidate(&srvHandles, server_handle));
  if (server == nullptr || out == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  *out = 0;
  auto *connection = static_cast<OraConnection *>(calloc(1, sizeof(OraConnection)));
  if (connection == nullptr) return QOR_ERR_NO_MEMORY;
  const char *user = record != nullptr && record->user != nullptr ? record->user : "";
  // An absent or empty password becomes a single blank, and it enters the logon key in that form.
  const char *password =
      record != nullptr && record->password != nullptr && record->password[0] != 0
          ? record->password
          : " ";
  connection->user = strdup(user);
  std::string database;
  if (record != nullptr && record->database != nullptr && record->database[0] != 0) {
    database = record->database;
    // This is how the database name reaches the logon. The setting is process-wide and stays, so a
    // later connect that names no database uses the same one.
    setenv("ORACLE_SID", record->database, 1);
  } else {
    const char *sid = getenv("ORACLE_SID");
    database = sid != nullptr ? sid : "";
  }
  connection->database = strdup(database.c_str());
  if (connection->user == nullptr || connection->database == nullptr) {
    free(connection->user);
    free(connection->database);
    free(connection);
    return QOR_ERR_NO_MEMORY;
  }
  connection->read_only = connection->read_only_second =
      record != nullptr && record->read_only ? 1 : 0;
  if (record != nullptr) ReadConnectOptions(record->options);

  connection->entry = oracle_login(&connection->lda, user, password, database.c_str());
  if (connection->entry == nullptr) {
    // The error goes to the server's queue, because the connection record is freed here and the
    // caller gets no handle to ask with.
    SetErrorMsg(&server->errors, &connection->lda, OraAreaError(&connection->lda));
    free(connection->user);
    free(connection->database);
    free(connection);
    return QOR_ERR_CONNECT_REJECTED;
  }
  sigterm_hook = GracefulShutdown;
  if (f_noautocommit) {
    connection->autocommit = 0;
    ocof(&connection->lda);
  } else {
    connection->autocommit = 1;
    ocon(&connection->lda);
  }
  const char *count = getenv("QOR_ORA_COUNT_PROC_PARMS");
  // Only the first letter counts: "yes" and "True" give 1, while "1", "on" or an unset variable
  // give 0.
  f_CountProcParms = count != nullptr && (count[0] == 'Y' || count[0] == 'y' || count[0] == 'T' ||
                                          count[0] == 't')
                         ? 1
                         : 0;
  connection->number = static_cast<uns16>(server->open_connections++);
  connection->server = server;
  if (HandleRegister(&conHandles, out, connection) != 0) {
    server->open_connections--;
    // The logon goes back through oracle_logout rather than ologof, because other connections may
    // be sharing it.
    oracle_logout(connection->entry);
    free(connection->user);
    free(connection->database);
    free(connection);
    return QOR_ERR_NO_MEMORY;
  }
  if (f_initSQL != nullptr && f_initSQL[0] != 0) {
    // The result is not examined: a failing initial file is logged and the connection stays open.
    ExecuteSQLstatementsFromFile(&connection->lda, f_initSQL);
  }
  return QOR_OK;
}

// The cursors of a connection end before it, through the table in use, so that none is left on
// a freed connection and the engine frees its own state for each of them too.
static void EndConnectionCursors(OraConnection *connection) {
  DriverOps *ops = ORA_DriverRecord()->ops != nullptr ? ORA_DriverRecord()->ops : &ora_ops;
  for (unsigned slot = 0; slot < crsHandles.capacity; slot++) {
    HandleSlot &entry = crsHandles.slots[slot];
    if (entry.serial == 0 || entry.object == nullptr) continue;
    if (static_cast<OraCursor *>(entry.object)->connection != connection) continue;
    // Rebuilds the handle from its slot: the serial in the upper 16 bits, the slot in the lower,
    // XORed with the table's tag. Serial 3 in slot 5 gives 0x00030005 before the tag is applied.
    handle_t handle = crsHandles.tag ^ ((static_cast<uns32>(entry.serial) << 16) | slot);
    ops->EndCursor(handle);
    // If the handle is still valid after the call through the table, the driver's own function
    // ends the cursor.
    if (HandleValidate(&crsHandles, handle) != nullptr) ORA_EndCursor(handle);
  }
}

errcode_t ORA_EndConnect(handle_t handle) {
  auto *connection = static_cast<OraConnection *>(HandleValidate(&conHandles, handle));
  if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The cursors go while their logon still exists.
  EndConnectionCursors(connection);
  // Uncommitted work is discarded. This must come before the handle is unregistered, because
  // EndTransaction looks the connection up by it.
  ORA_Rollback(handle);
  oracle_logout(connection->entry);
  if (connection->server != nullptr && connection->server->open_connections > 0) {
    connection->server->open_connections--;
  }
  FlushErrorMsgQ(&connection->errors);
  free(connection->user);
  free(connection->database);
  free(connection);
  HandleUnregister(&conHandles, handle);
  return QOR_OK;
}

// A failed commit or roll-back is reported with the library's text, not swallowed.
static errcode_t EndTransaction(handle_t handle, int (*call)(OciLogonArea *)) {
  auto *connection = static_cast<OraConnection *>(HandleValidate(&conHandles, handle));
  if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // ocom and orol share a signature, so one body serves both. The message is queued on the
  // connection, where ORA_ErrInfo finds it through the same handle.
  if (call(&connection->lda) != 0) {
    long code = OraAreaError(&connection->lda);
    SetErrorMsg(&connection->errors, &connection->lda, code);
    return MapErr(code, QOR_ERR_GENERAL);
  }
  return QOR_OK;
}

errcode_t ORA_Commit(handle_t connection) { return EndTransaction(connection, ocom); }
errcode_t ORA_Rollback(handle_t connection) { return EndTransaction(connection, orol); }

// Connections end before the server. ORA_EndServer is then repeated until the use count reaches
// zero and clears ghServer, whatever number of ORA_Server calls a test made.
void ORA_ResetForTests(void) {
  for (unsigned slot = 0; slot < conHandles.capacity; slot++) {
    HandleSlot &entry = conHandles.slots[slot];
    if (entry.serial == 0 || entry.object == nullptr) continue;
    ORA_EndConnect(conHandles.tag ^ ((static_cast<uns32>(entry.serial) << 16) | slot));
  }
  while (ghServer != nullptr) ORA_EndServer(ghServerHandle);
  if (lda_hash != nullptr) {
    htfree(lda_hash);
    lda_hash = nullptr;
  }
  sigterm_hook = nullptr;
  g_ora_dbi = nullptr;
  ResetChooseView();
  ORA_ResetEscQuote();
}

}  // extern "C"
