// Tests of the Oracle SQL translation: the table of statements and what they become.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "agents/oracle/oracle_sql.h"

namespace {

// Holds copies of what a test checks, so the values outlive the Request they came from.
struct Translated {
  int code;
  std::string text;
  unsigned markers;
  unsigned flags;
  unsigned kind;
  unsigned items;
};

Translated Translate(const char *text) {
  // Braces zero the request, so a field that ORA_Request leaves untouched reads as null or 0.
  Request request{};
  Translated t;
  t.code = ORA_Request(&request, text);
  // A std::string can't be built from a null pointer, so a missing translation reads as empty. The
  // text is copied here because Request_Done follows before the caller sees it.
  t.text = request.translated != nullptr ? request.translated : "";
  t.markers = request.param_markers;
  t.flags = request.flags;
  t.kind = request.statement_kind;
  t.items = request.select_items;
  Request_Done(&request);
  return t;
}

// Blanks collapsed, so the cases read as SQL rather than as spacing.
std::string Squeeze(const std::string &s) {
  // Drops a space at the start or after another space, then trims the end, so "  a   b " becomes
  // "a b". Only the space character counts: tabs and newlines stay and must match the expected
  // text exactly. Runs of spaces inside SQL literals shrink too, so a case can't check those.
  std::string out;
  for (char c : s) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct Case {
  const char *input;
  const char *expected;  // compared after Squeeze
  // Expected result of ORA_Request. With any value but 0 the expected text is not compared, so
  // those rows leave it empty.
  int code;
};

class TranslateTable : public ::testing::TestWithParam<Case> {};

// Runs once for each row. The input is added to the failure message because the rows have no names
// of their own.
TEST_P(TranslateTable, Translates) {
  const Case &c = GetParam();
  Translated t = Translate(c.input);
  EXPECT_EQ(t.code, c.code) << c.input;
  if (c.code == 0) {
    EXPECT_EQ(Squeeze(t.text), c.expected) << c.input << "\n-> " << t.text;
  }
}

// Rows pair an input with its squeezed translation and code. An escape that can't be parsed, such
// as {dfoo}, vanishes and still answers 0, while one left open answers 68, as does the row without
// FROM. Date escapes are reordered, 1996-01-31 to 01311996, and a timestamp loses its fraction. In
// outer joins (+) marks the column of the table that may lack a match: b for LEFT, a for RIGHT.
// Nested joins give the inner ON condition first. A carriage return becomes a newline and a tab
// becomes a space.
const Case kCases[] = {
    {"SELECT a FROM t WHERE b = ? AND c = ?", "SELECT a FROM t WHERE b = :1 AND c = :2", 0},
    {"SELECT a FROM t WHERE b = '?' AND c = 'it''s ?'",
     "SELECT a FROM t WHERE b = '?' AND c = 'it''s ?'", 0},
    {"SELECT {fn ucase(name)} FROM t", "SELECT nls_upper(name) FROM t", 0},
    {"SELECT {fn curdate()} FROM t", "SELECT to_char(sysdate,'YYYY-MM-DD') FROM t", 0},
    {"SELECT {fn space(3)} FROM t", "SELECT QORORA7.REPEAT(' ',(3)) FROM t", 0},
    {"SELECT {fn pi()} FROM t", "SELECT 3.14159265358979 FROM t", 0},
    {"SELECT {fn foo(1)} FROM t", "SELECT foo(1) FROM t", 0},
    {"SELECT {fn zzzz(1)} FROM t", "SELECT zzzz(1) FROM t", 0},
    {"SELECT {fn log10(x)} FROM t", "SELECT log(10,(x)) FROM t", 0},
    {"SELECT {fn convert(x,SQL_INTEGER)} FROM t", "SELECT trunc(to_number(x)) FROM t", 0},
    {"SELECT {fn convert( x , SQL_BINARY )} FROM t", "SELECT x FROM t", 0},
    {"SELECT {fn convert(x SQL_INTEGER)} FROM t", "SELECT FROM t", 0},
    {"SELECT a FROM t WHERE d = {d '1996-01-31'}",
     "SELECT a FROM t WHERE d = TO_DATE('01311996','MMDDYYYY')", 0},
    {"SELECT a FROM t WHERE d = {t '08:05:00'}",
     "SELECT a FROM t WHERE d = TO_DATE('080500','HH24MISS')", 0},
    {"SELECT a FROM t WHERE d = {ts '1996-01-31 08:05:07.123'}",
     "SELECT a FROM t WHERE d = TO_DATE('01311996080507','MMDDYYYYHH24MISS')", 0},
    {"SELECT a FROM t WHERE d = {dfoo}", "SELECT a FROM t WHERE d =", 0},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x} WHERE a.y = 1 ORDER BY 1",
     "SELECT * FROM a, b WHERE ( a.x = b.x (+) ) AND ( a.y = 1 ) ORDER BY 1", 0},
    {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x = b.x}",
     "SELECT * FROM a, b WHERE ( a.x (+) = b.x )", 0},
    {"SELECT * FROM {oj a INNER JOIN b ON a.x = b.x}", "SELECT * FROM a, b WHERE ( a.x = b.x )",
     0},
    // The inner table's column takes the mark whichever side it is written on.
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON b.x = a.x}",
     "SELECT * FROM a, b WHERE ( b.x (+) = a.x )", 0},
    {"SELECT * FROM {oj emp e LEFT OUTER JOIN dept d ON d.no = e.dept}",
     "SELECT * FROM emp e, dept d WHERE ( d.no (+) = e.dept )", 0},
    // The comparison keeps its operator.
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x >= b.x}",
     "SELECT * FROM a, b WHERE ( a.x >= b.x (+) )", 0},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b LEFT OUTER JOIN c ON b.x = c.x ON a.y = b.y}",
     "SELECT * FROM a, b, c WHERE ( b.x = c.x (+) ) AND ( a.y = b.y (+) )", 0},
    {"SELECT * FROM {oj a LEFT JOIN b ON a.x = b.x}", "SELECT * FROM", 0},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b}", "SELECT * FROM", 0},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x} GROUP BY a.x",
     "SELECT * FROM a, b WHERE ( a.x = b.x (+) ) GROUP BY a.x", 0},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x} WHERE a.y = 1 GROUP BY a.y HAVING 1=1",
     "SELECT * FROM a, b WHERE ( a.x = b.x (+) ) AND ( a.y = 1 ) GROUP BY a.y HAVING 1=1", 0},
    // Clause words end the group only as words of their own.
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x} WHERE a.myhaving = 1",
     "SELECT * FROM a, b WHERE ( a.x = b.x (+) ) AND ( a.myhaving = 1 )", 0},
    {"{call p(?)}", "p(:1)", 0},
    {"{call p}", "p", 0},
    {"{? = call p(?)}", ":1 := p(:2)", 0},
    {"{?= call f(?)}", ":1:= f(:2)", 0},
    {"SELECT a FROM t WHERE x = '{' || 'b'", "SELECT a FROM t WHERE x = '{' || 'b'", 0},
    {"SELECT a FROM t WHERE {fn ucase(x)} = '}'", "SELECT a FROM t WHERE nls_upper(x) = '}'", 0},
    // A closing brace inside a literal of an escape ends the escape there.
    {"SELECT {fn ucase('a}b')} FROM t", "SELECT nls_upper('ab')} FROM t", 0},
    {"SELECT a\r\nFROM\tt", "SELECT a\n\nFROM t", 0},
    // Long escapes: the old form and the one clients and the engine send.
    {"SELECT --*(fn ucase(a)--*) FROM t", "SELECT nls_upper(a) FROM t", 0},
    {"SELECT --(* VENDOR(Microsoft), PRODUCT(ODBC) fn ucase(a) *)-- FROM t",
     "SELECT nls_upper(a) FROM t", 0},
    {"SELECT --(*vendor(Microsoft),product(ODBC) d '1996-01-31'*)-- FROM t",
     "SELECT TO_DATE('01311996','MMDDYYYY') FROM t", 0},
    {"SELECT a -- what? it's 'here'\nFROM t WHERE b = ?",
     "SELECT a -- what? it's 'here'\nFROM t WHERE b = :1", 0},
    {"SELECT --* x FROM t", "SELECT --* x FROM t", 0},
    // Escapes left open answer 68 and never run truncated.
    {"DELETE FROM t {WHERE a = 1", "", 68},
    {"DELETE FROM t --(* VENDOR(Microsoft), PRODUCT(ODBC) fn x(1)", "", 68},
    {"SELECT 1", "", 68},
    {"SELECT * FROM {oj 'a LEFT OUTER JOIN b LEFT OUTER JOIN c ON b.x = c.x ON a.y = b.y}", "",
     68},
    {"SELECT 'FROM' FROM", "SELECT 'FROM' FROM", 0},
};

// Each array row becomes a separate test, so a new case needs only a new row.
INSTANTIATE_TEST_SUITE_P(Cases, TranslateTable, ::testing::ValuesIn(kCases));

TEST(Translate, MarkersAndFlags) {
  Translated t = Translate("  SELECT a FROM t WHERE b = ? AND c = ?");
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.markers, 2u);
  // Compared as a whole value, so any additional flag bit would fail the test.
  EXPECT_EQ(t.flags, static_cast<unsigned>(ORA_STMT_PARAMS));
  EXPECT_EQ(t.kind, 1u);
  EXPECT_EQ(t.items, 1u);

  t = Translate("{call p(?, ?)}");
  // A call with markers carries both bits at once, so neither flag replaces the other.
  EXPECT_EQ(t.flags, static_cast<unsigned>(ORA_STMT_PROCCALL | ORA_STMT_PARAMS));
  EXPECT_EQ(t.markers, 2u);
  EXPECT_EQ(t.kind, 3u);

  // Markers inside escapes are numbered in text order with the others.
  t = Translate("SELECT {fn mod(?, ?)} FROM t WHERE x = ?");
  // The two markers inside mod take :1 and :2, so the one after the escape continues at :3.
  EXPECT_EQ(Squeeze(t.text), "SELECT mod(:1, :2) FROM t WHERE x = :3");
  EXPECT_EQ(t.markers, 3u);
}

TEST(Translate, AnalysesStatements) {
  Translated t = Translate("SELECT COUNT(*), a FROM t");
  EXPECT_EQ(t.items, 2u);
  // The star inside COUNT(*) is enough to set this flag. The mask keeps other flag bits out of the
  // comparison.
  EXPECT_EQ(t.flags & ORA_STMT_STAR, static_cast<unsigned>(ORA_STMT_STAR));
  t = Translate("(SELECT a, 'x,y', f(b, c) FROM t)");
  EXPECT_EQ(t.kind, 1u);
  // Only top-level commas separate items: those inside 'x,y' and f(b, c) don't count, leaving
  // three. The parenthesis before SELECT doesn't hide the statement kind either.
  EXPECT_EQ(t.items, 3u);
  EXPECT_EQ(t.flags & ORA_STMT_STAR, 0u);
  EXPECT_EQ(Translate("update t set a = 1").kind, 2u);
  EXPECT_EQ(Translate("  INSERT INTO t VALUES (1)").kind, 2u);
  EXPECT_EQ(Translate("DELETE FROM t").kind, 2u);
  EXPECT_EQ(Translate("CREATE TABLE t (a NUMBER)").kind, 3u);
  // The keyword must match as a whole word, so SELECTED falls into the same kind as CREATE.
  EXPECT_EQ(Translate("SELECTED FROM t").kind, 3u);
}

// Pins both sides of the nesting limit: 40 open escapes translate, and one more is refused with
// 68.
TEST(Translate, EscapeNestingIsBounded) {
  std::string deep = "SELECT ";
  for (int i = 0; i < 40; ++i) deep += "{fn abs(";
  deep += "1";
  for (int i = 0; i < 40; ++i) deep += ")}";
  deep += " FROM t";
  EXPECT_EQ(Translate(deep.c_str()).code, 0);
  // Cutting the first 7 characters removes "SELECT ", so the 40 levels are wrapped in one further
  // brace, making 41.
  std::string deeper = "SELECT {" + deep.substr(7) + "} FROM t";
  EXPECT_EQ(Translate(deeper.c_str()).code, 68);
}

TEST(Translate, BackslashQuotesOnlyBeforeTheLiteralsOwnQuote) {
  setenv("HANDLE_ESC_QUOTE", "Y", 1);
  // The reset follows each change of the environment variable and comes before the next
  // translation, so that the translation runs under the new setting.
  ORA_ResetEscQuote();
  Translated t = Translate("SELECT a FROM t WHERE b = 'it\\'s' AND c = 'say \\\"x\\\"' AND d = ?");
  // The environment belongs to the whole process, so the setting is withdrawn before the checks
  // and can't affect later tests.
  unsetenv("HANDLE_ESC_QUOTE");
  ORA_ResetEscQuote();
  // The escaped single quote is doubled, while the escaped double quotes stay as written because
  // they can't end this literal. The marker becoming :1 shows that both literals were closed at
  // the right place. Compared without Squeeze, so spacing counts as well.
  EXPECT_EQ(t.text, "SELECT a FROM t WHERE b = 'it''s' AND c = 'say \\\"x\\\"' AND d = :1");
  EXPECT_EQ(t.markers, 1u);

  t = Translate("SELECT a FROM t WHERE b = 'it\\'s'");
  // Without the setting the backslash is an ordinary character and the quote ends the literal.
  EXPECT_EQ(t.text, "SELECT a FROM t WHERE b = 'it\\'s'");
}

// The parsers take the literal with its surrounding quotes, and the date parser accepts slashes as
// well as dashes.
TEST(Translate, LiteralParsers) {
  OraCDate date;
  CharToCDate(&date, "'1996/01/31'");
  EXPECT_EQ(date.year, 1996);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 31);
  CharToCDate(&date, "1996");
  // The same variable held month 1 from the previous call, so 0 shows that a part missing from the
  // text is cleared, not left over.
  EXPECT_EQ(date.month, 0);
  OraCTime time;
  CharToCTime(&time, "'08:05:09'");
  EXPECT_EQ(time.hour, 8);
  EXPECT_EQ(time.minute, 5);
  EXPECT_EQ(time.second, 9);
  OraCTimestamp stamp;
  CharToCTimestamp(&stamp, "'1996-01-31 08:05:09.5'");
  EXPECT_EQ(stamp.year, 1996);
  EXPECT_EQ(stamp.day, 31);
  EXPECT_EQ(stamp.hour, 8);
  EXPECT_EQ(stamp.second, 9);
  // The fraction is the plain number written after the point, so .5 gives 5 and is not scaled to a
  // fixed number of digits.
  EXPECT_EQ(stamp.fraction, 5u);
}

// GetToken copies one token into the buffer and returns where the next call must start, so each
// result is passed back in. It isn't told the buffer size, so the caller has to provide room for
// the longest token.
TEST(Translate, GetTokenSplitsConditions) {
  char buffer[64];
  const char *p = "a.x>=\"B\".y 'q z'.c";
  p = GetToken(p, buffer);
  EXPECT_STREQ(buffer, "a.x");
  p = GetToken(p, buffer);
  // An operator ends the name before it without any blank, and its two characters stay together.
  EXPECT_STREQ(buffer, ">=");
  p = GetToken(p, buffer);
  EXPECT_STREQ(buffer, "\"B\".y");
  p = GetToken(p, buffer);
  // Quotes protect the blank inside, and the qualified name after the closing quote still belongs
  // to the token.
  EXPECT_STREQ(buffer, "'q z'.c");
  // Null marks the end of the text; the loop of a caller can stop on it.
  EXPECT_EQ(GetToken(p, buffer), nullptr);
}

// A binary search misses entries that are out of order, so looking up each name in turn exposes a
// misplaced row. The counts 53 and 19 must follow the table sizes, or added rows go unchecked.
TEST(Translate, KeywordTablesAreSortedForTheSearch) {
  for (int i = 0; i < 53; ++i) {
    EXPECT_EQ(KeywordBinarySearch(KeywordTranslationTable, 53, KeywordTranslationTable[i].name),
              KeywordTranslationTable[i].value);
  }
  for (int i = 0; i < 19; ++i) {
    // Comparing addresses also catches duplicate names, since one search result can't equal two
    // entries.
    EXPECT_EQ(KeywordBinarySearchEntry(ODBCtypeConversions, 19, ODBCtypeConversions[i].name),
              &ODBCtypeConversions[i]);
  }
  // Wrapping the expected value in std::string compares characters instead of pointers.
  EXPECT_EQ(KeywordBinarySearch(KeywordTranslationTable, 53, "UCASE"), std::string("nls_upper%"));
}

// Without scanning, the leading blanks are still removed, but the escape and the question mark
// stay as written and no marker is counted.
TEST(Translate, NoScanKeepsTheText) {
  Request request{};
  EXPECT_EQ(RequestNoScan(&request, "  SELECT {fn x()} FROM t WHERE a = ?"), 0);
  EXPECT_STREQ(request.translated, "SELECT {fn x()} FROM t WHERE a = ?");
  EXPECT_STREQ(request.text, request.translated);
  EXPECT_EQ(request.param_markers, 0);
  Request_Done(&request);
}

}  // namespace
