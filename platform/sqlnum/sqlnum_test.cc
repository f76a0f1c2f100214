// Tests for the shared decimal text: parsing, shortest doubles, rounding, and SQLite values in
// and out through a function of an in-memory database.
#include "platform/sqlnum/sqlnum.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace sqlnum {
namespace {

// Drives the decimal routines and compares each result as one string of sign, digits and exponent,
// so 12.50 reads "+125e-1". The first tests parse, convert and round Decimal values directly. The
// SqlNumValues tests reach the same routines through two SQL functions that the fixture registers
// on an in-memory database, and Eval reports the storage class along with the text. The last test
// covers the quoting of names and text for SQL. Empty digits stand for zero and are shown as "0".
std::string Show(const Decimal &d) {
  return std::string(d.negative ? "-" : "+") + (d.digits.empty() ? "0" : d.digits) + "e" +
         std::to_string(d.exponent);
}

// Equal values must end in one form, without leading or trailing zeros. "007.0700" has four
// decimals; dropping two trailing zeros leaves 707 and raises the exponent from -4 to -2. A
// negative zero loses its sign.
TEST(SqlNum, ParsesSignsPointsExponentsAndBlanks) {
  struct Case {
    const char *text;
    const char *shown;
  } cases[] = {
      {"0", "+0e0"},          {"-0.000", "+0e0"},      {"12.50", "+125e-1"},
      {"  -7 ", "-7e0"},      {"+.5", "+5e-1"},        {"5.", "+5e0"},
      {"1200", "+12e2"},      {"1.5E3", "+15e2"},      {"\t2e-2\t", "+2e-2"},
      {"007.0700", "+707e-2"},
  };
  for (const Case &c : cases) {
    Decimal d;
    ASSERT_TRUE(parse_decimal(c.text, &d)) << c.text;
    EXPECT_EQ(Show(d), c.shown) << c.text;
  }
}

TEST(SqlNum, RefusesWhatIsNoNumberAndLeavesTheOutputAlone) {
  for (const char *text : {"", " ", "-", ".", "1e", "1e+", "1.2.3", "12a", "1 2", "e5", "0x10"}) {
    Decimal d;
    // A digit is planted first, so a parser that clears or part-fills its output before refusing
    // would be noticed.
    d.digits = "9";
    EXPECT_FALSE(parse_decimal(text, &d)) << text;
    EXPECT_EQ(d.digits, "9") << text;
  }
}

TEST(SqlNum, DoublesBecomeTheirShortestRoundTripText) {
  EXPECT_EQ(Show(from_double(0.1)), "+1e-1");
  EXPECT_EQ(Show(from_double(-2.5)), "-25e-1");
  // The sum is the double written 0.30000000000000004: seventeen decimals, hence seventeen digits
  // with exponent -17.
  EXPECT_EQ(Show(from_double(0.1 + 0.2)), "+30000000000000004e-17");
  EXPECT_EQ(Show(from_double(1e300)), "+1e300");
}

// A positive scale counts decimals and a negative one counts places before the point: 1250 at -2
// is 12.5 hundreds and becomes 13e2. 9.995 at 2 carries through every digit to 10.00, which is
// trimmed to 1e1. A scale finer than the value, as for 1.5 at 5, adds no zeros.
TEST(SqlNum, RoundsHalfAwayFromZeroToTheScale) {
  struct Case {
    const char *text;
    long scale;
    const char *shown;
  } cases[] = {
      {"2.345", 2, "+235e-2"}, {"-2.345", 2, "-235e-2"}, {"2.344", 2, "+234e-2"},
      {"9.995", 2, "+1e1"},    {"0.004", 2, "+0e0"},     {"0.005", 2, "+1e-2"},
      {"1250", -2, "+13e2"},   {"49", -2, "+0e0"},       {"1.5", 5, "+15e-1"},
  };
  for (const Case &c : cases) {
    Decimal d;
    ASSERT_TRUE(parse_decimal(c.text, &d));
    round_to_scale(&d, c.scale);
    EXPECT_EQ(Show(d), c.shown) << c.text << " to " << c.scale;
  }
}

TEST(SqlNum, CountsDigitsBeforeThePoint) {
  // The parse result is ignored, so this helper is for valid text. The expected counts equal
  // digits plus exponent: 123.4 is four digits with exponent -1, giving 3, and -1e5 is one digit
  // with exponent 5, giving 6.
  auto digits = [](const char *text) {
    Decimal d;
    parse_decimal(text, &d);
    return integer_digits(d);
  };
  EXPECT_EQ(digits("0"), 0);
  EXPECT_EQ(digits("0.75"), 0);
  EXPECT_EQ(digits("123.4"), 3);
  EXPECT_EQ(digits("-1e5"), 6);
}

// sqlnum_round(value, scale) in SQL: the value rounded, or the error code as text.
void RoundFunction(sqlite3_context *context, int, sqlite3_value **arguments) {
  Decimal d;
  // 11 and 22 are the caller's own codes, for text that is no number and for kinds such as blob
  // and NULL. Their differing values let a test tell which one came back.
  int rc = value_as_decimal(arguments[0], &d, 11, 22);
  if (rc != 0) {
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the temporary string is
    // gone after this statement.
    sqlite3_result_text(context, std::to_string(rc).c_str(), -1, SQLITE_TRANSIENT);
    return;
  }
  round_to_scale(&d, static_cast<long>(sqlite3_value_int64(arguments[1])));
  result_decimal(context, d);
}

// sqlnum_rounded(value, scale) in SQL: what a rounding trigger stores.
void RoundedFunction(sqlite3_context *context, int, sqlite3_value **arguments) {
  result_rounded(context, arguments[0], static_cast<long>(sqlite3_value_int64(arguments[1])));
}

class SqlNumValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_create_function(db_, "sqlnum_round", 2, SQLITE_UTF8, nullptr, RoundFunction,
                                      nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_create_function(db_, "sqlnum_rounded", 2, SQLITE_UTF8, nullptr, RoundedFunction,
                                      nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  // The result's type and text, as "integer 12" or "real 1.5".
  std::string Eval(const std::string &expression) {
    // The alias r lets the outer query ask for the type and the value of one expression.
    std::string sql = "SELECT typeof(r), r FROM (SELECT " + expression + " AS r)";
    sqlite3_stmt *stmt = nullptr;
    std::string out = "prepare failed";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      // SQL NULL gives a null pointer here and is shown as empty text, so its result is "null "
      // with a trailing blank. Both columns are copied before the statement is finalized, which
      // ends their buffers.
      const unsigned char *value = sqlite3_column_text(stmt, 1);
      out = std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))) + " " +
            (value != nullptr ? reinterpret_cast<const char *>(value) : "");
    }
    sqlite3_finalize(stmt);
    return out;
  }

  sqlite3 *db_ = nullptr;
};

// Eighteen nines come back as an integer, while the nineteen digits of the lowest 64-bit integer
// come back as a real. 2.675 rounds up to 2.68 because its shortest text is rounded, not the
// slightly smaller binary value.
TEST_F(SqlNumValues, ReadsIntegersRealsAndTextAndGivesBackIntegersWhileTheyFit) {
  EXPECT_EQ(Eval("sqlnum_round(42, 0)"), "integer 42");
  EXPECT_EQ(Eval("sqlnum_round(-9223372036854775808, 0)"), "real -9.22337203685478e+18");
  EXPECT_EQ(Eval("sqlnum_round(999999999999999999, 0)"), "integer 999999999999999999");
  EXPECT_EQ(Eval("sqlnum_round(2.675, 2)"), "real 2.68");
  EXPECT_EQ(Eval("sqlnum_round(' 1250 ', -2)"), "integer 1300");
  EXPECT_EQ(Eval("sqlnum_round('-0.004', 2)"), "integer 0");
}

TEST_F(SqlNumValues, AnswersTheCallersCodesForTextAndOtherKinds) {
  EXPECT_EQ(Eval("sqlnum_round('twelve', 0)"), "text 11");
  // The blob holds the bytes of "12", yet its type decides and not what the bytes spell.
  EXPECT_EQ(Eval("sqlnum_round(x'3132', 0)"), "text 22");
  EXPECT_EQ(Eval("sqlnum_round(NULL, 0)"), "text 22");
}

TEST_F(SqlNumValues, RoundsNumbersAndLeavesEverythingElseAsItIs) {
  EXPECT_EQ(Eval("sqlnum_rounded(2.675, 2)"), "real 2.68");
  EXPECT_EQ(Eval("sqlnum_rounded('-1250', -2)"), "integer -1300");
  EXPECT_EQ(Eval("sqlnum_rounded('twelve', 0)"), "text twelve");
  EXPECT_EQ(Eval("sqlnum_rounded(x'3132', 0)"), "blob 12");
  EXPECT_EQ(Eval("sqlnum_rounded(NULL, 0)"), "null ");
}

// Names double the double quote and text doubles the single quote; the other kind passes through.
// The last case mixes both, so a routine that doubled the wrong one would fail.
TEST(Quoting, TheQuoteIsDoubledAndNothingElseChanges) {
  struct Case {
    std::string in, name, text;
  } cases[] = {
      {"", R"("")", "''"},
      {"plain", R"("plain")", "'plain'"},
      {R"(a"b)", R"("a""b")", R"('a"b')"},
      {"it's", R"("it's")", "'it''s'"},
      {R"(''"")", R"("''""""")", R"('''''""')"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.name, quote_name(c.in)) << c.in;
    EXPECT_EQ(c.text, quote_text(c.in)) << c.in;
  }
}

}  // namespace
}  // namespace sqlnum
