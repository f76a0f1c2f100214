// Tests of the SQL subset scanner: token classes, longest match, case folding and error reports.
#include "scrs/scrslex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrs/sqltest.h"

namespace {

// "CODE:text" for value tokens, "CODE" otherwise; characters stand for themselves.
std::string Name(int code) {
  switch (code) {
    case IDENTIFIER: return "ID";
    case STRING_LITERAL: return "STR";
    case UNSIGNED_INTEGER: return "INT";
    case DECIMAL_LITERAL: return "DEC";
    case APPROX_LITERAL: return "APPROX";
    case COMPARISON: return "CMP";
    case SET_FUNCTION: return "SETF";
    case ESCAPE_CLAUSE: return "ESC";
    case DATE_LITERAL: return "DATE";
    case TIME_LITERAL: return "TIME";
    case TIMESTAMP_LITERAL: return "TS";
    case PARAMETER: return "?";
    case VENDOR_OPEN: return "VOPEN";
    case VENDOR_CLOSE: return "VCLOSE";
    case BRACE_OPEN: return "{";
    case BRACE_CLOSE: return "}";
    case OTHER_WORD: return "OTHER";
    case KW_SELECT: return "SELECT";
    case KW_FROM: return "FROM";
    case KW_WHERE: return "WHERE";
    case KW_OR: return "OR";
    case KW_GOTO: return "GOTO";
    case KW_CHAR: return "CHAR";
    case KW_INT: return "INTEGER";
    case SCSQL_SCAN_FAILED: return "FAILED";
    default:
      // Punctuation tokens carry their own character code, all below 256, while the named codes
      // start at 257.
      if (code < 256) return std::string(1, static_cast<char>(code));
      // A keyword without a name above shows up as its number, so it still makes a comparison fail
      // visibly.
      return "KW" + std::to_string(code);
  }
}

// Scans the whole text and joins the token names with blanks. The value is added whenever
// scsql_lval is set, which scsql_lex clears at the start of each call, so a keyword never shows
// the text of the name before it.
std::string Tokens(const std::string &text) {
  scrs_testing::StartInput(text);
  std::string out;
  // The bound makes a scanner that never reaches the end fail the comparison instead of hanging
  // the test.
  for (int i = 0; i < 1000; ++i) {
    int code = scsql_lex();
    if (code == SCSQL_END) break;
    if (!out.empty()) out += ' ';
    out += Name(code);
    if (scsql_lval != nullptr) out += std::string(":") + scsql_lval->text;
    if (code == SCSQL_SCAN_FAILED) break;
  }
  // Drops the buffered text, since the scanner would otherwise keep it and ignore the next window.
  scsql_restart();
  return out;
}

struct LexCase {
  const char *text;
  const char *tokens;
};

TEST(ScannerTest, TokenTable) {
  // Some rows hang on finer points. In "a != b" the ! matches no token rule and is dropped,
  // leaving = as the comparison. "-5" gives a minus and an integer, since a sign joins only
  // decimals and approximate numbers. The first parenthesis of "(SELECT a FROM t)" is lost because
  // punctuation is not yet active, while the closing one is returned.
  const LexCase cases[] = {
      {"select a from t", "SELECT ID:a FROM ID:t"},
      {"SeLeCt A FrOm T", "SELECT ID:A FROM ID:T"},
      {"SELECT Name FROM t WHERE NAME = 1", "SELECT ID:Name FROM ID:t WHERE ID:Name CMP:= INT:1"},
      {"SELECT a WHERE a = 'abc' OR b = 'ABC'", "SELECT ID:a WHERE ID:a CMP:= STR:'abc' OR ID:b CMP:= STR:'ABC'"},
      {"SELECT a-b x#1 a - b", "SELECT ID:a-b ID:x#1 ID:a - ID:b"},
      {"SELECT -5 -5.0 +.5 -1e3", "SELECT - INT:5 DEC:-5.0 DEC:+.5 APPROX:-1e3"},
      {"SELECT x+1.5", "SELECT ID:x DEC:+1.5"},
      {"SELECT 1. .5 1.5E+2 7e1", "SELECT DEC:1. DEC:.5 APPROX:1.5E+2 APPROX:7e1"},
      {"SELECT {d '1996-01-31'}", "SELECT { DATE:d '1996-01-31' }"},
      {"SELECT {d '96-01-31'}", "SELECT { ID:d STR:'96-01-31' }"},
      {"SELECT {d '1996-19-31'}", "SELECT { DATE:d '1996-19-31' }"},
      {"SELECT {t '10:11:12'} {ts '1996-01-31  10:11:12.25'}", "SELECT { TIME:t '10:11:12' } { TS:ts '1996-01-31  10:11:12.25' }"},
      {"SELECT a != b", "SELECT ID:a CMP:= ID:b"},
      {"SELECT a <> b <= c >= d < e > f", "SELECT ID:a CMP:<> ID:b CMP:<= ID:c CMP:>= ID:d CMP:< ID:e CMP:> ID:f"},
      {"INSERT INTO t VALUES (1)", "OTHER"},
      {"{call p(?)}", "OTHER"},
      {"(SELECT a FROM t)", "SELECT ID:a FROM ID:t )"},
      {"/* x */ SELECT a", ""},
      {"SELECTED a", "OTHER"},
      {"SELECT SELECTED FROMX ORDER_NO", "SELECT ID:SELECTED ID:FROMX ID:ORDER_NO"},
      {"SELECT count(*) Count", "SELECT SETF:count ( * ) SETF:count"},
      {"SELECT \"My col\" \"my col\" \"1a\"", "SELECT ID:\"My col\" ID:\"my col\" INT:1 ID:a"},
      {"SELECT \"we\"\"ird\" x", "SELECT ID:\"we\"\"ird\" ID:x"},
      {"SELECT ESCAPE '\\' ESCAPE  'x'", "SELECT ESC:ESCAPE '\\' ESC:ESCAPE  'x'"},
      {"SELECT --(*  vendor(microsoft),  product(odbc) *)--", "SELECT VOPEN VCLOSE"},
      {"SELECT --(* VENDOR(x), PRODUCT(ODBC)", "SELECT - - ( * ID:VENDOR ( ID:x ) , ID:PRODUCT ( ID:ODBC )"},
      {"SELECT GO  TO GOTO CHARACTER CHAR INTEGER", "SELECT GOTO GOTO CHAR CHAR INTEGER"},
      {"SELECT ? ; @ /", "SELECT ? ; @ /"},
      {"SELECT a 'open\nb", "SELECT ID:a ID:b"},
      {"SELECT a 'lone b", "SELECT ID:a ID:lone ID:b"},
      {"SELECT \xff\x80!#$:%a", "SELECT ID:a"},
  };
  for (const LexCase &c : cases) {
    // The source text is printed with a failure, as the rows share this one line.
    EXPECT_EQ(c.tokens, Tokens(c.text)) << c.text;
  }
}

TEST(ScannerTest, ZeroByteNeverEndsUpInsideALiteral) {
  // A symbol's text ends at its first zero byte, so a literal holding one would be written out
  // cut short and unterminated.
  EXPECT_EQ("SELECT ID:a ID:b", Tokens(std::string("SELECT 'a\0b'", 12)));
  // The length 19 is given because a plain C string would stop at the zero byte. ESCAPE refuses
  // that byte as its character, so the word becomes a name, and the quotes and the zero byte are
  // dropped one by one.
  EXPECT_EQ("SELECT ID:ESCAPE ID:x", Tokens(std::string("SELECT ESCAPE '\0' x", 19)));
}

TEST(ScannerTest, SavedTextNormalisesBlanksAndRestartsAtSelect) {
  // The nested SELECT is there to show that only text from the last statement word on is kept.
  scrs_testing::StartInput("SELECT  a,\n\t b\r\n  FROM (SELECT c");
  while (scsql_lex() != SCSQL_END) {
  }
  EXPECT_STREQ("SELECT c", save_buf);
  scsql_restart();
  // Without a second SELECT the whole text survives. The two blanks expected before FROM come from
  // \r and \n, which are saved as one blank each.
  scrs_testing::StartInput("SELECT  a,\n\t b\r\n  FROM");
  while (scsql_lex() != SCSQL_END) {
  }
  // Blanks at the start of a line leave no trace; other runs become one blank each.
  EXPECT_STREQ("SELECT a, b  FROM", save_buf);
  scsql_restart();
}

TEST(ScannerTest, UnterminatedStringReported) {
  scrs_testing::StartInput("SELECT 'abc\nx");
  EXPECT_EQ(KW_SELECT, scsql_lex());
  // The broken literal yields no token: the scanner reports it, passes the newline and answers x
  // from the next line.
  EXPECT_EQ(IDENTIFIER, scsql_lex());
  EXPECT_STREQ("x", scsql_lval->text);
  EXPECT_STREQ("Unterminated string literal.", g_yyErrMsg);
  // The report shows the saved text at the moment of the error, so neither the literal nor the
  // later x is in it.
  EXPECT_STREQ("SELECT ^", g_yyParsed);
  scsql_restart();
  scsql_clear_error();
}

TEST(ScannerTest, InputWindowEndsBeforeTheTerminator) {
  // The window covers "SELECT a" only; the bytes after it are never read.
  static const char text[] = "SELECT abc FROM";
  // The window is set by hand here, so the table, the saved text and the scanner state are all
  // cleared first.
  st_free();
  start_save();
  scsql_restart();
  g_yyin = text;
  g_yyin_ptr = text;
  // Eight bytes cover "SELECT" with 6, the blank and the a, cutting the name abc after its first
  // letter.
  g_yyin_end = text + 8;
  EXPECT_EQ(KW_SELECT, scsql_lex());
  EXPECT_EQ(IDENTIFIER, scsql_lex());
  EXPECT_STREQ("a", scsql_lval->text);
  EXPECT_EQ(SCSQL_END, scsql_lex());
  // Asking again after the end must give the end again.
  EXPECT_EQ(SCSQL_END, scsql_lex());
  scsql_restart();
  st_free();
}

TEST(ScannerTest, SymbolTableHoldsTenThousandEntries) {
  st_free();
  for (int i = 0; i < SYMTAB_SIZE; ++i) {
    // The numbers 0 to 9999 all differ, so each call fills one new entry and the last one takes
    // the final place.
    ASSERT_NE(nullptr, st_lookup(std::to_string(i).c_str(), 0));
  }
  // A full table still finds what it holds: "5" was the sixth text stored and stands at index 5.
  EXPECT_EQ(&symtab[5], st_lookup("5", 0));
  scsql_clear_error();
  // Only a new text fails, and the failure is reported as well as answered with null.
  EXPECT_EQ(nullptr, st_lookup("x", 1));
  EXPECT_STREQ("Maximum symbol table size exceeded", g_yyErrMsg);
  scsql_clear_error();
  st_free();
  // The first entry being empty is enough to show the table as unused, since lookups stop at the
  // first empty one.
  EXPECT_EQ(nullptr, symtab[0].text);
}

TEST(ScannerTest, SymbolTableFullEndsTheParse) {
  // Every UNION branch restarts the saved text, so the symbol table fills before it does.
  std::string sql = "SELECT a FROM t";
  int n = 0;
  // Eleven branches of 1000 numbers give 11000 distinct lexemes, more than the 10000 entries. Each
  // branch stays near 5000 characters, well under the bound of the saved text.
  for (int branch = 0; branch < 11; ++branch) {
    sql += " UNION SELECT ";
    // n runs on across the branches, so no number repeats; repeated ones would share an entry and
    // the table would not fill.
    for (int i = 0; i < 1000; ++i, ++n) sql += (i ? "," : "") + std::to_string(n);
    sql += " FROM t";
  }
  scrs_testing::Parsed p = scrs_testing::ParseSql(sql);
  EXPECT_EQ(1, p.result);
  EXPECT_EQ("Maximum symbol table size exceeded", p.message);
  // 10000 distinct lexemes fit: a, t and the numbers 0 to 9997.
  sql = "SELECT a FROM t";
  n = 0;
  for (int branch = 0; branch < 10; ++branch) {
    sql += " UNION SELECT ";
    // Stopping at 9998 numbers leaves room for a and t, which makes exactly 10000 entries, and the
    // statement must still parse.
    for (int i = 0; i < 1000 && n < 9998; ++i, ++n) sql += (i ? "," : "") + std::to_string(n);
    sql += " FROM t";
  }
  EXPECT_EQ(0, scrs_testing::ParseSql(sql).result);
}

TEST(ScannerTest, SavedTextBound) {
  // A single SELECT never restarts the saved text, and only a, t and 1 enter the symbol table, so
  // the text bound is the one reached.
  std::string sql = "SELECT a FROM t WHERE a IN (1";
  while (sql.size() < SAVE_BUF_SIZE + 10) sql += ",1";
  sql += ")";
  scrs_testing::Parsed p = scrs_testing::ParseSql(sql);
  EXPECT_EQ(1, p.result);
  EXPECT_EQ("Statement too long", p.message);
  // At most 19999 saved characters and the ^ make 20000, so the report may equal the bound but not
  // pass it.
  EXPECT_LE(p.parsed.size(), static_cast<size_t>(SAVE_BUF_SIZE));
  // The pieces added are one character each, so the text is almost full when one is refused.
  EXPECT_GT(p.parsed.size(), static_cast<size_t>(SAVE_BUF_SIZE - 10));
  EXPECT_EQ('^', p.parsed.back());
}

}  // namespace
