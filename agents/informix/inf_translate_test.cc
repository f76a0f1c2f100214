// Informix translation of escape clauses, markers and statement kinds, case by case.
#include "agents/informix/inf_translate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One outcome of INF_Request. The text is a copy of the translation, empty when there is none,
// while the request must still be handed to Request_Done by whoever called Translate.
struct Translated {
  int result;
  std::string text;
  Request request;
};

// The Request starts zeroed, and the result is kept rather than asserted, so the same helper
// serves statements that translate and statements that are refused.
Translated Translate(const char *statement) {
  Translated t{};
  t.result = INF_Request(&t.request, statement);
  // Assigning a null pointer to a std::string is undefined, so a Request without a translation
  // leaves the text empty.
  if (t.request.translated != nullptr) t.text = t.request.translated;
  return t;
}

struct Case {
  const char *statement;
  const char *expected;
};

// Compares whole translations exactly, blanks included: curdate gives " today" after the blank
// already behind SELECT, hence two blanks, while CONVERT adds none. For an outer join the ON
// condition moves to a WHERE, is joined by AND to an existing one, and goes before ORDER BY. floor
// of a column repeats its argument three times in the CASE; floor(?) stays a call, so one marker
// remains one marker.
TEST(InformixTranslation, EscapesBecomeInformixSql) {
  const Case cases[] = {
      {"SELECT * FROM t WHERE d = {d '1996-01-15'}",
       "SELECT * FROM t WHERE d = DATETIME(1996-01-15) YEAR TO DAY"},
      {"SELECT a FROM t WHERE x = {t '12:34:56'}", "SELECT a FROM t WHERE x = DATETIME(12:34:56) HOUR TO SECOND"},
      {"SELECT a FROM t WHERE x = {ts '1999-12-31 23:59:58'}",
       "SELECT a FROM t WHERE x = DATETIME(1999-12-31 23:59:58.00000) YEAR TO FRACTION(5)"},
      // The fraction is scaled by its digits; digits past five are cut.
      {"SELECT a FROM t WHERE x = {ts '2000-01-02 12:00:00.5'}",
       "SELECT a FROM t WHERE x = DATETIME(2000-01-02 12:00:00.50000) YEAR TO FRACTION(5)"},
      {"SELECT a FROM t WHERE x = {ts '2000-01-02 12:00:00.1234567'}",
       "SELECT a FROM t WHERE x = DATETIME(2000-01-02 12:00:00.12345) YEAR TO FRACTION(5)"},
      {"SELECT {fn curdate()} FROM t", "SELECT  today FROM t"},
      {"SELECT {fn pi()} FROM t", "SELECT  3.14159265358979 FROM t"},
      {"SELECT {fn hour(x)} FROM t", "SELECT  extend((x),hour to hour) FROM t"},
      {"SELECT {fn ucase(x)} FROM t", "SELECT  ucase(x) FROM t"},
      {"SELECT {fn CONVERT(col, SQL_INTEGER)} FROM t", "SELECT trunc(col) FROM t"},
      {"SELECT {fn CONVERT(col, SQL_DATE)} FROM t", "SELECT col FROM t"},
      {"{call proc}", "execute procedure proc()"},
      {"{call proc(1)}", "execute procedure proc(1)"},
      {"SELECT '{x' FROM t", "SELECT '{x' FROM t"},
      {"SELECT a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.k = t2.k} WHERE t1.x > 0",
       "SELECT a FROM t1, OUTER t2 WHERE t1.k = t2.k AND t1.x > 0"},
      {"SELECT a FROM {oj t1 RIGHT OUTER JOIN t2 ON t1.k = t2.k}",
       "SELECT a FROM OUTER t1, t2 WHERE t1.k = t2.k"},
      {"SELECT a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.k = t2.k} ORDER BY a",
       "SELECT a FROM t1, OUTER t2 WHERE t1.k = t2.k ORDER BY a"},
      // concat splits at the comma outside quotes and parentheses and keeps the literal's quote.
      {"SELECT {fn concat('a,b', c)} FROM t", "SELECT  'a,b' ||  c FROM t"},
      {"SELECT {fn concat(f(a, b), c)} FROM t", "SELECT  f(a, b) ||  c FROM t"},
      // Values ODBC defines: Sunday is 1; ceiling and floor round the right way.
      {"SELECT {fn dayofweek(d)} FROM t", "SELECT  (weekday(d) + 1) FROM t"},
      {"SELECT {fn ceiling(x)} FROM t",
       "SELECT  (CASE WHEN (x) > trunc(x) THEN trunc(x) + 1 ELSE trunc(x) END) FROM t"},
      {"SELECT {fn floor(x)} FROM t",
       "SELECT  (CASE WHEN (x) < trunc(x) THEN trunc(x) - 1 ELSE trunc(x) END) FROM t"},
      {"SELECT {fn floor(?)} FROM t", "SELECT  floor(?) FROM t"},
      // The scrollable-cursor engine's long form translates like a brace escape.
      {"SELECT a FROM t WHERE d =  --(* VENDOR(Microsoft), PRODUCT(ODBC) d '1996-01-15' *)-- ",
       "SELECT a FROM t WHERE d =  DATETIME(1996-01-15) YEAR TO DAY "},
      {"SELECT  --(* VENDOR(Microsoft), PRODUCT(ODBC) fn concat(a, b) *)--  FROM t", "SELECT   a ||  b  FROM t"},
      // Nested escapes are resolved first.
      {"SELECT {fn year({d '2001-02-03'})} FROM t", "SELECT  year(DATETIME(2001-02-03) YEAR TO DAY) FROM t"},
      // Unknown escapes are dropped; control characters become blanks, line ends line feeds.
      {"SELECT a\r\nFROM\tt {xyz}", "SELECT a\n\nFROM t "},
  };
  for (const Case &c : cases) {
    Translated t = Translate(c.statement);
    // EXPECT lets the loop go on after a mismatch, so the release below is reached and later cases
    // still run; the statement is printed to tell which case failed.
    EXPECT_EQ(t.result, 0) << c.statement;
    EXPECT_EQ(t.text, c.expected) << c.statement;
    Request_Done(&t.request);
  }
}

TEST(InformixTranslation, Classification) {
  Translated star = Translate("  SELECT * FROM t WHERE d = {d '1996-01-15'}");
  EXPECT_STREQ(star.request.text, "SELECT * FROM t WHERE d = {d '1996-01-15'}");
  EXPECT_EQ(star.request.select_items, 1);
  // Masked, so only the star bit is tested here; the second statement below compares the whole
  // flags value and so also proves the star bit absent.
  EXPECT_EQ(star.request.flags & INF_REQUEST_STAR, INF_REQUEST_STAR);
  EXPECT_EQ(star.request.statement_kind, INF_KIND_SELECT);
  Request_Done(&star.request);

  Translated items = Translate("((SELECT a, f(b, c), 'x,y', \"q\"\"r,\" FROM t WHERE a = ? AND b = ? AND c = ?))");
  EXPECT_EQ(items.result, 0);
  // The four items are a, f(b, c), 'x,y' and "q""r,": commas inside parentheses or quotes do not
  // separate, and the doubled quote does not end the quoted name. The opening parentheses before
  // SELECT are passed over.
  EXPECT_EQ(items.request.select_items, 4);
  EXPECT_EQ(items.request.param_markers, 3);
  EXPECT_EQ(items.request.flags, REQUEST_HAS_PARAMS);
  Request_Done(&items.request);

  // Keywords match in any letter case but only as whole words, so UPDATES is not taken for UPDATE.
  struct Kinds {
    const char *statement;
    int kind;
  } kinds[] = {{"insert into t values (1)", INF_KIND_CHANGE},
               {"Delete from t", INF_KIND_CHANGE},
               {"UPDATE t SET a = 1", INF_KIND_CHANGE},
               {"CREATE TABLE t (a int)", INF_KIND_OTHER},
               {"UPDATES", INF_KIND_OTHER}};
  for (const Kinds &k : kinds) {
    Translated t = Translate(k.statement);
    EXPECT_EQ(t.request.statement_kind, k.kind) << k.statement;
    Request_Done(&t.request);
  }
}

// Each statement must give 68: the first two lack FROM as a word of its own, the next two never
// close their escape, one in each spelling.
TEST(InformixTranslation, RefusalsRunNothing) {
  const char *refused[] = {
      "SELECT 1",                                    // SELECT without FROM
      "SELECT a FROMt",                              // FROM must stand alone
      "DELETE FROM t {WHERE a = 1",                  // an escape left open would drop the rest
      "DELETE FROM t --(* VENDOR(Microsoft), PRODUCT(ODBC) fn x(",
  };
  for (const char *statement : refused) {
    Translated t = Translate(statement);
    EXPECT_EQ(t.result, 68) << statement;
    // Request_Done is called after a refusal as well, since the Request may have been partly
    // filled by then.
    Request_Done(&t.request);
  }
  // Nesting past the bound is refused too.
  std::string deep = "SELECT a FROM t WHERE ";
  // 41 escapes are opened and the next loop closes all 41, and FROM is present, so neither an open
  // escape nor a missing FROM can explain the 68; only the depth is left. The test shows that 41
  // is too deep, not where the bound lies.
  for (int i = 0; i < 41; ++i) deep += "{fn abs(";
  for (int i = 0; i < 41; ++i) deep += ")}";
  Translated t = Translate(deep.c_str());
  EXPECT_EQ(t.result, 68);
  Request_Done(&t.request);
}

}  // namespace
