// Tests of the token-file lexer and the directive and parameter readers.
#include "logvane/common/token_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/program.h"
#include "logvane/common/test_support.h"

namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = lvtest::MakeTempFolder(); }
  void TearDown() override {
    CloseTokenFile();
    lvtest::RemoveTree(folder_);
  }

  std::string Write(const std::string& content) {
    std::string path = folder_ + "/file" + std::to_string(++files_) + ".conf";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Every token of content, the end of file included, through one token record.
  Tokens Lex(const std::string& content) {
    OpenTokenFile(Write(content).c_str());
    Tokens tokens;
    Token token{};
    for (int i = 0; i < 10000; ++i) {
      int more = _GetNextToken(&token);
      tokens.emplace_back(token.kind, token.text);
      if (!more) break;
    }
    CloseTokenFile();
    return tokens;
  }

  struct Section {
    std::string directive;
    std::vector<std::pair<std::string, std::string>> params;
    bool operator==(const Section& other) const {
      return directive == other.directive && params == other.params;
    }
  };

  // Reads a file as a catalogue loader does, knowing the directive word known.
  std::vector<Section> Load(const std::string& path, const std::string& known) {
    OpenTokenFile(path.c_str());
    std::vector<Section> sections;
    char directive[TOKEN_TEXT_SIZE];
    while (GetNextDirective(directive) != nullptr) {
      sections.push_back({directive, {}});
      std::string word = std::string(directive).substr(0, std::string(directive).find(','));
      if (stricmp(word.c_str(), known.c_str()) != 0) continue;
      char name[TOKEN_TEXT_SIZE];
      char value[TOKEN_TEXT_SIZE];
      while (GetNextDirectiveParam(word.c_str(), name, value) != nullptr) {
        sections.back().params.emplace_back(name, value);
      }
    }
    CloseTokenFile();
    return sections;
  }

  std::string folder_;
  int files_ = 0;
};

TEST_F(TokenFileTest, LexerSplitsLinesIntoTokens) {
  const std::pair<std::string, Tokens> cases[] = {
      {"a b\n", {{1, "a"}, {1, "b"}, {6, "\n"}, {13, ""}}},
      {"x \"q r\"s,t\n",
       {{1, "x"}, {12, "\""}, {1, "q rs"}, {8, ","}, {1, "t"}, {6, "\n"}, {13, ""}}},
      {"a;;;b\n", {{1, "a"}, {7, ";;;"}, {1, "b"}, {6, "\n"}, {13, ""}}},
      {"<A=1>#c 'x'\n",
       {{4, "<"}, {1, "A"}, {9, "="}, {1, "1"}, {5, ">"}, {3, "#"}, {1, "c"}, {11, "'"},
        {1, "x"}, {11, "'"}, {6, "\n"}, {13, ""}}},
      {"ab\"cd\"\n", {{1, "ab"}, {12, "\""}, {1, "cd"}, {6, "\n"}, {13, ""}}},
      {"\"<#;,=>'\"\n", {{12, "\""}, {1, "<#;,=>'"}, {6, "\n"}, {13, ""}}},
      // A carriage return is an ordinary character.
      {"a b\r\n", {{1, "a"}, {1, "b\r"}, {6, "\n"}, {13, ""}}},
      // A quote left open drops its word: the line ends before the token is complete.
      {"a \"open\nb\n", {{1, "a"}, {12, "\""}, {0, "open\n"}, {1, "b"}, {6, "\n"}, {13, ""}}},
      // The last word of a file without a final newline comes again as a word.
      {"ab cd", {{1, "ab"}, {0, "cd"}, {1, "cd"}, {13, ""}}},
      {"a  ", {{1, "a"}, {0, ""}, {1, ""}, {13, ""}}},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(content);
    EXPECT_EQ(Lex(content), expected);
  }
}

TEST_F(TokenFileTest, LongestLineIsReadAndLongerOnesAreSkippedWhole) {
  const std::string fits = std::string(1000, ' ') + "word" + std::string(18, ' ') + "\n";
  const std::string too_long = std::string(1000, ' ') + "skip1" + std::string(18, ' ') + "\n";
  const std::string much_too_long = std::string(2045, 'c') + "\n";  // two full pieces
  const std::string huge = "skip2 " + std::string(5000, 'd') + "\n";
  ASSERT_EQ(fits.size(), 1023u);
  ASSERT_EQ(too_long.size(), 1024u);
  EXPECT_EQ(Lex(fits + too_long + much_too_long + huge + "last\n"),
            (Tokens{{1, "word"}, {6, "\n"}, {1, "last"}, {6, "\n"}, {13, ""}}));
  // A word longer than the token's text is cut at the buffer's end.
  EXPECT_EQ(Lex(std::string(600, 'w') + "\n"),
            (Tokens{{1, std::string(TOKEN_TEXT_SIZE - 1, 'w')}, {6, "\n"}, {13, ""}}));
}

TEST_F(TokenFileTest, LoaderReadsSectionsOfTheKnownDirective) {
  std::vector<Section> sections = Load(LOGVANE_COMMON_TESTDATA "/catalogue.conf", "SEARCHENGINE");
  const std::vector<Section> expected = {
      {"SEARCHENGINE,Finder",
       {{"URL", "finder.example"},
        {"query", "q,search terms"},
        {"Hosts", "www.finder.example,finder.example,backup.example"},
        {"Label", "Finder ,Pro, Edition"},
        {"NameOnly", ""},
        {"Weight", "3,4"}}},
      {"SEARCHENGINE,Seeker", {{"URL", "seeker.example"}, {"quoted", "#not a comment,it,s"}}},
      {"CODELIST,com,net", {}},
      {"/CODELIST", {}},
      {"SEARCHENGINE,Empty", {}},
  };
  EXPECT_EQ(sections, expected);
}

TEST_F(TokenFileTest, UnclosedSectionRunsToTheEndOfTheFile) {
  // The next section's tag is passed over and its lines count as the open section's; the last
  // line, cut off without a newline, is not returned.
  std::string path = Write("<SERVER one>\nhost a.example\n<SERVER two>\nport 43\nname last");
  EXPECT_EQ(Load(path, "server"),
            (std::vector<Section>{{"SERVER,one", {{"host", "a.example"}, {"port", "43"}}}}));
  EXPECT_EQ(Load(Write(""), "SERVER"), std::vector<Section>{});
  EXPECT_EQ(Load(Write("# only a comment <SERVER x>\n"), "SERVER"), std::vector<Section>{});
  // CR LF line ends leave a carriage return on each line's last word; after a tag it is a
  // word of its own, which reads as a parameter name.
  EXPECT_EQ(Load(Write("<SERVER x>\r\nhost a\r\n</SERVER>\r\n"), "SERVER"),
            (std::vector<Section>{{"SERVER,x", {{"\r", ""}, {"host", "a\r"}}}}));
}

TEST_F(TokenFileTest, NestedTagEndsAtItsOuterClose) {
  EXPECT_EQ(Load(Write("<<A> B>\n"), "none"), (std::vector<Section>{{"A,B", {}}}));
}

TEST_F(TokenFileTest, BadArgumentsAreFatal) {
  EXPECT_FATAL(OpenTokenFile(nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nOpenTokenFile");
  EXPECT_FATAL(OpenTokenFile("/no/such/folder/SearchEngines.conf"),
               "\nFile Error:\nCan't open /no/such/folder/SearchEngines.conf for reading");
  EXPECT_FATAL(GetNextDirective(nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetNextDirective");
  char name[TOKEN_TEXT_SIZE];
  EXPECT_FATAL(GetNextDirectiveParam("SERVER", name, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetNextDirectiveParam");
  EXPECT_FATAL(_GetNextToken(nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\n_GetNextToken");
}

}  // namespace
