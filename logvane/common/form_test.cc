// Tests of settings-form parsing, URL decoding against Python's decoder, and CGI input.
#include "logvane/common/form.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/test_support.h"
#include "logvane/common/test_table.h"

namespace {

// One parsed item copied out of the table, so that it can be checked after the table is gone.
struct Field {
  std::string value;
  unsigned count;
};

// Parses form into a fresh table and answers every item as name -> (value, count).
std::map<std::string, Field> Parse(const std::string& form, int* result = nullptr) {
  HTab* table = lvtest::NewTestTable(29);
  // fmemopen takes a non-const buffer, but mode "r" only reads it, so casting away const leaves
  // form unchanged.
  FILE* stream = fmemopen(const_cast<char*>(form.data()), form.size(), "r");
  int parsed = ReadFormFormat(table, stream, static_cast<long>(form.size()));
  fclose(stream);
  if (result != nullptr) *result = parsed;
  std::map<std::string, Field> fields;
  for (HItem* bucket : table->buckets) {
    for (HItem* item = bucket; item != nullptr; item = item->next) {
      // The text is copied into std::string before the table is killed. A null value becomes
      // "<null>" to keep it apart from an empty one, which is what "a=" gives.
      fields[item->name] = {item->value ? static_cast<char*>(item->value) : "<null>", item->count};
    }
  }
  lvtest::KillTestTable(table);
  return fields;
}

TEST(ReadFormFormat, DecodesPairsAsBrowsersSendThem) {
  struct Case {
    std::string form;
    std::map<std::string, std::string> values;
  };
  // A pair splits at its first '=', so "a=b=c" gives the value "b=c". Only the last pair is cut at
  // a line feed: "b=x\r\nrest" keeps "x\r", while the line feed in a value followed by '&' stays.
  // A '%' without two hexadecimal digits is kept, so "b=%4" stays "%4".
  const std::vector<Case> cases = {
      {"a=1&b=x+y%21", {{"a", "1"}, {"b", "x y!"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a=&b=2", {{"a", ""}, {"b", "2"}}},
      {"a=1&b", {{"a", "1"}}},          // a trailing pair without '=' is ignored
      {"a=1&", {{"a", "1"}}},           // so is a trailing '&'
      {"a=1&b=last\n", {{"a", "1"}, {"b", "last"}}},
      {"a=1&b=x\r\nrest", {{"a", "1"}, {"b", "x\r"}}},
      {"p=%2b%2B", {{"p", "++"}}},
      {"x%41=1", {{"x%41", "1"}}},      // names are taken as they stand
      {"a=line1\nline2&b=2", {{"a", "line1\nline2"}, {"b", "2"}}},
      {"a=%", {{"a", "%"}}},
      {"a=50%&b=%4", {{"a", "50%"}, {"b", "%4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    std::map<std::string, Field> fields = Parse(c.form);
    // Comparing the sizes first also catches names that the form should not have produced.
    ASSERT_EQ(fields.size(), c.values.size());
    for (const auto& [name, value] : c.values) {
      // The name must be known to exist before fields[name] is used, since operator[] would add an
      // empty Field for a missing one.
      ASSERT_EQ(fields.count(name), 1u) << name;
      EXPECT_EQ(fields[name].value, value) << name;
    }
  }
}

// The three pairs share one item: its value is replaced twice, ending at "3", while its count goes
// up to 3.
TEST(ReadFormFormat, RepeatedNameKeepsLastValueAndCountsEach) {
  std::map<std::string, Field> fields = Parse("a=1&a=2&a=3");
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields["a"].value, "3");
  EXPECT_EQ(fields["a"].count, 3u);
}

TEST(ReadFormFormat, NothingToReadAnswersZero) {
  HTab* table = lvtest::NewTestTable(29);
  char text[] = "a=1";
  FILE* stream = fmemopen(text, 3, "r");
  EXPECT_EQ(ReadFormFormat(nullptr, stream, 3), 0);
  EXPECT_EQ(ReadFormFormat(table, nullptr, 3), 0);
  EXPECT_EQ(ReadFormFormat(table, stream, 0), 0);
  // The refused calls return before reading, so the table is empty and the stream still stands at
  // its first byte for the next call.
  EXPECT_EQ(table->count, 0u);
  // A length shorter than the data reads only that much.
  EXPECT_EQ(ReadFormFormat(table, stream, 2), 1);
  // Two bytes give "a=", a complete pair with an empty value; the "1" is left in the stream.
  EXPECT_STREQ(GetFormValue(table, "a"), "");
  fclose(stream);
  lvtest::KillTestTable(table);
}

TEST(ReadFormFormatDeathTest, BrokenFormsAreFatal) {
  // A name without '=' is fatal only when an '&' follows it; as the last pair, as in "a=1&b", it
  // is ignored.
  EXPECT_FATAL(Parse("a&b=2"), "Form Error: name without value 'a'\n");
  // The two ampersands enclose an empty pair, which has no '=' either, hence the empty name in the
  // message.
  EXPECT_FATAL(Parse("a=1&&b=2"), "Form Error: name without value ''\n");
  // Data that ends before the length it was announced with is refused, not read past.
  EXPECT_FATAL(
      {
        HTab* table = lvtest::NewTestTable(29);
        char text[] = "a=1";
        FILE* stream = fmemopen(text, 3, "r");
        ReadFormFormat(table, stream, 10);
      },
      "Form Error: form data ended after 3 of 10 bytes\n");
  // A negative length is refused before it is converted to size_t, where -1 would become the
  // largest possible size.
  EXPECT_FATAL(
      {
        HTab* table = lvtest::NewTestTable(29);
        char text[] = "a=1";
        FILE* stream = fmemopen(text, 3, "r");
        ReadFormFormat(table, stream, -1);
      },
      "Form Error: invalid form length -1\n");
}

TEST(TranslateURL, ReportsWhetherAnythingWasEncoded) {
  EXPECT_EQ(TranslateURL(nullptr), 0);
  // Decoding writes into the text itself, so the inputs are arrays and not string literals.
  char plain[] = "plain";
  EXPECT_EQ(TranslateURL(plain), 0);
  EXPECT_STREQ(plain, "plain");
  char plus[] = "a+b";
  EXPECT_EQ(TranslateURL(plus), 1);
  EXPECT_STREQ(plus, "a b");
  char bad[] = "100%";
  // The answer says that a '+' or '%' was met, not that the text differs: "100%" comes back
  // unchanged with 1.
  EXPECT_EQ(TranslateURL(bad), 1);
  EXPECT_STREQ(bad, "100%");
}

// Python's form decoder, byte for byte (latin-1 maps every byte to one character).
const char kUnquoteScript[] = R"(
import sys, urllib.parse
for line in open(sys.argv[1]):
    text = bytes.fromhex(line.strip()).decode('latin-1')
    print(urllib.parse.unquote_plus(text, encoding='latin-1').encode('latin-1').hex())
)";

// Inputs travel to Python as hexadecimal, one per line, so blanks and bytes above 127 survive the
// trip. The empty input becomes an empty line.
TEST(TranslateURL, MatchesPythonUnquotePlus) {
  // The '%' is repeated to make escapes, whole and broken, more frequent in the random texts.
  const std::string alphabet = "%%%+ aF0929gG:/\x7f\xff\xe9zZ&=";
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(20261217);
  // Chosen edge cases. In "%%41" the first '%' has no digit after it and stays, then "%41" is the
  // byte 65, giving "%A".
  std::vector<std::string> inputs = {"", "%", "%%", "%2", "%2g", "%%41", "%41%", "+%2B+", "%ZZ",
                                     "%e9t%C3%A9", "a%0"};
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    int length = static_cast<int>(random() % 12);
    for (int j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
    inputs.push_back(text);
  }
  std::vector<std::string> hex_inputs;
  for (const std::string& text : inputs) hex_inputs.push_back(lvtest::ToHex(text));
  std::vector<std::string> expected;
  ASSERT_TRUE(lvtest::RunPython(kUnquoteScript, hex_inputs, &expected));
  // The answers are matched to the inputs by position, so a missing line must stop the test here.
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<char> text(inputs[i].begin(), inputs[i].end());
    // TranslateURL stops at a NUL, which the vector does not have by itself.
    text.push_back('\0');
    TranslateURL(text.data());
    EXPECT_EQ(lvtest::ToHex(text.data()), expected[i]) << "input " << lvtest::ToHex(inputs[i]);
  }
}

TEST(GetFormValue, RequiredAndOptionalNames) {
  HTab* table = lvtest::NewTestTable(29);
  std::string form = "DeliverWeb=1&Address=a%40b.example&Empty=";
  FILE* stream = fmemopen(const_cast<char*>(form.data()), form.size(), "r");
  ASSERT_EQ(ReadFormFormat(table, stream, static_cast<long>(form.size())), 1);
  fclose(stream);
  EXPECT_STREQ(GetFormValue(table, "DeliverWeb"), "1");
  EXPECT_STREQ(GetFormValue(table, "Address"), "a@b.example");
  // "Empty=" stores an empty string and not a null pointer, so GetFormValue accepts it.
  EXPECT_STREQ(GetFormValue(table, "Empty"), "");
  // An optional name is looked up and takes its default when absent.
  EXPECT_EQ(HLookUp(table, "TopReferrers"), nullptr);
  EXPECT_EQ(HLookUp(table, "deliverweb"), nullptr);  // names are case-sensitive
  lvtest::KillTestTable(table);
}

TEST(GetFormValueDeathTest, MissingOrEmptyItemsAreFatal) {
  HTab* table = lvtest::NewTestTable(29);
  // HInstall alone makes a name without a value, a state that parsing does not leave behind
  // because it stores a value after each install.
  HInstall("NoValue", table);
  // The fatal calls run in child processes, so this one table serves all the cases and is still
  // released here at the end.
  EXPECT_FATAL(GetFormValue(table, "Missing"),
               "Form Error:\nno field named 'Missing' was found in GetFormValue\n");
  EXPECT_FATAL(GetFormValue(table, "NoValue"), "Form Error:\n'NoValue' has a null data value");
  EXPECT_FATAL(GetFormValue(nullptr, "x"),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetFormValue");
  EXPECT_FATAL(GetFormValue(table, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetFormValue");
  lvtest::KillTestTable(table);
}

// Points standard input at a file with content for the life of the object.
class StandardInput {
 public:
  // Standard input is swapped at descriptor level, because GetFormInput reads the stdin stream
  // itself and takes no stream argument.
  explicit StandardInput(const std::string& content) {
    folder_ = lvtest::MakeTempFolder();
    std::string path = folder_ + "/body";
    FILE* file = fopen(path.c_str(), "w");
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
    // A second descriptor keeps the original input open; dup2 below closes descriptor 0 before
    // reusing it.
    saved_ = dup(0);
    int fd = open(path.c_str(), O_RDONLY);
    __fpurge(stdin);  // input buffered from an earlier descriptor 0 must not be read
    dup2(fd, 0);
    // Descriptor 0 now refers to the file on its own, so the first descriptor is no longer needed.
    close(fd);
    // An end-of-file mark left by an earlier read could make the next fread stop at once.
    clearerr(stdin);
  }
  // Drops what the test left unread in the buffer, then puts the original descriptor back, so that
  // nothing of this body reaches a later reader.
  ~StandardInput() {
    __fpurge(stdin);
    dup2(saved_, 0);
    close(saved_);
    clearerr(stdin);
    lvtest::RemoveTree(folder_);
  }

 private:
  std::string folder_;
  // The duplicate of the original descriptor 0, owned by this object and closed when it is
  // destroyed.
  int saved_;
};

class GetFormInputTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the variables are removed here, even after a
  // failed assertion.
  void TearDown() override {
    unsetenv("REQUEST_METHOD");
    unsetenv("CONTENT_LENGTH");
  }
};

TEST_F(GetFormInputTest, ReadsThePostBodyToItsDeclaredLength) {
  StandardInput input("WhoisQuery=host.example&WhoisHost=&extra=ignored");
  setenv("REQUEST_METHOD", "post", 1);  // the method's case does not matter
  // 34 is the length of "WhoisQuery=host.example&WhoisHost=" (23 + 1 + 10), so "&extra=ignored" is
  // not parsed and the table gets two items.
  setenv("CONTENT_LENGTH", "34", 1);
  HTab* table = lvtest::NewTestTable(29);
  EXPECT_EQ(GetFormInput(table), 1);
  EXPECT_EQ(table->count, 2u);
  EXPECT_STREQ(GetFormValue(table, "WhoisQuery"), "host.example");
  EXPECT_STREQ(GetFormValue(table, "WhoisHost"), "");
  // A null table is answered before the environment or standard input is looked at.
  EXPECT_EQ(GetFormInput(nullptr), 0);
  lvtest::KillTestTable(table);
}

TEST_F(GetFormInputTest, LengthIsReadAsLeadingDigits) {
  // Blanks and a plus sign may stand before the digits; what follows them does not count.
  for (const char* length : {"3", " +3", "\t3 bytes"}) {
    SCOPED_TRACE(length);
    // The body is set up anew for each length, since the previous pass has consumed it.
    StandardInput input("a=1&b=2");
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_LENGTH", length, 1);
    HTab* table = lvtest::NewTestTable(29);
    EXPECT_EQ(GetFormInput(table), 1);
    // Three bytes are "a=1"; a second item would mean that more than the leading digits had
    // counted.
    EXPECT_EQ(table->count, 1u);
    EXPECT_STREQ(GetFormValue(table, "a"), "1");
    lvtest::KillTestTable(table);
  }
}

TEST_F(GetFormInputTest, LengthWithoutDigitsReadsNothing) {
  StandardInput input("a=1");
  setenv("REQUEST_METHOD", "POST", 1);
  setenv("CONTENT_LENGTH", "abc", 1);
  HTab* table = lvtest::NewTestTable(29);
  // Without a leading digit the length stays 0, and ReadFormFormat answers 0 without reading the
  // body.
  EXPECT_EQ(GetFormInput(table), 0);
  EXPECT_EQ(table->count, 0u);
  lvtest::KillTestTable(table);
}

// The checks run in a fixed order, so each step mends the variable refused before it and thereby
// reaches the next check.
TEST_F(GetFormInputTest, BadEnvironmentIsFatal) {
  HTab* table = lvtest::NewTestTable(29);
  unsetenv("REQUEST_METHOD");
  EXPECT_FATAL(GetFormInput(table),
               "Environment Error: REQUEST_METHOD variable is not available.\nIf you are running "
               "this prgram from the command line,\nyou need the name of a valid settings file as "
               "argument.If this message appears on a Web page\nyour server is probably "
               "misconfigured.\nContact your system administrator.");
  setenv("REQUEST_METHOD", "GET", 1);
  EXPECT_FATAL(GetFormInput(table), "Form Error: must use the POST method\n");
  setenv("REQUEST_METHOD", "POST", 1);
  EXPECT_FATAL(GetFormInput(table), "Environment Error: CONTENT_LENGTH variable is not available\n");
  setenv("CONTENT_LENGTH", "-5", 1);
  EXPECT_FATAL(GetFormInput(table), "Form Error: invalid CONTENT_LENGTH '-5'\n");
  // The limit is tested after each digit: the eighth 9 makes 99999999, above 16777216, so the loop
  // ends long before the number could overflow a long.
  setenv("CONTENT_LENGTH", "99999999999999999999", 1);
  EXPECT_FATAL(GetFormInput(table), "Form Error: invalid CONTENT_LENGTH '99999999999999999999'\n");
  {
    // The inner scope ends the redirection as soon as this case is done; the child inherits the
    // redirected descriptor and finds 3 bytes where 100 were announced.
    StandardInput input("a=1");
    setenv("CONTENT_LENGTH", "100", 1);
    EXPECT_FATAL(GetFormInput(table), "Form Error: form data ended after 3 of 100 bytes\n");
  }
  lvtest::KillTestTable(table);
}

}  // namespace
