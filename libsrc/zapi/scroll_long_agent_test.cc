// Concurrency by values over long columns end to end: libzapi through the broker stand-in to
// odbc_agent over PostgreSQL (psqlodbc, which describes every text column as a long one) and
// SQLite, with psql and the sqlite3 shell as the other connection and as the judges of what the
// tables hold after each positioned update.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drv_rpc/drv_test_util.h"
#include "zapi/odbc_agent_fixture.h"

#ifdef ZAPI_ODBC_AGENT

namespace {

constexpr int kRows = 3;
constexpr size_t kBodyRoom = 80001;

class LongValuesAgentTest : public OdbcAgentFixture {
protected:
  void SetUp() override { StartAgent("notes.db", true); }

  // A keyset-driven cursor by values over SELECT id, qty, body with the three columns bound.
  ZAPI_HSTMT Open(const char *sql) {
    ZAPI_HSTMT hstmt = 0;
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_CONCURRENCY, SQL_CONCUR_VALUES));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_ROWSET_SIZE, kRows));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, sql, SQL_NTS)) << AllDiagnostics(hstmt);
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, ids_, 4, id_lengths_));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_LONG, qty_, 4, qty_lengths_));
    // Column-wise binding takes one buffer of rows of equal width.
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 3, SQL_C_CHAR, body_rows_.data(), kBodyRoom,
                                         body_lengths_));
    return hstmt;
  }

  ZAPI_RETCODE Fetch(ZAPI_HSTMT hstmt) {
    ZAPI_RETCODE rc = _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_FIRST, 0, &rows_, status_);
    // A text beyond the agent's 60,000-byte cap arrives cut, and says so.
    if (rc == SQL_SUCCESS_WITH_INFO && TakeError(0, 0, hstmt).state == "S1004") rc = SQL_SUCCESS;
    for (int r = 0; r < kRows; ++r) bodies_[r] = std::string(&body_rows_[r * kBodyRoom]);
    return rc;
  }

  char *Body(int row) { return &body_rows_[static_cast<size_t>(row) * kBodyRoom]; }

  // The SET list of the last positioned update PostgreSQL ran, from its statement log.
  std::string LastUpdateSetList() {
    std::ifstream file(cluster_->socket_dir() + "/server.log");
    std::stringstream text;
    text << file.rdbuf();
    std::string log = text.str();
    size_t at = log.rfind("UPDATE ");
    if (at == std::string::npos) return "<no update logged>";
    size_t set = log.find(" SET ", at), where = log.find(" WHERE ", at);
    if (set == std::string::npos || where == std::string::npos || where < set) return "<no SET>";
    return log.substr(set + 5, where - set - 5);
  }

  int32_t ids_[kRows] = {};
  ZAPI_LEN id_lengths_[kRows] = {};
  int32_t qty_[kRows] = {};
  ZAPI_LEN qty_lengths_[kRows] = {};
  std::vector<char> body_rows_ = std::vector<char>(kBodyRoom * kRows);
  ZAPI_LEN body_lengths_[kRows] = {};
  std::string bodies_[kRows];
  ZAPI_ULEN rows_ = 0;
  ZAPI_UWORD status_[kRows] = {};
};

// Each text PostgreSQL holds first, and what the other connection makes of it, as SQL.
struct TextChange {
  const char *name;
  const char *before;
  const char *after;
};

const TextChange kChanges[] = {
    {"short value", "'before'", "'after'"},
    {"one character in the middle of 9,000", "repeat('a', 9000)",
     "overlay(repeat('a', 9000) placing 'b' from 4500 for 1)"},
    {"one character appended to 9,000", "repeat('a', 9000)", "repeat('a', 9000) || 'z'"},
};

TEST_F(LongValuesAgentTest, TextChangedElsewhereIsNeverWrittenBackOnPostgres) {
  ASSERT_NO_FATAL_FAILURE(Connect("DSN=Pg"));
  for (const TextChange &change : kChanges) {
    SCOPED_TRACE(change.name);
    Psql(std::string("DROP TABLE IF EXISTS notes; CREATE TABLE notes (id integer PRIMARY KEY, "
                     "qty integer, body text); INSERT INTO notes SELECT i, 10 * i, ") +
         change.before + " FROM generate_series(1, 3) i;");
    ZAPI_HSTMT hstmt = Open("SELECT id, qty, body FROM notes ORDER BY id");
    ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt)) << AllDiagnostics(hstmt);
    ASSERT_EQ(3u, rows_);
    EXPECT_EQ(Psql(std::string("SELECT md5(") + change.before + ")"),
              Psql("SELECT md5('" + bodies_[1] + "')"));
    // The other connection changes the text of row 2; the application, its quantity.
    Psql(std::string("UPDATE notes SET body = ") + change.after + " WHERE id = 2");
    qty_[1] = 777;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(ROW_ERROR, status_[1]);
    Diagnostic d = TakeError(0, 0, hstmt);
    EXPECT_EQ("01S01", d.state) << d.text;
    EXPECT_EQ("[Corvane][ODBC]Error in row", d.text);
    // The other connection's text stands, and so does the quantity it saw.
    EXPECT_EQ("20|t", Psql(std::string("SELECT qty, body = ") + change.after +
                           " FROM notes WHERE id = 2"));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
  }
}

TEST_F(LongValuesAgentTest, UnchangedTextIsLeftOutAndTheUpdateChangesOneRow) {
  ASSERT_NO_FATAL_FAILURE(Connect("DSN=Pg"));
  Psql("DROP TABLE IF EXISTS notes; CREATE TABLE notes (id integer PRIMARY KEY, qty integer, "
       "body text); INSERT INTO notes SELECT i, 10 * i, repeat('a', 9000) FROM "
       "generate_series(1, 3) i; ALTER SYSTEM SET log_statement = 'all'; SELECT pg_reload_conf();");
  ZAPI_HSTMT hstmt = Open("SELECT id, qty, body FROM notes ORDER BY id");
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt)) << AllDiagnostics(hstmt);
  qty_[1] = 777;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
      << AllDiagnostics(hstmt);
  EXPECT_EQ(ROW_UPDATED, status_[1]);
  // The text the application did not change is not written back at all.
  EXPECT_EQ("\"id\" = $1, \"qty\" = $2", LastUpdateSetList());
  EXPECT_EQ("1|10|t\n2|777|t\n3|30|t",
            Psql("SELECT id, qty, body = repeat('a', 9000) FROM notes ORDER BY id"));

  // A text the application changes is written, and the other row's text left as it was.
  memcpy(Body(2), "mine", 5);
  body_lengths_[2] = SQL_NTS;
  qty_[2] = 30;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
      << AllDiagnostics(hstmt);
  EXPECT_EQ(ROW_UPDATED, status_[2]);
  EXPECT_EQ("\"id\" = $1, \"qty\" = $2, \"body\" = $3", LastUpdateSetList());
  EXPECT_EQ("1|10|t\n2|777|t\n3|30|mine",
            Psql("SELECT id, qty, CASE WHEN body = repeat('a', 9000) THEN 't' ELSE body END "
                 "FROM notes ORDER BY id"));

  // Only the text bound, and unchanged: the row is still found by its key and old values (the key
  // set to itself), and reported updated.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, nullptr, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_LONG, nullptr, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt)) << AllDiagnostics(hstmt);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
      << AllDiagnostics(hstmt);
  EXPECT_EQ(ROW_UPDATED, status_[0]);
  EXPECT_EQ("\"id\" = $1", LastUpdateSetList());
  Psql("ALTER SYSTEM RESET log_statement; SELECT pg_reload_conf();");
}

// Long texts with no change in between are no conflict; one beyond what the agent reads whole
// (60,000 bytes) is not compared but is left out of SET, so a change made elsewhere stands.
TEST_F(LongValuesAgentTest, LongTextsUpdateWithoutFalseConflictsAndAreNeverCut) {
  ASSERT_NO_FATAL_FAILURE(Connect("DSN=Pg"));
  struct Size {
    int characters;
    bool changed_elsewhere;
    ZAPI_RETCODE rc;
  };
  const Size sizes[] = {{9000, false, SQL_SUCCESS},
                        {20000, false, SQL_SUCCESS},
                        {70000, false, SQL_SUCCESS},
                        {70000, true, SQL_SUCCESS},
                        {20000, true, SQL_SUCCESS_WITH_INFO}};
  for (const Size &size : sizes) {
    std::string n = std::to_string(size.characters);
    SCOPED_TRACE(n + (size.changed_elsewhere ? " changed elsewhere" : ""));
    Psql("DROP TABLE IF EXISTS notes; CREATE TABLE notes (id integer PRIMARY KEY, qty integer, "
         "body text); INSERT INTO notes SELECT i, 10 * i, repeat('a', " + n + ") FROM "
         "generate_series(1, 3) i;");
    ZAPI_HSTMT hstmt = Open("SELECT id, qty, body FROM notes ORDER BY id");
    ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt)) << AllDiagnostics(hstmt);
    std::string stored = "repeat('a', " + n + ")";
    if (size.changed_elsewhere) {
      stored = "repeat('b', " + n + ")";
      Psql("UPDATE notes SET body = " + stored + " WHERE id = 2");
    }
    qty_[1] = 777;
    ASSERT_EQ(size.rc, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
        << AllDiagnostics(hstmt);
    EXPECT_EQ(size.rc == SQL_SUCCESS ? ROW_UPDATED : ROW_ERROR, status_[1]);
    EXPECT_EQ(std::string(size.rc == SQL_SUCCESS ? "777" : "20") + "|t",
              Psql("SELECT qty, body = " + stored + " FROM notes WHERE id = 2"));
    EXPECT_EQ("1", Psql("SELECT count(*) FROM notes WHERE qty = 777 OR (id = 2 AND qty = 20)"));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
  }
}

// bytea, described as a long binary type, is compared and left out the same way.
TEST_F(LongValuesAgentTest, ByteaChangedElsewhereIsNeverWrittenBack) {
  ASSERT_NO_FATAL_FAILURE(Connect("DSN=Pg"));
  Psql("DROP TABLE IF EXISTS blobs; CREATE TABLE blobs (id integer PRIMARY KEY, qty integer, "
       "data bytea); INSERT INTO blobs SELECT i, 10 * i, decode(repeat('00ff', 3000), 'hex') "
       "FROM generate_series(1, 3) i;");
  ZAPI_HSTMT hstmt = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_CONCURRENCY, SQL_CONCUR_VALUES));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_ROWSET_SIZE, kRows));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "SELECT id, qty, data FROM blobs ORDER BY id",
                                          SQL_NTS)) << AllDiagnostics(hstmt);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, ids_, 4, id_lengths_));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_LONG, qty_, 4, qty_lengths_));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 3, SQL_C_BINARY, body_rows_.data(), kBodyRoom,
                                       body_lengths_));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_FIRST, 0, &rows_, status_))
      << AllDiagnostics(hstmt);
  ASSERT_EQ(6000, body_lengths_[1]);
  Psql("UPDATE blobs SET data = decode(repeat('00ff', 2999) || '00fe', 'hex') WHERE id = 2");
  qty_[1] = 777;
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ(ROW_ERROR, status_[1]);
  EXPECT_EQ("01S01", TakeError(0, 0, hstmt).state);
  qty_[2] = 333;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
      << AllDiagnostics(hstmt);
  EXPECT_EQ(ROW_UPDATED, status_[2]);
  EXPECT_EQ("1|10|t\n2|20|f\n3|333|t",
            Psql("SELECT id, qty, data = decode(repeat('00ff', 3000), 'hex') FROM blobs "
                 "ORDER BY id"));
}

TEST_F(LongValuesAgentTest, ConflictsReport01S01AndAKeylessTableKeepsIM909) {
  ASSERT_NO_FATAL_FAILURE(Connect("DSN=Pg"));
  Psql("DROP TABLE IF EXISTS notes; CREATE TABLE notes (id integer PRIMARY KEY, qty integer, "
       "body text); INSERT INTO notes SELECT i, 10 * i, 'n' || i FROM generate_series(1, 3) i;"
       "DROP TABLE IF EXISTS loose; CREATE TABLE loose (v integer, t text);"
       "INSERT INTO loose VALUES (1, 'a');");
  ZAPI_HSTMT hstmt = Open("SELECT id, qty, body FROM notes ORDER BY id");
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt)) << AllDiagnostics(hstmt);
  // All three rows at once; the other connection changed the first row's quantity.
  Psql("UPDATE notes SET qty = 11 WHERE id = 1");
  for (int r = 0; r < kRows; ++r) qty_[r] = 500 + r;
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_SetPos(hstmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ((std::vector<ZAPI_UWORD>{ROW_ERROR, ROW_UPDATED, ROW_UPDATED}),
            std::vector<ZAPI_UWORD>(status_, status_ + kRows));
  Diagnostic d = TakeError(0, 0, hstmt);
  EXPECT_EQ("01S01", d.state) << d.text;
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, 0, hstmt).rc);
  EXPECT_EQ("1|11|n1\n2|501|n2\n3|502|n3", Psql("SELECT * FROM notes ORDER BY id"));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));

  // A table without any key column cannot be read by keys.
  ZAPI_HSTMT loose = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &loose));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(loose, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(loose, SQL_CONCURRENCY, SQL_CONCUR_VALUES));
  EXPECT_EQ(SQL_ERROR, _ZAPI_ExecDirect(loose, "SELECT v, t FROM loose", SQL_NTS));
  EXPECT_NE(std::string::npos, AllDiagnostics(loose).find("IM909"));
}

TEST_F(LongValuesAgentTest, TextChangedElsewhereIsNeverWrittenBackOnSqlite) {
  ASSERT_EQ("", Sqlite("CREATE TABLE notes (id INTEGER PRIMARY KEY, qty INTEGER, body TEXT);"
                       "INSERT INTO notes VALUES (1, 10, 'one'), (2, 20, 'two'), (3, 30, 'three');"));
  ASSERT_NO_FATAL_FAILURE(Connect("DSN=Sample"));
  ZAPI_HSTMT hstmt = Open("SELECT id, qty, body FROM notes ORDER BY id");
  ASSERT_EQ(SQL_SUCCESS, Fetch(hstmt)) << AllDiagnostics(hstmt);
  EXPECT_EQ("two", bodies_[1]);
  EXPECT_EQ("", Sqlite("UPDATE notes SET body = 'theirs' WHERE id = 2;"));
  qty_[1] = 777;
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ(ROW_ERROR, status_[1]);
  EXPECT_EQ("01S01", TakeError(0, 0, hstmt).state);
  EXPECT_EQ("2|20|theirs\n", Sqlite("SELECT * FROM notes WHERE id = 2;"));
  // Unchanged in between: the update goes through and changes that row alone.
  qty_[2] = 333;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
      << AllDiagnostics(hstmt);
  EXPECT_EQ(ROW_UPDATED, status_[2]);
  EXPECT_EQ("1|10|one\n2|20|theirs\n3|333|three\n", Sqlite("SELECT * FROM notes ORDER BY id;"));
}

}  // namespace

#endif
