// getopt: option clusters, arguments, '+' and '-' options, the end of the options and its messages.
#include "wincp/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wincp/messages.h"

namespace wincp {
namespace {

// Runs getopt over short argument lists and checks the letters, the arguments, the final optind
// and the messages. The fixture sends standard error to g_stderr and sets optind to 0, because the
// parser's state is global and would otherwise carry over from the previous parse. expect_parse
// does most of the work: it compares one call with each Step, then requires -1.
std::string g_stderr;

struct Step {
  int letter;
  const char* argument;  // expected optarg, or nullptr
};

class Getopt : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = catalogue_io;
    catalogue_io.write_error = [](const char* bytes, std::size_t count) { g_stderr.append(bytes, count); };
    g_stderr.clear();
    optind = 0;
    opterr = 1;
  }
  void TearDown() override { catalogue_io = saved_; }

  // Runs getopt to the end; answers the letters and arguments seen, then the final index.
  void expect_parse(std::vector<std::string> args, const char* letters, const std::vector<Step>& steps,
                    int final_index) {
    std::vector<char*> argv;
    // The pointers lead into args, which is a copy owned by this function and outlives the parse.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    optind = 0;
    for (const Step& step : steps) {
      int got = getopt(argc, argv.data(), letters);
      ASSERT_EQ(got, step.letter) << letters;
      if (step.argument) {
        ASSERT_NE(optarg, nullptr);
        EXPECT_STREQ(optarg, step.argument);
      } else {
        EXPECT_EQ(optarg, nullptr);
      }
    }
    // This extra call also proves that no option is left over after the listed steps.
    EXPECT_EQ(getopt(argc, argv.data(), letters), -1);
    EXPECT_EQ(optind, final_index);
  }
  CatalogueIo saved_;
};

TEST_F(Getopt, ClustersArgumentsAndTheEndOfOptions) {
  expect_parse({"cp", "-fv", "x", "y"}, "cfimprRv", {{'f', nullptr}, {'v', nullptr}}, 2);
  expect_parse({"cp", "-f", "-r", "--", "-v"}, "cfimprRv", {{'f', nullptr}, {'r', nullptr}}, 4);
  expect_parse({"cp", "-", "x"}, "cfimprRv", {}, 1);
  expect_parse({"p", "-", "x"}, "a-", {{'-', nullptr}}, 2);
  // In -abfoo, a takes no argument, so b comes next and takes the rest, foo; the second b ends its
  // argument and takes bar. That leaves optind at 5, on z.
  expect_parse({"p", "-abfoo", "-a", "-b", "bar", "z"}, "ab:", {{'a', nullptr}, {'b', "foo"}, {'a', nullptr}, {'b', "bar"}}, 5);
  expect_parse({"p", "-cval", "-c", "z"}, "c;", {{'c', "val"}, {'c', nullptr}}, 3);
  expect_parse({"p", "+name", "+", "next", "w"}, "a+", {{'+', "name"}, {'+', "next"}}, 4);
  // Without '+' among the letters a plus argument ends the options.
  expect_parse({"p", "+name", "-a"}, "a", {}, 1);
  EXPECT_EQ(g_stderr, "");
}

TEST_F(Getopt, ErrorsAndTheirMessages) {
  expect_parse({"cp", "-xf", "a"}, "cfimprRv", {{'?', nullptr}, {'f', nullptr}}, 2);
  // The closing call stops at the operand "a" before it reaches the assignment of optopt, so the
  // last letter is still there.
  EXPECT_EQ(optopt, 'f');
  EXPECT_EQ(g_stderr, "cp: Unknown option -x\n");
  g_stderr.clear();
  expect_parse({"prog", "-b"}, "ab:", {{'?', nullptr}}, 2);
  EXPECT_EQ(optopt, 'b');
  EXPECT_EQ(g_stderr, "prog: Option -b argument missing\n");
  g_stderr.clear();
  expect_parse({"prog", "+"}, "+", {{'?', nullptr}}, 2);
  EXPECT_EQ(g_stderr, "prog: Option + argument missing\n");
  // A leading ':' answers ':' for a missing argument and stays silent; so does opterr = 0.
  g_stderr.clear();
  // A required argument is taken as it stands, so -x becomes the value of b and not an option.
  expect_parse({"prog", "-b", "-x"}, ":ab:", {{'b', "-x"}}, 3);
  // The leading ':' changes the answer only for a missing argument; an unknown letter still gives
  // '?'.
  expect_parse({"prog", "-x", "-b"}, ":ab:", {{'?', nullptr}, {':', nullptr}}, 3);
  opterr = 0;
  expect_parse({"prog", "-q"}, "ab", {{'?', nullptr}}, 2);
  EXPECT_EQ(g_stderr, "");
}

TEST_F(Getopt, IndexZeroRestartsInTheMiddleOfACluster) {
  std::vector<std::string> args = {"cp", "-rv", "x"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  optind = 0;
  EXPECT_EQ(getopt(3, argv.data(), "rv"), 'r');
  // The first call stopped inside -rv; setting 0 must also drop that position, or the next letter
  // would be v.
  optind = 0;
  EXPECT_EQ(getopt(3, argv.data(), "rv"), 'r');
  EXPECT_EQ(getopt(3, argv.data(), "rv"), 'v');
  EXPECT_EQ(getopt(3, argv.data(), "rv"), -1);
  EXPECT_EQ(optind, 2);
}

}  // namespace
}  // namespace wincp
