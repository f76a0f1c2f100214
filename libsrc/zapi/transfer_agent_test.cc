// Values end to end: random rows (UTF-8 text of 1 to 4 bytes per character, values longer than
// their declared length where SQLite keeps them, long text, BLOBs of 0 to 100,000 bytes, NULLs)
// read through libzapi, the broker stand-in and odbc_agent over SQLite and PostgreSQL, with the
// sqlite3 shell and psql as the judges of every byte (and unixODBC's isql beside them for the
// short text). Each cell within its column's room must arrive whole; a longer one cut, with the
// fetch answering S1004 for exactly that cell and the whole length in pcbValue.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "drv_rpc/drv_test_util.h"
#include "zapi/odbc_agent_fixture.h"

#ifdef ZAPI_ODBC_AGENT

namespace {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;

std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Random text of `characters` UTF-8 characters of 1 to 4 bytes (no NUL, no surrogates).
std::string RandomText(std::mt19937 &random, size_t characters) {
  std::string out;
  for (size_t i = 0; i < characters; ++i) {
    uint32_t c;
    switch (random() % 4) {
    case 0: c = 0x20 + random() % 0x5F; break;
    case 1: c = 0x80 + random() % 0x780; break;
    case 2:
      c = 0x800 + random() % 0xF800;
      if (c >= 0xD800 && c <= 0xDFFF) c = 0x4E2D;
      break;
    default: c = 0x10000 + random() % 0x100000; break;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string RandomBytes(std::mt19937 &random, size_t length) {
  std::string out(length, '\0');
  for (char &c : out) c = static_cast<char>(random());
  return out;
}

// Mostly short, sometimes long: lengths up to `most` with one chance in `odds` of up to `longest`.
size_t RandomLength(std::mt19937 &random, size_t most, size_t longest, unsigned odds) {
  return random() % odds == 0 ? random() % (longest + 1) : random() % (most + 1);
}

// True when text ends on a whole UTF-8 character.
bool EndsWhole(const std::string &text) {
  size_t i = text.size();
  int continuation = 0;
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80 && continuation < 4) {
    --i;
    ++continuation;
  }
  if (i == 0) return continuation == 0;
  unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  int need = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : 3;
  return need == continuation;
}

class TransferAgentTest : public OdbcAgentFixture {
protected:
  void SetUp() override { StartAgent("values.db", false); }

  // Rows of the judge's output: "id|cell|cell...", each cell "N" for NULL or "X" and its hex.
  static std::vector<Row> ParseJudged(const std::string &out, size_t columns) {
    std::vector<Row> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      Row row;
      size_t start = 0;
      for (size_t c = 0; c < columns; ++c) {
        size_t end = line.find('|', start);
        std::string field = line.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? line.size() : end + 1;
        if (field == "N")
          row.push_back(std::nullopt);
        else
          row.push_back(Unhex(field.substr(1)));
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Reads every row with BindCol into buffers large enough for every value the databases hold,
  // and checks each cell against the judge: a value within its column's room (in bytes) comes
  // whole, a longer one cut. Answers the number of cells that came cut.
  int CheckBound(const char *select, const std::vector<Row> &judged, const std::vector<int> &ctypes,
                 const std::vector<bool> &is_text, const std::vector<size_t> &rooms) {
    ZAPI_HSTMT hstmt = 0;
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, select, SQL_NTS)) << Diag(hstmt);
    const size_t kRoom = 256 * 1024;
    size_t columns = ctypes.size();
    std::vector<std::vector<char>> buffers(columns, std::vector<char>(kRoom));
    std::vector<ZAPI_LEN> lengths(columns);
    for (size_t c = 0; c < columns; ++c)
      EXPECT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, static_cast<uint32_t>(c + 1), ctypes[c],
                                           buffers[c].data(), kRoom, &lengths[c]));
    int cut_cells = 0;
    for (size_t r = 0; r < judged.size(); ++r) {
      ZAPI_RETCODE rc = _ZAPI_Fetch(hstmt);
      std::string diag = rc == SQL_SUCCESS_WITH_INFO ? Diag(hstmt) : "";
      EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << "row " << r << Diag(hstmt);
      bool any_cut = false;
      for (size_t c = 0; c < columns; ++c) {
        SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c + 1));
        const Value &expected = judged[r][c];
        if (!expected) {
          EXPECT_EQ(SQL_NULL_DATA, lengths[c]);
          continue;
        }
        size_t got = 0;
        if (is_text[c]) {
          got = strnlen(buffers[c].data(), kRoom);
        } else {
          got = lengths[c] >= 0 ? std::min<size_t>(lengths[c], kRoom) : kRoom;
        }
        std::string received(buffers[c].data(), got);
        if (expected->size() <= rooms[c]) {
          EXPECT_EQ(*expected, received) << "a value within its room comes whole";
          EXPECT_EQ(static_cast<ZAPI_LEN>(expected->size()), lengths[c]);
          continue;
        }
        // Cut on the way: a proper prefix, whole characters, the whole length where known.
        any_cut = true;
        ++cut_cells;
        EXPECT_LT(received.size(), expected->size());
        EXPECT_EQ(expected->substr(0, received.size()), received) << "a cut keeps a prefix";
        // Text gets the whole length; bytes that end short of the buffer, the bytes held.
        if (is_text[c]) {
          EXPECT_TRUE(EndsWhole(received));
          EXPECT_TRUE(lengths[c] == static_cast<ZAPI_LEN>(expected->size()) ||
                      lengths[c] == SQL_NO_TOTAL)
              << lengths[c] << " for " << expected->size();
        }
      }
      EXPECT_EQ(any_cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, rc) << "row " << r;
      if (any_cut) {
        EXPECT_NE(std::string::npos, diag.find("S1004")) << diag;
      }
    }
    EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(hstmt));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
    return cut_cells;
  }

  // Reads every cell with GetData in pieces of `piece` bytes: the pieces joined are the judge's
  // value, or a prefix of it whose last piece still answered S1004 (then no data).
  void CheckPieces(const char *select, const std::vector<Row> &judged,
                   const std::vector<int> &ctypes, const std::vector<bool> &is_text,
                   ZAPI_LEN piece) {
    ZAPI_HSTMT hstmt = 0;
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, select, SQL_NTS)) << Diag(hstmt);
    std::vector<char> buffer(piece);
    for (size_t r = 0; r < judged.size(); ++r) {
      ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt)) << Diag(hstmt);
      for (size_t c = 0; c < ctypes.size(); ++c) {
        SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c + 1));
        const Value &expected = judged[r][c];
        std::string joined;
        ZAPI_LEN first_length = -99;
        ZAPI_RETCODE rc = SQL_SUCCESS;
        bool last_cut = false;
        for (int calls = 0; calls < 100000; ++calls) {
          ZAPI_LEN length = 0;
          rc = _ZAPI_GetCol(hstmt, static_cast<uint32_t>(c + 1), ctypes[c], buffer.data(), piece,
                            &length);
          if (rc == SQL_NO_DATA_FOUND) break;
          ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << Diag(hstmt);
          if (calls == 0) first_length = length;
          if (length == SQL_NULL_DATA) break;
          size_t n = is_text[c] ? strnlen(buffer.data(), piece)
                                : std::min<size_t>(length >= 0 ? length : piece, piece);
          joined.append(buffer.data(), n);
          last_cut = rc == SQL_SUCCESS_WITH_INFO;
          if (rc == SQL_SUCCESS) break;
          ASSERT_NE(std::string::npos, Diag(hstmt).find("S1004"));
        }
        if (!expected) {
          EXPECT_EQ(SQL_NULL_DATA, first_length);
          continue;
        }
        if (joined == *expected) {
          EXPECT_FALSE(last_cut && rc != SQL_NO_DATA_FOUND);
          EXPECT_EQ(static_cast<ZAPI_LEN>(expected->size()), first_length);
          continue;
        }
        EXPECT_TRUE(last_cut) << "a value cut on the way ends in S1004";
        EXPECT_EQ(expected->substr(0, joined.size()), joined);
        EXPECT_LT(joined.size(), expected->size());
        if (is_text[c] || joined.size() > static_cast<size_t>(piece)) {
          EXPECT_TRUE(first_length == static_cast<ZAPI_LEN>(expected->size()) ||
                      first_length == SQL_NO_TOTAL)
              << first_length << " for " << expected->size();
        }
      }
    }
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
  }

  // Every queued diagnostic of the statement, for failure messages.
  static std::string Diag(ZAPI_HSTMT hstmt) { return AllDiagnostics(hstmt); }

};

TEST_F(TransferAgentTest, RandomSqliteRowsArriveWholeOrVisiblyCut) {
  std::mt19937 random(35);
  std::string sql =
      "CREATE TABLE r (id INTEGER PRIMARY KEY, v VARCHAR(5), t TEXT, b BLOB);\nBEGIN;\n";
  const int kRows = 300;
  for (int i = 1; i <= kRows; ++i) {
    auto maybe = [&](const std::string &literal) { return random() % 10 == 0 ? "NULL" : literal; };
    // Up to the declared five characters, and now and then beyond: SQLite keeps what it is given.
    std::string v = RandomText(random, random() % 4 == 0 ? 6 + random() % 30 : random() % 6);
    std::string t = RandomText(random, RandomLength(random, 200, 60000, 8));
    std::string b = RandomBytes(random, RandomLength(random, 300, 100000, 4));
    sql += "INSERT INTO r VALUES (" + std::to_string(i) + ", " +
           maybe("CAST(X'" + Hex(v) + "' AS TEXT)") + ", " +
           maybe("CAST(X'" + Hex(t) + "' AS TEXT)") + ", " + maybe("X'" + Hex(b) + "'") + ");\n";
  }
  // Edge values: an empty BLOB and empty text, a value exactly at a VARCHAR(5)'s byte room.
  sql += "INSERT INTO r VALUES (" + std::to_string(kRows + 1) + ", '', '', X'');\n";
  sql += "INSERT INTO r VALUES (" + std::to_string(kRows + 2) + ", CAST(X'" +
         Hex(RandomText(random, 5)) +
         "' AS TEXT), NULL, NULL);\n";
  sql += "COMMIT;\n";
  ASSERT_EQ("", Sqlite(sql));
  std::vector<Row> judged = ParseJudged(
      Sqlite("SELECT CASE WHEN v IS NULL THEN 'N' ELSE 'X' || hex(v) END, "
             "CASE WHEN t IS NULL THEN 'N' ELSE 'X' || hex(t) END, "
             "CASE WHEN b IS NULL THEN 'N' ELSE 'X' || hex(b) END FROM r ORDER BY id;"),
      3);
  ASSERT_EQ(static_cast<size_t>(kRows + 2), judged.size());
  Connect("DSN=Sample");
  const char *select = "SELECT v, t, b FROM r ORDER BY id";
  std::vector<int> ctypes = {SQL_C_CHAR, SQL_C_CHAR, SQL_C_BINARY};
  std::vector<bool> is_text = {true, true, false};
  // VARCHAR(5): five four-byte characters; TEXT and BLOB: the 60,000-byte cap.
  int cut = CheckBound(select, judged, ctypes, is_text, {20, 60000, 60000});
  // Values beyond a VARCHAR(5)'s room of twenty bytes and text beyond the 60,000-byte cap.
  EXPECT_GT(cut, 0);
  // unixODBC's isql on the same data source reads the short text as sqlite3 does (it shows NULL
  // as an empty field and keeps 300 bytes of a value, so only those values are compared).
  std::string isql;
  proc::Run("echo 'SELECT v FROM r ORDER BY id' | ODBCINI='" + broker_.dir + "/odbc.ini' "
            "ODBCSYSINI='" + broker_.dir + "' isql -b -x0x01 -m1000 sample",
            &isql);
  std::istringstream lines(isql);
  std::string line;
  size_t compared = 0;
  for (size_t r = 0; r < judged.size() && std::getline(lines, line); ++r) {
    if (judged[r][0] && !judged[r][0]->empty() && judged[r][0]->size() < 300) {
      EXPECT_EQ(*judged[r][0], line) << "row " << r;
      ++compared;
    }
  }
  EXPECT_GT(compared, judged.size() / 2);
  CheckPieces(select, judged, ctypes, is_text, 7001);
}

TEST_F(TransferAgentTest, RandomPostgresRowsArriveWholeOrVisiblyCut) {
  ASSERT_TRUE(PgRunning()) << pg_error_;
  std::mt19937 random(36);
  std::string sql = "DROP TABLE IF EXISTS r; CREATE TABLE r (id integer primary key, v varchar(5), "
                    "t text, b bytea);\nBEGIN;\n";
  const int kRows = 200;
  for (int i = 1; i <= kRows; ++i) {
    auto maybe = [&](const std::string &literal) { return random() % 10 == 0 ? "NULL" : literal; };
    std::string v = RandomText(random, random() % 6);
    std::string t = RandomText(random, RandomLength(random, 200, 60000, 8));
    std::string b = RandomBytes(random, RandomLength(random, 300, 100000, 4));
    sql += "INSERT INTO r VALUES (" + std::to_string(i) + ", " +
           maybe("convert_from('\\x" + Hex(v) + "'::bytea, 'UTF8')") + ", " +
           maybe("convert_from('\\x" + Hex(t) + "'::bytea, 'UTF8')") + ", " +
           maybe("'\\x" + Hex(b) + "'::bytea") + ");\n";
  }
  sql += "INSERT INTO r VALUES (" + std::to_string(kRows + 1) + ", '', '', ''::bytea);\nCOMMIT;\n";
  int status = -1;
  std::string out = cluster_->Psql(sql, &status);
  ASSERT_EQ(0, status) << out.substr(0, 2000);
  std::string judge = cluster_->Psql(
      "\\pset footer off\n\\pset tuples_only on\n"
      "SELECT CASE WHEN v IS NULL THEN 'N' ELSE 'X' || encode(convert_to(v, 'UTF8'), 'hex') END,"
      " CASE WHEN t IS NULL THEN 'N' ELSE 'X' || encode(convert_to(t, 'UTF8'), 'hex') END,"
      " CASE WHEN b IS NULL THEN 'N' ELSE 'X' || encode(b, 'hex') END FROM r ORDER BY id;",
      &status);
  ASSERT_EQ(0, status);
  std::string clean;
  for (char c : judge)
    if (c != '\n' || (!clean.empty() && clean.back() != '\n')) clean += c;
  std::vector<Row> judged = ParseJudged(clean, 3);
  ASSERT_EQ(static_cast<size_t>(kRows + 1), judged.size()) << judge.substr(0, 500);
  Connect("DSN=Pg");
  const char *select = "SELECT v, t, b FROM r ORDER BY id";
  std::vector<int> ctypes = {SQL_C_CHAR, SQL_C_CHAR, SQL_C_BINARY};
  std::vector<bool> is_text = {true, true, false};
  // PostgreSQL holds no value beyond varchar(5); only the 60,000-byte cap cuts here.
  EXPECT_GT(CheckBound(select, judged, ctypes, is_text, {20, 60000, 60000}), 0);
  CheckPieces(select, judged, ctypes, is_text, 7001);
}

// A 500-character table name that does not exist: the driver's own text and native error reach
// the application (cut visibly where the driver manager cut it), not a generic syntax error.
TEST_F(TransferAgentTest, ALongDriverDiagnosticReachesTheApplication) {
  ASSERT_EQ("", Sqlite("CREATE TABLE present (x INTEGER);\n"));
  Connect("DSN=Sample");
  ZAPI_HSTMT hstmt = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  std::string name(500, 'q');
  ASSERT_EQ(SQL_ERROR, _ZAPI_ExecDirect(hstmt, ("SELECT * FROM " + name).c_str(), SQL_NTS));
  char state[6] = "";
  int32_t native = 0;
  std::vector<char> text(2048);
  ZAPI_SWORD length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Error(0, 0, hstmt, state, &native, text.data(),
                                     static_cast<int32_t>(text.size()), &length));
  std::string message(text.data());
  EXPECT_NE(std::string::npos, message.find("no such table: " + name.substr(0, 400))) << message;
  EXPECT_EQ("...", message.substr(message.size() - 3)) << message;
  EXPECT_EQ(1, native);
  EXPECT_EQ(std::string::npos, message.find("Syntax error or access")) << message;
}

// A numeric value as text into a buffer too small for it: only fraction digits lost is a
// truncation (S1004, the digits that fit); whole digits lost is another number, refused with
// 22003. psql gives the text.
TEST_F(TransferAgentTest, NumericTextTooLongLosesOnlyFractionDigits) {
  ASSERT_TRUE(PgRunning()) << pg_error_;
  cluster_->Psql("DROP TABLE IF EXISTS amounts; CREATE TABLE amounts (n numeric(10,4));"
                 "INSERT INTO amounts VALUES (-1234.5678);");
  ASSERT_EQ("-1234.5678", cluster_->Psql("SELECT n FROM amounts"));
  Connect("DSN=Pg");
  struct Room {
    ZAPI_LEN size;
    ZAPI_RETCODE rc;
    const char *state;
    const char *text;
  };
  const Room rooms[] = {{11, SQL_SUCCESS, "", "-1234.5678"},
                        {10, SQL_SUCCESS_WITH_INFO, "S1004", "-1234.567"},
                        {7, SQL_SUCCESS_WITH_INFO, "S1004", "-1234."},
                        {6, SQL_SUCCESS_WITH_INFO, "S1004", "-1234"},
                        {5, SQL_ERROR, "22003", nullptr},
                        {2, SQL_ERROR, "22003", nullptr}};
  for (const Room &room : rooms) {
    SCOPED_TRACE(room.size);
    ZAPI_HSTMT hstmt = 0;
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "SELECT n FROM amounts", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt)) << Diag(hstmt);
    char out[16];
    memset(out, '#', sizeof out);
    ZAPI_LEN length = 0;
    EXPECT_EQ(room.rc, _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, out, room.size, &length));
    if (room.text != nullptr) {
      EXPECT_STREQ(room.text, out);
    } else {
      EXPECT_EQ('#', out[0]) << "nothing written";
    }
    if (room.rc != SQL_SUCCESS) {
      EXPECT_EQ(room.state, TakeError(0, 0, hstmt).state);
    }
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
  }
}

// A 6,014-byte UTF-8 statement: whole into a buffer that holds it (the agent no longer cuts at
// 4,095 bytes); into a smaller one, cut at a whole character, with the whole length reported.
TEST_F(TransferAgentTest, NativeSqlIsWholeOrCutAtACharacter) {
  Connect("DSN=Sample");
  std::mt19937 random(6014);
  std::string statement = "SELECT '";
  while (statement.size() < 6013 - 4) statement += RandomText(random, 1);
  while (statement.size() < 6013) statement += 'x';
  statement += "'";
  ASSERT_EQ(6014u, statement.size());
  std::vector<char> out(65535);
  ZAPI_LEN length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_NativeSql(hdbc_, statement.c_str(), SQL_NTS, out.data(), 65535,
                                         &length));
  EXPECT_EQ(statement, std::string(out.data()));
  EXPECT_EQ(6014, length);
  for (int room : {4096, 1001, 1002, 1003, 1004}) {
    SCOPED_TRACE(room);
    std::fill(out.begin(), out.end(), 'Z');
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO,
              _ZAPI_NativeSql(hdbc_, statement.c_str(), SQL_NTS, out.data(), room, &length));
    std::string held(out.data());
    EXPECT_LE(held.size(), static_cast<size_t>(room - 1));
    EXPECT_GE(held.size(), static_cast<size_t>(room - 4));
    EXPECT_EQ(statement.substr(0, held.size()), held);
    EXPECT_TRUE(EndsWhole(held));
    EXPECT_EQ(6014, length);
  }
}

// A binary parameter of no bytes is stored as no bytes, not as one zero byte; a value beside it
// is stored whole. The sqlite3 shell and psql judge.
TEST_F(TransferAgentTest, AnEmptyBinaryParameterIsStoredEmpty) {
  ASSERT_TRUE(PgRunning()) << pg_error_;
  Sqlite("CREATE TABLE blobs (id INTEGER, b BLOB);");
  cluster_->Psql("DROP TABLE IF EXISTS blobs; CREATE TABLE blobs (id integer, b bytea);");
  for (const char *dsn : {"DSN=Sample", "DSN=Pg"}) {
    SCOPED_TRACE(dsn);
    Connect(dsn);
    ZAPI_HSTMT hstmt = 0;
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_Prepare(hstmt, "INSERT INTO blobs VALUES (?, ?)", SQL_NTS));
    for (int id : {1, 2}) {
      const char bytes[] = "\x01\x00\x02";
      ZAPI_LEN length = id == 1 ? 0 : 3;
      int32_t key = id;
      ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                 SQL_INTEGER, 0, 0, &key, 0, nullptr));
      ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY,
                                                 SQL_LONGVARBINARY, 10, 0,
                                                 const_cast<char *>(bytes), 3, &length));
      ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt)) << TakeError(0, 0, hstmt).text;
    }
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  }
  EXPECT_EQ("1|blob|0|\n2|blob|3|010002\n",
            Sqlite("SELECT id, typeof(b), length(b), hex(b) FROM blobs ORDER BY id;"));
  EXPECT_EQ("1|0|\\x\n2|3|\\x010002",
            cluster_->Psql("SELECT id, octet_length(b), b FROM blobs ORDER BY id"));
}

} // namespace

#endif
