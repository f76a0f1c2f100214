// Tests of the SQL subset grammar: statement kinds, regenerated texts and errors outside the subset.
#include "scrs/scrspars.h"

#include <gtest/gtest.h>

#include <string>

#include "scrs/sqltest.h"

namespace {

using scrs_testing::Parsed;
using scrs_testing::ParseSql;

// Checks the parser through ParseSql, which returns the result code, tree kind, regenerated text,
// error message and the saved text at the error. Tables of statements cover what is accepted, with
// exact output, and what is rejected, with the place of the error. Separate tests cover a scanner
// error in a statement that still parses, the nesting limit, and very long lists. Kinds are
// written as plain numbers, so renumbering the node kinds means changing these tables too.
struct GoodCase {
  const char *sql;
  int kind;
  const char *text;
};

// Texts are compared to the last space, because each empty optional clause still leaves its
// separator. "SELECT a FROM t" has two spaces after SELECT for the missing ALL or DISTINCT, and
// five at the end: four from the table expression and one before the missing ORDER BY.
TEST(GrammarTest, RegeneratesAcceptedStatements) {
  const GoodCase cases[] = {
      {"SELECT a FROM t", 61, "SELECT  a FROM t     "},
      {"select a from t", 61, "SELECT  a FROM t     "},
      {"SELECT a FROM t WHERE", 61, "SELECT  a FROM t WHERE     "},
      {"SELECT Name FROM t WHERE NAME = 1", 61, "SELECT  Name FROM t WHERE Name = 1    "},
      {"SELECT a FROM t ORDER BY 2 DESC", 61, "SELECT  a FROM t     ORDER BY 2 DESC"},
      {"SELECT a FROM t ORDER BY a, t.b ASC", 61, "SELECT  a FROM t     ORDER BY a , t.b ASC"},
      {"SELECT DISTINCT a, b FROM t WHERE b = 1 OR c = 2", 61,
       "SELECT DISTINCT a, b FROM t WHERE b = 1 OR c = 2    "},
      {"SELECT ALL *, t.*, a b, c AS d FROM t", 61, "SELECT ALL *, t.*, a  b, c AS d FROM t     "},
      {"SELECT SUM(*), max(DISTINCT a), AVG(b + 1) FROM t", 61,
       "SELECT  COUNT (*), max( DISTINCT a ), AVG( b + 1 ) FROM t     "},
      {"UPDATE t SET a < 1", 80, "UPDATE t SET a = 1 "},
      {"UPDATE t SET a = NULL, b = -c * 2 / (d - 1e3) WHERE e <> 'x'", 80,
       "UPDATE t SET a = NULL, b = -c * 2 / ( d - 1e3 ) WHERE e <> 'x'"},
      {"UPDATE t SET a = 1 WHERE CURRENT OF c1", 79, "UPDATE t SET a = 1 WHERE CURRENT OF c1"},
      {"DELETE FROM t WHERE CURRENT OF c1", 18, "DELETE FROM t WHERE CURRENT OF c1"},
      {"DELETE FROM s.t", 19, "DELETE FROM s.t "},
      {"INSERT INTO t VALUES (1)", 0, ""},
      {"SELECT a FROM s.t x, q.s.t, t@q, o.t@q, q..t", 61, "SELECT  a FROM s.t x, q.s.t, t@q, o.t@q, q..t     "},
      {"SELECT a FROM t GROUP BY a, t.b HAVING COUNT(*) > 1", 61,
       "SELECT  a FROM t  GROUP BY a, t.b HAVING COUNT (*) > 1  "},
      {"SELECT a FROM t UNION ALL SELECT b FROM u UNION SELECT c FROM v", 61,
       "SELECT  a FROM t    UNION ALL SELECT  b FROM u    UNION SELECT  c FROM v     "},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u)", 61,
       "SELECT  a FROM t WHERE b IN ( SELECT  c FROM u    )    "},
      {"SELECT a FROM t WHERE NOT b = 1 AND (c = 2 OR d IS NOT NULL)", 61,
       "SELECT  a FROM t WHERE NOT b = 1 AND ( c = 2 OR d IS NOT NULL )    "},
      {"SELECT a FROM t WHERE (a) = 1 AND ((b + 1)) * 2 > 3", 61,
       "SELECT  a FROM t WHERE ( a ) = 1 AND ( ( b + 1 ) ) * 2 > 3    "},
      {"SELECT a FROM t WHERE ( ) OR", 61, "SELECT  a FROM t WHERE (  ) OR     "},
      {"SELECT a FROM t WHERE b NOT BETWEEN ? AND 10.5 AND c BETWEEN 1 AND 2", 61,
       "SELECT  a FROM t WHERE b NOT BETWEEN ? AND 10.5 AND c BETWEEN 1 AND 2    "},
      {"SELECT a FROM t WHERE b LIKE 'x%' {escape '\\'} OR c NOT LIKE ? OR d LIKE USER", 61,
       "SELECT  a FROM t WHERE b LIKE 'x%' { escape '\\' } OR c NOT LIKE ?  OR d LIKE USER     "},
      {"SELECT a FROM t WHERE b IN (1, 'x', USER, ?) AND c NOT IN (2.5)", 61,
       "SELECT  a FROM t WHERE b IN ( 1, 'x', USER, ? ) AND c NOT IN ( 2.5 )    "},
      {"SELECT a FROM t WHERE b = ANY (SELECT c FROM u) AND EXISTS (SELECT * FROM v WHERE x = y)", 61,
       "SELECT  a FROM t WHERE b = ANY ( SELECT  c FROM u    ) AND EXISTS ( SELECT  * FROM v WHERE x = y   )    "},
      {"SELECT a FROM {oj t1 x LEFT OUTER JOIN t2 ON x.k = t2.k}", 61,
       "SELECT  a FROM { oj t1 x LEFT OUTER JOIN t2 ON x.k = t2.k }     "},
      {"SELECT a FROM {oj t1 LEFT OUTER JOIN t2 LEFT OUTER JOIN t3 ON b = c ON d = e}", 61,
       "SELECT  a FROM { oj t1 LEFT OUTER JOIN t2 LEFT OUTER JOIN t3 ON b = c ON d = e }     "},
      {"SELECT {fn concat(a, 'b', c)}, {d '1996-01-31'}, {t '10:11:12'}, {ts '1996-01-31 10:11:12.5'} FROM t", 61,
       "SELECT  { fn concat( a, 'b', c ) }, { d '1996-01-31' }, { t '10:11:12' }, { ts '1996-01-31 10:11:12.5' } FROM t     "},
      {"SELECT --(* VENDOR(Microsoft), PRODUCT(ODBC) fn f(a) *)-- FROM t", 61,
       "SELECT   --(* VENDOR(Microsoft), PRODUCT(ODBC)  fn f( a )  *)-- FROM t     "},
      {"SELECT o.t.c, - a, + ? , USER FROM t", 61, "SELECT  o.t.c, -a, +?, USER FROM t     "},
  };
  for (const GoodCase &c : cases) {
    Parsed p = ParseSql(c.sql);
    // Stops the test at the first rejected statement, since the checks below make no sense without
    // a tree; the others let the loop go on.
    ASSERT_EQ(0, p.result) << c.sql << " -> " << p.parsed << " " << p.message;
    EXPECT_EQ(c.kind, p.kind) << c.sql;
    EXPECT_EQ(c.text, p.text) << c.sql;
    // An accepted statement must leave no error message behind, which the helper shows as
    // "(null)".
    EXPECT_EQ("(null)", p.message) << c.sql;
    // The regenerated statement parses again to the same text (another statement has none).
    if (c.kind == 0) continue;
    // Feeding the output back proves that it is valid input and that spaces do not pile up with
    // each pass.
    Parsed again = ParseSql(p.text);
    EXPECT_EQ(0, again.result) << p.text << " -> " << again.parsed;
    EXPECT_EQ(p.text, again.text) << c.sql;
  }
}

struct BadCase {
  const char *sql;
  // The failing token itself is part of this text, because the span is noted after the token is
  // scanned. In the subquery cases the expected text begins at the inner SELECT.
  const char *parsed;  // saved text up to the failing token, then "^"
};

// Each case must give result 1, not 2, so these are plain syntax errors, and the position shows
// which token was refused.
TEST(GrammarTest, RejectsTextOutsideTheSubset) {
  const BadCase cases[] = {
      {"SELECT a FROM t;", "SELECT a FROM t;^"},
      {" \t ", "^"},
      {"", "^"},
      {"(SELECT a FROM t)", "SELECT a FROM t)^"},
      {"/* c */ SELECT a FROM t", "^"},
      {"SELECT a FROM t WHERE b LIKE 'x%' ESCAPE '\\'", "SELECT a FROM t WHERE b LIKE 'x%' ESCAPE '\\'^"},
      {"SELECT a FROM t GROUP BY 2", "SELECT a FROM t GROUP BY 2^"},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u ORDER BY c)", "SELECT c FROM u ORDER^"},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u UNION SELECT d FROM v)", "SELECT c FROM u UNION^"},
      {"SELECT a FROM t WHERE d = {d '96-01-31'}", "SELECT a FROM t WHERE d = {d^"},
      {"SELECT x+1.5 FROM t", "SELECT x+1.5^"},
      {"SELECT a, * FROM t", "SELECT a, *^"},
      {"SELECT a FROM t WHERE a = 1 b = 2", "SELECT a FROM t WHERE a = 1 b^"},
      {"SELECT {fn now()} FROM t", "SELECT {fn now()^"},
      {"SELECT {d '1996-01-31' *)-- FROM t", "SELECT {d '1996-01-31' *)--^"},
      {"SELECT a FROM select", "select^"},
      {"UPDATE t SET a = 1 WHERE CURRENT OF", "UPDATE t SET a = 1 WHERE CURRENT OF^"},
      {"SELECT order FROM t", "SELECT order^"},
      {"SELECT a FROM t x y", "SELECT a FROM t x y^"},
  };
  for (const BadCase &c : cases) {
    Parsed p = ParseSql(c.sql);
    EXPECT_EQ(1, p.result) << c.sql;
    EXPECT_EQ("parse error", p.message) << c.sql;
    // Catches a parser that rejects the statement but stops at the wrong token, which result and
    // message alone would not show.
    EXPECT_EQ(c.parsed, p.parsed) << c.sql;
  }
}

// Result 0 and an error message can occur together: the scanner reports the open string, and the
// parse goes on with the WHERE of the next line. A caller that looks at the result alone would
// miss the message.
TEST(GrammarTest, UnterminatedStringStaysReportedWhenTheParseSucceeds) {
  Parsed p = ParseSql("SELECT a FROM t 'x\n WHERE b = 1");
  EXPECT_EQ(0, p.result);
  EXPECT_EQ("Unterminated string literal.", p.message);
  EXPECT_EQ("SELECT a FROM t ^", p.parsed);
  // The broken literal is missing from the regenerated text, while the condition after it is kept.
  EXPECT_EQ("SELECT  a FROM t WHERE b = 1    ", p.text);
}

TEST(GrammarTest, DeepNestingEndsWithStackOverflowNotACrash) {
  // With the limit at 200 this gives 250 levels, well past the bound for both kinds of
  // parentheses.
  const int nest = SCSQL_MAX_NESTING + 50;
  std::string open(nest, '('), close(nest, ')');
  // Each entry reaches the limit through a different production: nested conditions, parenthesised
  // expressions, NOT, and set functions.
  const std::string statements[] = {
      "SELECT a FROM t WHERE " + open + "a = 1" + close,
      "SELECT " + open + "a" + close + " FROM t",
      "SELECT a FROM t WHERE " + [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) s += "NOT ";
        return s;
      }(),
      // Set functions nest through their argument; thousands of levels fit in the saved text.
      "SELECT " + [] {
        std::string s;
        // The calls are never closed, but the parse ends at the 201st SUM, long before a closing
        // parenthesis would be missed.
        for (int i = 0; i < 4800; ++i) s += "SUM(";
        return s;
      }() + "a FROM t",
  };
  for (const std::string &sql : statements) {
    Parsed p = ParseSql(sql);
    EXPECT_EQ(2, p.result) << sql.substr(0, 40);
    EXPECT_EQ("parser stack overflow", p.message);
    // Only the final mark is checked, as the text before it differs between the statements.
    EXPECT_EQ('^', p.parsed.back());
  }
  // Nesting below the bound is fine.
  std::string ok_open(SCSQL_MAX_NESTING / 4, '('), ok_close(SCSQL_MAX_NESTING / 4, ')');
  EXPECT_EQ(0, ParseSql("SELECT a FROM t WHERE " + ok_open + "a = 1" + ok_close).result);
  EXPECT_EQ(0, ParseSql("SELECT " + ok_open + "a" + ok_close + " FROM t").result);
}

// List length must not count as nesting: these lists are far longer than SCSQL_MAX_NESTING, yet
// the parse has to succeed.
TEST(GrammarTest, LongListsMakeDeepTreesThatStillExpand) {
  // Lists grow to the left, one tree level per element; walks and expansion do not recurse.
  std::string sql = "SELECT a";
  // With the first a this makes 6001 elements, each wrapping the list before it.
  for (int i = 0; i < 6000; ++i) sql += ",a";
  sql += " FROM t WHERE {fn f(a";
  // Function arguments nest to the right, unlike the select list, so this also gives a tree that
  // is deep on its other side. There are 1501 arguments in all.
  for (int i = 0; i < 1500; ++i) sql += ",a";
  sql += ")} = 1";
  Parsed p = ParseSql(sql);
  ASSERT_EQ(0, p.result) << p.message;
  // Checking the start of each list is enough to show that expansion reached the innermost select
  // list node and kept the order of the arguments.
  EXPECT_EQ(0u, p.text.find("SELECT  a, a, a"));
  EXPECT_NE(std::string::npos, p.text.find("{ fn f( a, a"));
}

}  // namespace
