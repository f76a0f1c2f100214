// The JDBC agent in its chain: jdbc_client over our runtime -> jdbc_agent -> libzapi -> broker
// stand-in -> odbc_agent -> unixODBC -> SQLite, with sqlite3 as the judge of what was stored.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "agents/jdbc/jdbc_test_env.h"
#include "testing/pg_cluster.h"

namespace {

using jdbc::Arg;
using jdbc::Reply;
using jdbc::Text;

class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chain_.Start(Options())) << chain_.broker.Log();
    BeforeOpen();
    ASSERT_TRUE(chain_.Open(&client_)) << chain_.broker.Log();
  }
  virtual void BeforeOpen() {}
  void TearDown() override {
    client_.DropLink();
    // The dropped link closes its connections, which unmaps their back ends at the broker; the
    // broker is stopped only after that, as it serves one request at a time.
    for (int pid : chain_.Pids("odbc_agent")) jdbctest::WaitGone(pid, 5000);
    for (int pid : chain_.Pids("testagent")) jdbctest::WaitGone(pid, 5000);
    client_.Close();
    chain_.Stop();
  }
  virtual std::string Options() { return ""; }

  // A connection to the sample and a statement on it.
  void Open() {
    conn_ = client_.Connect("DSN=Sample");
    ASSERT_NE(0, conn_) << chain_.broker.Log();
    stmt_ = client_.CreateStatement(conn_);
    ASSERT_NE(0, stmt_);
  }
  int Int(int procedure, std::vector<int> args) {
    std::vector<Arg> a;
    for (int v : args) a.push_back(Arg::Int(v));
    Reply r = client_.Call(procedure, a);
    EXPECT_EQ(RPC_SUCCESS, r.status) << "procedure " << procedure;
    return r.number;
  }
  // Every row of the open result, read with fetch and getData, "|" between values, "\N" for NULL.
  std::vector<std::string> FetchAll(int columns) {
    std::vector<std::string> lines;
    while (client_.Fetch(stmt_) == 1) {
      std::string line;
      for (int c = 1; c <= columns; ++c) {
        Text v = client_.GetData(stmt_, c, 0);
        line += (c > 1 ? "|" : "") + (v ? *v : std::string("NULL"));
      }
      lines.push_back(line);
    }
    return lines;
  }

  // Statements without a result set describe as 0 columns once the client library answers
  // NumResultCols for them; until then it refuses with S1010 and such executes answer -1.
  bool DmlWaits() {
    int probe = client_.CreateStatement(conn_);
    int rc = client_.ExecImm(probe, "UPDATE parts SET id = id WHERE id = 0");
    std::vector<std::string> errors = client_.AllErrors(0, probe);
    client_.CloseStatement(probe);
    return rc == -1 && !errors.empty() && errors[0].find("[S1010]") == 0;
  }

  jdbctest::Chain chain_;
  jdbc::Client client_;
  int conn_ = 0, stmt_ = 0;
};

TEST_F(Chain, RowsReadRowByRowAreWhatSqliteHolds) {
  Open();
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, name, quantity FROM parts ORDER BY id"));
  Reply names = client_.Call(14, {Arg::Int(stmt_)});
  ASSERT_EQ(3u, names.texts.size());
  EXPECT_EQ("name", names.texts[1].value_or(""));
  std::vector<std::string> expected = chain_.Sqlite(
      ".nullvalue NULL\nSELECT id, name, quantity FROM parts ORDER BY id;");
  EXPECT_EQ(expected, FetchAll(3));
  // The end of the rows is no error.
  EXPECT_EQ(0, client_.Fetch(stmt_));
  EXPECT_FALSE(client_.GetErrors(0, stmt_));
}

TEST_F(Chain, ColumnDescriptionsAreCompletedOnceAndTypesMapped) {
  Open();
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, name, quantity, price FROM parts"));
  Reply first = client_.Call(15, {Arg::Int(stmt_)});
  ASSERT_EQ(4u, first.descriptions.size());
  ASSERT_TRUE(first.descriptions[1]);
  EXPECT_EQ("name", first.descriptions[1]->column.value_or(""));
  EXPECT_EQ(12, first.descriptions[1]->sql_type);
  EXPECT_EQ(0, first.descriptions[1]->reserved1);
  Reply again = client_.Call(15, {Arg::Int(stmt_)});
  ASSERT_EQ(4u, again.descriptions.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(first.descriptions[i]->label, again.descriptions[i]->label);
    EXPECT_EQ(first.descriptions[i]->display_size, again.descriptions[i]->display_size);
  }
  Reply label = client_.Call(50, {Arg::Int(stmt_), Arg::Int(2), Arg::Int(1)});
  EXPECT_EQ("name", label.text.value_or(""));
  EXPECT_FALSE(client_.Call(50, {Arg::Int(stmt_), Arg::Int(9), Arg::Int(1)}).text);
}

// Parameters go as text; an empty text is NULL; and the bindings of one execute never outlive
// it (a shorter parameter list next time does not meet released buffers).
TEST_F(Chain, ExecuteBindsTextParametersAndResetsThem) {
  Open();
  if (DmlWaits()) GTEST_SKIP() << "waits for NumResultCols of statements without results";
  ASSERT_EQ(0, client_.Call(9, {Arg::Int(stmt_), Arg::Str(std::string("INSERT INTO parts (id, name, quantity) VALUES (?, ?, ?)"))}).number);
  std::vector<std::optional<jdbc::Parameter>> three = {
      jdbc::Parameter{std::string("10"), 4, 0, 0}, jdbc::Parameter{std::string("ten"), 12, 0, 0},
      jdbc::Parameter{std::string(""), 4, 0, 0}};
  EXPECT_EQ(1, client_.Call(10, {Arg::Int(stmt_), Arg::Params(three)}).number)
      << ::testing::PrintToString(client_.AllErrors(0, stmt_));
  EXPECT_EQ(std::vector<std::string>{"10|ten|NULL"},
            chain_.Sqlite(".nullvalue NULL\nSELECT id, name, quantity FROM parts WHERE id = 10;"));
  ASSERT_EQ(0, client_.Call(9, {Arg::Int(stmt_), Arg::Str("UPDATE parts SET name = 'eleven' WHERE id = ?")}).number);
  std::vector<std::optional<jdbc::Parameter>> one = {jdbc::Parameter{std::string("10"), 4, 0, 0}};
  EXPECT_EQ(1, client_.Call(10, {Arg::Int(stmt_), Arg::Params(one)}).number);
  EXPECT_EQ(std::vector<std::string>{"eleven"}, chain_.Sqlite("SELECT name FROM parts WHERE id = 10;"));
  // No parameters at all.
  ASSERT_EQ(0, client_.Call(9, {Arg::Int(stmt_), Arg::Str("UPDATE parts SET price = price")}).number);
  EXPECT_EQ(5, client_.Call(10, {Arg::Int(stmt_), Arg::Params({})}).number);
}

// getData: a maximum cuts (leaving room for the terminator), one above 65535 reads 65535, a
// negative one is the client library's S1090, and NULL is null whatever the maximum.
TEST_F(Chain, GetDataCutsBoundsAndNulls) {
  Open();
  struct Case {
    int column, maximum;
    Text expected;
  } cases[] = {{2, 3, std::string("br")}, {2, 0, std::string("bracket")},
               {2, 70000, std::string("bracket")}, {3, 0, std::nullopt}, {3, 10, std::nullopt}};
  for (const Case &c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " maximum " + std::to_string(c.maximum));
    ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, name, NULL FROM parts WHERE id = 4"));
    ASSERT_EQ(1, client_.Fetch(stmt_));
    EXPECT_EQ(c.expected, client_.GetData(stmt_, c.column, c.maximum));
  }
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT name FROM parts WHERE id = 4"));
  ASSERT_EQ(1, client_.Fetch(stmt_));
  EXPECT_FALSE(client_.GetData(stmt_, 1, -5));
  std::vector<std::string> errors = client_.AllErrors(0, stmt_);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(0u, errors[0].find("[S1090]")) << errors[0];
}

// A whole value stops at what one String carries, with the truncation warning queued; a value
// below the limit comes whole, in as many pieces as it takes.
TEST_F(Chain, WholeValuesStopAtTheStringLimit) {
  chain_.Script("column BODY 20 -1 100000\nrow " + std::string(40000, 'y') + "\nrow " +
                std::string(100000, 'x') + "\n");
  conn_ = client_.Connect("DSN=Scripted");
  ASSERT_NE(0, conn_) << chain_.broker.Log();
  stmt_ = client_.CreateStatement(conn_);
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT BODY FROM T")) << ::testing::PrintToString(client_.AllErrors(0, stmt_));
  ASSERT_EQ(1, client_.Fetch(stmt_));
  Text medium = client_.GetData(stmt_, 1, 0);
  ASSERT_TRUE(medium);
  EXPECT_EQ(std::string(40000, 'y'), *medium) << medium->size() << " [" << medium->substr(39990, 40) << "] " << medium->find_first_not_of('y');
  EXPECT_EQ(std::vector<std::string>{}, client_.AllErrors(0, stmt_));
  ASSERT_EQ(1, client_.Fetch(stmt_));
  Text big = client_.GetData(stmt_, 1, 0);
  ASSERT_TRUE(big);
  EXPECT_EQ(std::string(65534, 'x'), *big);
  std::vector<std::string> errors = client_.AllErrors(0, stmt_);
  ASSERT_EQ(1u, errors.size()) << ::testing::PrintToString(errors);
  EXPECT_EQ(0u, errors[0].find("[01004]")) << errors[0];
}

// A value the data source's agent cut to its size cap comes as the part that arrived, with the
// truncation warning queued, never as if it were the whole value; shorter values come whole.
TEST_F(Chain, WholeValuesCutUpstreamAreReported) {
  chain_.Sqlite("DELETE FROM notes;"
                "INSERT INTO notes VALUES (1, printf('%.*c', 70000, 'z'));"
                "INSERT INTO notes VALUES (2, printf('%.*c', 50000, 'y'));");
  Open();
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT body FROM notes ORDER BY id"));
  ASSERT_EQ(1, client_.Fetch(stmt_));
  Text cut = client_.GetData(stmt_, 1, 0);
  ASSERT_TRUE(cut);
  EXPECT_EQ(std::string(60000, 'z'), *cut);
  std::vector<std::string> errors = client_.AllErrors(0, stmt_);
  ASSERT_EQ(1u, errors.size()) << ::testing::PrintToString(errors);
  EXPECT_EQ(0u, errors[0].find("[01004]")) << errors[0];
  ASSERT_EQ(1, client_.Fetch(stmt_));
  Text whole = client_.GetData(stmt_, 1, 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(50000, 'y'), *whole);
  EXPECT_EQ(std::vector<std::string>{}, client_.AllErrors(0, stmt_));
}

// nativeSQL through the whole chain: texts of some thousand bytes come back whole with nothing to
// report; one longer than a statement text can travel is refused, never cut, and the connection goes on.
TEST_F(Chain, NativeSqlIsNeverCutSilently) {
  Open();
  for (size_t pad : {100, 6000}) {
    std::string text = "SELECT id FROM parts WHERE name <> '" + std::string(pad, 's') + "'";
    Reply whole = client_.Call(4, {Arg::Int(conn_), Arg::Str(text)});
    ASSERT_TRUE(whole.text) << pad;
    EXPECT_EQ(text, *whole.text);
    EXPECT_FALSE(client_.GetErrors(conn_, 0)) << pad;
  }
  std::string longer = "SELECT id FROM parts WHERE name <> '" + std::string(70000, 'w') + "'";
  Reply refused = client_.Call(4, {Arg::Int(conn_), Arg::Str(longer)});
  EXPECT_FALSE(refused.text);
  // The connection goes on.
  Reply after = client_.Call(4, {Arg::Int(conn_), Arg::Str("SELECT 1")});
  ASSERT_TRUE(after.text);
  EXPECT_EQ("SELECT 1", *after.text);
}

// A block larger than the result: the rows there, then "no row" with NULL indicators.
TEST_F(Chain, MultiFetchFillsTheCacheAndMarksMissingRows) {
  Open();
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, name, quantity FROM parts ORDER BY id"));
  EXPECT_EQ(1, Int(41, {stmt_, 10, 0}));
  Reply all = client_.Call(43, {Arg::Int(stmt_)});
  ASSERT_EQ(10u, all.rows.size());
  for (int r = 0; r < 10; ++r) {
    ASSERT_TRUE(all.rows[static_cast<size_t>(r)]);
    const jdbc::Row &row = *all.rows[static_cast<size_t>(r)];
    EXPECT_EQ(r < 4 ? 0 : 3, row.status) << r;
    EXPECT_EQ(r < 4 ? 0 : 3, Int(48, {stmt_, r + 1}));
    if (r >= 4) {
      EXPECT_EQ(-1, row.lengths[0]);
    }
  }
  EXPECT_EQ("washer", all.rows[2]->values[1].value_or(""));
  EXPECT_EQ(-1, all.rows[2]->lengths[2]);
  EXPECT_EQ(-1, Int(47, {stmt_, 3, 3}));
  EXPECT_EQ("nut", client_.Call(46, {Arg::Int(stmt_), Arg::Int(2), Arg::Int(2)}).text.value_or(""));
  EXPECT_FALSE(client_.Call(42, {Arg::Int(stmt_), Arg::Int(11)}).row);
  EXPECT_EQ(0, Int(48, {stmt_, 11}));
  EXPECT_EQ(0, Int(49, {stmt_, 1, 1}));
  // The result is used up.
  EXPECT_EQ(0, Int(41, {stmt_, 10, 0}));
}

// A block of another size rebuilds the cache; a block below one row is refused with a text.
TEST_F(Chain, MultiFetchSizesRebuildOrAreRefused) {
  Open();
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, name FROM parts ORDER BY id"));
  EXPECT_EQ(0, Int(41, {stmt_, 0, 0}));
  std::vector<std::string> errors = client_.AllErrors(0, stmt_);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(0u, errors[0].find("[S1107]"));
  EXPECT_EQ(0, Int(41, {stmt_, 2000000, 0}));
  EXPECT_EQ(1u, client_.AllErrors(0, stmt_).size());
  EXPECT_EQ(1, Int(41, {stmt_, 1, 0}));
  EXPECT_EQ(1, Int(41, {stmt_, 3, 0}));
  Reply all = client_.Call(43, {Arg::Int(stmt_)});
  ASSERT_EQ(3u, all.rows.size());
  EXPECT_EQ("2", all.rows[0]->values[0].value_or(""));
  EXPECT_EQ("4", all.rows[2]->values[0].value_or(""));
}

// Writes into the cache need one text and one indicator per column, every record checked before
// any is written.
TEST_F(Chain, CachedRowWritesAreCheckedWhole) {
  Open();
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, name FROM parts ORDER BY id"));
  ASSERT_EQ(1, Int(41, {stmt_, 2, 0}));
  jdbc::Row good{{std::string("7"), std::string("seven")}, {1, 5}, 0};
  jdbc::Row short_row{{std::string("8")}, {1}, 0};
  EXPECT_EQ(0, client_.Call(44, {Arg::Int(stmt_), Arg::Int(1), Arg::OneRow(short_row)}).number);
  EXPECT_EQ(0, client_.Call(44, {Arg::Int(stmt_), Arg::Int(1), Arg::OneRow(std::nullopt)}).number);
  EXPECT_EQ("bolt", client_.Call(46, {Arg::Int(stmt_), Arg::Int(1), Arg::Int(2)}).text.value_or(""));
  EXPECT_EQ(0, client_.Call(45, {Arg::Int(stmt_), Arg::Rows({good, short_row})}).number);
  EXPECT_EQ(0, client_.Call(45, {Arg::Int(stmt_), Arg::Rows({good})}).number);
  EXPECT_EQ("bolt", client_.Call(46, {Arg::Int(stmt_), Arg::Int(1), Arg::Int(2)}).text.value_or(""));
  EXPECT_EQ(1, client_.Call(45, {Arg::Int(stmt_), Arg::Rows({good, good})}).number);
  EXPECT_EQ("seven", client_.Call(46, {Arg::Int(stmt_), Arg::Int(2), Arg::Int(2)}).text.value_or(""));
  EXPECT_EQ(1, client_.Call(44, {Arg::Int(stmt_), Arg::Int(1), Arg::OneRow(jdbc::Row{{std::string("1"), std::string("a-very-long-name-beyond-twenty")}, {1, 30}, 0})}).number);
  Text cut = client_.Call(46, {Arg::Int(stmt_), Arg::Int(1), Arg::Int(2)}).text;
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), 20u);
  // A row outside the rowset writes nothing and answers 0.
  std::vector<std::optional<jdbc::Parameter>> set = {std::nullopt,
                                                     jdbc::Parameter{std::string("x"), 12, 0, 1}};
  EXPECT_EQ(0, client_.Call(40, {Arg::Int(stmt_), Arg::Int(3), Arg::Int(2), Arg::Int(0), Arg::Params(set)}).number);
  EXPECT_EQ("seven", client_.Call(46, {Arg::Int(stmt_), Arg::Int(2), Arg::Int(2)}).text.value_or(""));
}

TEST_F(Chain, FailuresQueueTheirTextsInOrder) {
  Open();
  EXPECT_EQ(-1, client_.ExecImm(stmt_, "INSERT INTO parts VALUES (1, 'again', 1, 1)"));
  std::vector<std::string> texts = client_.AllErrors(0, stmt_);
  ASSERT_EQ(1u, texts.size()) << ::testing::PrintToString(texts);
  EXPECT_NE(std::string::npos, texts[0].find("UNIQUE")) << texts[0];
  // Two failures without a new execution between them: both texts, oldest first, then null.
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT name FROM parts WHERE id = 1"));
  ASSERT_EQ(1, client_.Fetch(stmt_));
  EXPECT_FALSE(client_.GetData(stmt_, 1, -1));
  EXPECT_FALSE(client_.GetData(stmt_, 7, 10));
  Text first = client_.GetErrors(0, stmt_);
  Text second = client_.GetErrors(0, stmt_);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(0u, first->find("[S1090]")) << *first;
  EXPECT_NE(0u, second->find("[S1090]")) << *second;
  EXPECT_FALSE(client_.GetErrors(0, stmt_));
  EXPECT_FALSE(client_.GetErrors(conn_, 0));
  // A refused connect leaves nothing behind and answers 0.
  EXPECT_EQ(0, client_.Connect("DSN=NoSuchSource"));
}

TEST_F(Chain, ConnectionOptionsAndInformation) {
  Open();
  if (DmlWaits()) GTEST_SKIP() << "waits for NumResultCols of statements without results";
  EXPECT_EQ(1, Int(7, {conn_, 0}));
  Int(6, {conn_, 0, 0});
  EXPECT_EQ(0, Int(7, {conn_, 0}));
  EXPECT_EQ(7, Int(7, {0, 2002}));
  EXPECT_EQ(3, Int(7, {0, 2001}));
  EXPECT_EQ(-1, Int(7, {0, 0}));
  // A transaction rolled back leaves nothing.
  ASSERT_EQ(0, client_.ExecImm(stmt_, "INSERT INTO parts VALUES (20, 'gone', 1, 1)"));
  client_.Call(5, {Arg::Int(conn_), Arg::Int(0)});
  EXPECT_TRUE(chain_.Sqlite("SELECT id FROM parts WHERE id = 20;").empty());
  ASSERT_EQ(0, client_.ExecImm(stmt_, "INSERT INTO parts VALUES (21, 'kept', 1, 1)"));
  client_.Call(5, {Arg::Int(conn_), Arg::Int(1)});
  EXPECT_EQ(std::vector<std::string>{"21"}, chain_.Sqlite("SELECT id FROM parts WHERE id = 21;"));
  EXPECT_NE(0, client_.Call(20, {Arg::Int(conn_), Arg::Int(6)}).text.value_or("").size());
  EXPECT_FALSE(client_.Call(20, {Arg::Int(0), Arg::Int(6)}).text);
  EXPECT_EQ(-1, Int(21, {0, 6}));
  // The scalar-function masks come back as lists of escape names, without a trailing comma.
  const std::string names =
      ",convert,abs,acos,asin,atan,atan2,ceiling,cos,cot,exp,floor,log,mod,sign,sin,sqrt,tan,pi,rand,"
      "degrees,log10,power,radians,round,truncate,concat,insert,left,ltrim,length,locate,lcase,"
      "repeat,replace,right,rtrim,substring,ucase,ascii,char,difference,locate_2,soundex,space,"
      "username,dbname,ifnull,now,curdate,dayofmonth,dayofweek,dayofyear,month,quarter,week,year,"
      "curtime,hour,minute,second,timestampadd,timestampdiff,dayname,monthname,";
  for (int type = 48; type <= 52; ++type) {
    Text list = client_.Call(20, {Arg::Int(conn_), Arg::Int(type)}).text;
    if (!list) continue;
    EXPECT_NE(',', list->back()) << type;
    size_t start = 0;
    while (start <= list->size()) {
      size_t end = list->find(',', start);
      if (end == std::string::npos) end = list->size();
      EXPECT_NE(std::string::npos, names.find("," + list->substr(start, end - start) + ","))
          << type << ": " << *list;
      start = end + 1;
    }
  }
}

// Metadata: catalogue results under the JDBC names, supplied columns and per-table positions.
TEST_F(Chain, MetadataResultsTakeTheJdbcShape) {
  Open();
  ASSERT_EQ(0, client_.Call(26, {Arg::Int(stmt_), Arg::Str(std::nullopt), Arg::Str(std::nullopt),
                                 Arg::Str(std::string("%")), Arg::Str(std::nullopt)}).number)
      << client_.AllErrors(0, stmt_).size();
  Reply desc = client_.Call(15, {Arg::Int(stmt_)});
  ASSERT_GE(desc.descriptions.size(), 12u);
  EXPECT_EQ("TABLE_CAT", desc.descriptions[0]->column.value_or(""));
  EXPECT_EQ("TABLE_SCHEM", desc.descriptions[1]->column.value_or(""));
  EXPECT_EQ("COLUMN_SIZE", desc.descriptions[6]->column.value_or(""));
  EXPECT_EQ("NUM_PREC_RADIX", desc.descriptions[9]->column.value_or(""));
  std::vector<std::string> got;
  while (client_.Fetch(stmt_) == 1) {
    got.push_back(client_.GetData(stmt_, 3, 0).value_or("") + "." +
                  client_.GetData(stmt_, 4, 0).value_or("") + " " +
                  client_.GetData(stmt_, 17, 0).value_or("") + " " +
                  client_.GetData(stmt_, 18, 0).value_or("") + " " +
                  client_.GetData(stmt_, 15, 0).value_or("-"));
  }
  std::vector<std::string> expected = chain_.Sqlite(
      "SELECT m.name || '.' || p.name || ' ' || (p.cid + 1) || ' ' ||"
      " CASE p.\"notnull\" WHEN 1 THEN 'NO' ELSE 'YES' END || ' 0'"
      " FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table';");
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, got);

  ASSERT_EQ(0, client_.Call(22, {Arg::Int(stmt_), Arg::Str(std::nullopt), Arg::Str(std::nullopt),
                                 Arg::Str(std::string("parts")), Arg::Strs({})}).number);
  Reply tables = client_.Call(14, {Arg::Int(stmt_)});
  ASSERT_GE(tables.texts.size(), 3u);
  EXPECT_EQ("TABLE_CAT", tables.texts[0].value_or(""));
  ASSERT_EQ(1, client_.Fetch(stmt_));
  EXPECT_EQ("parts", client_.GetData(stmt_, 3, 0).value_or(""));

  ASSERT_EQ(0, client_.Call(28, {Arg::Int(stmt_), Arg::Int(0)}).number);
  int rows = 0;
  while (client_.Fetch(stmt_) == 1 && rows < 100) {
    EXPECT_EQ("10", client_.GetData(stmt_, 18, 0).value_or(""));
    ++rows;
  }
  EXPECT_GT(rows, 0);
  // A statement used for a catalogue call then describes an ordinary result as such.
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT name FROM parts WHERE id = 1"));
  EXPECT_EQ(std::vector<Text>{std::string("name")}, client_.Call(14, {Arg::Int(stmt_)}).texts);
}

// A type list longer than 259 characters is joined whole, not cut.
TEST_F(Chain, LongTypeListsAreJoinedWhole) {
  Open();
  std::vector<Text> types(60, std::string("TABLE"));
  EXPECT_EQ(0, client_.Call(22, {Arg::Int(stmt_), Arg::Str(std::nullopt), Arg::Str(std::nullopt),
                                 Arg::Str(std::string("parts")), Arg::Strs(types)}).number);
  ASSERT_EQ(1, client_.Fetch(stmt_));
  EXPECT_EQ("parts", client_.GetData(stmt_, 3, 0).value_or(""));
}

// Handles answer only on the link that made them; a dropped link closes its connections, so the
// back-end agent is unmapped; closing a connection closes its statements.
TEST_F(Chain, HandlesBelongToTheirLink) {
  Open();
  jdbc::Client other;
  ASSERT_TRUE(other.Open(client_.port()));
  EXPECT_EQ(0, other.CreateStatement(conn_));
  EXPECT_EQ(-1, other.ExecImm(stmt_, "SELECT 1"));
  EXPECT_EQ(-1, other.Call(7, {Arg::Int(conn_), Arg::Int(0)}).number);
  int other_conn = other.Connect("DSN=Sample");
  ASSERT_NE(0, other_conn);
  std::vector<int> odbc = chain_.Pids("odbc_agent");
  ASSERT_EQ(2u, odbc.size());
  other.Close();
  EXPECT_TRUE(jdbctest::WaitGone(odbc[1], 10000)) << "back end of the dropped link still runs";
  EXPECT_TRUE(jdbctest::Alive(odbc[0]));
  // Closing the connection takes its statement with it.
  client_.CloseConnection(conn_);
  EXPECT_EQ(-1, client_.ExecImm(stmt_, "SELECT 1"));
  EXPECT_TRUE(jdbctest::WaitGone(odbc[0], 10000));
}

// One link stalled in the middle of a record holds up nobody else.
TEST_F(Chain, HalfARecordOnOneLinkDoesNotStallAnother) {
  std::vector<unsigned char> record = jdbctest::CallRecord(5, 7, {0, 0, 0, 0, 0, 0, 0x07, 0xD2});
  int stalled = jdbctest::Dial(client_.port());
  ASSERT_GE(stalled, 0);
  ASSERT_EQ(20, send(stalled, record.data(), 20, MSG_NOSIGNAL));
  usleep(50000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(7, Int(7, {0, 2002}));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(elapsed.count(), 100);
  // The rest arrives: the stalled call is answered too.
  ASSERT_EQ(static_cast<ssize_t>(record.size() - 20),
            send(stalled, record.data() + 20, record.size() - 20, MSG_NOSIGNAL));
  std::vector<unsigned char> reply = jdbctest::ReadRecord(stalled);
  ASSERT_EQ(28u, reply.size());
  EXPECT_EQ(5u, jdbctest::Word(reply, 0));
  EXPECT_EQ(7u, jdbctest::Word(reply, 24));
  close(stalled);
}

// Procedures 0 and 51 answer accepted status 10 and nothing else; the header is hand-made.
TEST_F(Chain, OutOfRangeProceduresAnswerStatusTen) {
  for (uint32_t procedure : {0u, 51u}) {
    int sock = jdbctest::Dial(client_.port());
    ASSERT_GE(sock, 0);
    std::vector<unsigned char> record = jdbctest::CallRecord(0x1234 + procedure, procedure);
    send(sock, record.data(), record.size(), MSG_NOSIGNAL);
    std::vector<unsigned char> reply = jdbctest::ReadRecord(sock);
    ASSERT_EQ(24u, reply.size()) << procedure;
    std::vector<uint32_t> words;
    for (size_t i = 0; i < 24; i += 4) words.push_back(jdbctest::Word(reply, i));
    EXPECT_EQ((std::vector<uint32_t>{0x1234 + procedure, 1, 0, 0, 0, 10}), words);
    close(sock);
  }
}

// Undecodable input never ends the agent and sizes nothing: a list count far beyond the record
// gives an empty list, and the procedure still runs on what did decode.
TEST_F(Chain, HugeListCountsDecodeAsEmptyLists) {
  Open();
  if (DmlWaits()) GTEST_SKIP() << "waits for NumResultCols of statements without results";
  ASSERT_EQ(0, client_.Call(9, {Arg::Int(stmt_), Arg::Str(std::string("UPDATE parts SET price = price"))}).number);
  Arg huge;
  huge.kind = Arg::kRawCount;
  huge.number = 0x7FFFFFFF;
  Reply r = client_.Call(10, {Arg::Int(stmt_), huge});
  EXPECT_EQ(RPC_SUCCESS, r.status);
  EXPECT_EQ(4, r.number);
  EXPECT_EQ(7, Int(7, {0, 2002}));
}

// Before the agent ends on a signal it closes its connections: the back end goes too.
TEST_F(Chain, SigtermClosesEveryConnectionFirst) {
  Open();
  std::vector<int> odbc = chain_.Pids("odbc_agent");
  std::vector<int> jdbc = chain_.Pids("jdbc_agent");
  ASSERT_EQ(1u, odbc.size());
  ASSERT_EQ(1u, jdbc.size());
  kill(jdbc[0], SIGTERM);
  EXPECT_TRUE(jdbctest::WaitGone(odbc[0], 10000));
  EXPECT_TRUE(proc::WaitForText(chain_.broker.dir + "/jdbc.log", "server shutting down", 10000));
}

class SecureChain : public Chain {
 protected:
  std::string Options() override { return "+secure"; }
};

// With secure, only the DSN attribute of the client's string is used; without a "DSN=" piece the
// data source is Default (here one that cannot be opened).
TEST_F(SecureChain, OnlyTheDataSourceNameIsTaken) {
  EXPECT_NE(0, client_.Connect("UID=someone;PWD=secret;DSN=Sample;OPTIONS=x"));
  EXPECT_EQ(0, client_.Connect("dsn=Sample"));
}

}  // namespace

namespace {

// Positioned changes through the row cache, read back by sqlite3. They need the client library's
// extended fetch and set-position calls; until those land the test says so and is skipped.
TEST_F(Chain, PositionedUpdateThroughTheCacheReadsBack) {
  Open();
  ASSERT_NE(-1, client_.Call(17, {Arg::Int(stmt_), Arg::Int(9), Arg::Int(2)}).number);
  client_.Call(17, {Arg::Int(stmt_), Arg::Int(6), Arg::Int(1)});
  client_.Call(17, {Arg::Int(stmt_), Arg::Int(7), Arg::Int(4)});
  client_.AllErrors(0, stmt_);
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, name, quantity FROM parts ORDER BY id"));
  int fetched = Int(41, {stmt_, 1, 2});
  if (fetched == 0) {
    std::vector<std::string> errors = client_.AllErrors(0, stmt_);
    if (!errors.empty() && errors[0].find("[IM001]") == 0) {
      GTEST_SKIP() << "waits for ExtendedFetch and SetPos in the client library";
    }
  }
  ASSERT_EQ(1, fetched);
  EXPECT_EQ("bolt", client_.Call(46, {Arg::Int(stmt_), Arg::Int(1), Arg::Int(2)}).text.value_or(""));
  EXPECT_EQ("nut", client_.Call(46, {Arg::Int(stmt_), Arg::Int(2), Arg::Int(2)}).text.value_or(""));
  std::vector<std::optional<jdbc::Parameter>> set = {jdbc::Parameter{std::string("1"), 4, 0, 0},
                                                     jdbc::Parameter{std::string("renamed"), 12, 0, 1}};
  EXPECT_EQ(1, client_.Call(40, {Arg::Int(stmt_), Arg::Int(2), Arg::Int(2), Arg::Int(0), Arg::Params(set)}).number)
      << ::testing::PrintToString(client_.AllErrors(0, stmt_));
  EXPECT_EQ(std::vector<std::string>{"renamed"}, chain_.Sqlite("SELECT name FROM parts WHERE id = 2;"));
  // A null value sets NULL; a column without the flag is left as it is.
  std::vector<std::optional<jdbc::Parameter>> null_quantity = {
      std::nullopt, jdbc::Parameter{std::string("ignored"), 12, 0, 0}, jdbc::Parameter{std::nullopt, 4, 0, 1}};
  EXPECT_EQ(1, client_.Call(40, {Arg::Int(stmt_), Arg::Int(1), Arg::Int(2), Arg::Int(0), Arg::Params(null_quantity)}).number)
      << ::testing::PrintToString(client_.AllErrors(0, stmt_));
  EXPECT_EQ(std::vector<std::string>{"bolt|NULL"},
            chain_.Sqlite(".nullvalue NULL\nSELECT name, quantity FROM parts WHERE id = 1;"));
  // Scrolling on: the next rowset.
  EXPECT_EQ(1, Int(38, {stmt_, 1, 0}));
  EXPECT_EQ(1, Int(39, {stmt_, 1, 0, 0}));
}

}  // namespace

namespace {

// The same chain over psqlodbc on a private PostgreSQL server.
class PgChain : public Chain {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new qor_pg::Cluster;
    cluster_->Start(&error_);
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(cluster_->running()) << error_;
    int status = -1;
    cluster_->Psql("DROP TABLE IF EXISTS items; CREATE TABLE items (id integer PRIMARY KEY,"
                   " label varchar(20)); INSERT INTO items VALUES (1, 'one'), (2, NULL), (3, 'three');",
                   &status);
    ASSERT_EQ(0, status);
    Chain::SetUp();
  }
  void BeforeOpen() override { chain_.AddPostgres(cluster_->socket_dir(), cluster_->port()); }
  // Sessions of the ODBC driver (psql's own is not counted).
  int Sessions() {
    std::string out = cluster_->Psql(
        "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'"
        " AND pid <> pg_backend_pid();");
    return atoi(out.c_str());
  }
  bool WaitSessions(int wanted) {
    for (int i = 0; i < 250; ++i) {
      if (Sessions() == wanted) return true;
      usleep(20000);
    }
    return false;
  }

  static qor_pg::Cluster *cluster_;
  static std::string error_;
};
qor_pg::Cluster *PgChain::cluster_ = nullptr;
std::string PgChain::error_;

TEST_F(PgChain, RowsAsPsqlGivesThem) {
  conn_ = client_.Connect("DSN=Pg");
  ASSERT_NE(0, conn_) << chain_.broker.Log();
  stmt_ = client_.CreateStatement(conn_);
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, label FROM items ORDER BY id"));
  std::string psql = cluster_->Psql("\\pset null 'NULL'\nSELECT id, label FROM items ORDER BY id;");
  std::vector<std::string> expected;
  size_t start = 0;
  while (start < psql.size()) {
    size_t end = psql.find('\n', start);
    if (end == std::string::npos) end = psql.size();
    if (end > start) expected.push_back(psql.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(expected, FetchAll(2));
}

// A dropped link closes its connection: the open transaction is rolled back and the session is
// gone from pg_stat_activity.
TEST_F(PgChain, DroppedLinkEndsItsSessionAndTransaction) {
  Open();
  int before = Sessions();
  jdbc::Client other;
  ASSERT_TRUE(other.Open(client_.port()));
  int conn = other.Connect("DSN=Pg");
  ASSERT_NE(0, conn);
  ASSERT_TRUE(WaitSessions(before + 1));
  other.Call(6, {Arg::Int(conn), Arg::Int(0), Arg::Int(0)});
  int stmt = other.CreateStatement(conn);
  int inserted = other.ExecImm(stmt, "INSERT INTO items VALUES (9, 'uncommitted')");
  if (inserted == -1 && DmlWaits()) GTEST_SKIP() << "waits for NumResultCols of statements without results";
  ASSERT_EQ(0, inserted);
  other.DropLink();
  EXPECT_TRUE(WaitSessions(before)) << Sessions();
  EXPECT_EQ("0", cluster_->Psql("SELECT count(*) FROM items WHERE id = 9;").substr(0, 1));
}

}  // namespace

namespace {

// A diagnostic longer than the message buffer is kept, cut, and the ones after it still come.
TEST_F(Chain, LongDiagnosticsAreKeptCutAndGatheringGoesOn) {
  chain_.Script("column A 1 12 10\nrow x\nfail 11 15 " + std::string(400, 'L') + "|the second text\n");
  conn_ = client_.Connect("DSN=Scripted");
  ASSERT_NE(0, conn_) << chain_.broker.Log();
  stmt_ = client_.CreateStatement(conn_);
  ASSERT_EQ(-1, client_.ExecImm(stmt_, "SELECT A FROM T"));
  std::vector<std::string> errors = client_.AllErrors(0, stmt_);
  ASSERT_EQ(2u, errors.size()) << ::testing::PrintToString(errors);
  EXPECT_NE(std::string::npos, errors[0].find("LLLLLLLL"));
  EXPECT_LT(errors[0].size(), 300u);
  EXPECT_NE(std::string::npos, errors[1].find("the second text"));
}

}  // namespace

namespace {

// isql's "help" and "help TABLE" on the same data source: "|"-separated fields per line.
std::vector<std::vector<std::string>> Isql(const jdbctest::Chain &chain, const std::string &command) {
  const std::string &dir = chain.broker.dir;
  std::string out;
  proc::Run("echo '" + command + "' | ODBCINI='" + dir + "/odbc.ini' ODBCSYSINI='" + dir +
                "' isql -b -d'|' sample",
            &out);
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t end = line.find('|', start);
      fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (fields.size() > 4) lines.push_back(fields);
  }
  return lines;
}

TEST_F(Chain, CatalogueNamesAreWhatIsqlSees) {
  Open();
  std::vector<std::string> expected, got;
  for (const auto &fields : Isql(chain_, "help")) expected.push_back(fields[2] + " " + fields[3]);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(0, client_.Call(22, {Arg::Int(stmt_), Arg::Str(std::nullopt), Arg::Str(std::nullopt),
                                 Arg::Str(std::string("%")), Arg::Strs({})}).number);
  while (client_.Fetch(stmt_) == 1) {
    got.push_back(client_.GetData(stmt_, 3, 0).value_or("") + " " + client_.GetData(stmt_, 4, 0).value_or(""));
  }
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(expected, got);

  expected.clear();
  got.clear();
  for (const auto &fields : Isql(chain_, "help parts")) expected.push_back(fields[3] + " " + fields[5]);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(0, client_.Call(26, {Arg::Int(stmt_), Arg::Str(std::nullopt), Arg::Str(std::nullopt),
                                 Arg::Str(std::string("parts")), Arg::Str(std::nullopt)}).number);
  while (client_.Fetch(stmt_) == 1) {
    got.push_back(client_.GetData(stmt_, 4, 0).value_or("") + " " + client_.GetData(stmt_, 6, 0).value_or(""));
  }
  EXPECT_EQ(expected, got);
}

}  // namespace
