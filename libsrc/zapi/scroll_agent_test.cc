// Scrollable cursors end to end: libzapi through the broker stand-in to odbc_agent with its
// keyset engine over unixODBC and SQLite, with the sqlite3 shell as the judge of rowsets and of
// what positioned updates and deletes left in the table.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drv_rpc/drv_test_util.h"
#include "zapi/zapi_test_util.h"

#ifdef ZAPI_ODBC_AGENT

namespace {

// Each test gets its own SQLite file and its own broker and connection, so edits made in one test
// don't show in another. A test calls Open first, which binds the fixture's arrays as column
// buffers, then Fetch, which fills them along with the row count and row statuses. Positioned
// edits through SetPos take their new values from those same arrays. Checks compare the arrays, or
// the table itself, with what the sqlite3 shell reads straight from the file, bypassing the broker
// and the agent.
class ScrollAgentTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_script = nullptr;
    broker_.Configure({});
    const std::string &dir = broker_.dir;
    db_ = dir + "/sample.db";
    std::string sql =
        "CREATE TABLE parts (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER);\n"
        "CREATE TABLE few (id INTEGER PRIMARY KEY, name VARCHAR(20));\n"
        "BEGIN;\n";
    // Ids run from 1 without gaps, so in parts and few a row's id equals its position in the
    // ordered result. Quantity is ten times the id: row 6 is 6, p6, 60.
    for (int i = 1; i <= 25; ++i)
      sql += "INSERT INTO parts VALUES (" + std::to_string(i) + ", 'p" + std::to_string(i) + "', " +
             std::to_string(i * 10) + ");\n";
    for (int i = 1; i <= 5; ++i)
      sql += "INSERT INTO few VALUES (" + std::to_string(i) + ", 'f" + std::to_string(i) + "');\n";
    sql += "COMMIT;\n";
    // Sqlite merges error output into its result, so an empty string means the whole load ran
    // without complaint.
    ASSERT_EQ("", Sqlite(sql));
    ASSERT_TRUE(StartOdbcAgentBroker(
        &broker_, std::string(ZAPI_ODBC_AGENT) + " +loglevel 7",
        "[sample]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase = " + db_ +
            "\nTimeout = 5000\n",
        "[Sample]\nServerType=ODBC\nDatabase=sample\nHost=127.0.0.1\n"));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocEnv(&henv_));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocConnect(henv_, &hdbc_));
    ASSERT_EQ(SQL_SUCCESS,
              _ZAPI_DriverConnect(hdbc_, nullptr, "DSN=Sample", SQL_NTS, nullptr, 0, nullptr, 0))
        << broker_.Log() << proc::ReadFile(dir + "/agent.log");
  }

  void TearDown() override { EndBrokerFixture(henv_, &broker_, HasFailure()); }

  // Runs SQL through the sqlite3 shell; its output.
  std::string Sqlite(const std::string &sql) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before the shell reads it.
    std::ofstream(broker_.dir + "/query.sql") << sql;
    std::string out;
    proc::Run("sqlite3 -batch '" + db_ + "' < '" + broker_.dir + "/query.sql' 2>&1", &out);
    return out;
  }

  // The ids sqlite3 gives for the rowset of `size` rows from `start`.
  std::vector<int32_t> Expected(const std::string &table, int start, int size) {
    // Rows count from 1 but OFFSET counts from 0, hence start - 1. Start 21 with size 10 skips 20
    // rows and yields the five ids 21 to 25, since LIMIT is only an upper bound.
    std::istringstream in(Sqlite("SELECT id FROM " + table + " ORDER BY id LIMIT " +
                                 std::to_string(size) + " OFFSET " + std::to_string(start - 1) +
                                 ";\n"));
    std::vector<int32_t> ids;
    for (int32_t id; in >> id;) ids.push_back(id);
    return ids;
  }

  // A keyset-driven statement over SELECT id, name[, qty] FROM table with id and name bound.
  ZAPI_HSTMT Open(const char *sql, int rowset_size, int concurrency) {
    // EXPECT is used because gtest's ASSERT macros need a function returning void. The cursor
    // options are set before execution because a cursor's type and concurrency can't change once
    // it is open.
    ZAPI_HSTMT hstmt = 0;
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN))
        << Diag(hstmt);
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_CONCURRENCY, concurrency)) << Diag(hstmt);
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_ROWSET_SIZE, rowset_size)) << Diag(hstmt);
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, sql, SQL_NTS)) << Diag(hstmt);
    // Binding is column-wise: 4 and 21 are both the cell size and the step from one row to the
    // next. 21 leaves room for a VARCHAR(20) and its terminator. Callers must keep rowset_size at
    // 10 or less, the length of the arrays.
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, ids_, 4, id_lengths_));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, names_, 21, name_lengths_));
    return hstmt;
  }

  ZAPI_RETCODE Fetch(ZAPI_HSTMT hstmt, uint32_t type, ZAPI_LEN irow = 0) {
    // Clearing the ids keeps values from an earlier fetch from passing for new ones. Names and
    // statuses are not cleared.
    memset(ids_, 0, sizeof ids_);
    return _ZAPI_ExtendedFetch(hstmt, type, irow, &rows_, status_);
  }

  // Only the first rows_ entries count, so a short rowset gives a short vector that compares
  // directly with Expected.
  std::vector<int32_t> Ids() const { return std::vector<int32_t>(ids_, ids_ + rows_); }
  std::vector<ZAPI_UWORD> Statuses(int n) const {
    return std::vector<ZAPI_UWORD>(status_, status_ + n);
  }

  // Every queued diagnostic of the statement, for failure messages.
  static std::string Diag(ZAPI_HSTMT hstmt) { return AllDiagnostics(hstmt); }

  drvtest::StandIn broker_;
  std::string db_;
  ZAPI_HENV henv_ = 0;
  ZAPI_HDBC hdbc_ = 0;
  int32_t ids_[10] = {};
  ZAPI_LEN id_lengths_[10] = {};
  char names_[10][21] = {};
  ZAPI_LEN name_lengths_[10] = {};
  ZAPI_ULEN rows_ = 0;
  ZAPI_UWORD status_[10] = {};
};

TEST_F(ScrollAgentTest, RowsetsMatchSqlite) {
  ZAPI_HSTMT hstmt = Open("SELECT id, name, qty FROM parts ORDER BY id", 10, SQL_CONCUR_READ_ONLY);
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_NEXT)) << Diag(hstmt);
  EXPECT_EQ(Expected("parts", 1, 10), Ids());
  EXPECT_STREQ("p10", names_[9]);
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_NEXT)) << Diag(hstmt);
  EXPECT_EQ(Expected("parts", 11, 10), Ids());
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_NEXT)) << Diag(hstmt);
  EXPECT_EQ(5u, rows_);
  EXPECT_EQ(Expected("parts", 21, 10), Ids());
  // Five rows remain from row 21, so the other five slots carry status 3, SQL_ROW_NOROW.
  EXPECT_EQ((std::vector<ZAPI_UWORD>{0, 0, 0, 0, 0, 3, 3, 3, 3, 3}), Statuses(10));
  EXPECT_EQ(SQL_NO_DATA_FOUND, Fetch(hstmt, SQL_FETCH_NEXT)) << Diag(hstmt);
  // From past the end, PRIOR returns the last full rowset: 25 - 10 + 1 = 16.
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_PRIOR)) << Diag(hstmt);
  EXPECT_EQ(Expected("parts", 16, 10), Ids());
  // A negative position counts back from the end, so -1 is row 25 and the rowset holds that single
  // row.
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_ABSOLUTE, -1)) << Diag(hstmt);
  EXPECT_EQ(Expected("parts", 25, 10), Ids());
  // The offset applies to the start of the current rowset: 25 - 7 = 18, giving rows 18 to 25.
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_RELATIVE, -7)) << Diag(hstmt);
  EXPECT_EQ(Expected("parts", 18, 10), Ids());
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_RELATIVE, 0)) << Diag(hstmt);
  EXPECT_EQ(Expected("parts", 18, 10), Ids());
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_ABSOLUTE, 3)) << Diag(hstmt);
  EXPECT_EQ(Expected("parts", 3, 10), Ids());
  int32_t number = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetStmtOption(hstmt, SQL_ROW_NUMBER, &number));
  // After a fetch the current row is the first of the rowset, here row 3.
  EXPECT_EQ(3, number);
  // Row 26 is one past the end. The LAST that follows shows the cursor can still be moved
  // afterwards.
  EXPECT_EQ(SQL_NO_DATA_FOUND, Fetch(hstmt, SQL_FETCH_ABSOLUTE, 26));
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_LAST)) << Diag(hstmt);
  EXPECT_EQ(Expected("parts", 16, 10), Ids());
}

TEST_F(ScrollAgentTest, LastOnAShortResultStartsAtRowOne) {
  ZAPI_HSTMT hstmt = Open("SELECT id, name FROM few ORDER BY id", 10, SQL_CONCUR_READ_ONLY);
  // The first fetch learns the total; LAST then asks for row 1, not for 5 - 10 + 1.
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_FIRST)) << Diag(hstmt);
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_LAST)) << Diag(hstmt);
  EXPECT_EQ(5u, rows_);
  EXPECT_EQ(Expected("few", 1, 10), Ids());
  // The literal list also guards against a failed shell query, whose empty result could otherwise
  // match an empty rowset.
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), Ids());
}

TEST_F(ScrollAgentTest, PositionedUpdateAndDeleteReachTheTable) {
  ZAPI_HSTMT hstmt = Open("SELECT id, name, qty FROM parts ORDER BY id", 4, SQL_CONCUR_VALUES);
  int32_t qty[4] = {};
  ZAPI_LEN qty_lengths[4] = {};
  // The third column is bound after execution but before the first fetch, to arrays local to this
  // test.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 3, SQL_C_LONG, qty, 4, qty_lengths));
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_ABSOLUTE, 5)) << Diag(hstmt);
  EXPECT_EQ((std::vector<int32_t>{5, 6, 7, 8}), Ids());
  // The last argument asks for an exclusive lock; the edits below that succeed all pass
  // SQL_LOCK_NO_CHANGE.
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, 1));
  EXPECT_EQ("S1C00", TakeError(0, 0, hstmt).state);

  // Update row 2 (id 6): the new name, qty left out with SQL_IGNORE.
  snprintf(names_[1], sizeof names_[1], "renamed");
  // The fetch left the length of "p6" here, so SQL_NTS is needed for the whole new string to be
  // taken.
  name_lengths_[1] = SQL_NTS;
  // 999 is a decoy: if SQL_IGNORE were not honoured, the table would show it instead of 60.
  qty[1] = 999;
  qty_lengths[1] = SQL_IGNORE;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << Diag(hstmt);
  EXPECT_EQ(2, status_[1]);
  EXPECT_EQ("6|renamed|60\n", Sqlite("SELECT * FROM parts WHERE id = 6;\n"));

  // Delete row 3 (id 7).
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << Diag(hstmt);
  EXPECT_EQ(1, status_[2]);
  EXPECT_EQ("", Sqlite("SELECT * FROM parts WHERE id = 7;\n"));
  EXPECT_EQ("24\n", Sqlite("SELECT count(*) FROM parts;\n"));

  // Update row 4 (id 8) with its name given at execution time, in two pieces.
  name_lengths_[3] = SQL_DATA_AT_EXEC;
  // A real length puts qty back into the update, so 81 is sent together with the late name.
  qty_lengths[3] = 4;
  qty[3] = 81;
  ASSERT_EQ(SQL_NEED_DATA, _ZAPI_SetPos(hstmt, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << Diag(hstmt);
  void *cell = nullptr;
  // The first ParamData call starts the late cell and hands back its bound address, which tells
  // the caller whose data to send.
  ASSERT_EQ(SQL_NEED_DATA, _ZAPI_ParamData(hstmt, &cell));
  EXPECT_EQ(static_cast<void *>(names_[3]), cell);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>("given"), SQL_NTS));
  // Pieces are appended in call order, one ended by its terminator and one by an explicit length:
  // "given" plus " late".
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>(" late"), 5));
  // With no late cell left, this second ParamData call completes the update, so the table is read
  // only after it.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ParamData(hstmt, &cell)) << Diag(hstmt);
  EXPECT_EQ("8|given late|81\n", Sqlite("SELECT * FROM parts WHERE id = 8;\n"));

  // The next fetch of the rowset shows the engine's statuses: updated, deleted, updated.
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_RELATIVE, 0)) << Diag(hstmt);
  // The deleted row keeps its slot, so row 4 of the rowset is still id 8.
  EXPECT_EQ((std::vector<ZAPI_UWORD>{0, 2, 1, 2}), Statuses(4));
  EXPECT_STREQ("renamed", names_[1]);
  // A deleted row takes no update.
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("S1109", TakeError(0, 0, hstmt).state);
  EXPECT_EQ("5|p5|50\n6|renamed|60\n8|given late|81\n9|p9|90\n",
            Sqlite("SELECT * FROM parts WHERE id BETWEEN 5 AND 9 ORDER BY id;\n"));
}

TEST_F(ScrollAgentTest, AddedRowsAndRowsDeletedElsewhere) {
  ZAPI_HSTMT hstmt = Open("SELECT id, name FROM few ORDER BY id", 3, SQL_CONCUR_VALUES);
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_FIRST)) << Diag(hstmt);
  // Another connection deletes id 2: the row keeps its place with status 1.
  EXPECT_EQ("", Sqlite("DELETE FROM few WHERE id = 2;\n"));
  // A relative move of 0 fetches the same rowset again, which is how the outside delete becomes
  // visible.
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt, SQL_FETCH_RELATIVE, 0)) << Diag(hstmt);
  EXPECT_EQ((std::vector<ZAPI_UWORD>{0, 1, 0}), Statuses(3));
  EXPECT_EQ(1, ids_[0]);
  EXPECT_EQ(3, ids_[2]);
  // An add from the first row of the buffers.
  ids_[0] = 40;
  id_lengths_[0] = 4;
  snprintf(names_[0], sizeof names_[0], "added");
  name_lengths_[0] = SQL_NTS;
  // For an add, the row number picks the buffer row that supplies the values, here the first. Its
  // status slot then becomes 4, SQL_ROW_ADDED.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)) << Diag(hstmt);
  EXPECT_EQ(4, status_[0]);
  EXPECT_EQ("40|added\n", Sqlite("SELECT * FROM few WHERE id = 40;\n"));
}

} // namespace

#endif
