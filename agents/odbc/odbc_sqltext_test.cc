// Tests of the SQL text the ODBC driver changes, and of its copy of the error table.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <regex>
#include <string>

#include "agents/odbc/odbc_driver.h"
#include "testing/qor_files.h"

namespace {

// Checks the driver's text handling on fixed inputs: the escape rewrite, the upper-casing of
// arguments, the agreement of its error table with the shared one, and the queue that collects
// diagnostics. The rewrite cases go through this helper, which copies the allocated result and
// frees it, turning a null answer into visible text. The other tests call the driver's functions
// directly.
std::string Rewrite(const char *text) {
  char *out = RewriteEscapes(text);
  std::string result = out != nullptr ? out : "(null)";
  free(out);
  return result;
}

// In the first case "--(*" becomes "{", both calls go with the blanks before them, and "*)--"
// becomes "}", leaving "{ fn ucase(a) }". Marks inside either kind of quote must survive
// unchanged.
TEST(Escapes, LongFormBecomesBracesOutsideQuotes) {
  struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"SELECT --(* vendor(Microsoft), product(ODBC) fn ucase(a) *)-- FROM t",
       "SELECT { fn ucase(a) } FROM t"},
      {"SELECT --(*VENDOR(Microsoft),PRODUCT(ODBC) d '2020-01-02'*)--",
       "SELECT { d '2020-01-02'}"},
      {"SELECT --(* fn now() *)--", "SELECT { fn now() }"},
      {"SELECT '--(* vendor(Microsoft), product(ODBC) x *)--' FROM t",
       "SELECT '--(* vendor(Microsoft), product(ODBC) x *)--' FROM t"},
      {"SELECT \"a--(*\" FROM t", "SELECT \"a--(*\" FROM t"},
      {"SELECT 'it''s', --(* fn x() *)--", "SELECT 'it''s', { fn x() }"},
      {"SELECT a -- plain comment", "SELECT a -- plain comment"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Rewrite(c.in), c.out) << c.in;
}

TEST(Escapes, TemplateArgumentsKeepQuotedNames) {
  // Writable arrays, because the upper-casing works in place; the null between them must be
  // skipped without ending the loop before b.
  char a[] = "abc\"dEf\"ghi", b[] = "x";
  char *args[] = {a, nullptr, b};
  ODBC_UpperCaseArguments(args, 3);
  EXPECT_STREQ(a, "ABC\"dEf\"GHI");
  EXPECT_STREQ(b, "X");
  ODBC_UpperCaseArguments(nullptr, 2);
}

// The driver's copy of the error table matches the shared table row by row.
TEST(ErrorTable, ErrorxlatMatchesTheSharedTable) {
  std::string source = qor_read_file(QOR_ERRORS_SOURCE);
  std::regex row("\\{\"([^\"]*)\", \"((?:[^\"\\\\]|\\\\.)*)\"\\}");
  std::vector<std::pair<std::string, std::string>> rows;
  for (std::sregex_iterator it(source.begin(), source.end(), row), end; it != end; ++it)
    rows.emplace_back((*it)[1].str(), (*it)[2].str());
  // Stops here if the pattern missed a row, since the loop below indexes rows by error number.
  ASSERT_EQ(rows.size(), 98u);
  for (int n = 1; n <= ERRORXLAT_ROWS; n++) {
    // The driver's table has no entry for number 0, so number n sits at index n - 1 there but at
    // index n in both forms of the shared table.
    const ErrorXlat &x = errorxlat[n - 1];
    EXPECT_EQ(x.number, n);
    EXPECT_EQ(x.sqlstate, rows[n].first) << n;
    EXPECT_EQ(x.sqlstate, std::string(rErrMsgs[n].sqlstate)) << n;
    EXPECT_EQ(std::string(x.text), std::string(rErrMsgs[n].text)) << n;
  }
  EXPECT_EQ(SqlstateToNumber("42000"), 71);
  // Characters after the five of the state do not matter, and a state not in the table answers 0.
  EXPECT_EQ(SqlstateToNumber("S1001xyz"), 16);
  EXPECT_EQ(SqlstateToNumber("HY000"), 0);
}

TEST(ErrorQueue, DiagnosticsReplaceOrStackByTheKeepFlag) {
  ErrorMsgQ queue{};
  int number = 0;
  // ZZ999 is unknown and leaves number at 0, so S1001 sets it to 16 and the later 37000 must not
  // replace it.
  LogError("unknown  \n", 1, "ZZ999", &queue, &number);
  LogError("memory", 2, "S1001", &queue, &number);
  LogError("syntax", 3, "37000", &queue, &number);
  EXPECT_EQ(number, 16);  // the first known state
  ASSERT_NE(queue.first, nullptr);
  EXPECT_EQ(queue.first->next, nullptr);  // only the last one stays
  EXPECT_STREQ(OdbcMessageText(queue.first), "syntax");
  FlushErrorMsgQ(&queue);
  // With keep set, messages stack in order of arrival: the one set by number, the unknown state,
  // then the long text.
  queue.keep = 1;
  number = 0;
  SetQORErrorMsg(&queue, 43);
  LogError("unknown  \n", 1, "ZZ999", &queue, &number);
  LogError(std::string(5000, 'y').c_str(), 2, "S1001", &queue, &number);
  int count = 0;
  for (ErrorMsg *m = queue.first; m != nullptr; m = m->next) count++;
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(OdbcMessageText(queue.first), "Driver not capable");
  EXPECT_STREQ(OdbcMessageText(queue.first->next), "unknown");  // trailing blanks cut
  // A text beyond the message's room is kept cut, and visibly so.
  std::string cut = OdbcMessageText(queue.first->next->next);
  EXPECT_EQ(cut.size(), ODBC_MESSAGE_TEXT - 1u);
  // The mark takes the last three characters: ODBC_MESSAGE_TEXT - 4 of text plus 3 gives the
  // ODBC_MESSAGE_TEXT - 1 checked above, with one byte left for the terminator.
  EXPECT_EQ(cut, std::string(ODBC_MESSAGE_TEXT - 4, 'y') + ODBC_MESSAGE_CUT_MARK);
  EXPECT_STREQ(queue.first->next->next->sqlstate, "S1001");
  FlushErrorMsgQ(&queue);
  EXPECT_EQ(queue.first, nullptr);
}

}  // namespace
