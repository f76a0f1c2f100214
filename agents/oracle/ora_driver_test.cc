// Tests of the Oracle driver's slots, driven in-process on the client stand-in (SIDs in a
// temporary directory), with the stand-in's call counts and the sqlite3 shell as witnesses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "agents/oracle/ora_driver.h"
#include "scrs/scs.h"
#include "agents/common/agent_common.h"
#include "dbsv/agent.h"

namespace {

// Runs sql through the sqlite3 shell on one file and returns what it prints. Because of 2>&1 an
// SQL error comes back as text too, so comparing the result with "" also proves that an INSERT or
// UPDATE succeeded. The path goes between single quotes and the SQL between double quotes of the
// command line, so the SQL may hold single quotes but no double quote, backquote or dollar sign.
std::string Shell(const std::string &file, const std::string &sql) {
  std::string command = "sqlite3 '" + file + "' \"" + sql + "\" 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Appending n bytes per read keeps output longer than the 4096-byte buffer whole; a short read
  // is normal on a pipe, and only 0 ends the loop.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A data set of one column per entry, each a C type 1 column of text cells (nullptr: NULL).
Dataset *TextParams(const std::vector<std::vector<const char *>> &columns, uns32 width = 40) {
  auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  Dataset_Init(set, static_cast<unsigned>(columns.size()));
  set->columns_in_use = static_cast<uns16>(columns.size());
  unsigned rows = static_cast<unsigned>(columns.empty() ? 0 : columns[0].size());
  set->rows_allocated = set->rows_in_use = static_cast<uns16>(rows);
  for (size_t c = 0; c < columns.size(); c++) {
    Coldata &data = set->columns[c];
    // The type and element length are set before Coldata_Init, which is given only a row count and
    // so has to take the cell size from the column itself. The other helpers that build data sets
    // keep the same order.
    data.ctype = QOR_C_CHAR;
    data.element_length = width;
    Coldata_Init(&data, rows);
    for (unsigned r = 0; r < rows; r++) {
      // A skipped row keeps the indicator Coldata_Init left there, which the driver stores as
      // NULL; a row with text needs its indicator set to 0 explicitly.
      if (columns[c][r] == nullptr) continue;
      data.indicators[r] = 0;
      memset(Dataset_Cell(&data, r), ' ', width);
      memcpy(Dataset_Cell(&data, r), columns[c][r], strlen(columns[c][r]));
    }
  }
  return set;
}

// Fixture that gives each test its own database directory, one server handle and, on first use,
// one shared connection. The helpers below turn handles, data sets and error queues into plain
// strings, so a test can compare whole rows in one expectation. Driver globals and environment
// variables outlive a test in the process, which is why both ends of the fixture set them back.
class OraDriver : public ::testing::Test {
 protected:
  // The order matters: the home directory must be set before databases and users are created in
  // it, the driver is reset before ORA_Server so that server_ belongs to the fresh state, and the
  // call counts are cleared last, so that a test counts only its own library calls. A failed
  // ASSERT here makes gtest skip the test body, though TearDown still runs.
  void SetUp() override {
    char pattern[] = "/tmp/ora_driver_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    oci_set_home(home_.c_str());
    // Connects that name no database use this SID, so ORCL must be the one created below.
    setenv("ORACLE_SID", "ORCL", 1);
    // These variables are cleared because the driver reads them from the process environment; a
    // value left in the developer's shell would change logon sharing, quoting or the choice of
    // catalogue views.
    unsetenv("MULTIPLEX_LDA");
    unsetenv("HANDLE_ESC_QUOTE");
    unsetenv("ODBC_CATALOGS");
    unsetenv("QOR_ORA_COUNT_PROC_PARMS");
    ASSERT_EQ(oci_create_database("ORCL"), 0);
    ASSERT_EQ(oci_create_user("ORCL", "scott", "tiger"), 0);
    // The second user is picked so that name and password run together give the same text as the
    // first: scott + tiger and scot + ttiger are both "scotttiger". The logon key test needs such
    // a pair.
    ASSERT_EQ(oci_create_user("ORCL", "scot", "ttiger"), 0);
    oci_clear_faults();
    oci_clear_procedures();
    f_maxrows = 0;
    f_jetfix = 0;
    f_noautocommit = 0;
    f_initSQL = nullptr;
    ORA_ResetForTests();
    ASSERT_EQ(ORA_Server(nullptr, &server_), 0);
    oci_reset_counts();
  }
  // The driver is reset while its database files still exist, and only then are the home setting
  // and the directory removed. A directory that cannot be removed counts as a test failure, so no
  // leftovers pile up unnoticed.
  void TearDown() override {
    ORA_ResetForTests();
    oci_clear_faults();
    oci_clear_procedures();
    oci_set_home(nullptr);
    f_maxrows = 0;
    f_jetfix = 0;
    f_initSQL = nullptr;
    std::string command = "rm -rf '" + home_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << home_;
  }

  // Logs on through the server handle with a freshly filled record and returns the driver's code
  // unchecked, so that tests can expect failures. A null database falls back on ORACLE_SID. The
  // handle is not stored in connection_; the caller keeps it.
  errcode_t Connect(handle_t *out, const char *user = "scott", const char *password = "tiger",
                    const char *database = nullptr, bool read_only = false) {
    // The word struct is needed here: inside the class the plain name Connect means this method,
    // which hides the record type. The zero initialisation leaves fields not set below at 0 or
    // null.
    struct Connect record{};
    record.user = const_cast<char *>(user);
    record.password = const_cast<char *>(password);
    record.database = const_cast<char *>(database);
    record.read_only = read_only;
    return ORA_Connect(server_, &record, out);
  }
  // Connects once and then returns the same handle. A test that ends this connection itself must
  // set connection_ back to 0, or later calls would hand out a dead handle. On a failed logon the
  // expectation is recorded and 0 is returned, so the test goes on.
  handle_t Conn() {
    if (connection_ == 0) {
      EXPECT_EQ(Connect(&connection_), 0);
    }
    return connection_;
  }
  // Opens a cursor on the given connection, or on the shared one when the argument is 0. Cursors
  // not ended by the test go when their connection or the driver state goes.
  handle_t NewCursor(handle_t connection = 0) {
    handle_t cursor = 0;
    EXPECT_EQ(ORA_Cursor(connection != 0 ? connection : Conn(), &cursor), 0);
    return cursor;
  }
  // Prepares and executes on a new cursor that is ended afterwards.
  errcode_t Run(const std::string &sql, handle_t connection = 0) {
    handle_t cursor = NewCursor(connection);
    errcode_t code = ORA_Prepare(cursor, sql.c_str());
    if (code == 0) code = ORA_Execute(cursor);
    ORA_EndCursor(cursor);
    return code;
  }
  // Every row of the cursor's result as text, columns joined by "|".
  std::vector<std::string> FetchAll(handle_t cursor, uns16 block = 50) {
    std::vector<std::string> rows;
    for (;;) {
      Dataset set{};
      errcode_t code = ORA_Fetch(cursor, block, &set);
      EXPECT_EQ(code, 0);
      if (code != 0 || set.rows_in_use == 0) {
        // Dataset_Done is called on the failing and empty paths as well, since a fetch may have
        // set up columns without delivering rows.
        Dataset_Done(&set);
        break;
      }
      for (unsigned r = 0; r < set.rows_in_use; r++) rows.push_back(RowText(set, r));
      Dataset_Done(&set);
    }
    return rows;
  }
  // Renders one cell by its C type. Values are copied out with memcpy because a cell is only a
  // byte position inside the column's buffer and need not be aligned for the type. NULL is decided
  // from the indicator alone, before the bytes are looked at.
  static std::string Cell(const Coldata &data, unsigned r) {
    if (data.indicators[r] == -1) return "NULL";
    const unsigned char *cell = Dataset_Cell(&data, r);
    switch (data.ctype) {
      // A varying text starts with its 16-bit length, and no terminator is relied on.
      case QOR_C_VCHAR16: {
        uns16 n;
        memcpy(&n, cell, 2);
        return std::string(reinterpret_cast<const char *>(cell) + 2, n);
      }
      // A fixed-width cell is cut at the first zero byte and then loses its trailing blanks, so
      // 'ab' from a CHAR(4) reads "ab". Tests that care about the padding ask sqlite3 with quote()
      // instead.
      case QOR_C_CHAR: {
        std::string s(reinterpret_cast<const char *>(cell), data.element_length);
        s = s.substr(0, s.find('\0'));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
      }
      case QOR_C_STRING: return reinterpret_cast<const char *>(cell);
      case QOR_C_SSHORT: { sgn16 v; memcpy(&v, cell, 2); return std::to_string(v); }
      case QOR_C_SLONG: { sgn32 v; memcpy(&v, cell, 4); return std::to_string(v); }
      case QOR_C_STINYINT: return std::to_string(static_cast<signed char>(cell[0]));
      case QOR_C_DOUBLE: {
        double v; memcpy(&v, cell, 8);
        char b[64]; snprintf(b, sizeof b, "%g", v); return b;
      }
      case QOR_C_TIMESTAMP: {
        // The fraction is printed as a bare number without padding, so a whole second ends in
        // ".0", the form expected throughout these tests.
        TimestampCell t; memcpy(&t, cell, sizeof t);
        char b[64];
        snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%u", t.year, t.month, t.day, t.hour,
                 t.minute, t.second, t.fraction);
        return b;
      }
      case QOR_C_LONGCHAR: case QOR_C_LONGBIN: {
        // A long cell holds a small record with a pointer and a length, not the bytes. Only the
        // length is shown, so a test that must check the contents reads the pointer itself.
        LongValue v; memcpy(&v, cell, sizeof v);
        if (v.data == nullptr) return "<none>";
        return "len=" + std::to_string(v.length);
      }
      default: return "?";
    }
  }
  static std::string RowText(const Dataset &set, unsigned r) {
    std::string row;
    for (unsigned c = 0; c < set.columns_in_use; c++) {
      if (c > 0) row += "|";
      row += Cell(set.columns[c], r);
    }
    return row;
  }
  // Path of the file that holds one owner's tables in ORCL. The owner is given in upper case
  // although the user was created as "scott". Tests read and write this file with sqlite3, past
  // the driver, to see what was stored.
  std::string OwnerFile(const char *owner = "SCOTT") {
    char path[4096];
    oci_owner_file("ORCL", owner, path, sizeof path);
    return path;
  }
  std::vector<std::string> ErrorTexts(handle_t handle, sgn32 *native = nullptr) {
    ErrInfo info{};
    EXPECT_EQ(ORA_ErrInfo(handle, &info), 0);
    std::vector<std::string> texts;
    for (uns32 i = 0; i < info.count; i++) {
      texts.push_back(info.texts[i] != nullptr ? info.texts[i] : "<none>");
    }
    if (native != nullptr) *native = info.native_error;
    ErrInfo_Done(&info);
    return texts;
  }
  // Reaches the driver's own record behind a handle, for facts that no operation reports, such as
  // which logon entry a connection uses.
  OraConnection *ConnRecord(handle_t handle) {
    return static_cast<OraConnection *>(HandleValidate(&conHandles, handle));
  }

  std::string home_;
  handle_t server_ = 0;
  // 0 means that Conn() has not connected yet.
  handle_t connection_ = 0;
};

// ---- Operation table and handles ----

TEST_F(OraDriver, TableHasThirtySixSlotsInOrderAndInitPointsTheRecordAtIt) {
  // The operation table is read as a plain array of pointers, so position i in the structure is
  // slot i. This holds only while the table consists of pointers in the order of the slot
  // constants; a member put in the wrong place shifts the slots after it.
  void *const *slots = reinterpret_cast<void *const *>(&ora_ops);
  for (int i = 0; i < DRV_DATABASE_SLOTS; i++) EXPECT_NE(slots[i], nullptr) << i;
  EXPECT_EQ(slots[DRV_EXTENDEDFETCH], nullptr);
  EXPECT_EQ(slots[DRV_SETPOS], nullptr);
  EXPECT_EQ(ora_ops.NativeSQL, ORA_NativeSQL);
  EXPECT_EQ(ora_ops.DDTypeInfo, ORA_DDTypeInfo);
  EXPECT_EQ(ora_ops.GetOpTable, ORA_GetOpTable);
  // Static, because the driver keeps the pointer: ORA_DriverRecord() returns this same address
  // below, and a local variable would leave it dangling after the test. The separate assignment
  // makes a repeated run start from a clean record.
  static DBI dbi;
  dbi = DBI{7, nullptr};
  EXPECT_EQ(DRV_Init(&dbi), 0);
  EXPECT_EQ(dbi.remote, 0u);
  // The scrollable-cursor engine wraps the table and fills the two slots the driver leaves empty.
  EXPECT_EQ(dbi.ops, &nw_ops);
  EXPECT_EQ(dbi.ops->ExtendedFetch, SCs_ExtendedFetch);
  EXPECT_EQ(dbi.ops->SetPos, SCs_SetPos);
  EXPECT_EQ(ORA_DriverRecord(), &dbi);
  // The engine's template arguments go between single quotes as the driver's own do.
  ASSERT_NE(scs_argument_transform, nullptr);
  // The strings come from strdup because the transform replaces entries of the array: doubling the
  // quote turns the 7 characters of O'BRIEN into 8, which no longer fit the old allocation. The
  // null entry in the middle checks that a missing argument is passed over and the one after it is
  // still handled.
  char *args[3] = {strdup("O'BRIEN"), nullptr, strdup("PLAIN")};
  scs_argument_transform(args, 3);
  EXPECT_STREQ(args[0], "O''BRIEN");
  EXPECT_EQ(args[1], nullptr);
  EXPECT_STREQ(args[2], "PLAIN");
  free(args[0]);
  free(args[2]);
}

// Answer 21 stands for a handle that is unknown or of another kind. The null and dummy arguments
// below are deliberate: the handle has to be refused before the other arguments are used.
TEST_F(OraDriver, EveryOperationRefusesAHandleOfTheWrongKind) {
  handle_t connection = Conn();
  handle_t cursor = NewCursor();
  handle_t bogus = 0x12345678;
  uns16 u16 = 0;
  Coldesc *descs = nullptr;
  Dataset set{};
  ErrInfo info{};
  char buffer[64];
  OpTable table{1, 0, nullptr};
  // Cursor operations are tried with a number that was never handed out and with a live connection
  // handle. The second case matters more: the handle exists, but in another table.
  for (handle_t h : {bogus, connection}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(ORA_EndCursor(h), 21);
    EXPECT_EQ(ORA_GetCursorName(h, buffer, sizeof buffer, &u16), 21);
    EXPECT_EQ(ORA_SetCursorName(h, "x"), 21);
    EXPECT_EQ(ORA_Prepare(h, "SELECT 1 FROM DUAL"), 21);
    EXPECT_EQ(ORA_Parameters(h, nullptr), 21);
    EXPECT_EQ(ORA_Execute(h), 21);
    EXPECT_EQ(ORA_ExecuteN(h, 0, 0, &u16), 21);
    EXPECT_EQ(ORA_DescribeColumns(h, &u16, &descs), 21);
    EXPECT_EQ(ORA_DescribeParams(h, &u16, &descs), 21);
    EXPECT_EQ(ORA_Bind(h, 0, nullptr), 21);
    EXPECT_EQ(ORA_Fetch(h, 1, &set), 21);
    EXPECT_EQ(ORA_Close(h), 21);
    EXPECT_EQ(ORA_MoreResults(h), 21);
    EXPECT_EQ(ORA_DDTables(h, nullptr), 21);
    EXPECT_EQ(ORA_DDColumns(h, nullptr), 21);
    EXPECT_EQ(ORA_DDStatistics(h, nullptr), 21);
    EXPECT_EQ(ORA_DDPrimaryKeys(h, nullptr), 21);
    EXPECT_EQ(ORA_DDForeignKeys(h, nullptr), 21);
    EXPECT_EQ(ORA_DDSpecialColumns(h, nullptr), 21);
    EXPECT_EQ(ORA_DDProcedures(h, nullptr), 21);
    EXPECT_EQ(ORA_DDProcedureColumns(h, nullptr), 21);
    EXPECT_EQ(ORA_DDTablePrivileges(h, nullptr), 21);
    EXPECT_EQ(ORA_DDColumnPrivileges(h, nullptr), 21);
    EXPECT_EQ(ORA_DDTypeInfo(h, 0), 21);
  }
  // The same the other way round: connection operations, and ORA_EndServer, get a live cursor
  // handle. The cursor must survive this, as it is used again at the end of the test.
  for (handle_t h : {bogus, cursor}) {
    EXPECT_EQ(ORA_EndConnect(h), 21);
    handle_t unused = 0;
    EXPECT_EQ(ORA_Cursor(h, &unused), 21);
    EXPECT_EQ(ORA_Commit(h), 21);
    EXPECT_EQ(ORA_Rollback(h), 21);
    EXPECT_EQ(ORA_NativeSQL(h, "x", buffer, sizeof buffer, &u16), 21);
    EXPECT_EQ(ORA_GetOpTable(h, &table), 21);
    EXPECT_EQ(ORA_EndServer(h), 21);
  }
  bogus = 0x12345678;
  EXPECT_EQ(ORA_Connect(bogus, nullptr, &bogus), 21);
  EXPECT_EQ(ORA_ErrInfo(bogus, &info), 21);
  EXPECT_EQ(ORA_GetDrvParameter(bogus, DP_INFO_STRING(17), buffer, sizeof buffer, &u16), 21);
  sgn32 one = 1;
  EXPECT_EQ(ORA_SetDrvParameter(bogus, DP_OPT_AUTOCOMMIT, &one), 21);
  // With a proper cursor handle the answers change to 43, 73 and 0, so the 21s above come from the
  // handle check and not from slots that refuse everything.
  EXPECT_EQ(ORA_ExecuteN(cursor, 0, 0, &u16), 43);
  EXPECT_EQ(ORA_MoreResults(cursor), 73);
  EXPECT_EQ(ORA_Bind(cursor, 0, nullptr), 0);
}

// ---- Error queue ----

TEST_F(OraDriver, ErrorQueueReplacesUnlessKeptAndFormatsTheOracleText) {
  // Different native errors have to come back as different driver codes: an unknown table (942) as
  // 10, an unknown column (904) as 14.
  handle_t cursor = NewCursor();
  EXPECT_EQ(ORA_Prepare(cursor, "SELECT * FROM nosuch"), 10);
  sgn32 native = 0;
  std::vector<std::string> texts = ErrorTexts(cursor, &native);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(native, 942);
  // rfind with start position 0 is a prefix test: it returns 0 only when the text begins with the
  // pattern. The number is padded to five digits, so 942 reads ORA-00942.
  EXPECT_EQ(texts[0].rfind("[Oracle Server]ORA-00942: ", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find("[SQLSTATE:S0002]"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[0].find('\n'), std::string::npos);
  EXPECT_TRUE(ErrorTexts(cursor).empty());  // handed out once

  // Two in a row without keep: only the second.
  EXPECT_EQ(ORA_Prepare(cursor, "SELECT * FROM nosuch"), 10);
  EXPECT_EQ(ORA_Prepare(cursor, "SELECT nocolumn FROM DUAL"), 14);
  texts = ErrorTexts(cursor, &native);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(native, 904);
  // With keep: both, first's native number.
  OraCursor *record = FindCursor(cursor);
  record->head.errors.keep = 1;
  EXPECT_EQ(ORA_Prepare(cursor, "SELECT * FROM nosuch"), 10);
  EXPECT_EQ(ORA_Prepare(cursor, "SELECT nocolumn FROM DUAL"), 14);
  texts = ErrorTexts(cursor, &native);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(native, 942);
  EXPECT_NE(texts[1].find("S0022"), std::string::npos);
  record->head.errors.keep = 0;
  // An empty library text leaves its element none, still counted.
  oci_inject_fault("oerhms", OCI_FAULT_EMPTY_TEXT, 0);
  EXPECT_EQ(ORA_Prepare(cursor, "SELECT * FROM nosuch"), 10);
  texts = ErrorTexts(cursor);
  EXPECT_EQ(texts, std::vector<std::string>{"<none>"});
  // An unlisted number keeps its text with S1000 and the caller's default.
  EXPECT_STREQ(NativeToSQLSTATE(1722), "S1000");
  // 942 + 65536 is 66478, whose low 16 bits are 942 again, hence the same state as for 942.
  EXPECT_STREQ(NativeToSQLSTATE(942 + 65536), "S0002");  // narrowed to 16 bits
}

// ---- Connections and shared logons ----

TEST_F(OraDriver, WrongPasswordAnswers53WithTheOracleTextOnTheServer) {
  // No connection record exists after a refused logon, so the text has to be read from the server
  // handle. The output handle stays 0, and the table of logons must not keep an entry for the
  // failed attempt, or a later connect could join it.
  handle_t connection = 0;
  EXPECT_EQ(Connect(&connection, "scott", "wrong"), 53);
  EXPECT_EQ(connection, 0u);
  std::vector<std::string> texts = ErrorTexts(server_);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("ORA-01017"), std::string::npos) << texts[0];
  EXPECT_EQ(lda_hash->entries, 0);
}

TEST_F(OraDriver, LogonsAreSharedUpToMultiplexLdaAndANewConnectionJoinsTheLastLogon) {
  // Unset: one logon each.
  handle_t a = 0, b = 0;
  ASSERT_EQ(Connect(&a), 0);
  ASSERT_EQ(Connect(&b), 0);
  EXPECT_EQ(oci_call_count("orlon"), 2u);
  EXPECT_NE(ConnRecord(a)->entry, ConnRecord(b)->entry);
  // The second half needs a driver without live logons. The reset invalidates the server handle as
  // well, so a new one is taken, and the counts start again at zero.
  ORA_ResetForTests();
  ASSERT_EQ(ORA_Server(nullptr, &server_), 0);
  oci_reset_counts();

  // At most two connections per logon: c1 opens the first logon, c2 joins it, and c3 finds it full
  // and opens the second. Three connections, two orlon calls.
  setenv("MULTIPLEX_LDA", "2", 1);
  handle_t c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  ASSERT_EQ(Connect(&c1), 0);
  ASSERT_EQ(Connect(&c2), 0);
  ASSERT_EQ(Connect(&c3), 0);
  EXPECT_EQ(oci_call_count("orlon"), 2u);
  LdaEntry *first = ConnRecord(c1)->entry;
  LdaEntry *second = ConnRecord(c3)->entry;
  EXPECT_EQ(ConnRecord(c2)->entry, first);
  EXPECT_NE(second, first);
  // After this the first logon has room again, as only c2 uses it, and so has the second, used by
  // c3 alone. c4 must pick the second. No ologof may happen yet, since c2 still needs the first
  // logon.
  EXPECT_EQ(ORA_EndConnect(c1), 0);
  ASSERT_EQ(Connect(&c4), 0);
  EXPECT_EQ(ConnRecord(c4)->entry, second);  // the last logon, not the first
  EXPECT_EQ(oci_call_count("orlon"), 2u);
  EXPECT_EQ(oci_call_count("ologof"), 0u);
  // Another database name is another group.
  ASSERT_EQ(oci_create_database("TEST"), 0);
  ASSERT_EQ(oci_create_user("TEST", "scott", "tiger"), 0);
  handle_t other = 0;
  ASSERT_EQ(Connect(&other, "scott", "tiger", "TEST"), 0);
  EXPECT_EQ(oci_call_count("orlon"), 3u);
  // The table counts groups of equal user, password and database, not logons: there are three
  // logons here but two groups, ORCL and TEST.
  EXPECT_EQ(lda_hash->entries, 2);
  for (handle_t h : {c2, c3, c4, other}) EXPECT_EQ(ORA_EndConnect(h), 0);
  // Four connections were ended but only three logons existed, so a logon goes when its last
  // connection does. An emptied group leaves the table too.
  EXPECT_EQ(oci_call_count("ologof"), 3u);
  EXPECT_EQ(lda_hash->entries, 0);
  unsetenv("MULTIPLEX_LDA");
}

TEST_F(OraDriver, LogonKeysKeepFieldBoundariesSoNoConnectionJoinsAnotherUsersLogon) {
  // The key must depend on where one field ends and the next begins. Joining the fields without a
  // boundary would give k1 and k2 the same input, "SCOTTTIGERORCL". k3 repeats k1 to show that
  // equal fields still give equal keys.
  unsigned char k1[16], k2[16], k3[16];
  LdaKey(k1, "SCOTT", "TIGER", "ORCL");
  LdaKey(k2, "SCOT", "TTIGER", "ORCL");
  LdaKey(k3, "SCOTT", "TIGER", "ORCL");
  EXPECT_NE(memcmp(k1, k2, 16), 0);
  EXPECT_EQ(memcmp(k1, k3, 16), 0);
  // A limit of 5 leaves room on each logon, so if two users end up on separate logons it is
  // because of the key and not because a logon was full.
  setenv("MULTIPLEX_LDA", "5", 1);
  handle_t scott = 0, scot = 0, wrong = 0;
  ASSERT_EQ(Connect(&scott, "scott", "tiger"), 0);
  ASSERT_EQ(Connect(&scot, "scot", "ttiger"), 0);
  EXPECT_NE(ConnRecord(scott)->entry, ConnRecord(scot)->entry);
  // A wrong password never rides on the live logon.
  EXPECT_EQ(Connect(&wrong, "scott", "tigre"), 53);
  // The third orlon is the refused attempt: a different password gives a different key, so no live
  // logon is found and the library itself has to judge the password.
  EXPECT_EQ(oci_call_count("orlon"), 3u);
  unsetenv("MULTIPLEX_LDA");
}

TEST_F(OraDriver, EmptyPasswordLogsOnWithOneBlank) {
  // The user's password is exactly one blank, so a logon succeeds only if the driver turns both an
  // empty and a missing password into that blank. Each connect uses the same variable; the first
  // connection is left to the reset in TearDown.
  ASSERT_EQ(oci_create_user("ORCL", "blank", " "), 0);
  handle_t connection = 0;
  EXPECT_EQ(Connect(&connection, "blank", ""), 0);
  EXPECT_EQ(Connect(&connection, "blank", nullptr), 0);
}

TEST_F(OraDriver, InitialSqlFileRunsOnEveryConnectWithSqlAppended) {
  std::string base = home_ + "/init";
  {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the connect reads it.
    std::ofstream(base + ".sql") << "CREATE TABLE started (n NUMBER)";
  }
  std::string name = base;
  // The global takes a char pointer that it does not own, so the string must live until the
  // pointer is replaced or cleared. The name is given without its suffix.
  f_initSQL = &name[0];
  handle_t connection = 0;
  ASSERT_EQ(Connect(&connection), 0);
  EXPECT_NE(Shell(OwnerFile(), ".tables"), "");
  EXPECT_NE(Shell(OwnerFile(), ".tables").find("STARTED"), std::string::npos);
  // Two statements are one text: the parse fails, the connection is still made.
  {
    // This name already carries the suffix and is found as it stands. The semicolon makes the text
    // unparsable, so neither INSERT runs and the count below stays 0.
    std::ofstream(home_ + "/two.sql") << "INSERT INTO started VALUES (1); INSERT INTO started "
                                          "VALUES (2)";
  }
  std::string two = home_ + "/two.sql";
  f_initSQL = &two[0];
  handle_t second = 0;
  EXPECT_EQ(Connect(&second), 0);
  EXPECT_NE(second, 0u);
  EXPECT_EQ(Shell(OwnerFile(), "SELECT COUNT(*) FROM STARTED;"), "0\n");
  f_initSQL = nullptr;
}

// Three connects, each with another initial SQL file, cover the three outcomes: a file that cannot
// be read, one whose text fails to parse and one that is executed. Each connect has to succeed
// regardless.
TEST_F(OraDriver, InitialSqlFailuresAndLogonJoinsAreLoggedWithoutThePassword) {
  std::string missing = home_ + "/missing";
  std::string failing = home_ + "/two.sql";
  std::ofstream(failing) << "SELECT 1 FROM DUAL; SELECT 2 FROM DUAL";
  std::string good = home_ + "/good.sql";
  std::ofstream(good) << "CREATE TABLE made (n NUMBER)";
  // With a limit of 3 the second and third connects join the first logon, which produces the
  // "joins logon" message and the single orlon checked at the end. So the initial SQL runs per
  // connection, not per logon.
  setenv("MULTIPLEX_LDA", "3", 1);
  // The driver's messages go to standard error. Capturing starts before the first connect and ends
  // before the checks, so the log holds the text of all three.
  testing::internal::CaptureStderr();
  handle_t a = 0, b = 0, c = 0;
  f_initSQL = &missing[0];
  EXPECT_EQ(Connect(&a), 0);
  f_initSQL = &failing[0];
  EXPECT_EQ(Connect(&b), 0);
  f_initSQL = &good[0];
  EXPECT_EQ(Connect(&c), 0);
  f_initSQL = nullptr;
  std::string log = testing::internal::GetCapturedStderr();
  unsetenv("MULTIPLEX_LDA");
  EXPECT_NE(log.find("unable to read from initial SQL file " + missing +
                     ".sql (No such file or directory)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(failing + ": ORA-00911"), std::string::npos) << log;
  EXPECT_NE(log.find("executed " + good), std::string::npos) << log;
  EXPECT_NE(log.find("connection joins logon of scott@ORCL"), std::string::npos) << log;
  // The user and database appear in the join message, but the password must not appear in any
  // line.
  EXPECT_EQ(log.find("tiger"), std::string::npos) << log;
  EXPECT_EQ(oci_call_count("orlon"), 1u);
}

TEST_F(OraDriver, CountProcParmsFollowsTheVariableAtEveryConnect) {
  // A value counts as yes by its first letter, t or y in either case; an empty or unset variable
  // means no. The no cases come after the yes cases on purpose: the flag is a process-wide
  // variable, and going from "Y" to "no" shows that a connect also clears it.
  struct Case { const char *value; int flag; } cases[] = {
      {"yes", 1}, {"True", 1}, {"t", 1}, {"Y", 1}, {"no", 0}, {"", 0}, {nullptr, 0}};
  for (const Case &c : cases) {
    if (c.value != nullptr) setenv("QOR_ORA_COUNT_PROC_PARMS", c.value, 1);
    else unsetenv("QOR_ORA_COUNT_PROC_PARMS");
    handle_t connection = 0;
    ASSERT_EQ(Connect(&connection), 0);
    EXPECT_EQ(f_CountProcParms, c.flag) << (c.value ? c.value : "unset");
    ORA_EndConnect(connection);
  }
  unsetenv("QOR_ORA_COUNT_PROC_PARMS");
}

TEST_F(OraDriver, CommitAndRollbackFailuresAnswerTheMappedNumberWithTheText) {
  handle_t connection = Conn();
  // An injected fault is used up by one call: ocom fails here, and the plain ORA_Commit at the end
  // of the test succeeds again. Native 1476 has its own driver number, 61, while the 3113 below
  // arrives as 15.
  oci_inject_fault("ocom", OCI_FAULT_CODE, 1476);
  EXPECT_EQ(ORA_Commit(connection), 61);
  std::vector<std::string> texts = ErrorTexts(connection);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("ORA-01476"), std::string::npos);
  oci_inject_fault("orol", OCI_FAULT_CODE, 3113);
  EXPECT_EQ(ORA_Rollback(connection), 15);
  EXPECT_EQ(ErrorTexts(connection).size(), 1u);
  // ocof is the library call that switches autocommit off, so a failure there has to surface as
  // the result of setting the option and not be swallowed.
  oci_inject_fault("ocof", OCI_FAULT_CODE, 3113);
  sgn32 off = 0;
  EXPECT_EQ(ORA_SetDrvParameter(connection, DP_OPT_AUTOCOMMIT, &off), 15);
  EXPECT_EQ(ORA_Commit(connection), 0);
  EXPECT_EQ(ORA_Rollback(connection), 0);
}

TEST_F(OraDriver, EndConnectEndsItsCursorsFirst) {
  handle_t connection = Conn();
  handle_t c1 = NewCursor(), c2 = NewCursor();
  ASSERT_EQ(ORA_Prepare(c1, "SELECT * FROM DUAL"), 0);
  ASSERT_EQ(ORA_Execute(c1), 0);
  EXPECT_EQ(ORA_EndConnect(connection), 0);
  // Makes the fixture forget the ended connection, so that Conn() could not return it again.
  connection_ = 0;
  EXPECT_EQ(FindCursor(c1), nullptr);
  EXPECT_EQ(FindCursor(c2), nullptr);
  // Two closes for two cursors, although c2 was never prepared: a cursor holds a library cursor
  // from the moment it is opened. The stale handle is then refused with 21 rather than reaching
  // freed memory.
  EXPECT_EQ(oci_call_count("oclose"), 2u);
  Dataset set{};
  EXPECT_EQ(ORA_Fetch(c1, 1, &set), 21);
}

TEST_F(OraDriver, ConnectionsSharingALogonShareItsTransaction) {
  setenv("MULTIPLEX_LDA", "2", 1);
  // Set before the connects so that the work stays in an open transaction; with autocommit on, the
  // INSERT would be permanent at once and the rollback would have nothing to undo.
  f_noautocommit = 1;
  handle_t a = 0, b = 0;
  ASSERT_EQ(Connect(&a), 0);
  ASSERT_EQ(Connect(&b), 0);
  ASSERT_EQ(Run("CREATE TABLE t (n NUMBER)", a), 0);
  ASSERT_EQ(Run("INSERT INTO t VALUES (1)", a), 0);
  // Ending b rolls back on the logon it shares with a. The commit that follows succeeds but finds
  // nothing left, hence 0 rows. The table itself survives because CREATE TABLE commits on its own.
  EXPECT_EQ(ORA_EndConnect(b), 0);  // its rollback undoes a's insert
  EXPECT_EQ(ORA_Commit(a), 0);
  EXPECT_EQ(Shell(OwnerFile(), "SELECT COUNT(*) FROM T;"), "0\n");
  f_noautocommit = 0;
  unsetenv("MULTIPLEX_LDA");
}

TEST_F(OraDriver, GracefulShutdownBreaksClosesAndLogsOffEveryConnection) {
  handle_t a = 0, b = 0;
  ASSERT_EQ(Connect(&a), 0);
  ASSERT_EQ(Connect(&b), 0);
  NewCursor(a);
  NewCursor(b);
  // The handler is checked to be installed and is then called directly with 15, the number of
  // SIGTERM, so the test process gets no signal. With one cursor on each of two unshared
  // connections, the break, close and logoff counts are two each.
  EXPECT_EQ(sigterm_hook, GracefulShutdown);
  EXPECT_EQ(GracefulShutdown(15), 0);
  EXPECT_EQ(oci_call_count("obreak"), 2u);
  EXPECT_EQ(oci_call_count("oclose"), 2u);
  EXPECT_EQ(oci_call_count("ologof"), 2u);
}


// ---- Cursors, prepare and describe ----

TEST_F(OraDriver, CursorNamesComeFromACounterAndCanBeReplaced) {
  handle_t a = NewCursor(), b = NewCursor();
  char name_a[64], name_b[64];
  uns16 length = 0;
  ASSERT_EQ(ORA_GetCursorName(a, name_a, sizeof name_a, &length), 0);
  ASSERT_EQ(ORA_GetCursorName(b, name_b, sizeof name_b, &length), 0);
  // The name is CN followed by upper-case hexadecimal digits. Parsing the digits of both names in
  // base 16 shows them to be neighbours.
  EXPECT_EQ(std::string(name_a).rfind("CN", 0), 0u);
  EXPECT_EQ(std::string(name_a).find_first_not_of("0123456789ABCDEF", 2), std::string::npos);
  EXPECT_STRNE(name_a, name_b);
  unsigned long number_a = strtoul(name_a + 2, nullptr, 16);
  unsigned long number_b = strtoul(name_b + 2, nullptr, 16);
  EXPECT_EQ(number_b, number_a + 1);  // a counter, not an address
  // Three bytes hold at most two characters and the terminator, less than the shortest name, so
  // the answer is 19. The length reported for MINE, 4, leaves the terminator out.
  char small[3];
  EXPECT_EQ(ORA_GetCursorName(a, small, sizeof small, &length), 19);
  EXPECT_EQ(ORA_SetCursorName(a, "MINE"), 0);
  ASSERT_EQ(ORA_GetCursorName(a, name_a, sizeof name_a, &length), 0);
  EXPECT_STREQ(name_a, "MINE");
  EXPECT_EQ(length, 4);
}

TEST_F(OraDriver, DescribeGrowsPastFifteenAndMapsNumberTypes) {
  // Twenty columns are more than the fifteen the describe array starts with, so the last one is
  // right only if the earlier entries survive the growth.
  std::string create = "CREATE TABLE wide (";
  for (int i = 1; i <= 20; i++) create += (i > 1 ? ", c" : "c") + std::to_string(i) + " NUMBER(5)";
  ASSERT_EQ(Run(create + ")"), 0);
  ASSERT_EQ(Run("CREATE TABLE kinds (n5 NUMBER(5), n10 NUMBER(10), n NUMBER, f126 FLOAT, "
                "f49 FLOAT(49), d DATE, v VARCHAR2(10), n2 NUMBER(2), n4 NUMBER(4))"),
            0);
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_Prepare(cursor, "SELECT * FROM wide"), 0);
  uns16 count = 0;
  Coldesc *columns = nullptr;
  ASSERT_EQ(ORA_DescribeColumns(cursor, &count, &columns), 0);
  EXPECT_EQ(count, 20);
  EXPECT_STREQ(columns[19].name, "C20");
  EXPECT_EQ(columns[19].sqltype, 4);
  // The description array belongs to the caller. A single free releases it; the names are not
  // freed one by one.
  free(columns);

  // Each case prepares a one-column select and names the expected type, transfer length and
  // precision. A transfer of 0 means that the length is not checked.
  struct Case { int jetfix; const char *column; sqltype_t sql; ctype_t ctype; uns32 transfer; uns32 precision; };
  // A NUMBER gets the smallest integer type that holds all its digits: 2 digits fit a signed byte
  // (99), 4 digits 16 bits (9999), 5 digits need 32 bits (99999). Ten digits can exceed 32 bits,
  // so NUMBER(10) travels as text, or as a double when f_jetfix is set. FLOAT(49) fits the 15
  // digits of a double; plain FLOAT does not and becomes a decimal of 38.
  const Case cases[] = {
      {0, "n5", 4, QOR_C_SLONG, 4, 5},   {0, "n10", 3, QOR_C_VCHAR16, 0, 10},
      {1, "n10", 8, QOR_C_DOUBLE, 8, 15}, {0, "n", 3, QOR_C_VCHAR16, 0, 0},
      {0, "COUNT(*)", 4, QOR_C_SLONG, 4, 10}, {0, "f126", 3, QOR_C_VCHAR16, 0, 38},
      {0, "f49", 8, QOR_C_DOUBLE, 8, 15}, {0, "d", 11, QOR_C_TIMESTAMP, 16, 19},
      {0, "v", 12, QOR_C_VCHAR16, 16, 10}, {0, "n2", -6, QOR_C_STINYINT, 1, 2},
      {0, "n4", 5, QOR_C_SSHORT, 2, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.column) + " jetfix " + std::to_string(c.jetfix));
    f_jetfix = c.jetfix;
    // The same cursor is prepared again for each case, so the description must be made anew each
    // time and not kept from the previous statement. f_jetfix has to be set before this call.
    ASSERT_EQ(ORA_Prepare(cursor, (std::string("SELECT ") + c.column + " FROM kinds").c_str()), 0);
    ASSERT_EQ(ORA_DescribeColumns(cursor, &count, &columns), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(columns[0].sqltype, c.sql);
    EXPECT_EQ(columns[0].ctype, c.ctype);
    if (c.transfer != 0) {
      EXPECT_EQ(columns[0].transfer_length, c.transfer);
    }
    EXPECT_EQ(columns[0].precision, c.precision);
    free(columns);
  }
  f_jetfix = 0;
}

TEST_F(OraDriver, InsertParametersAreDescribedAndReadOnlyConnectionsOnlySelect) {
  ASSERT_EQ(Run("CREATE TABLE t (a NUMBER, b VARCHAR2(10))"), 0);
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_Prepare(cursor, "INSERT INTO t VALUES (?, ?)"), 0);
  uns16 count = 0;
  Coldesc *params = nullptr;
  // The parameter of a VARCHAR2(10) column is described as text (12) with precision 255 and
  // nullability 2, unknown: the description does not come from the table's column.
  ASSERT_EQ(ORA_DescribeParams(cursor, &count, &params), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(params[1].sqltype, 12);
  EXPECT_EQ(params[1].precision, 255u);
  EXPECT_EQ(params[1].nullable, 2);
  free(params);
  ASSERT_EQ(ORA_DescribeColumns(cursor, &count, &params), 0);
  EXPECT_EQ(count, 2);  // the parameters stand in for result columns
  free(params);
  // The statement has two markers and no data set was given, so execute refuses with 48 instead of
  // sending unbound variables.
  EXPECT_EQ(ORA_Execute(cursor), 48);  // no parameters set

  handle_t read_only = 0;
  ASSERT_EQ(Connect(&read_only, "scott", "tiger", nullptr, true), 0);
  handle_t ro = NewCursor(read_only);
  // The refusal comes at prepare and puts a text in the cursor's queue. It depends on the
  // connection: the SELECT on the same cursor is accepted.
  EXPECT_EQ(ORA_Prepare(ro, "UPDATE t SET a = 1"), 95);
  std::vector<std::string> texts = ErrorTexts(ro);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("IM916"), std::string::npos);
  EXPECT_EQ(ORA_Prepare(ro, "SELECT * FROM t"), 0);
  EXPECT_EQ(ORA_Execute(NewCursor(read_only)), 22);  // never prepared
}

TEST_F(OraDriver, NativeSqlTranslatesCutsAndRefusesASelectWithoutFrom) {
  char buffer[256];
  uns16 length = 0;
  ASSERT_EQ(ORA_NativeSQL(Conn(), "SELECT {fn ucase(a)} FROM t WHERE b = ?", buffer,
                          sizeof buffer, &length),
            0);
  // The two blanks after SELECT are expected: one stands in the statement and one comes with the
  // translation of the escape. Markers become numbered variables, so the first ? is :1.
  EXPECT_STREQ(buffer, "SELECT  nls_upper(a) FROM t WHERE b = :1");
  EXPECT_EQ(length, strlen(buffer));
  // Eight bytes take 7 characters and the terminator. The answer is 19, and the length is what was
  // delivered, 7, not the 15 characters the whole text would need.
  char small[8];
  EXPECT_EQ(ORA_NativeSQL(Conn(), "SELECT a FROM t", small, sizeof small, &length), 19);
  EXPECT_EQ(length, 7);
  // Oracle has no SELECT without FROM. The length is set to 0 as well, so no caller takes the
  // earlier buffer contents for a result.
  EXPECT_EQ(ORA_NativeSQL(Conn(), "SELECT 1", buffer, sizeof buffer, &length), 68);
  EXPECT_EQ(length, 0);
}

// ---- Execute and fetch ----

TEST_F(OraDriver, RowsTravelInArrays) {
  // The rows are written with sqlite3 directly, which is quick and leaves the library's counts
  // alone. The counts are still reset below, because creating the table went through the driver.
  ASSERT_EQ(Run("CREATE TABLE t1000 (a NUMBER(9), b VARCHAR2(20), c DATE)"), 0);
  ASSERT_EQ(Shell(OwnerFile(), "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                               "WHERE x < 1000) INSERT INTO T1000 SELECT x, 'row ' || x, "
                               "'1996-01-31 08:05:00' FROM n;"),
            "");
  oci_reset_counts();
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_Prepare(cursor, "SELECT a, b, c FROM t1000 ORDER BY a"), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  std::vector<std::string> rows = FetchAll(cursor, 100);
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows[999], "1000|row 1000|1996-01-31 08:05:00.0");
  // Ten full blocks and one more call that finds the end.
  EXPECT_EQ(oci_call_count("ofen"), 11u);
  // Three columns times eleven fetches: the output buffers are defined anew for each fetch because
  // each one fills a new data set.
  EXPECT_EQ(oci_call_count("odefin"), 33u);
  EXPECT_EQ(oci_call_count("oparse"), 1u);
  EXPECT_EQ(oci_call_count("oexec"), 1u);
  // A further fetch answers an empty set without asking the library.
  Dataset set{};
  EXPECT_EQ(ORA_Fetch(cursor, 100, &set), 0);
  EXPECT_EQ(set.rows_in_use, 0);
  Dataset_Done(&set);
  EXPECT_EQ(oci_call_count("ofen"), 11u);

  // Three parameter rows are one oexn.
  oci_reset_counts();
  handle_t insert = NewCursor();
  // The whole array goes to the library in a single oexn, and oexec is not used. The null entry
  // checks that an indicator is sent per row.
  ASSERT_EQ(ORA_Prepare(insert, "INSERT INTO t1000 (a, b) VALUES (?, ?)"), 0);
  // Blank-padded to the column's 20: CHAR binds keep their blanks, and 40 would not fit.
  ASSERT_EQ(ORA_Parameters(insert, TextParams({{"2001", "2002", "2003"}, {"x", nullptr, "z"}}, 20)), 0);
  ASSERT_EQ(ORA_Execute(insert), 0);
  EXPECT_EQ(oci_call_count("oexn"), 1u);
  EXPECT_EQ(oci_call_count("oexec"), 0u);
  // RTRIM takes off the blanks the fixed-width cells were stored with, and IFNULL makes the NULL
  // visible as a word.
  EXPECT_EQ(Shell(OwnerFile(), "SELECT A, IFNULL(RTRIM(B), 'null') FROM T1000 WHERE A > 2000 ORDER BY A;"),
            "2001|x\n2002|null\n2003|z\n");
  uns16 length = 0;
  sgn32 row_count = 0;
  // The row count is read from the cursor that ran the statement and covers the whole array, not
  // its last row.
  ASSERT_EQ(ORA_GetDrvParameter(insert, DP_ROW_COUNT, &row_count, 4, &length), 0);
  EXPECT_EQ(row_count, 3);
  // Fetch after an INSERT: an empty set.
  EXPECT_EQ(ORA_Fetch(insert, 10, &set), 0);
  EXPECT_EQ(set.rows_in_use, 0);
  Dataset_Done(&set);
}

TEST_F(OraDriver, RowLimitsHoldAcrossFetchesAndZeroStaysZero) {
  ASSERT_EQ(Run("CREATE TABLE t (a NUMBER)"), 0);
  ASSERT_EQ(Shell(OwnerFile(), "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                               "WHERE x < 400) INSERT INTO T SELECT x FROM n;"),
            "");
  handle_t cursor = NewCursor();
  // Fetches once per entry with that many rows wanted and returns how many came each time. The
  // cursor is captured, so successive calls continue the same result.
  auto counts = [&](std::vector<uns16> wanted) {
    std::vector<int> got;
    for (uns16 w : wanted) {
      Dataset set{};
      EXPECT_EQ(ORA_Fetch(cursor, w, &set), 0);
      got.push_back(set.rows_in_use);
      Dataset_Done(&set);
    }
    return got;
  };
  // With a process-wide limit of 250, blocks of 100 give 100 + 100 + 50; the third is cut short
  // and the fourth is empty although the table has 400 rows. The limit therefore counts over all
  // fetches of one execution.
  f_maxrows = 250;
  ASSERT_EQ(ORA_Prepare(cursor, "SELECT a FROM t"), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  EXPECT_EQ(counts({100, 100, 100, 100}), (std::vector<int>{100, 100, 50, 0}));
  f_maxrows = 0;
  sgn32 ten = 10;
  // Statement option 1 is the cursor's own row limit. The process-wide limit was lifted first, so
  // the 10 rows come from this option alone. Closing and executing again without a prepare starts
  // the count afresh.
  EXPECT_EQ(ORA_SetDrvParameter(cursor, DP_STMT_OPTION(1), &ten), 0);
  ASSERT_EQ(ORA_Close(cursor), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  EXPECT_EQ(counts({100, 100}), (std::vector<int>{10, 0}));
  ASSERT_EQ(ORA_Close(cursor), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  // Wanting 0 rows gives 0 and uses up nothing of the limit: the next fetches still share the full
  // ten, as 4 and then 6.
  EXPECT_EQ(counts({0, 4, 100}), (std::vector<int>{0, 4, 6}));
  // A limit lowered below what was already fetched gives no rows, not a wrapped count.
  sgn32 two = 2;
  EXPECT_EQ(ORA_SetDrvParameter(cursor, DP_STMT_OPTION(1), &two), 0);
  EXPECT_EQ(counts({100}), (std::vector<int>{0}));
}

TEST_F(OraDriver, LongColumnsComeOneRowPerFetchInPieces) {
  ASSERT_EQ(Run("CREATE TABLE docs (id NUMBER(9), body LONG)"), 0);
  // The shell writes a 40000-character body, a NULL and a short one, so one result covers a value
  // in several pieces, no value and a value in one piece.
  ASSERT_EQ(Shell(OwnerFile(), "INSERT INTO DOCS VALUES (1, printf('%.*c', 40000, 'x')); "
                               "INSERT INTO DOCS VALUES (2, NULL); "
                               "INSERT INTO DOCS VALUES (3, 'short');"),
            "");
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_Prepare(cursor, "SELECT id, body FROM docs ORDER BY id"), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  Dataset set{};
  EXPECT_EQ(ORA_Fetch(cursor, 0, &set), 0);  // zero rows wanted stays zero
  EXPECT_EQ(set.rows_in_use, 0);
  Dataset_Done(&set);
  oci_reset_counts();
  // Ten rows are wanted and one comes, because a LONG value is read separately for the current
  // row. Callers that need more rows have to fetch again.
  ASSERT_EQ(ORA_Fetch(cursor, 10, &set), 0);
  ASSERT_EQ(set.rows_in_use, 1);
  LongValue value;
  memcpy(&value, Dataset_Cell(&set.columns[1], 0), sizeof value);
  ASSERT_EQ(value.length, 40000u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(value.data), value.length),
            std::string(40000, 'x'));
  // One zero byte follows the value and is not counted in its length.
  EXPECT_EQ(value.data[40000], 0);
  EXPECT_EQ(oci_call_count("oflng"), 3u);  // 16384 + 16384 + 7232
  Dataset_Done(&set);
  ASSERT_EQ(ORA_Fetch(cursor, 10, &set), 0);
  ASSERT_EQ(set.rows_in_use, 1);
  EXPECT_EQ(set.columns[1].indicators[0], -1);
  Dataset_Done(&set);
  EXPECT_EQ(FetchAll(cursor, 10), std::vector<std::string>{"3|len=5"});
}

TEST_F(OraDriver, DatesArriveAsTimestampsWithFractionZero) {
  ASSERT_EQ(Run("CREATE TABLE d (v DATE)"), 0);
  // The value goes in through the timestamp escape and comes back as a timestamp cell, so this
  // covers the translation and the fetch together. An Oracle DATE keeps whole seconds, hence the
  // fraction 0.
  ASSERT_EQ(Run("INSERT INTO d VALUES ({ts '1996-01-31 08:05:00'})"), 0);
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_Prepare(cursor, "SELECT v FROM d"), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  EXPECT_EQ(FetchAll(cursor), std::vector<std::string>{"1996-01-31 08:05:00.0"});
}

// A value longer than its column's transfer length is never delivered cut as if whole: here one a
// file written by another program holds beyond NUMBER(3,1), whose text has room for 8 characters.
TEST_F(OraDriver, AValueTooLongForItsColumnAnswersTruncation) {
  ASSERT_EQ(Run("CREATE TABLE s (a NUMBER(3,1))"), 0);
  ASSERT_EQ(Run("INSERT INTO s VALUES (12.5)"), 0);
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_Prepare(cursor, "SELECT a FROM s"), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  EXPECT_EQ(FetchAll(cursor), std::vector<std::string>{"12.5"});
  // 12345678.5 has 10 characters, two more than the column's text can take. Writing it with
  // sqlite3 gets past the declared precision.
  EXPECT_EQ(Shell(OwnerFile(), "UPDATE S SET A = 12345678.5;"), "");
  ASSERT_EQ(ORA_Prepare(cursor, "SELECT a FROM s"), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  Dataset set{};
  // The fetch fails with 19 and reports no rows, so a caller that looks only at rows_in_use does
  // not see the cut value either.
  EXPECT_EQ(ORA_Fetch(cursor, 10, &set), 19);
  EXPECT_EQ(set.rows_in_use, 0);
  Dataset_Done(&set);
}

// A binary parameter of no bytes is stored as no bytes; one of one zero byte as that byte.
TEST_F(OraDriver, EmptyBinaryParameterIsStoredEmpty) {
  ASSERT_EQ(Run("CREATE TABLE b (k NUMBER(3), v LONG RAW, r RAW(4))"), 0);
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_Prepare(cursor, "INSERT INTO b VALUES (?, ?, ?)"), 0);
  // The element length itself is the test value: columns of 0 bytes and then of 1 byte per cell.
  // Nothing is copied into the binary cells, so the second round sends the byte Coldata_Init left,
  // which the expected X'00' needs to be zero.
  for (uns32 size : {0u, 1u}) {
    auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    Dataset_Init(set, 3);
    set->columns_in_use = 3;
    set->rows_allocated = set->rows_in_use = 1;
    set->columns[0].ctype = QOR_C_SLONG;
    set->columns[0].element_length = 4;
    for (unsigned c = 1; c < 3; c++) {
      set->columns[c].ctype = QOR_C_BINARY;
      set->columns[c].element_length = size;
    }
    for (unsigned c = 0; c < 3; c++) {
      ASSERT_EQ(Coldata_Init(&set->columns[c], 1), 0);
      set->columns[c].indicators[0] = 0;
    }
    // The key equals the size, so the row with K = 0 is the empty one and K = 1 the one-byte one.
    sgn32 key = static_cast<sgn32>(size);
    memcpy(Dataset_Cell(&set->columns[0], 0), &key, 4);
    ASSERT_EQ(ORA_Parameters(cursor, set), 0);
    ASSERT_EQ(ORA_Execute(cursor), 0) << size;
  }
  ORA_EndCursor(cursor);
  // quote() tells an empty value (X'') from NULL, and the expected text demands the former for
  // both LONG RAW and RAW.
  EXPECT_EQ(Shell(OwnerFile(), "SELECT K, quote(V), quote(R) FROM B ORDER BY K;"), "0|X''|X''\n1|X'00'|X'00'\n");
}

TEST_F(OraDriver, DateEscapeParametersConvertIntoTheCursorsOwnBuffers) {
  ASSERT_EQ(Run("CREATE TABLE d (v DATE)"), 0);
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_Prepare(cursor, "INSERT INTO d VALUES (?)"), 0);
  // The rows cover a date, a timestamp with blanks around and inside the braces, a NULL and a time
  // alone, which gets the day 1996-01-01. The set is not freed here and is read again after the
  // executes.
  Dataset *set = TextParams({{"{d '1996-01-31'}", " { ts '1996-01-31 08:05:00' } ", nullptr,
                              "{t '10:11:12'}"}});
  ASSERT_EQ(ORA_Parameters(cursor, set), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  // Running the kept set twice fails if the first run wrote converted dates over the client's
  // cells, since the second would then find no escape to read. The 4 rows twice make the 8 rows
  // counted further down.
  ASSERT_EQ(ORA_Execute(cursor), 0);  // the kept set, once more
  EXPECT_EQ(Shell(OwnerFile(), "SELECT IFNULL(V, 'null') FROM D ORDER BY V;"),
            "null\nnull\n1996-01-01 10:11:12\n1996-01-01 10:11:12\n1996-01-31 00:00:00\n"
            "1996-01-31 00:00:00\n1996-01-31 08:05:00\n1996-01-31 08:05:00\n");
  EXPECT_EQ(Cell(set->columns[0], 0), "{d '1996-01-31'}");  // the client's cells unchanged

  // A non-NULL row that is no well-formed escape: 60, nothing runs.
  const char *bad[] = {"{d '1996-13-45'}", "{d 'soon'}", "{x '1996-01-31'}", "{d '1996-01-31'",
                       "{d '1996-01-31'} junk"};
  for (const char *b : bad) {
    SCOPED_TRACE(b);
    oci_reset_counts();
    // A good row stands in front of the bad one on purpose. The array must be refused as a whole
    // before a library call is made; otherwise the good row would be stored and the count of 8
    // below would rise.
    ASSERT_EQ(ORA_Parameters(cursor, TextParams({{"{d '1996-01-31'}", b}})), 0);
    EXPECT_EQ(ORA_Execute(cursor), 60);
    EXPECT_EQ(oci_call_count("oexn") + oci_call_count("oexec"), 0u);
  }
  EXPECT_EQ(Shell(OwnerFile(), "SELECT COUNT(*) FROM D;"), "8\n");

  // Timestamp cells, twice from the same set.
  auto *stamps = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  Dataset_Init(stamps, 1);
  stamps->columns_in_use = 1;
  stamps->rows_allocated = stamps->rows_in_use = 1;
  stamps->columns[0].ctype = QOR_C_TIMESTAMP;
  stamps->columns[0].element_length = CType_ElementLength(QOR_C_TIMESTAMP, 16);
  Coldata_Init(&stamps->columns[0], 1);
  TimestampCell when = {2001, 2, 3, 4, 5, 6, 0};
  memcpy(Dataset_Cell(&stamps->columns[0], 0), &when, sizeof when);
  stamps->columns[0].indicators[0] = 0;
  ASSERT_EQ(ORA_Parameters(cursor, stamps), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  // The second execute with one set again checks that converting the timestamp for the library
  // leaves the client's cell as it was, so both rows match the same instant.
  ASSERT_EQ(ORA_Execute(cursor), 0);
  EXPECT_EQ(Shell(OwnerFile(), "SELECT COUNT(*) FROM D WHERE V = '2001-02-03 04:05:06';"), "2\n");

  // Date and time cells go as Oracle dates as well: a time on the escapes' day, 1996-01-01.
  struct Cell {
    ctype_t ctype;
    std::vector<unsigned char> bytes;
    const char *stored;
  };
  // A leap day checks that the date conversion accepts 29 February 2024.
  DateCell day = {2024, 2, 29};
  TimeCell clock = {23, 59, 58};
  std::vector<Cell> cells = {
      {QOR_C_DATE, std::vector<unsigned char>(reinterpret_cast<unsigned char *>(&day),
                                              reinterpret_cast<unsigned char *>(&day) + sizeof day),
       "2024-02-29 00:00:00"},
      {QOR_C_TIME, std::vector<unsigned char>(reinterpret_cast<unsigned char *>(&clock),
                                              reinterpret_cast<unsigned char *>(&clock) + sizeof clock),
       "1996-01-01 23:59:58"},
  };
  for (const Cell &c : cells) {
    auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    Dataset_Init(set, 1);
    set->columns_in_use = 1;
    set->rows_allocated = set->rows_in_use = 1;
    set->columns[0].ctype = c.ctype;
    set->columns[0].element_length = static_cast<uns32>(c.bytes.size());
    Coldata_Init(&set->columns[0], 1);
    memcpy(Dataset_Cell(&set->columns[0], 0), c.bytes.data(), c.bytes.size());
    set->columns[0].indicators[0] = 0;
    ASSERT_EQ(ORA_Parameters(cursor, set), 0);
    ASSERT_EQ(ORA_Execute(cursor), 0) << c.stored;
    EXPECT_EQ(Shell(OwnerFile(), std::string("SELECT COUNT(*) FROM D WHERE V = '") + c.stored + "';"), "1\n");
  }

  // With the no-scan option the text goes as text.
  sgn32 one = 1;
  ASSERT_EQ(ORA_SetDrvParameter(cursor, DP_STMT_OPTION(2), &one), 0);
  // The escape text is exactly 16 characters long, so a width of 16 leaves no padding and the
  // expected length is the text's own.
  ASSERT_EQ(ORA_Parameters(cursor, TextParams({{"{d '1996-01-31'}"}}, 16)), 0);
  void *value = nullptr;
  sgn32 length = 0;
  sgn16 type = 0;
  // ParamDetail reports what would be bound. Type 96 is Oracle's fixed CHAR, and the address is
  // that of the client's column itself: with scanning off there is no conversion and so no copy
  // into the cursor's buffers.
  ASSERT_EQ(ParamDetail(FindCursor(cursor), 0, &value, &length, &type), 0);
  EXPECT_EQ(type, 96);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(value, FindCursor(cursor)->params->columns[0].data);
}

TEST_F(OraDriver, ThirtyTwoBitRowCountsAndWarnings) {
  ASSERT_EQ(Run("CREATE TABLE big (n NUMBER)"), 0);
  ASSERT_EQ(Shell(OwnerFile(), "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                               "WHERE x < 70000) INSERT INTO BIG SELECT x FROM n;"),
            "");
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_Prepare(cursor, "UPDATE big SET n = n + 1"), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  sgn32 row_count = 0;
  uns16 length = 0;
  ASSERT_EQ(ORA_GetDrvParameter(cursor, DP_ROW_COUNT, &row_count, 4, &length), 0);
  // 70000 does not fit in 16 bits and would come out as 4464 if it were narrowed on the way.
  EXPECT_EQ(row_count, 70000);
  oci_inject_fault("oexec", OCI_FAULT_WARNING, 0);
  // A warning from the library is neither success nor failure: execute answers 74.
  EXPECT_EQ(ORA_Execute(cursor), 74);
  // Parse failures queue the text and map the number with 68 as the default.
  EXPECT_EQ(ORA_Prepare(cursor, "INSERT INTO big VALUES ('x', 'y')"), 68);
  EXPECT_EQ(ErrorTexts(cursor).size(), 1u);
  EXPECT_EQ(ORA_Execute(cursor), 22);  // a failed prepare leaves the cursor unprepared
}

// ---- Catalogue ----

class OraCatalogue : public OraDriver {
 protected:
  // Adds the schema the catalogue tests expect: DEPT with a primary key, a unique and a plain
  // index, a table with a quote in its name and a view. The base SetUp must run first, since Run
  // needs the server and the user. The row and index counts expected below depend on exactly these
  // objects.
  void SetUp() override {
    OraDriver::SetUp();
    ASSERT_EQ(Run("CREATE TABLE dept (no NUMBER(4) PRIMARY KEY, name VARCHAR2(14) NOT NULL, "
                  "budget NUMBER(10,2), started DATE)"),
              0);
    ASSERT_EQ(Run("CREATE UNIQUE INDEX dept_name ON dept (name)"), 0);
    ASSERT_EQ(Run("CREATE INDEX dept_budget ON dept (budget)"), 0);
    ASSERT_EQ(Run("CREATE TABLE \"O'BRIEN\" (x NUMBER)"), 0);
    ASSERT_EQ(Run("CREATE VIEW dept_names AS SELECT name FROM dept"), 0);
    cursor_ = NewCursor();
  }
  // Column names of the result the catalogue cursor currently holds. Call it after a successful
  // catalogue operation.
  std::vector<std::string> Names() {
    uns16 count = 0;
    Coldesc *columns = nullptr;
    EXPECT_EQ(ORA_DescribeColumns(cursor_, &count, &columns), 0);
    std::vector<std::string> names;
    for (unsigned i = 0; i < count; i++) names.push_back(columns[i].name);
    free(columns);
    return names;
  }
  handle_t cursor_ = 0;
};

TEST_F(OraCatalogue, TablesEnumeratesAndListsWithPatternsAndQuotes) {
  // The first three cases are enumerations: a lone % in one argument with the others empty lists
  // qualifiers (none here), owners or table types. In the others an empty argument puts no
  // restriction on the list, % and _ are wildcards, and a backslash makes the underscore literal.
  // Types may be given with or without quotes, also mixed in one list.
  struct Case {
    const char *qualifier, *owner, *table, *types;
    std::vector<std::string> rows;
  } cases[] = {
      {"%", "", "", "", {}},
      {"", "%", "", "", {"NULL|SCOTT|NULL|NULL|NULL", "NULL|SYS|NULL|NULL|NULL"}},
      {"", "", "", "%",
       {"NULL|NULL|NULL|SYSTEM TABLE|NULL", "NULL|NULL|NULL|SYSTEM VIEW|NULL",
        "NULL|NULL|NULL|TABLE|NULL", "NULL|NULL|NULL|VIEW|NULL"}},
      {"", "SCOTT", "DEPT%", "", {"NULL|SCOTT|DEPT|TABLE|NULL", "NULL|SCOTT|DEPT_NAMES|VIEW|NULL"}},
      {"", "SCOTT", "DEPT\\_NAMES", "", {"NULL|SCOTT|DEPT_NAMES|VIEW|NULL"}},
      {"", "SCOTT", "%", "'VIEW'", {"NULL|SCOTT|DEPT_NAMES|VIEW|NULL"}},
      {"", "SCOTT", "O'BRIEN", "", {"NULL|SCOTT|O'BRIEN|TABLE|NULL"}},
      {"", "SC%", "%", "TABLE, 'VIEW'",
       {"NULL|SCOTT|DEPT|TABLE|NULL", "NULL|SCOTT|DEPT_NAMES|VIEW|NULL",
        "NULL|SCOTT|O'BRIEN|TABLE|NULL"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.qualifier) + "/" + c.owner + "/" + c.table + "/" + c.types);
    DDTables args{const_cast<char *>(c.qualifier), const_cast<char *>(c.owner),
                  const_cast<char *>(c.table), const_cast<char *>(c.types)};
    ASSERT_EQ(ORA_DDTables(cursor_, &args), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME",
                                                 "TABLE_TYPE", "REMARKS"}));
    EXPECT_EQ(FetchAll(cursor_), c.rows);
  }
}

TEST_F(OraCatalogue, EscapedQuotesInPatternsNeverEndTheLiteral) {
  // The driver remembers this variable after reading it, so ORA_ResetEscQuote must follow each
  // change, here and when the variable is removed at the end. Without the last reset the
  // remembered value would carry over to later tests.
  setenv("HANDLE_ESC_QUOTE", "Y", 1);
  ORA_ResetEscQuote();
  // The pattern contains a backslash and a quote. If that quote ended the literal, OR 1=1 would
  // make the query return every table; as plain data it matches no table name, so the result is
  // empty.
  DDTables inject{nullptr, const_cast<char *>("SCOTT"), const_cast<char *>("A\\' OR 1=1 --"),
                  nullptr};
  ASSERT_EQ(ORA_DDTables(cursor_, &inject), 0);
  EXPECT_TRUE(FetchAll(cursor_).empty());
  DDTables like{nullptr, const_cast<char *>("SCOTT"), const_cast<char *>("DEPT%"), nullptr};
  ASSERT_EQ(ORA_DDTables(cursor_, &like), 0);  // the LIKE branch with ESCAPE '\' works
  EXPECT_EQ(FetchAll(cursor_).size(), 2u);
  // A client statement still follows the variable.
  char buffer[128];
  uns16 length = 0;
  ASSERT_EQ(ORA_NativeSQL(Conn(), "SELECT 'a\\'b' FROM DUAL", buffer, sizeof buffer, &length), 0);
  EXPECT_STREQ(buffer, "SELECT 'a''b' FROM DUAL");
  unsetenv("HANDLE_ESC_QUOTE");
  ORA_ResetEscQuote();
}

TEST_F(OraCatalogue, ColumnsAreRetypedAndPatchedAfterEachFetch) {
  DDColumns args{nullptr, const_cast<char *>("SCOTT"), const_cast<char *>("DEPT"), nullptr};
  ASSERT_EQ(ORA_DDColumns(cursor_, &args), 0);
  OraCursor *record = FindCursor(cursor_);
  // Column 4 is the data type and column 6 the precision. The driver describes them as small and
  // long integers in place of the type the NUMBER expression would give.
  EXPECT_EQ(record->columns[4].ctype, QOR_C_SSHORT);
  EXPECT_EQ(record->columns[6].ctype, QOR_C_SLONG);
  EXPECT_EQ(record->columns[6].nullable, 2);
  // Blocks of two spread the four rows over two filled fetches, so the rows of the second block
  // must be patched as well.
  std::vector<std::string> rows = FetchAll(cursor_, 2);
  ASSERT_EQ(rows.size(), 4u);
  // The search for "|NULL" starts at position 20 to skip the NULL qualifier at the front, and the
  // row is compared up to its first later NULL. NUMBER(4) is reported as type 5 with length 2, the
  // size of a 16-bit integer, while BUDGET below, a decimal, keeps the length 22.
  EXPECT_EQ(rows[0].substr(0, rows[0].find("|NULL", 20)), "NULL|SCOTT|DEPT|NO|5|NUMBER|4|2|0|10|0");
  EXPECT_NE(rows[1].find("|NAME|12|VARCHAR2|14|14|"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("|BUDGET|3|NUMBER|10|22|2|"), std::string::npos) << rows[2];
  EXPECT_NE(rows[3].find("|STARTED|11|DATE|19|16|"), std::string::npos) << rows[3];
}

TEST_F(OraCatalogue, StatisticsKeysAndSpecialColumns) {
  // A 0 after the table name asks for unique indexes only: the one behind the primary key and
  // DEPT_NAME. With 1 in the second request the plain DEPT_BUDGET index is added, after the unique
  // ones.
  DDStatistics unique{nullptr, const_cast<char *>("SCOTT"), const_cast<char *>("DEPT"), 0, 0};
  ASSERT_EQ(ORA_DDStatistics(cursor_, &unique), 0);
  std::vector<std::string> rows = FetchAll(cursor_);
  ASSERT_EQ(rows.size(), 2u);
  for (const std::string &r : rows) EXPECT_EQ(r.find("NULL|SCOTT|DEPT|0|"), 0u) << r;
  DDStatistics all{nullptr, const_cast<char *>("SCOTT"), const_cast<char *>("DEPT"), 1, 0};
  ASSERT_EQ(ORA_DDStatistics(cursor_, &all), 0);
  rows = FetchAll(cursor_);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].find("NULL|SCOTT|DEPT|1|SCOTT|DEPT_BUDGET|3|1|BUDGET|A|NULL|NULL"), 0u)
      << rows[2];

  DDPrimaryKeys keys{nullptr, const_cast<char *>("SCOTT"), const_cast<char *>("DEPT")};
  ASSERT_EQ(ORA_DDPrimaryKeys(cursor_, &keys), 0);
  EXPECT_EQ(FetchAll(cursor_), std::vector<std::string>{"NULL|SCOTT|DEPT|NO|1"});
  setenv("ODBC_CATALOGS", "y", 1);
  // The choice of catalogue view is remembered too, so it is reset after each change of the
  // variable. With the variable on, the query goes to a view that does not exist here, which shows
  // as 10, the code of an unknown table.
  ResetChooseView();
  EXPECT_EQ(ORA_DDPrimaryKeys(cursor_, &keys), 10);  // the site's view is not installed
  unsetenv("ODBC_CATALOGS");
  ResetChooseView();

  // Kind 1 asks for the columns that identify a row best, which is ROWID with its 18 characters. A
  // table that does not exist gives an empty result, not an error, and so does kind 2, the version
  // columns.
  DDSpecialColumns rowid{nullptr, const_cast<char *>("SCOTT"), const_cast<char *>("DEPT"), 1, 0,
                         0};
  ASSERT_EQ(ORA_DDSpecialColumns(cursor_, &rowid), 0);
  rows = FetchAll(cursor_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 30), "2|ROWID|1|CHARACTER|NULL|18|0|");
  DDSpecialColumns missing{nullptr, nullptr, const_cast<char *>("NOSUCH"), 1, 0, 0};
  ASSERT_EQ(ORA_DDSpecialColumns(cursor_, &missing), 0);
  EXPECT_TRUE(FetchAll(cursor_).empty());
  DDSpecialColumns versions{nullptr, nullptr, const_cast<char *>("DEPT"), 2, 0, 0};
  ASSERT_EQ(ORA_DDSpecialColumns(cursor_, &versions), 0);
  EXPECT_TRUE(FetchAll(cursor_).empty());

  // All arguments are null here. The operation still has to deliver a result with its full set of
  // columns, so that an application can describe it even though it holds no rows.
  DDForeignKeys foreign{};
  ASSERT_EQ(ORA_DDForeignKeys(cursor_, &foreign), 0);
  EXPECT_EQ(Names().size(), 11u);
  EXPECT_TRUE(FetchAll(cursor_).empty());
  DDProcedureColumns procedure_columns{};
  ASSERT_EQ(ORA_DDProcedureColumns(cursor_, &procedure_columns), 0);
  EXPECT_EQ(Names().size(), 13u);
  DDTablePrivileges privileges{};
  EXPECT_EQ(ORA_DDTablePrivileges(cursor_, &privileges), 0);
  DDColumnPrivileges column_privileges{};
  EXPECT_EQ(ORA_DDColumnPrivileges(cursor_, &column_privileges), 0);
  DDProcedures procedures{nullptr, nullptr, const_cast<char *>("%")};
  EXPECT_EQ(ORA_DDProcedures(cursor_, &procedures), 0);
}

TEST_F(OraCatalogue, SpecialColumnsHookEndsTheResultAfterTheFirstKey) {
  // An ordinary table in the user's own schema takes the place of the site's view. The call goes
  // through Run, so the $ in its name never meets a shell.
  ASSERT_EQ(Run("CREATE TABLE CORVANE$SQL_SPEC_COLUMNS (SCOPE NUMBER, COLUMN_NAME VARCHAR2(30), "
                "DATA_TYPE NUMBER, TYPE_NAME VARCHAR2(30), PRECISION NUMBER, LENGTH NUMBER, "
                "SCALE NUMBER, INT_ID NUMBER, INT_COLS NUMBER, INT_POS NUMBER, "
                "TABLE_OWNER VARCHAR2(30), TABLE_NAME VARCHAR2(30), INDEX_NAME VARCHAR2(30))"),
            0);
  // The rows describe two candidate keys, K1 with A and B and K2 with C and D, told apart by
  // INT_ID. The data types are given as 0 and the lengths as Oracle's, so the values seen later
  // must come from the driver's patching.
  for (const char *row : {"2, 'A', 0, 'NUMBER', 5, 22, 0, 1, 2, 1, 'SCOTT', 'DEPT', 'K1'",
                          "2, 'B', 0, 'VARCHAR2', 0, 10, 0, 1, 2, 2, 'SCOTT', 'DEPT', 'K1'",
                          "2, 'C', 0, 'NUMBER', 9, 22, 0, 2, 2, 1, 'SCOTT', 'DEPT', 'K2'",
                          "2, 'D', 0, 'DATE', 0, 7, 0, 2, 2, 2, 'SCOTT', 'DEPT', 'K2'"}) {
    ASSERT_EQ(Run(std::string("INSERT INTO CORVANE$SQL_SPEC_COLUMNS VALUES (") + row + ")"), 0);
  }
  setenv("ODBC_CATALOGS", "Y", 1);
  ResetChooseView();
  DDSpecialColumns args{nullptr, nullptr, const_cast<char *>("DEPT"), 1, 0, 0};
  ASSERT_EQ(ORA_DDSpecialColumns(cursor_, &args), 0);
  // One row per fetch puts the change from K1 to K2 between two fetches, so the driver has to
  // remember the key it is delivering from one call to the next.
  std::vector<std::string> rows = FetchAll(cursor_, 1);
  ASSERT_EQ(rows.size(), 2u);
  // The type 0 has become 4 and the length 22 has become 4, the size of the integer a NUMBER(5)
  // travels as. In the next row the precision 0 is replaced by the text length 10.
  EXPECT_EQ(rows[0].substr(0, 18), "2|A|4|NUMBER|5|4|0");
  EXPECT_EQ(rows[1].substr(0, 22), "2|B|12|VARCHAR2|10|10|");
  unsetenv("ODBC_CATALOGS");
  ResetChooseView();
}

// unixODBC's isql over the SQLite ODBC driver reads the owner's file directly: its table and
// column lists match Tables and Columns; the sqlite3 shell's pragmas match index and key columns.
TEST_F(OraCatalogue, TablesColumnsAndKeysMatchIndependentReadersOfTheOwnersFile) {
  std::string ini = home_ + "/odbc.ini";
  std::ofstream(ini) << "[owner]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                     << "Database=" << OwnerFile() << "\n";
  // An empty driver list, together with ODBCSYSINI pointing at the test directory, keeps the
  // machine's own ODBC configuration out of the comparison.
  std::ofstream(home_ + "/odbcinst.ini") << "";
  // Pipes one command into isql and returns its output lines without line ends. Columns are
  // separated by "|", as in RowText, so the same field helper serves both sides. The command
  // stands between single quotes in the shell line and must not contain one.
  auto isql = [&](const std::string &command) {
    std::string line = "echo '" + command + "' | ODBCINI='" + ini + "' ODBCSYSINI='" + home_ +
                       "' isql -b -d'|' owner 2>&1";
    FILE *pipe = popen(line.c_str(), "r");
    std::vector<std::string> rows;
    char buffer[4096];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
      std::string row = buffer;
      while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.pop_back();
      rows.push_back(row);
    }
    if (pipe != nullptr) pclose(pipe);
    return rows;
  };
  // Returns field n, counted from 0, of a row joined by "|". The row must have at least n bars.
  // For the last field the second find gives npos, and the huge length makes substr take the rest
  // of the row.
  auto field = [](const std::string &row, int n) {
    size_t start = 0;
    for (int i = 0; i < n; i++) start = row.find('|', start) + 1;
    return row.substr(start, row.find('|', start) - start);
  };
  std::vector<std::string> peer;
  for (const std::string &row : isql("help")) {
    std::string name = field(row, 2);
    // SQLite's internal objects and lines without a table name have no counterpart in the driver's
    // list and are left out.
    if (name.rfind("sqlite_", 0) == 0 || name.empty()) continue;
    peer.push_back(name + "|" + field(row, 3));
  }
  DDTables tables{nullptr, const_cast<char *>("SCOTT"), nullptr, nullptr};
  ASSERT_EQ(ORA_DDTables(cursor_, &tables), 0);
  std::vector<std::string> ours;
  for (const std::string &row : FetchAll(cursor_)) ours.push_back(field(row, 2) + "|" + field(row, 3));
  // Both lists are sorted because the two readers may order tables differently; only the names and
  // types are compared.
  std::sort(peer.begin(), peer.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, peer);

  peer.clear();
  // The column lists are not sorted, so the driver must also report the columns in the table's own
  // order.
  for (const std::string &row : isql("help DEPT")) peer.push_back(field(row, 3));
  DDColumns columns{nullptr, const_cast<char *>("SCOTT"), const_cast<char *>("DEPT"), nullptr};
  ASSERT_EQ(ORA_DDColumns(cursor_, &columns), 0);
  ours.clear();
  for (const std::string &row : FetchAll(cursor_)) ours.push_back(field(row, 3));
  EXPECT_EQ(ours, peer);

  // Index columns: every indexed column the pragmas name, and only those.
  std::string pragma = Shell(OwnerFile(), "SELECT ii.name FROM pragma_index_list('DEPT') il, "
                                          "pragma_index_info(il.name) ii ORDER BY ii.name;");
  DDStatistics all{nullptr, const_cast<char *>("SCOTT"), const_cast<char *>("DEPT"), 1, 0};
  ASSERT_EQ(ORA_DDStatistics(cursor_, &all), 0);
  ours.clear();
  // Field 8 of a statistics row is the indexed column. The names are sorted and joined one per
  // line to match the shell's output, so a missing, extra or repeated column makes the texts
  // differ.
  for (const std::string &row : FetchAll(cursor_)) ours.push_back(field(row, 8));
  std::sort(ours.begin(), ours.end());
  std::string joined;
  for (const std::string &name : ours) joined += name + "\n";
  EXPECT_EQ(joined, pragma);
  DDPrimaryKeys keys{nullptr, const_cast<char *>("SCOTT"), const_cast<char *>("DEPT")};
  ASSERT_EQ(ORA_DDPrimaryKeys(cursor_, &keys), 0);
  std::vector<std::string> key_rows = FetchAll(cursor_);
  ASSERT_EQ(key_rows.size(), 1u);
  EXPECT_EQ(field(key_rows[0], 3) + "\n",
            Shell(OwnerFile(), "SELECT name FROM pragma_table_info('DEPT') WHERE pk > 0;"));
}

// ---- Type information ----

TEST_F(OraDriver, TypeInfoServesItsRowsByFilter) {
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_DDTypeInfo(cursor, 0), 0);
  Dataset set{};
  // Type 0 asks for all types. Three of the eight rows are taken here and the other five by
  // FetchAll, which checks that the position in the built-in rows is kept between fetches of
  // different size.
  ASSERT_EQ(ORA_Fetch(cursor, 3, &set), 0);
  ASSERT_EQ(set.rows_in_use, 3);
  // The bar between the two quotes is the column separator: the literal prefix and suffix are one
  // quote each.
  EXPECT_EQ(RowText(set, 0), "CHAR|1|255|'|'|max length|1|1|3|NULL|0|NULL|CHAR|NULL|NULL");
  EXPECT_EQ(RowText(set, 2),
            "NUMBER|3|38|NULL|NULL|precision,scale|1|0|2|0|0|NULL|NUMBER|-84|127");
  Dataset_Done(&set);
  std::vector<std::string> rest = FetchAll(cursor, 10);
  ASSERT_EQ(rest.size(), 5u);
  EXPECT_EQ(rest[0].substr(0, 10), "FLOAT|6|15");
  EXPECT_EQ(rest[1].substr(0, 9), "RAW|-3|25");
  EXPECT_EQ(rest[2].substr(0, 7), "DATE|11");
  EXPECT_EQ(rest[3].substr(0, 15), "LONG VARCHAR|-1");
  EXPECT_EQ(rest[4].substr(0, 11), "LONG RAW|-4");
  // A filter can change the row as well as choose it: asking for 6 answers a row labelled REAL
  // with type 8, -3 gives RAW as -2, and 2 gives NUMBER as 3, while the unfiltered list has FLOAT
  // as 6 and RAW as -3. A null first text means that no row is expected.
  struct Case { sgn16 type; const char *first; } cases[] = {
      {12, "VARCHAR2|12|2000"}, {4, nullptr}, {6, "REAL|8|15"}, {-3, "RAW|-2|255"},
      {2, "NUMBER|3|38"},       {11, "DATE|11|19"}, {-7, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(ORA_DDTypeInfo(cursor, c.type), 0);
    std::vector<std::string> rows = FetchAll(cursor, 5);
    if (c.first == nullptr) {
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].substr(0, strlen(c.first)), c.first);
    }
  }
  ASSERT_EQ(ORA_Close(cursor), 0);
  // These rows do not come from a prepared statement, yet closing ends them in the same way: a
  // fetch afterwards is refused with 22.
  EXPECT_EQ(ORA_Fetch(cursor, 1, &set), 22);
}

// ---- Driver parameters ----

TEST_F(OraDriver, InformationAnswersByKindAndConnection) {
  char text[256];
  uns16 length = 0;
  sgn32 number = -1;
  handle_t orcl = Conn();
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_INFO_STRING(17), text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "ORACLE ");
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_INFO_INTEGER(17), &number, 4, &length), 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(length, 4);
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_INFO_INTEGER(44), &number, 4, &length), 0);
  EXPECT_EQ(number, 3);
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_INFO_INTEGER(65003), &number, 4, &length), 0);
  EXPECT_EQ(number, 59);
  EXPECT_EQ(ORA_GetDrvParameter(orcl, DP_INFO_INTEGER(115), &number, 4, &length), 1);
  // The keyword list fills the buffer exactly: 255 characters and the terminator in 256 bytes,
  // still with the answer 0.
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_INFO_STRING(89), text, 256, &length), 0);
  EXPECT_EQ(strlen(text), 255u);
  EXPECT_EQ(std::string(text).rfind("ACCESS,ADMIN,", 0), 0u);
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_INFO_STRING(47), text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "scott");
  // The database name of each connection, not of the process's last connect.
  ASSERT_EQ(oci_create_database("TEST"), 0);
  ASSERT_EQ(oci_create_user("TEST", "scott", "tiger"), 0);
  handle_t test = 0;
  // The second connection is made before either name is asked for. If the name were kept once per
  // process, the first connection would now answer TEST.
  ASSERT_EQ(Connect(&test, "scott", "tiger", "TEST"), 0);
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_INFO_STRING(16), text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "ORCL");
  ASSERT_EQ(ORA_GetDrvParameter(test, DP_INFO_STRING(16), text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "TEST");
  // Capability 4 sets the parameter-array flag.
  EXPECT_EQ(ConnRecord(orcl)->param_arrays, 0);
  // Asking for this capability has a side effect: it switches on param_arrays in the connection's
  // record, which was 0 just before.
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_CAP_PARAM_ARRAYS, &number, 4, &length), 0);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(ConnRecord(orcl)->param_arrays, 1);
  EXPECT_EQ(ORA_GetDrvParameter(orcl, DP_CAP_OUTPUT_PARAMS, &number, 4, &length), 1);
  // Options.
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_OPT_AUTOCOMMIT, &number, 4, &length), 0);
  EXPECT_EQ(number, 1);
  sgn32 zero = 0, one = 1;
  ASSERT_EQ(ORA_SetDrvParameter(orcl, DP_OPT_AUTOCOMMIT, &zero), 0);
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_OPT_AUTOCOMMIT, &number, 4, &length), 0);
  EXPECT_EQ(number, 0);
  // Setting the read-only option afterwards takes effect at the next prepare, which refuses the
  // DELETE with 95, while information item 25 goes on answering "N".
  ASSERT_EQ(ORA_SetDrvParameter(orcl, DP_OPT_READ_ONLY, &one), 0);
  ASSERT_EQ(ORA_GetDrvParameter(orcl, DP_INFO_STRING(25), text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "N");  // the first flag is the connect record's
  EXPECT_EQ(ORA_Prepare(NewCursor(orcl), "DELETE FROM dual"), 95);
  EXPECT_EQ(ORA_SetDrvParameter(orcl, DP_OPT_QUALIFIER, text), 43);
  // Server handles.
  EXPECT_EQ(ORA_GetDrvParameter(server_, DP_MAKE(DP_OBJ_SERVER, DP_KIND_STRING, 4, 17), text,
                                sizeof text, &length),
            1);
  EXPECT_EQ(ORA_SetDrvParameter(server_, DP_MAKE(DP_OBJ_SERVER, DP_KIND_INTEGER, 3, 0), &one), 43);
  EXPECT_EQ(ORA_GetDrvParameter(orcl, DP_MAKE(5, DP_KIND_STRING, 4, 17), text, sizeof text,
                                &length),
            1);
  // Conversion table.
  OpTable table{1, 0, nullptr};
  ASSERT_EQ(ORA_GetOpTable(orcl, &table), 0);
  EXPECT_EQ(table.count, 9u);
  EXPECT_EQ(table.rows[8].ctype, 11);
  EXPECT_EQ(table.rows[0].conversion_mask, 0x2A31FEu);
  OpTable other{2, 0, nullptr};
  EXPECT_EQ(ORA_GetOpTable(orcl, &other), 43);
}

TEST_F(OraDriver, StatementOptionsAreLimitedAndRowsetSizeBelowOneIsRefused) {
  handle_t cursor = NewCursor();
  // The lambdas set and read one statement option on the same cursor. get starts from -99 so that
  // an answer of 0 without a stored value would be noticed.
  auto set = [&](unsigned option, sgn32 value) {
    return ORA_SetDrvParameter(cursor, DP_STMT_OPTION(option), &value);
  };
  auto get = [&](unsigned option) {
    sgn32 value = -99;
    uns16 length = 0;
    EXPECT_EQ(ORA_GetDrvParameter(cursor, DP_STMT_OPTION(option), &value, 4, &length), 0);
    return value;
  };
  // With a process-wide limit of 100, asking for 500 answers 75, meaning another value was taken,
  // and 100 is stored. A smaller request is accepted as it is, and once the limit is 0 there is no
  // cap.
  f_maxrows = 100;
  EXPECT_EQ(set(1, 500), 75);
  EXPECT_EQ(get(1), 100);
  EXPECT_EQ(set(1, 50), 0);
  EXPECT_EQ(get(1), 50);
  f_maxrows = 0;
  EXPECT_EQ(set(1, 500), 0);
  EXPECT_EQ(get(1), 500);
  EXPECT_EQ(set(9, 10), 0);
  EXPECT_EQ(get(9), 10);
  // The rowset size is capped at 100 and reported with 75. Values below 1 are an error, not
  // something to adjust: they answer 21 and leave the stored 100 in place.
  EXPECT_EQ(set(9, 1000), 75);
  EXPECT_EQ(get(9), 100);
  EXPECT_EQ(set(9, 0), 21);
  EXPECT_EQ(set(9, -5), 21);
  EXPECT_EQ(get(9), 100);  // nothing stored
  EXPECT_EQ(set(8, 10), 75);
  EXPECT_EQ(get(8), 0);
  // Option 2 is a switch: 7 is accepted but read back as 1. Option 3 just above its neighbours
  // keeps the number itself.
  EXPECT_EQ(set(2, 7), 0);
  EXPECT_EQ(get(2), 1);
  EXPECT_EQ(set(3, 4096), 0);
  EXPECT_EQ(get(3), 4096);
  EXPECT_EQ(set(12, 1), 0);
  EXPECT_EQ(get(12), 1);
  EXPECT_EQ(set(4, 1), 43);
  EXPECT_EQ(set(0, 1), 43);
  sgn32 value = 0;
  uns16 length = 0;
  // Reading and setting do not cover the same options: 13 can be read although the test sets no
  // value for it, while option 0 answers 1 here and 43 when set.
  EXPECT_EQ(ORA_GetDrvParameter(cursor, DP_STMT_OPTION(0), &value, 4, &length), 1);
  EXPECT_EQ(ORA_GetDrvParameter(cursor, DP_STMT_OPTION(13), &value, 4, &length), 0);
}

// The answers checked against unixODBC's own constants of the same information types, options
// and SQL types.
TEST_F(OraDriver, AnswersAgreeWithTheOdbcConstants) {
  handle_t connection = Conn();
  // Reads one integer item. Starting from -1 makes an item that was answered but not filled in
  // fail its comparison, since -1 has every bit set.
  auto info = [&](unsigned item) {
    sgn32 value = -1;
    uns16 length = 0;
    EXPECT_EQ(ORA_GetDrvParameter(connection, DP_INFO_INTEGER(item), &value, 4, &length), 0);
    return value;
  };
  EXPECT_EQ(info(SQL_SCROLL_OPTIONS), SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN);
  EXPECT_EQ(info(SQL_SCROLL_CONCURRENCY), SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK | SQL_SCCO_OPT_VALUES);
  EXPECT_EQ(info(SQL_FETCH_DIRECTION), SQL_FD_FETCH_NEXT | SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST |
                                           SQL_FD_FETCH_PRIOR | SQL_FD_FETCH_ABSOLUTE |
                                           SQL_FD_FETCH_RELATIVE | SQL_FD_FETCH_BOOKMARK);
  EXPECT_EQ(info(SQL_POS_OPERATIONS),
            SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD);
  // The bits add up to 1 + 2 + 8 + 16 + 32 = 59, the number the information test expects for the
  // same item. Full outer joins (4) are left out.
  EXPECT_EQ(info(65003), SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_NESTED | SQL_OJ_NOT_ORDERED |
                             SQL_OJ_INNER);
  EXPECT_EQ(info(SQL_TXN_CAPABLE), SQL_TC_DML);
  EXPECT_EQ(info(SQL_IDENTIFIER_CASE), SQL_IC_UPPER);
  EXPECT_EQ(info(SQL_CURSOR_COMMIT_BEHAVIOR), SQL_CB_PRESERVE);
  EXPECT_EQ(info(SQL_GETDATA_EXTENSIONS), SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK |
                                              SQL_GD_BOUND);
  EXPECT_EQ(info(SQL_CONCAT_NULL_BEHAVIOR), SQL_CB_NON_NULL);
  char text[64];
  uns16 length = 0;
  ASSERT_EQ(ORA_GetDrvParameter(connection, DP_INFO_STRING(SQL_DBMS_NAME), text, sizeof text,
                                &length),
            0);
  EXPECT_STREQ(text, "ORACLE ");
  ASSERT_EQ(ORA_GetDrvParameter(connection, DP_INFO_STRING(SQL_SEARCH_PATTERN_ESCAPE), text,
                                sizeof text, &length),
            0);
  EXPECT_STREQ(text, "\\");
  // No lock-by-update capability: the engine locks with " FOR UPDATE".
  sgn32 value = 0;
  EXPECT_EQ(ORA_GetDrvParameter(connection, DP_CAP_LOCK_BY_UPDATE, &value, 4, &length), 1);

  // Cursor type and concurrency settle on what information items 44 and 43 offer.
  handle_t cursor = NewCursor();
  // The cursor was opened by the driver's own ORA_Cursor and not through the engine's table, so
  // the engine's state lacks its driver and connection. Both are filled in by hand, because
  // settling a cursor type means asking the connection for its information items.
  ScrollState *scroll = OraScrollState(FindCursor(cursor));
  scroll->driver = ORA_DriverRecord();
  scroll->connection = connection;
  // Each case gives the value asked for, the answer and the value then stored. 75 means that a
  // supported value was put in place: dynamic and static cursors become keyset-driven, and row
  // versions become comparison by values.
  struct Case { unsigned option; sgn32 asked; errcode_t code; sgn32 stored; } cases[] = {
      {SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, 0, SQL_CURSOR_KEYSET_DRIVEN},
      {SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, 75, SQL_CURSOR_KEYSET_DRIVEN},
      {SQL_CURSOR_TYPE, SQL_CURSOR_STATIC, 75, SQL_CURSOR_KEYSET_DRIVEN},
      {SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, 0, SQL_CURSOR_FORWARD_ONLY},
      {SQL_CONCURRENCY, SQL_CONCUR_LOCK, 0, SQL_CONCUR_LOCK},
      {SQL_CONCURRENCY, SQL_CONCUR_ROWVER, 75, SQL_CONCUR_VALUES},
      {SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY, 0, SQL_CONCUR_READ_ONLY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.option) + "=" + std::to_string(c.asked));
    EXPECT_EQ(ORA_SetDrvParameter(cursor, DP_STMT_OPTION(c.option), const_cast<sgn32 *>(&c.asked)),
              c.code);
    sgn32 read = -1;
    ASSERT_EQ(ORA_GetDrvParameter(cursor, DP_STMT_OPTION(c.option), &read, 4, &length), 0);
    EXPECT_EQ(read, c.stored);
  }
  // Type information rows carry the ODBC type numbers.
  ASSERT_EQ(ORA_DDTypeInfo(cursor, SQL_ALL_TYPES), 0);
  std::vector<std::string> rows = FetchAll(cursor);
  ASSERT_EQ(rows.size(), 8u);
  std::vector<int> types;
  for (const std::string &row : rows) {
    size_t bar = row.find('|');
    // stoi stops at the next bar, so it reads just the second column, the type number.
    types.push_back(std::stoi(row.substr(bar + 1)));
  }
  EXPECT_EQ(types, (std::vector<int>{SQL_CHAR, SQL_VARCHAR, SQL_DECIMAL, SQL_FLOAT,
                                     SQL_VARBINARY, SQL_TIMESTAMP, SQL_LONGVARCHAR,
                                     SQL_LONGVARBINARY}));
}

// ---- Stored procedures ----

// P(a IN NUMBER, b OUT VARCHAR2, c IN OUT NUMBER): b = 'got ' || a, c = c * 2.
int InOut(void *, OciValue *args, int count, OciValue *) {
  // What a procedure body returns is taken as an Oracle error number, with 0 for success; 6550 is
  // the number of a PL/SQL compilation error, fitting for a wrong count of arguments.
  if (count != 3) return 6550;
  std::string text = "got " + std::to_string(args[0].integer);
  oci_value_set_bytes(&args[1], OCI_VALUE_TEXT, text.data(), text.size());
  // An IN OUT argument is changed in place; the caller reads the new value from the same element.
  args[2].integer *= 2;
  return 0;
}
// F(x IN NUMBER) RETURN NUMBER: x + 1.
int PlusOne(void *, OciValue *args, int, OciValue *result) {
  // The kind has to be set along with the number, as it tells which member of the value is valid.
  result->kind = OCI_VALUE_INTEGER;
  result->integer = args[0].integer + 1;
  return 0;
}
// LONGF(x IN NUMBER) RETURN VARCHAR2: x characters.
int LongText(void *context, OciValue *args, int, OciValue *result) {
  // The context is the counter registered with the function. It lets a test see how often the body
  // really ran, even when the result is discarded.
  ++*static_cast<int *>(context);
  std::string text(static_cast<size_t>(args[0].integer), 'v');
  oci_value_set_bytes(result, OCI_VALUE_TEXT, text.data(), text.size());
  return 0;
}
// D(d OUT DATE): 1996-01-31 08:05:00.
int GiveDate(void *, OciValue *args, int, OciValue *) {
  const char text[] = "1996-01-31 08:05:00";
  // The terminator is left out, since the length alone says where the text ends.
  oci_value_set_bytes(&args[0], OCI_VALUE_TEXT, text, sizeof text - 1);
  return 0;
}
int Nothing(void *, OciValue *, int, OciValue *) { return 0; }

class OraProcedures : public OraDriver {
 protected:
  // Registers the procedures after the base SetUp has created the user they belong to. In each
  // argument row the first number separates overloads, position 0 without a name is a function's
  // return value, the number after the name is the type (1 text, 2 number, 12 date), and the next
  // one is the direction: 0 in, 1 out, 2 in and out.
  void SetUp() override {
    OraDriver::SetUp();
    const OciProcArgument p[] = {{0, 1, 0, "A", 2, 0, 22, 10, 0, 10},
                                 {0, 2, 0, "B", 1, 1, 30, 0, 0, 0},
                                 {0, 3, 0, "C", 2, 2, 22, 5, 0, 10}};
    ASSERT_EQ(oci_register_procedure("ORCL", "scott", "p", p, 3, InOut, nullptr), 0);
    const OciProcArgument f[] = {{0, 0, 0, nullptr, 2, 1, 22, 0, 0, 10},
                                 {0, 1, 0, "X", 2, 0, 22, 0, 0, 10}};
    ASSERT_EQ(oci_register_procedure("ORCL", "scott", "f", f, 2, PlusOne, nullptr), 0);
    const OciProcArgument longf[] = {{0, 0, 0, nullptr, 1, 1, 4000, 0, 0, 0},
                                     {0, 1, 0, "X", 2, 0, 22, 0, 0, 10}};
    // The counter is a member of the fixture, so its address stays valid until TearDown has
    // cleared the registered procedures.
    ASSERT_EQ(oci_register_procedure("ORCL", "scott", "longf", longf, 2, LongText, &calls_), 0);
    const OciProcArgument d[] = {{0, 1, 0, "D", 12, 1, 7, 0, 0, 0}};
    ASSERT_EQ(oci_register_procedure("ORCL", "scott", "d", d, 1, GiveDate, nullptr), 0);
    // One name with two versions that differ in the type of their argument; a call with a bare
    // marker cannot tell which is meant.
    const OciProcArgument overloaded[] = {{1, 1, 0, "A", 2, 0, 22, 0, 0, 10},
                                          {2, 1, 0, "A", 1, 0, 10, 0, 0, 0}};
    ASSERT_EQ(oci_register_procedure("ORCL", "scott", "over", overloaded, 2, Nothing, nullptr), 0);
    ASSERT_EQ(oci_register_procedure("ORCL", "scott", "nothing", nullptr, 0, Nothing, nullptr), 0);
    cursor_ = NewCursor();
  }
  // Builds a set of 32-bit integers without NULLs, one inner list per column. The row count comes
  // from the first column, so there must be at least one column, and they must be equally long.
  static Dataset *Integers(const std::vector<std::vector<sgn32>> &columns) {
    auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    Dataset_Init(set, static_cast<unsigned>(columns.size()));
    set->columns_in_use = static_cast<uns16>(columns.size());
    unsigned rows = static_cast<unsigned>(columns[0].size());
    set->rows_allocated = set->rows_in_use = static_cast<uns16>(rows);
    for (size_t c = 0; c < columns.size(); c++) {
      set->columns[c].ctype = QOR_C_SLONG;
      set->columns[c].element_length = 4;
      Coldata_Init(&set->columns[c], rows);
      for (unsigned r = 0; r < rows; r++) {
        memcpy(Dataset_Cell(&set->columns[c], r), &columns[c][r], 4);
        set->columns[c].indicators[r] = 0;
      }
    }
    return set;
  }
  std::vector<std::string> Names() {
    uns16 count = 0;
    Coldesc *params = nullptr;
    EXPECT_EQ(ORA_DescribeParams(cursor_, &count, &params), 0);
    std::vector<std::string> names;
    for (unsigned i = 0; i < count; i++) names.push_back(params[i].name);
    free(params);
    return names;
  }
  // The output values, fetched with zero rows wanted.
  std::string Output() {
    Dataset set{};
    EXPECT_EQ(ORA_Fetch(cursor_, 0, &set), 0);
    std::string row = set.rows_in_use > 0 ? RowText(set, 0) : "<none>";
    Dataset_Done(&set);
    return row;
  }
  handle_t cursor_ = 0;
  int calls_ = 0;
};

TEST_F(OraProcedures, InOutAndInOutArgumentsComeBackMerged) {
  oci_set_call_log((home_ + "/calls.log").c_str());
  ASSERT_EQ(ORA_Prepare(cursor_, "{call p(?, ?, ?)}"), 0);
  // The log is switched off again before it is read below, so it covers the prepare alone, the
  // step in which the procedure's arguments are looked up.
  oci_set_call_log(nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"*I", "*O", "*B"}));
  EXPECT_EQ(ORA_Execute(cursor_), 48);
  ASSERT_EQ(ORA_Parameters(cursor_, Integers({{5}, {7}})), 0);
  ASSERT_EQ(ORA_Execute(cursor_), 0);
  EXPECT_EQ(Output(), "got 5|14");
  std::ifstream log(home_ + "/calls.log");
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("tiger"), std::string::npos);
}

TEST_F(OraProcedures, FunctionValuesReturnMarkersAndDates) {
  ASSERT_EQ(ORA_Prepare(cursor_, "{?= call f(?)}"), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"*O", "*I"}));
  ASSERT_EQ(ORA_Parameters(cursor_, Integers({{41}})), 0);
  ASSERT_EQ(ORA_Execute(cursor_), 0);
  EXPECT_EQ(Output(), "42");
  // A function called without a return marker: its value is discarded, and a value longer than
  // ten bytes does not fail the call.
  ASSERT_EQ(ORA_Prepare(cursor_, "{call longf(?)}"), 0);
  ASSERT_EQ(ORA_Parameters(cursor_, Integers({{3000}})), 0);
  EXPECT_EQ(ORA_Execute(cursor_), 0);
  // One call in total shows that describing the function at prepare does not run it.
  EXPECT_EQ(calls_, 1);
  // A return marker on a procedure: a NULL CHAR column; a DATE OUT arrives as a timestamp.
  ASSERT_EQ(ORA_Prepare(cursor_, "{?= call d(?)}"), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"*O", "*O"}));
  // Neither marker sends a value, so execute needs no ORA_Parameters first, unlike the call of p,
  // which was refused with 48.
  ASSERT_EQ(ORA_Execute(cursor_), 0);
  EXPECT_EQ(Output(), "NULL|1996-01-31 08:05:00.0");
  // No arguments, with and without parentheses.
  for (const char *call : {"{call nothing}", "{call nothing()}"}) {
    ASSERT_EQ(ORA_Prepare(cursor_, call), 0) << call;
    EXPECT_EQ(ORA_Execute(cursor_), 0) << call;
  }
}

TEST_F(OraProcedures, CallsTheDriverCannotMakeAreRefused) {
  // A marker must stand alone as an argument; inside an expression there is no argument it could
  // be matched with. The three refusals have different codes: 15 for the expression, 43 for the
  // overloaded name and 68 for an unknown one, which brings Oracle's own text.
  EXPECT_EQ(ORA_Prepare(cursor_, "{call p(1 + ?, ?, ?)}"), 15);
  EXPECT_EQ(ErrorTexts(cursor_).size(), 1u);
  EXPECT_EQ(ORA_Prepare(cursor_, "{call over(?)}"), 43);
  EXPECT_EQ(ORA_Prepare(cursor_, "{call nosuch(?)}"), 68);
  std::vector<std::string> texts = ErrorTexts(cursor_);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("ORA-"), std::string::npos);
  EXPECT_EQ(ORA_Execute(cursor_), 22);
}


// ---- Keyset cursors through the scrollable-cursor engine ----

// The driver under the engine's wrapped table, as the agent runs it: keys from SpecialColumns
// (ROWID), rows by key, positioned statements checked in the owner's file.
class OraKeyset : public OraDriver {
 protected:
  // Tests of this fixture call through ops_, the table DRV_Init leaves in the record, so each
  // operation passes the engine before it reaches the driver. The record is static because the
  // driver keeps its address.
  void SetUp() override {
    OraDriver::SetUp();
    static DBI dbi;
    dbi = DBI{7, nullptr};
    ASSERT_EQ(DRV_Init(&dbi), 0);
    ops_ = dbi.ops;
    ASSERT_EQ(Run("CREATE TABLE parts (id NUMBER(9), name VARCHAR2(20))"), 0);
    ASSERT_EQ(Shell(OwnerFile(), "INSERT INTO PARTS VALUES (1, 'bolt'), (2, 'nut'), (3, 'gear'), "
                                 "(4, 'cog'), (5, 'pin');"),
              "");
  }
  // The cursors are ended through the engine's table while the driver's handles are still valid;
  // after the base TearDown has reset the driver they could no longer be found.
  void TearDown() override {
    for (handle_t h : cursors_) ops_->EndCursor(h);
    cursors_.clear();
    OraDriver::TearDown();
  }
  // Opens a cursor through the engine and sets type, concurrency and rowset size before anything
  // is prepared, since the keyset is built when the statement runs. The handle is remembered for
  // TearDown.
  handle_t KeysetCursor(sgn32 concurrency, sgn32 rowset) {
    handle_t h = 0;
    EXPECT_EQ(ops_->Cursor(Conn(), &h), 0);
    cursors_.push_back(h);
    sgn32 keyset = SQL_CURSOR_KEYSET_DRIVEN;
    EXPECT_EQ(ops_->SetDrvParameter(h, DP_STMT_OPTION(SQL_CURSOR_TYPE), &keyset), 0);
    EXPECT_EQ(ops_->SetDrvParameter(h, DP_STMT_OPTION(SQL_CONCURRENCY), &concurrency), 0);
    EXPECT_EQ(ops_->SetDrvParameter(h, DP_STMT_OPTION(SQL_ROWSET_SIZE), &rowset), 0);
    return h;
  }
  struct Fetched {
    errcode_t code = 0;
    std::vector<std::string> rows;
    std::vector<int> statuses;
    sgn32 total = 0;
  };
  // Fetches the rowset that starts at the given row of the result, counted from 1. Row texts and
  // row statuses are copied into the answer before the rowset is destroyed. When no rowset comes
  // back, the lists stay empty and only the code and total count.
  Fetched Fetch(handle_t h, sgn32 position) {
    Fetched f;
    RowSet *rs = nullptr;
    uns32 rows = 0;
    f.code = ops_->ExtendedFetch(h, &rs, position, &rows, &f.total);
    if (rs == nullptr) return f;
    for (unsigned r = 0; r < rows; r++) f.rows.push_back(RowText(*rs->data, r));
    for (sgn32 i = 0; i < rs->row_count; i++) f.statuses.push_back(rs->row_status[i]);
    RS_Destroy(&rs);
    return f;
  }
  struct Positioned {
    errcode_t code;
    std::vector<int> statuses;
  };
  // row counts from 1 within the current rowset, and -2 means all of its rows. Operation 2 updates
  // and 3 deletes. In the statuses 1 means deleted, 2 updated and 5 error. columns names the
  // result columns the values belong to, counted from 1.
  Positioned SetPos(handle_t h, sgn32 row, uns16 operation, Dataset *values = nullptr,
                    std::vector<uns16> columns = {}) {
    uns16 *statuses = nullptr;
    uns32 count = 0;
    uns16 *numbers = nullptr;
    if (!columns.empty()) {
      // The column numbers are passed in heap memory, like the values, and neither is freed here
      // after the call. The status array goes the other way: the engine allocates it and this
      // helper frees it.
      numbers = static_cast<uns16 *>(malloc(sizeof(uns16) * columns.size()));
      std::copy(columns.begin(), columns.end(), numbers);
    }
    Positioned p;
    p.code = ops_->SetPos(h, row, operation, 0, &statuses, &count, values, numbers,
                          static_cast<uns32>(columns.size()));
    for (uns32 i = 0; statuses != nullptr && i < count; i++) p.statuses.push_back(statuses[i]);
    free(statuses);
    return p;
  }
  std::string Parts() {
    return Shell(OwnerFile(), "SELECT ID, NAME FROM PARTS ORDER BY ID;");
  }
  // Rows of terminated texts, one column per value: the values of a positioned UPDATE.
  static Dataset *Strings(const std::vector<std::vector<const char *>> &rows) {
    auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    unsigned columns = static_cast<unsigned>(rows[0].size());
    Dataset_Init(set, columns);
    set->columns_in_use = static_cast<uns16>(columns);
    set->rows_allocated = set->rows_in_use = static_cast<uns16>(rows.size());
    for (unsigned c = 0; c < columns; c++) {
      Coldata &data = set->columns[c];
      data.ctype = QOR_C_STRING;
      data.element_length = 64;
      Coldata_Init(&data, static_cast<unsigned>(rows.size()));
      for (unsigned r = 0; r < rows.size(); r++) {
        snprintf(reinterpret_cast<char *>(Dataset_Cell(&data, r)), 64, "%s", rows[r][c]);
        data.indicators[r] = 0;
      }
    }
    return set;
  }

  DriverOps *ops_ = nullptr;
  std::vector<handle_t> cursors_;
};

TEST_F(OraKeyset, RowidKeysScrollAndPositionedUpdateAndDeleteReachTheFile) {
  handle_t h = KeysetCursor(SQL_CONCUR_VALUES, 2);
  ASSERT_EQ(ops_->Prepare(h, "SELECT id, name FROM parts ORDER BY id"), 0);
  ASSERT_EQ(ops_->Execute(h), 0);
  // The engine found its key through the driver's SpecialColumns: one ROWID column.
  ScsCursorState *state = scs_StateOf(h);
  ASSERT_NE(state, nullptr);
  ASSERT_NE(state->keyset, nullptr);
  ASSERT_EQ(state->keyset->key_columns->count, 1u);
  EXPECT_STREQ(static_cast<KeyColDesc *>(alist_At(state->keyset->key_columns, 0))->column,
               "\"ROWID\"");

  Fetched first = Fetch(h, 1);
  ASSERT_EQ(first.code, 0);
  EXPECT_EQ(first.rows, (std::vector<std::string>{"1|bolt", "2|nut"}));
  EXPECT_EQ(first.total, 5);
  // Row 5 is the last, so a rowset of two holds one row here. Going back to row 3 afterwards shows
  // that the keyset can be read in any order.
  Fetched last = Fetch(h, 5);
  ASSERT_EQ(last.code, 0);
  EXPECT_EQ(last.rows, (std::vector<std::string>{"5|pin"}));
  Fetched middle = Fetch(h, 3);
  ASSERT_EQ(middle.code, 0);
  EXPECT_EQ(middle.rows, (std::vector<std::string>{"3|gear", "4|cog"}));

  // Row 2 of the rowset (id 4): its name changes, and only its row.
  Positioned update = SetPos(h, 2, 2, Strings({{"sprocket"}}), {2});
  EXPECT_EQ(update.code, 0);
  EXPECT_EQ(update.statuses, (std::vector<int>{2}));
  EXPECT_EQ(Parts(), "1|bolt\n2|nut\n3|gear\n4|sprocket\n5|pin\n");
  // Row 1 of the rowset (id 3) goes.
  Positioned del = SetPos(h, 1, 3);
  EXPECT_EQ(del.code, 0);
  EXPECT_EQ(del.statuses, (std::vector<int>{1}));
  EXPECT_EQ(Parts(), "1|bolt\n2|nut\n4|sprocket\n5|pin\n");
  // The keyset keeps its rows: the deleted one is marked, the updated one is read again.
  Fetched again = Fetch(h, 3);
  ASSERT_EQ(again.code, 0);
  ASSERT_EQ(again.statuses.size(), 2u);
  EXPECT_EQ(again.statuses[0], 1);
  ASSERT_EQ(again.rows.size(), 2u);
  EXPECT_EQ(again.rows[1], "4|sprocket");
}

// A LONG column cannot be compared: a positioned update leaves it out of SET while the value
// given is the one fetched, so another statement's change to it stands; a changed value is
// written.
TEST_F(OraKeyset, UnchangedLongIsNotWrittenBackOverAnotherChange) {
  ASSERT_EQ(Run("CREATE TABLE docs (id NUMBER(9), qty NUMBER(9), body LONG)"), 0);
  ASSERT_EQ(Run("INSERT INTO docs VALUES (1, 10, 'one')"), 0);
  ASSERT_EQ(Run("INSERT INTO docs VALUES (2, 20, 'two')"), 0);
  handle_t h = KeysetCursor(SQL_CONCUR_VALUES, 2);
  ASSERT_EQ(ops_->Prepare(h, "SELECT id, qty, body FROM docs ORDER BY id"), 0);
  ASSERT_EQ(ops_->Execute(h), 0);
  // A LONG column makes the driver fetch a row at a time: the rowset still holds both rows.
  ASSERT_EQ(Fetch(h, 1).rows, (std::vector<std::string>{"1|10|len=3", "2|20|len=3"}));
  ASSERT_EQ(Run("UPDATE docs SET body = 'theirs' WHERE id = 1"), 0);
  // For row 1 the body given, "one", equals the fetched one, so only qty is written and "theirs"
  // stays. For row 2 "mine" differs from "two" and is written along with qty.
  Positioned all = SetPos(h, -2, 2, Strings({{"11", "one"}, {"21", "mine"}}), {2, 3});
  EXPECT_EQ(all.statuses, (std::vector<int>{2, 2}));
  EXPECT_EQ(Shell(OwnerFile(), "SELECT ID, QTY, BODY FROM DOCS ORDER BY ID;"),
            "1|11|theirs\n2|21|mine\n");
}

// Optimistic concurrency by values: a row changed since the fetch (here by another statement of
// the same logon) is not updated; the others of the rowset are.
TEST_F(OraKeyset, ValuesConcurrencyRefusesARowChangedSinceTheFetch) {
  handle_t h = KeysetCursor(SQL_CONCUR_VALUES, 3);
  ASSERT_EQ(ops_->Prepare(h, "SELECT id, name FROM parts ORDER BY id"), 0);
  ASSERT_EQ(ops_->Execute(h), 0);
  ASSERT_EQ(Fetch(h, 1).rows, (std::vector<std::string>{"1|bolt", "2|nut", "3|gear"}));
  ASSERT_EQ(Run("UPDATE parts SET name = 'washer' WHERE id = 2"), 0);
  // Row -2: every row of the rowset, one row of values each.
  Positioned all = SetPos(h, -2, 2, Strings({{"x"}, {"y"}, {"z"}}), {2});
  // The call as a whole does not answer 0, though two of three rows were updated; the caller has
  // to read the statuses to learn which one failed.
  EXPECT_NE(all.code, 0);
  // Row 2 was fetched as "nut" and is now "washer", so its comparison finds no row and it is
  // marked 5. The rows before and after it are still processed.
  EXPECT_EQ(all.statuses, (std::vector<int>{2, 5, 2}));
  EXPECT_EQ(Parts(), "1|x\n2|washer\n3|z\n4|cog\n5|pin\n");
}

// A CHAR(4) holding 'ab' and a date given in another form are found again by their values: the
// positioned UPDATE and DELETE under values concurrency reach the row.
TEST_F(OraKeyset, ValuesConcurrencyFindsShortCharAndDatesOfAnyForm) {
  ASSERT_EQ(Run("CREATE TABLE tags (id NUMBER(9), code CHAR(4), since DATE)"), 0);
  // The date is written without leading zeros. It is stored and fetched in the normal form, and
  // the comparison under values concurrency has to match that stored form.
  ASSERT_EQ(Run("INSERT INTO tags VALUES (1, 'ab', '2000-1-1 1:2:3')"), 0);
  ASSERT_EQ(Run("INSERT INTO tags VALUES (2, 'abcd', {d '2000-01-02'})"), 0);
  handle_t h = KeysetCursor(SQL_CONCUR_VALUES, 2);
  ASSERT_EQ(ops_->Prepare(h, "SELECT id, code, since FROM tags ORDER BY id"), 0);
  ASSERT_EQ(ops_->Execute(h), 0);
  Fetched rows = Fetch(h, 1);
  ASSERT_EQ(rows.code, 0);
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[0], "1|ab|2000-01-01 01:02:03.0");
  // The update must find the row by comparing 'ab' with the padded 'ab  ', and the new 'xy' is
  // padded in the same way, as quote() shows at the end.
  Positioned update = SetPos(h, 1, 2, Strings({{"xy"}}), {2});
  EXPECT_EQ(update.code, 0);
  EXPECT_EQ(update.statuses, (std::vector<int>{2}));
  Positioned del = SetPos(h, 2, 3);
  EXPECT_EQ(del.code, 0);
  EXPECT_EQ(del.statuses, (std::vector<int>{1}));
  EXPECT_EQ(Shell(OwnerFile(), "SELECT ID, quote(CODE), SINCE FROM TAGS ORDER BY ID;"),
            "1|'xy  '|2000-01-01 01:02:03\n");
}

// Without a fetch in between, the row the cursor has just updated is found by its next
// positioned update and delete, though the server pads the CHAR and keeps the date in its own
// form; another statement's change after the update still stops them.
TEST_F(OraKeyset, ValuesConcurrencyFindsItsOwnUpdateWithoutAFetch) {
  ASSERT_EQ(Run("CREATE TABLE tags (id NUMBER(9), code CHAR(4), since DATE, qty NUMBER(9))"), 0);
  ASSERT_EQ(Run("INSERT INTO tags VALUES (1, 'ab', '2000-01-01', 1)"), 0);
  ASSERT_EQ(Run("INSERT INTO tags VALUES (2, 'cd', '2000-01-02', 2)"), 0);
  handle_t h = KeysetCursor(SQL_CONCUR_VALUES, 2);
  ASSERT_EQ(ops_->Prepare(h, "SELECT id, code, since FROM tags ORDER BY id"), 0);
  ASSERT_EQ(ops_->Execute(h), 0);
  ASSERT_EQ(Fetch(h, 1).code, 0);
  // The values written here are what the next positioned statements compare against, in the form
  // the server gives them: "x" is held as 'x   ' and "2001-2-3 4:5:6" as 2001-02-03 04:05:06.
  Positioned first = SetPos(h, -2, 2, Strings({{"x", "2001-2-3 4:5:6"}, {"y", "2001-02-04"}}), {2, 3});
  EXPECT_EQ(first.statuses, (std::vector<int>{2, 2}));
  Positioned again = SetPos(h, 1, 2, Strings({{"z", "2002-3-4"}}), {2, 3});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.statuses, (std::vector<int>{2}));
  EXPECT_EQ(Shell(OwnerFile(), "SELECT ID, quote(CODE), SINCE FROM TAGS WHERE ID = 1;"),
            "1|'z   '|2002-03-04 00:00:00\n");
  Positioned del = SetPos(h, 1, 3);
  EXPECT_EQ(del.code, 0);
  EXPECT_EQ(del.statuses, (std::vector<int>{1}));
  // The column qty is not in the cursor's select list, and still its change makes the next delete
  // of that row fail with 5, so the row is kept in the file.
  ASSERT_EQ(Run("UPDATE tags SET qty = 3 WHERE id = 2"), 0);
  Positioned stopped = SetPos(h, 2, 3);
  EXPECT_EQ(stopped.statuses, (std::vector<int>{5}));
  EXPECT_EQ(Shell(OwnerFile(), "SELECT ID, quote(CODE), QTY FROM TAGS ORDER BY ID;"), "2|'y   '|3\n");
}

// Five rows holding one instant, given in five forms, are all found by the date escape.
TEST_F(OraKeyset, OneInstantInFiveFormsIsFoundByTheDateEscape) {
  ASSERT_EQ(Run("CREATE TABLE days (id NUMBER(9), d DATE)"), 0);
  ASSERT_EQ(Run("INSERT INTO days VALUES (1, '2000-01-01')"), 0);
  ASSERT_EQ(Run("INSERT INTO days VALUES (2, '2000-01-01 00:00')"), 0);
  ASSERT_EQ(Run("INSERT INTO days VALUES (3, '2000-1-1 0:0:0')"), 0);
  ASSERT_EQ(Run("INSERT INTO days VALUES (4, {ts '2000-01-01 00:00:00'})"), 0);
  ASSERT_EQ(Run("INSERT INTO days VALUES (5, TO_DATE('01-JAN-2000', 'DD-MON-YYYY'))"), 0);
  ASSERT_EQ(Run("INSERT INTO days VALUES (6, {d '2000-01-02'})"), 0);
  handle_t cursor = NewCursor();
  ASSERT_EQ(ORA_Prepare(cursor, "SELECT id FROM days WHERE d = {d '2000-01-01'} ORDER BY id"), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  EXPECT_EQ(FetchAll(cursor), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // A plain string is compared as a date as well, not as text: it finds the same five rows,
  // including the one written as '2000-1-1 0:0:0'.
  ASSERT_EQ(ORA_Prepare(cursor, "SELECT COUNT(*) FROM days WHERE d = '2000-01-01'"), 0);
  ASSERT_EQ(ORA_Execute(cursor), 0);
  EXPECT_EQ(FetchAll(cursor), std::vector<std::string>{"5"});
  ORA_EndCursor(cursor);
  // Junk after a date and a day beyond the month are refused, also through the escapes.
  EXPECT_NE(Run("INSERT INTO days VALUES (7, '2000-01-01 23:59:59x')"), 0);
  EXPECT_NE(Run("INSERT INTO days VALUES (8, {d '2000-01-32'})"), 0);
  EXPECT_NE(Run("INSERT INTO days VALUES (9, {ts '2000-02-30 00:00:00'})"), 0);
  // A number offered for the DATE column is refused like the malformed dates before it. The final
  // count of 6 shows that none of the four left a row.
  EXPECT_NE(Run("INSERT INTO days VALUES (10, 1e126)"), 0);
  EXPECT_EQ(Shell(OwnerFile(), "SELECT count(*) FROM DAYS;"), "6\n");
}

// Under lock concurrency the row select ends in " FOR UPDATE" (the driver offers no
// lock-by-update); the library parses it (its call log holds each row select's length) and
// answers the rows.
TEST_F(OraKeyset, LockConcurrencySendsForUpdate) {
  std::string log = home_ + "/calls.log";
  ASSERT_EQ(oci_set_call_log(log.c_str()), 0);
  // Both variables are static because the recorder below is a member function of a local class,
  // which cannot use the automatic variables of the test. The list is cleared and the pointer set
  // on each run for the same reason.
  static std::vector<std::string> prepared;
  static errcode_t (*driver_prepare)(handle_t, const char *);
  prepared.clear();
  driver_prepare = ora_ops.Prepare;
  struct Recorder {
    static errcode_t Prepare(handle_t cursor, const char *text) {
      prepared.push_back(text);
      return driver_prepare(cursor, text);
    }
  };
  // The engine calls the driver's own table: record what it prepares, and put the table and the
  // log back however the test ends.
  struct Restore {
    // The table is copied when the object is created, so it must be declared before Prepare is
    // replaced. The destructor also runs when an ASSERT leaves the test early; otherwise later
    // tests would go on recording.
    DriverOps saved = ora_ops;
    ~Restore() {
      ora_ops = saved;
      oci_set_call_log(nullptr);
    }
  } restore;
  ora_ops.Prepare = Recorder::Prepare;
  std::vector<size_t> lengths;
  for (sgn32 concurrency : {SQL_CONCUR_VALUES, SQL_CONCUR_LOCK}) {
    prepared.clear();
    handle_t h = KeysetCursor(concurrency, 2);
    ASSERT_EQ(ops_->Prepare(h, "SELECT id, name FROM parts"), 0);
    ASSERT_EQ(ops_->Execute(h), 0);
    // The engine prepares its row select when rows are fetched, so after this call the last
    // recorded statement is the one to examine.
    Fetched f = Fetch(h, 2);
    ASSERT_EQ(f.code, 0) << concurrency;
    EXPECT_EQ(f.rows, (std::vector<std::string>{"2|nut", "3|gear"})) << concurrency;
    ASSERT_FALSE(prepared.empty());
    const std::string &row_select = prepared.back();
    // " FOR UPDATE" has 11 characters with its leading blank. The size test comes first because
    // substr would throw for a shorter text.
    bool locks = row_select.size() > 11 && row_select.substr(row_select.size() - 11) == " FOR UPDATE";
    EXPECT_EQ(locks, concurrency == SQL_CONCUR_LOCK) << row_select;
    // What reaches the library is the driver's translation of the row select.
    char native[1024];
    uns16 length = 0;
    ASSERT_EQ(ORA_NativeSQL(Conn(), row_select.c_str(), native, sizeof native, &length), 0);
    EXPECT_EQ(std::string(native).find(" FOR UPDATE") != std::string::npos,
              concurrency == SQL_CONCUR_LOCK)
        << native;
    // The log gives the length of a parsed text rather than the text, so the translated length is
    // kept here as the key to find the statement there.
    lengths.push_back(length);
  }
  // The log is closed before it is read. The guard closes it once more at the end of the test,
  // which does no harm.
  oci_set_call_log(nullptr);
  ASSERT_EQ(lengths.size(), 2u);
  std::ifstream in(log);
  std::string line, parses;
  while (std::getline(in, line)) {
    if (line.rfind("oparse ", 0) == 0) parses += line + "\n";
  }
  // Each row select must appear among the oparse lines with its own length and result 0, which
  // shows that the library accepted the text with FOR UPDATE as well as the one without.
  for (size_t length : lengths) {
    EXPECT_NE(parses.find(" length=" + std::to_string(length) + " rc=0"), std::string::npos)
        << length << "\n" << parses;
  }
}

}  // namespace
