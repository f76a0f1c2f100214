// Tests of the statement analysis: kinds, flags, table lists, tagging and error reports.
#include "scrs/st.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrs/scrslex.h"

namespace {

const std::string kMarker(SCR_MARKER);

// An analysis record released at the end of each test.
class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override { SCR_Init(&record_); }
  void TearDown() override { SCR_Destroy(&record_); }

  std::string Text() const { return record_.tree != nullptr ? record_.tree->text : "(no tree)"; }

  // "owner|name|correlation" for every table, in order.
  std::vector<std::string> Tables(int *result) {
    // The list is read even when the call fails; a record without a SELECT leaves it empty.
    alist *list = alist_Alloc(sizeof(TableDesc));
    *result = SCR_TablesGet(&record_, list);
    std::vector<std::string> out;
    for (u32 i = 0; i < list->count; ++i) {
      const TableDesc *t = static_cast<const TableDesc *>(alist_At(list, i));
      EXPECT_STREQ("", t->qualifier);
      out.push_back(std::string(t->owner) + "|" + t->name + "|" + t->correlation);
    }
    alist_Dealloc(&list, TableDescDestroy);
    return out;
  }

  SqlAnalysis record_;
};

// The join flag follows the number of table references: both branches of the UNION name t and that
// makes two, while the {oj ...} join is a single reference and leaves the flag clear.
TEST_F(AnalysisTest, KindsAndFlags) {
  struct Case {
    const char *sql;
    int kind;
    int flags;
  } cases[] = {
      {"INSERT INTO t VALUES (1)", 0, 0},
      {"UPDATE t SET a = 1 WHERE CURRENT OF c", 79, 0},
      {"DELETE FROM t WHERE a = 1", 19, 0},
      {"  \n SELECT a FROM t WHERE b = 1", 61, 0},
      {"SELECT a FROM t1, t2", 61, SCR_FLAG_JOIN},
      {"SELECT a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.k = t2.k}", 61, 0},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u)", 61, SCR_FLAG_JOIN},
      {"SELECT a FROM t GROUP BY a ORDER BY a", 61, SCR_FLAG_GROUP_BY | SCR_FLAG_ORDER_BY},
      {"SELECT a FROM t UNION SELECT b FROM t", 61, SCR_FLAG_UNION | SCR_FLAG_JOIN},
  };
  // One record serves all cases in turn, so a flag or kind left over from the case before would
  // show up here.
  for (const Case &c : cases) {
    EXPECT_EQ(0, SCR_AnalyseSQL(&record_, c.sql)) << c.sql;
    EXPECT_EQ(c.kind, record_.kind) << c.sql;
    EXPECT_EQ(c.flags, record_.flags) << c.sql;
    EXPECT_EQ(nullptr, record_.parsed_text) << c.sql;
  }
  EXPECT_EQ(0, SCR_AnalyseSQL(&record_, "INSERT INTO t VALUES (1)"));
  // An INSERT still gets a tree, but its regenerated text is empty; the original wording is kept
  // in statement.
  EXPECT_EQ("", Text());
  EXPECT_STREQ("INSERT INTO t VALUES (1)", record_.statement);
}

TEST_F(AnalysisTest, SyntaxErrorsKeepTheirReport) {
  // Leading blanks are skipped before parsing, so nothing is left to scan and the report is just
  // the "^".
  EXPECT_EQ(SCR_ERR_SYNTAX, SCR_AnalyseSQL(&record_, " \t\n "));
  EXPECT_STREQ("^", record_.parsed_text);
  EXPECT_STREQ("parse error", record_.error_message);
  EXPECT_EQ(nullptr, record_.tree);
  EXPECT_EQ(0, record_.kind);
  // The closing semicolon is itself the error, and the report includes it before the "^".
  EXPECT_EQ(SCR_ERR_SYNTAX, SCR_AnalyseSQL(&record_, "SELECT a FROM t;"));
  EXPECT_STREQ("SELECT a FROM t;^", record_.parsed_text);
  // Operations on a record without a SELECT answer 15.
  EXPECT_EQ(15, SCR_TagSelectList(&record_));
  EXPECT_EQ(15, SCR_FlagGroupByClause(&record_));
  EXPECT_EQ(15, SCR_TagSelectList(nullptr));
  SCR_Init(nullptr);
  SCR_Destroy(nullptr);
}

TEST_F(AnalysisTest, TablesOfTheFromListThenOfSubqueries) {
  int result = -1;
  ASSERT_EQ(0, SCR_AnalyseSQL(&record_, "SELECT a FROM s.t x, q.s.t, t@q, u WHERE b IN (SELECT c FROM v y)"));
  // The subquery's v comes last because the FROM list is walked first.
  EXPECT_EQ((std::vector<std::string>{"s|t|x", "q|s.t|", "|t@q|", "|u|", "|v|y"}), Tables(&result));
  EXPECT_EQ(0, result);
  ASSERT_EQ(0, SCR_AnalyseSQL(&record_, "SELECT a FROM {oj t1 LEFT OUTER JOIN t2 b ON t1.k = b.k}"));
  // The join is one reference: it takes the first table name and the first correlation name found
  // inside, here t1 and the b written after t2.
  EXPECT_EQ((std::vector<std::string>{"|t1|b"}), Tables(&result));
  // The analysis succeeds, yet there is no SELECT to list tables from.
  ASSERT_EQ(0, SCR_AnalyseSQL(&record_, "DELETE FROM t"));
  Tables(&result);
  EXPECT_EQ(15, result);
}

TEST_F(AnalysisTest, TagsPlaceTheMarker) {
  ASSERT_EQ(0, SCR_AnalyseSQL(&record_, "SELECT a FROM t WHERE b = 1 OR c = 2"));
  EXPECT_EQ(0, SCR_TagWhereClause(&record_));
  // The extra blanks come from the templates: separators around absent clauses stay, so the
  // trailing spaces belong to the expected text.
  EXPECT_EQ("SELECT  a FROM t WHERE " + kMarker + " AND ( b = 1 OR c = 2 )    ", Text());
  EXPECT_EQ(SCR_FLAG_WHERE, record_.flags & SCR_FLAG_WHERE);

  ASSERT_EQ(0, SCR_AnalyseSQL(&record_, "SELECT a FROM t"));
  EXPECT_EQ(0, SCR_TagWhereClause(&record_));
  EXPECT_EQ("SELECT  a FROM t " + kMarker + "    ", Text());
  EXPECT_EQ(0, record_.flags & SCR_FLAG_WHERE);

  ASSERT_EQ(0, SCR_AnalyseSQL(&record_, "SELECT a FROM t ORDER BY a DESC"));
  EXPECT_EQ(0, SCR_TagOrderByClause(&record_));
  EXPECT_EQ("SELECT  a FROM t     ORDER BY a DESC" + kMarker, Text());

  ASSERT_EQ(0, SCR_AnalyseSQL(&record_, "SELECT a FROM t"));
  EXPECT_EQ(0, SCR_TagOrderByClause(&record_));
  EXPECT_EQ("SELECT  a FROM t     " + kMarker, Text());

  ASSERT_EQ(0, SCR_AnalyseSQL(&record_, "SELECT DISTINCT a, b FROM t"));
  EXPECT_EQ(0, SCR_TagSelectList(&record_));
  EXPECT_EQ("SELECT DISTINCT " + kMarker + " FROM t     ", Text());
}

TEST_F(AnalysisTest, ReanalysisReleasesThePrevious) {
  // The literal is cut by a line break, which fails and leaves a message for the next analysis to
  // clear.
  ASSERT_EQ(SCR_ERR_SYNTAX, SCR_AnalyseSQL(&record_, "SELECT 'x\n FROM"));
  ASSERT_NE(nullptr, record_.error_message);
  ASSERT_EQ(0, SCR_AnalyseSQL(&record_, "SELECT a FROM t ORDER BY a"));
  EXPECT_EQ(nullptr, record_.error_message);
  EXPECT_EQ(SCR_FLAG_ORDER_BY, record_.flags);
  SCR_Destroy(&record_);
  // -1 and not 0: the record is empty now, rather than holding a failed analysis. The scanner's
  // table must be empty as well.
  EXPECT_EQ(-1, record_.kind);
  EXPECT_EQ(nullptr, record_.tree);
  EXPECT_EQ(nullptr, symtab[0].text);
}

}  // namespace
