// Tests of the ODBC driver in-process over unixODBC and psqlodbc on a private PostgreSQL cluster.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include "agents/odbc/odbc_test_env.h"
#include "scrs/scs.h"
#include "dbsv/agent.h"
#include "dbsv/dispatch.h"
#include "testing/pg_cluster.h"

namespace odbctest {
namespace {

// Checks the driver against a real server, mostly by comparing what it fetches or stores with what
// psql reports. One cluster serves the whole suite, while table t and the session are made anew
// for each test, so a test may change rows or capability flags without affecting the next. Tests
// go either through the Session helpers or straight to drv.ops, where the order of calls is itself
// under test.
class Postgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new qor_pg::Cluster;
    // A failed start is not reported here: error_ keeps the reason, and SetUp then fails every
    // test with it.
    if (!cluster_->Start(&error_)) return;
    AddDataSource("pg", {"Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so",
                         "Servername=" + cluster_->socket_dir(),
                         "Port=" + std::to_string(cluster_->port()), "Database=postgres",
                         "Username=postgres", "Password=", "UseServerSidePrepare=1"});
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(cluster_->running()) << error_;
    // These are globals that outlive a test, so they are reset before Open rather than trusted to
    // be as the last test left them.
    f_maxrows = 0;
    f_noautocommit = 0;
    int status = -1;
    // The rows cover a value beyond 32 bits (9000000000), negative numbers, a zero, and a second
    // row with NULL in four of its six columns.
    cluster_->Psql(
        "DROP TABLE IF EXISTS t;"
        "CREATE TABLE t (id integer, big bigint, small smallint, amount numeric(10,2),"
        " name varchar(10), note text);"
        "INSERT INTO t VALUES (1, 9000000000, -3, 12.50, 'alpha', 'first'),"
        " (2, NULL, 7, NULL, NULL, NULL), (3, -5, 0, -0.25, 'gamma', 'third');",
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(session_.Open("pg", "postgres", ""), 0) << Errors();
  }
  std::string Errors() {
    std::string all;
    for (const std::string &t : session_.Errors(session_.server)) all += t + "\n";
    return all;
  }
  // psql's rows, NULL shown as \N.
  std::vector<std::string> Psql(const std::string &sql) {
    int status = -1;
    // The four backslashes are two by the time psql sees them, and its quoted argument takes the
    // first as an escape, which leaves \N.
    std::string out = cluster_->Psql("\\pset null '\\\\N'\n" + sql, &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits on newlines; the last line needs none. Empty output gives no lines at all, but a
    // trailing newline would add an empty one: "a\n" gives "a" and "".
    while (!out.empty() && start <= out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      lines.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  static qor_pg::Cluster *cluster_;
  static std::string error_;
  Session session_;
};

qor_pg::Cluster *Postgres::cluster_ = nullptr;
std::string Postgres::error_;

TEST_F(Postgres, ProbeAndBothFetchPathsGiveWhatPsqlGives) {
  OdbcConnection *record = session_.Record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->caps[7], 0) << "SQLColumnPrivileges";
  handle_t probe = session_.NewCursor();
  DDColumnPrivileges privileges{nullptr, nullptr, strdup("t"), strdup("id")};
  EXPECT_EQ(drv.ops->DDColumnPrivileges(probe, &privileges), 43);
  free(privileges.table);
  free(privileges.column);

  std::vector<std::string> expected =
      Psql("SELECT id, big, small, amount, name, note FROM t ORDER BY id;");
  ASSERT_EQ(expected.size(), 3u);
  // The default path has to go first, because clearing caps[0] changes the session's record and
  // nothing sets it back within the test.
  for (bool row_path : {false, true}) {
    if (row_path) record->caps[0] = 0;
    handle_t cursor = session_.NewCursor();
    ASSERT_EQ(session_.Exec(cursor, "SELECT id, big, small, amount, name, note FROM t ORDER BY id"), 0);
    EXPECT_EQ(Lines(session_.FetchAll(cursor, 2)), expected) << "row path " << row_path;
    drv.ops->EndCursor(cursor);
  }
}

TEST_F(Postgres, ErrorsMapByTheirSqlstate) {
  handle_t cursor = session_.NewCursor();
  EXPECT_EQ(session_.Exec(cursor, "SELECT 1/0"), 61);  // 22012
  std::vector<std::string> texts = session_.Errors(cursor);
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts[0].find("division by zero"), std::string::npos) << texts[0];
  // A statement the server refuses with a state the table does not know answers 68.
  EXPECT_EQ(session_.Exec(cursor, "SELEC 1"), 68);
  EXPECT_FALSE(session_.Errors(cursor).empty());
}

TEST_F(Postgres, ParametersAndBindingDescriptions) {
  handle_t cursor = session_.NewCursor();
  ASSERT_EQ(drv.ops->Prepare(cursor, "INSERT INTO t (id, name, big) VALUES (?, ?, ?)"), 0);
  uns16 count = 0;
  // A null description pointer asks for the count alone.
  ASSERT_EQ(drv.ops->DescribeParams(cursor, &count, nullptr), 0);
  EXPECT_EQ(count, 3);
  auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  ASSERT_EQ(Dataset_Init(set, 3), 0);
  set->columns_in_use = 3;
  set->columns[0] = Coldata{QOR_C_SLONG, 4, nullptr, nullptr};
  set->columns[1] = Coldata{QOR_C_STRING, 12, nullptr, nullptr};
  set->columns[2] = Coldata{QOR_C_STRING, 12, nullptr, nullptr};
  // Types and lengths are set before this call; the cells and indicators written below exist only
  // after it.
  ASSERT_EQ(Dataset_AllocColumns(set, 1), 0);
  set->rows_in_use = 1;
  int32_t id = 40;
  memcpy(Dataset_Cell(&set->columns[0], 0), &id, 4);
  // The quote would break the statement if the value were pasted into its text, so it shows that
  // the value travels as a parameter.
  strcpy(reinterpret_cast<char *>(Dataset_Cell(&set->columns[1], 0)), "it's");
  strcpy(reinterpret_cast<char *>(Dataset_Cell(&set->columns[2], 0)), "123");
  for (int c = 0; c < 3; c++) set->columns[c].indicators[0] = 0;
  ASSERT_EQ(drv.ops->Parameters(cursor, set), 0);
  // Each entry pairs the server's type with the buffer's. The third differs on purpose: "123" is
  // held as text and must reach a bigint column as a number.
  Bindesc binds[3] = {{SQL_INTEGER, QOR_C_SLONG, 10, 0, 1},
                      {SQL_VARCHAR, QOR_C_STRING, 10, 0, 1},
                      {SQL_BIGINT, QOR_C_STRING, 19, 0, 1}};
  ASSERT_EQ(drv.ops->Bind(cursor, 3, binds), 0);
  ASSERT_EQ(drv.ops->Execute(cursor), 0);
  // Read back through psql, so a fault in the driver's own fetching cannot hide one in its
  // binding.
  EXPECT_EQ(Psql("SELECT id, name, big FROM t WHERE id = 40;"),
            std::vector<std::string>{"40|it's|123"});
}

TEST_F(Postgres, RowCountOfASelectIsTheRowsOfTheLastFetchAndCursorNames) {
  handle_t cursor = session_.NewCursor();
  ASSERT_EQ(drv.ops->SetCursorName(cursor, "MYCURSOR"), 0);
  char name[64] = {0};
  uns16 length = 0;
  ASSERT_EQ(drv.ops->GetCursorName(cursor, name, sizeof name, &length), 0);
  EXPECT_STREQ(name, "MYCURSOR");
  EXPECT_EQ(length, 8);
  ASSERT_EQ(session_.Exec(cursor, "SELECT id FROM t"), 0);
  int code = 0;
  EXPECT_EQ(session_.Fetch(cursor, 2, &code).size(), 2u);
  sgn32 count = -1;
  ASSERT_EQ(drv.ops->GetDrvParameter(cursor, DP_ROW_COUNT, &count, 4, nullptr), 0);
  SQLLEN driver_count = 0;
  OdbcCursor *record = FindCursor(cursor);
  SQLRowCount(record->hstmt, &driver_count);
  // A driver may answer -1 for a select's row count; then the agent's count must be the 2 rows
  // just fetched out of 3. Otherwise the driver's own number has to come through.
  EXPECT_EQ(count, driver_count == -1 ? 2 : driver_count);
}

TEST_F(Postgres, EscapesInTheLongFormRunAsEscapes) {
  handle_t cursor = session_.NewCursor();
  // To PostgreSQL a double hyphen starts a comment, so an escape passed on untranslated would lose
  // the rest of the statement and could not give ALPHA.
  ASSERT_EQ(session_.Exec(cursor,
                          "SELECT --(* vendor(Microsoft), product(ODBC) fn ucase(name) *)-- FROM t"
                          " WHERE id = 1"),
            0);
  Rows rows = session_.FetchAll(cursor);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "ALPHA");
}

// A quoted lower-case name keeps its case through the engine's template transform.
TEST_F(Postgres, QuotedNamesSurviveTheTemplateTransform) {
  mpl_pool pool;
  mpl_init(&pool);
  char column[] = "\"id\"", table[] = "t";
  char *args[] = {column, table};
  const char tmpl[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', (char)0xFF, 1, 1, ' ', 'F', 'R', 'O', 'M',
                       ' ', (char)0xFF, 1, 2, 0};
  ASSERT_EQ(SCs_BuildSQL(&pool, tmpl, args, 2), 0);
  // The text belongs to the pool, so it is copied before the pool is destroyed.
  std::string sql = static_cast<char *>(mpl_finish(&pool));
  mpl_destroy(&pool);
  // The unquoted table name comes out in upper case, which PostgreSQL folds back to t. The quoted
  // column must stay as it is, since "ID" would name no column.
  EXPECT_EQ(sql, "SELECT \"id\" FROM T");
  handle_t cursor = session_.NewCursor();
  ASSERT_EQ(session_.Exec(cursor, sql + " ORDER BY 1"), 0);
  EXPECT_EQ(session_.FetchAll(cursor).size(), 3u);
}

// Long values: text beyond the column's room arrives cut (length word within the cell), bytea of
// no declared size still arrives whole up to the cap, the row limit holds, and a column of a type
// outside the table reads NULL while the others arrive.
TEST_F(Postgres, LongTruncatedLimitedAndUnknownTypeColumnsOnBothPaths) {
  int status = -1;
  // Twelve rows against a limit of 10, text of 70000 characters, and a blob of 3 bytes repeated
  // 300 times.
  cluster_->Psql("CREATE TABLE l (id integer, body text, blob bytea, u uuid);"
                 "INSERT INTO l SELECT i, repeat('x', 70000), decode(repeat('00ff10', 300), 'hex'),"
                 " 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11' FROM generate_series(1, 12) i;",
                 &status);
  ASSERT_EQ(status, 0);
  for (bool row_path : {false, true}) {
    if (row_path) session_.Record()->caps[0] = 0;
    handle_t cursor = session_.NewCursor();
    sgn32 limit = 10;
    ASSERT_EQ(drv.ops->SetDrvParameter(cursor, DP_STMT_OPTION(SQL_MAX_ROWS), &limit), 0);
    ASSERT_EQ(session_.Exec(cursor, "SELECT id, body, blob, u FROM l ORDER BY id"), 0);
    uns16 count = 0;
    Coldesc *columns = nullptr;
    ASSERT_EQ(drv.ops->DescribeColumns(cursor, &count, &columns), 0);
    ASSERT_EQ(count, 4);
    // Whether the uuid falls outside the table depends on how the driver describes it, so the NULL
    // check below applies only when no transfer length was given.
    bool uuid_outside_table = columns[3].transfer_length == 0;
    free(columns);
    Rows all;
    // Ten rows in fetches of 4 come as 4, 4, 2 and then none; the bound of 10 keeps a fetch that
    // never runs dry from looping for ever.
    for (int i = 0; i < 10; i++) {
      int code = -1;
      Dataset set{};
      Rows part = session_.Fetch(cursor, 4, &code, &set);
      ASSERT_EQ(code, 0);
      if (part.empty()) {
        Dataset_Done(&set);
        break;
      }
      if (set.columns[1].ctype == QOR_C_VCHAR32) {
        for (unsigned r = 0; r < set.rows_in_use; r++) {
          uint32_t length;
          // A cell begins with its 4-byte length, so the text has the element length less 4. A
          // greater value would send a reader beyond the cell.
          memcpy(&length, Dataset_Cell(&set.columns[1], r), 4);
          EXPECT_LE(length, set.columns[1].element_length - 4);
        }
      }
      Dataset_Done(&set);
      all.insert(all.end(), part.begin(), part.end());
    }
    ASSERT_EQ(all.size(), 10u) << "row path " << row_path;
    for (const auto &row : all) {
      // Text has no bound in its precision: it gets the whole cap, and is cut there visibly.
      ASSERT_TRUE(row[1].has_value());
      EXPECT_EQ(*row[1], std::string(60000, 'x') + "[cut:70000]");
      // psqlodbc describes bytea as LONGVARBINARY of precision 0.
      ASSERT_TRUE(row[2].has_value()) << "bytea of unknown size must not arrive empty";
      // 900 bytes shown as two hex digits each.
      EXPECT_EQ(row[2]->size(), 1800u);
      EXPECT_EQ(row[2]->substr(0, 12), "00ff1000ff10");
      if (uuid_outside_table) {
        EXPECT_FALSE(row[3].has_value());
      }
    }
    EXPECT_EQ(all[9][0], "10");
    drv.ops->EndCursor(cursor);
  }
}

// EndConnect amid an open transaction: the work is rolled back and the session ends.
TEST_F(Postgres, EndConnectAmidATransactionEndsTheSession) {
  Session manual;
  // The flag is needed only while this session opens, and is put back at once.
  f_noautocommit = 1;
  ASSERT_EQ(manual.Open("pg", "postgres", ""), 0);
  f_noautocommit = 0;
  handle_t cursor = manual.NewCursor();
  ASSERT_EQ(manual.Exec(cursor, "INSERT INTO t (id) VALUES (77)"), 0);
  ASSERT_EQ(manual.Exec(cursor, "SELECT pg_backend_pid()"), 0);
  Rows pid = manual.FetchAll(cursor);
  ASSERT_EQ(pid.size(), 1u);
  // Proves that the insert is still uncommitted before the connection ends; otherwise the final
  // count would say nothing about a rollback.
  EXPECT_EQ(Psql("SELECT state FROM pg_stat_activity WHERE pid = " + *pid[0][0] + ";"),
            std::vector<std::string>{"idle in transaction"});
  ASSERT_EQ(drv.ops->EndConnect(manual.connection), 0);
  manual.connection = 0;
  EXPECT_EQ(drv.ops->Fetch(cursor, 1, nullptr), 21);
  std::vector<std::string> left;
  // A server process may outlast its client's disconnect for a moment, so this polls every 100 ms
  // for up to about 5 seconds.
  for (int i = 0; i < 50; i++) {
    left = Psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + *pid[0][0] + ";");
    if (left == std::vector<std::string>{"0"}) break;
    usleep(100000);
  }
  EXPECT_EQ(left, std::vector<std::string>{"0"});
  EXPECT_EQ(Psql("SELECT count(*) FROM t WHERE id = 77;"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace odbctest
