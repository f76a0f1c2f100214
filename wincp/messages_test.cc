// Catalogue literals, the NLSPATH search, catalogue files (sets, block cache, broken files), error
// texts and the error printers.
#include "wincp/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "wincp/errnum.h"
#include "wincp/setlocale.h"

namespace wincp {
namespace {

// Exercises the message catalogue from literal to printed line, with real files in a temporary
// directory and a faked environment. The fixture swaps environment_lookup and the write_error
// pointer for functions that use the globals g_env and g_stderr; some tests also replace exists,
// to record the probed paths in g_probed, or read_at, to record read sizes. Catalogue images are
// built byte by byte in catalogue_bytes and then damaged on purpose where a test needs a broken
// file. SetUp and TearDown both clear the catalogue name, because an open catalogue and its locale
// otherwise outlive a test.
std::map<std::string, std::string> g_env;
std::string g_stderr;
std::vector<std::string> g_probed;

// Least significant byte first: 0x1234 is stored as 34 12 00 00.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A catalogue file image: set number -> (message number -> text).
std::string catalogue_bytes(const std::map<int, std::map<int, std::string>>& sets) {
  // The explicit length takes exactly the 8 characters; the zero pushed next makes a 9-byte
  // header, so the first text starts at offset 9.
  std::string out("<gencat>", 8);
  out.push_back('\0');
  std::map<int, std::map<int, std::uint32_t>> offsets;
  for (auto& [set, messages] : sets)
    for (auto& [number, text] : messages) {
      // The offset is noted before the text is appended, so it points at the first character.
      offsets[set][number] = static_cast<std::uint32_t>(out.size());
      out += text;
      out.push_back('\0');
    }
  std::map<int, std::uint32_t> index;
  for (auto& [set, messages] : sets) {
    // Each set gets a run of 8-byte entries, number then text offset. The maps iterate in
    // ascending order, so the entries come out sorted by number.
    index[set] = static_cast<std::uint32_t>(out.size());
    for (auto& [number, text] : messages) {
      put32(out, static_cast<std::uint32_t>(number));
      put32(out, offsets[set][number]);
    }
  }
  std::uint32_t table = static_cast<std::uint32_t>(out.size());
  for (auto& [set, messages] : sets) {
    put32(out, static_cast<std::uint32_t>(set));
    put32(out, index[set]);
  }
  // The last 8 bytes are a zero word and the offset of the set table. With one set, the table
  // therefore starts 16 bytes before the end of the file.
  put32(out, 0);
  put32(out, table);
  return out;
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    g_env.clear();
    g_stderr.clear();
    // Saved before any pointer is replaced, so TearDown can put the whole table back.
    saved_io_ = catalogue_io;
    // A lambda converts to a plain function pointer only without captures, which is why the fake
    // environment is a global. The returned text belongs to the map and lasts until that entry
    // changes.
    environment_lookup = [](const char* name) -> const char* {
      auto it = g_env.find(name);
      return it == g_env.end() ? nullptr : it->second.c_str();
    };
    catalogue_io.write_error = [](const char* bytes, std::size_t count) { g_stderr.append(bytes, count); };
    char pattern[] = "/tmp/wincp_msgXXXXXX";
    dir_ = mkdtemp(pattern);
    setlocale(kLcMessages, "POSIX");
    set_catalogue_name(nullptr);
    set_program_name("cp");
  }
  void TearDown() override {
    // Closes the open catalogue while the test's own table is still in place, before the files are
    // deleted.
    set_catalogue_name(nullptr);
    catalogue_io = saved_io_;
    environment_lookup = [](const char* name) -> const char* { return std::getenv(name); };
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  // A catalogue with set 1 holding 241 and 262 only, found through NLSPATH for locale xx.
  void install_small_catalogue() {
    write("xx.cat", catalogue_bytes({{1, {{241, "Option \"-%c\" inconnue"}, {262, "Emploi: %s [-%s] a b\n"}}}}));
    g_env["NLSPATH"] = dir_ + "/%L.cat";
    setlocale(kLcMessages, "xx");
  }
  CatalogueIo saved_io_;
  std::string dir_;
};

TEST_F(Messages, WithoutAnyCatalogueTheDefaultTextIsPrinted) {
  // The directory does not exist, so the search fails and the look-ups fall back to the text after
  // "##".
  g_env["NLSPATH"] = dir_ + "/none/%N.cat";
  EXPECT_STREQ(catalogue_message("242##target \"%s\" must be a directory"), "target \"%s\" must be a directory");
  print_error("242##target \"%s\" must be a directory", "x");
  EXPECT_EQ(g_stderr, "cp: target \"x\" must be a directory\n");
  // Only a number followed directly by "##" makes a catalogue literal.
  EXPECT_STREQ(catalogue_message("12 ##x"), "12 ##x");
  EXPECT_STREQ(catalogue_message("plain text"), "plain text");
}

TEST_F(Messages, SetOneOfTheFileOverridesOnlyTheNumbersItHolds) {
  install_small_catalogue();
  EXPECT_STREQ(msg_lookup(241, "Unknown option \"-%c\""), "Option \"-%c\" inconnue");
  EXPECT_STREQ(msg_lookup(262, "Usage"), "Emploi: %s [-%s] a b\n");
  // The file is open but holds no 242; a missing number falls back by itself, without affecting
  // its neighbours.
  EXPECT_STREQ(msg_lookup(242, "default 242"), "default 242");
  // Octal and hexadecimal numbers of literals name the same messages.
  EXPECT_STREQ(catalogue_message("0361##Unknown option \"-%c\""), "Option \"-%c\" inconnue");
  // 0361 is 3*64 + 6*8 + 1 = 241 and 0xf1 is 15*16 + 1 = 241, so both literals find the entry
  // stored as 241.
  EXPECT_STREQ(catalogue_message("0xf1##Unknown option \"-%c\""), "Option \"-%c\" inconnue");
  print_error("241##Unknown option \"-%c\"", 'x');
  EXPECT_EQ(g_stderr, "cp: Option \"-x\" inconnue\n");
}

TEST_F(Messages, ChangingTheLocaleReopensAndAFailedOpeningIsNotRetried) {
  install_small_catalogue();
  write("yy.cat", catalogue_bytes({{1, {{241, "yy text %c"}}}}));
  EXPECT_STREQ(msg_lookup(241, "d %c"), "Option \"-%c\" inconnue");
  setlocale(kLcMessages, "yy");
  EXPECT_STREQ(msg_lookup(241, "d %c"), "yy text %c");
  // No zz.cat exists yet, so this opening fails and the default is returned.
  setlocale(kLcMessages, "zz");
  EXPECT_STREQ(msg_lookup(241, "d %c"), "d %c");
  // The file appearing later does not count for the same locale: the failure is remembered.
  write("zz.cat", catalogue_bytes({{1, {{241, "zz %c"}}}}));
  EXPECT_STREQ(msg_lookup(241, "d %c"), "d %c");
}

TEST_F(Messages, SearchExpandsEveryPartOfTheLocaleName) {
  // Answering false for each path makes the search go through all the alternatives, and g_probed
  // keeps them in order.
  catalogue_io.exists = [](const char* path) {
    g_probed.push_back(path);
    return false;
  };
  // For de_AT.cp437@euro, %l is de, %t AT, %c cp437, %m euro and %L the whole name; %N is the
  // catalogue name. The tail %%%q comes out as %%q. The empty alternative between the two
  // semicolons stands for the bare name.
  g_env["NLSPATH"] = "/a/%l/%t/%c/%m/%N%%%q;;/b/%L";
  char out[300];
  struct Case {
    const char* locale;
    std::vector<std::string> probed;
  } cases[] = {
      {"de_AT.cp437@euro", {"/a/de/AT/cp437/euro/tarn%%q", "tarn", "/b/de_AT.cp437@euro"}},
      {"fr", {"/a/fr////tarn%%q", "tarn", "/b/fr"}},
      {"en@x", {"/a/en///x/tarn%%q", "tarn", "/b/en@x"}},
  };
  for (auto& c : cases) {
    g_probed.clear();
    // Parts missing from the locale expand to nothing while the slashes around them stay, so fr
    // gives four slashes in a row.
    EXPECT_FALSE(catalogue_path_for("tarn", c.locale, out, sizeof out));
    EXPECT_EQ(g_probed, c.probed) << c.locale;
  }
  // No locale, no path; a name with a separator is the path itself.
  g_probed.clear();
  EXPECT_FALSE(catalogue_path_for("tarn", "", out, sizeof out));
  EXPECT_TRUE(g_probed.empty());
  // The colon counts as a separator. The result is true although exists answers false, so the name
  // is taken without being probed.
  EXPECT_TRUE(catalogue_path_for("c:cat", "xx", out, sizeof out));
  EXPECT_STREQ(out, "c:cat");
}

TEST_F(Messages, DefaultTemplateUnderRootDirAndOverlongExpansion) {
  catalogue_io.exists = [](const char* path) {
    g_probed.push_back(path);
    return false;
  };
  char out[300];
  struct Case {
    const char* rootdir;
    const char* probed;
  } cases[] = {{nullptr, "/etc/nls/locale/POSIX/tarn.cat"},
               {"/opt/root/", "/opt/root/etc/nls/locale/POSIX/tarn.cat"},
               {"C:\\tarn\\", "C:\\tarn/etc/nls/locale/POSIX/tarn.cat"},
               {"/", "//etc/nls/locale/POSIX/tarn.cat"}};
  for (auto& c : cases) {
    // Clearing the environment also removes NLSPATH, so the built-in template is used, with
    // ROOTDIR in front when set. One trailing separator of ROOTDIR is dropped, but a lone "/" is
    // kept, hence the double slash in the last case.
    g_env.clear();
    if (c.rootdir) g_env["ROOTDIR"] = c.rootdir;
    g_probed.clear();
    EXPECT_FALSE(catopen_path("tarn", true, out, sizeof out));
    ASSERT_EQ(g_probed.size(), 1u);
    EXPECT_EQ(g_probed[0], c.probed);
  }
  // ";" alone: the name itself, twice (both alternatives are empty).
  g_env["NLSPATH"] = ";";
  g_probed.clear();
  EXPECT_FALSE(catopen_path("tarn", true, out, sizeof out));
  EXPECT_EQ(g_probed, (std::vector<std::string>{"tarn", "tarn"}));
  // An expansion beyond 260 bytes ends the search before later alternatives.
  g_env["NLSPATH"] = std::string(300, 'x') + ";/later/%N";
  g_probed.clear();
  EXPECT_FALSE(catopen_path("tarn", true, out, sizeof out));
  EXPECT_TRUE(g_probed.empty());
}

TEST_F(Messages, LargeSetIsReadInBlocksOf1024Entries) {
  std::map<int, std::string> many;
  // Entry i has number 2*i + 1, so the numbers run over the odd values from 1 to 2999 and an even
  // number falls between two entries. The 1500 entries make one block of 1024 and a second of 476.
  for (int i = 0; i < 1500; ++i) many[i * 2 + 1] = "text " + std::to_string(i * 2 + 1);
  write("big.cat", catalogue_bytes({{1, many}, {7, {{5, "seven five"}}}}));
  // The name contains separators, so it is used as the path and NLSPATH plays no part.
  Catalogue* c = catopen("xx", (dir_ + "/big.cat").c_str(), 1);
  ASSERT_NE(c, nullptr);
  std::size_t reads = catalogue_block_reads();
  static std::vector<std::size_t> sizes;
  static CatalogueIo real;
  // The copy is taken before read_at is replaced; the recorder calls through it, as calling
  // through catalogue_io would recurse into itself.
  real = catalogue_io;
  catalogue_io.read_at = [](int fd, std::int64_t offset, void* buffer, std::size_t count) {
    sizes.push_back(count);
    return real.read_at(fd, offset, buffer, count);
  };
  EXPECT_STREQ(catgets(c, 1, 2999, "d"), "text 2999");  // entry 1499: the 476-entry second block
  EXPECT_STREQ(catgets(c, 1, 2049, "d"), "text 2049");  // entry 1024
  EXPECT_STREQ(catgets(c, 1, 2047, "d"), "text 2047");  // entry 1023: the first block
  EXPECT_STREQ(catgets(c, 1, 2, "d"), "d");             // even numbers are absent
  EXPECT_STREQ(catgets(c, 7, 5, "d"), "seven five");
  EXPECT_STREQ(catgets(c, 3, 5, "d"), "d");             // no set 3
  EXPECT_STREQ(catgets(c, 1, 1, "d"), "text 1");
  // Index blocks are 1024 entries (8192 bytes); the second block of the set holds the 476 left.
  EXPECT_GT(catalogue_block_reads(), reads);
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), 8192u), sizes.end());
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), 476u * 8), sizes.end());
  // 3808 is 476 entries of 8 bytes. Reads other than index blocks must stay within 2049 bytes, the
  // length at which an overlong text is cut.
  for (std::size_t n : sizes) EXPECT_TRUE(n == 8192u || n == 3808u || n == 8u || n <= 2049u) << n;
  catclose(c);
}

TEST_F(Messages, BrokenCataloguesGiveTheDefaults) {
  std::string good = catalogue_bytes({{1, {{241, "from file"}}}});
  std::string bad_magic = good;
  bad_magic[1] = 'G';
  std::string table_outside = good;
  // The last byte is the top byte of the table offset, so 0x7f moves the table about two billion
  // bytes past the end.
  table_outside[table_outside.size() - 1] = '\x7f';
  // The stray byte goes between the table and the 8-byte trailer, leaving 9 bytes where entries of
  // 8 are expected.
  std::string ragged = good.substr(0, good.size() - 8) + "x" + good.substr(good.size() - 8);
  std::string index_outside = good;
  // The set's index offset points far past the end of the file.
  std::size_t table = good.size() - 16;
  // These are the low two bytes of the index offset, which change it from 19 to 65535 in a file of
  // 43 bytes. The set table itself stays sound, so the file still opens and only the look-up falls
  // back.
  index_outside[table + 4] = '\xff';
  index_outside[table + 5] = '\xff';
  // The trailer is now made of z bytes, giving a table offset of 0x7a7a7a7a in a file of 5009
  // bytes.
  std::string no_nul = good.substr(0, 9) + std::string(5000, 'z');
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
  } cases[] = {{"short", "<gencat>", false},      {"magic", bad_magic, false},  {"table", table_outside, false},
               {"ragged", ragged, false},         {"index", index_outside, true}, {"nonul", no_nul, false},
               {"empty", "", false}};
  for (auto& k : cases) {
    std::string path = write(k.name, k.bytes);
    Catalogue* c = catopen("xx", path.c_str(), 1);
    EXPECT_EQ(c != nullptr, k.opens) << k.name;
    // For the files that do not open, c is null here: catgets must then return the default and
    // catclose must accept it too.
    EXPECT_STREQ(catgets(c, 1, 241, "dflt"), "dflt") << k.name;
    catclose(c);
  }
  // A text longer than the format allows is cut at the buffer, never read beyond it.
  std::string unterminated = catalogue_bytes({{1, {{241, std::string(3000, 'q')}}}});
  std::string path = write("long", unterminated);
  Catalogue* c = catopen("xx", path.c_str(), 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(catgets(c, 1, 241, "d")).size(), 2049u);
  catclose(c);
}

TEST_F(Messages, CatalogueFormatsAskingForOtherArgumentsAreRefused) {
  // 242 asks for more arguments than its default, 243 for the same ones, and 244 for the same
  // kinds in another order; only 243 may be used.
  write("xx.cat", catalogue_bytes({{1, {{242, "%s%s%s%n"}, {243, "cible %s"}, {244, "%d %s"}}}}));
  g_env["NLSPATH"] = dir_ + "/%L.cat";
  setlocale(kLcMessages, "xx");
  EXPECT_STREQ(msg_format(242, "target \"%s\" must be a directory"), "target \"%s\" must be a directory");
  EXPECT_STREQ(msg_format(243, "target %s"), "cible %s");
  EXPECT_STREQ(msg_format(244, "%s %d"), "%s %d");
  // Flags, widths and %% consume no argument and so do not count, whereas the * in the next check
  // takes an extra int.
  EXPECT_TRUE(same_conversions("%-5s x %%", "%s"));
  EXPECT_FALSE(same_conversions("%*d", "%d"));
  print_error("242##target \"%s\" must be a directory", "t");
  EXPECT_EQ(g_stderr, "cp: target \"t\" must be a directory\n");
}

TEST_F(Messages, ErrorTextsAndTheCausePrinter) {
  g_env["NLSPATH"] = dir_ + "/none";
  EXPECT_STREQ(error_text(-1), "unknown error");
  EXPECT_STREQ(error_text(-2), "name too long");
  EXPECT_STREQ(error_text(-3), "illegal seek");
  EXPECT_STREQ(error_text(-9), "interrupt");
  EXPECT_STREQ(error_text(kErrDanglingLink), "link to a file that does not exist");
  // The number is printed as 32-bit unsigned hexadecimal: 2^32 - 11 is fffffff5.
  EXPECT_STREQ(error_text(-11), "Unknown error #fffffff5");
  EXPECT_STREQ(error_text(-12), "Unknown error #fffffff4");
  EXPECT_STREQ(error_text(1106), "Unsupported block size on write, or incorrect block size on read");

  set_error_number(-2);
  print_error_cause("building pathname \"%s/%s\"", "a", "b");
  EXPECT_EQ(g_stderr, "cp: building pathname \"a/b\": name too long\n");
  EXPECT_EQ(error_number(), -2);
  // A code without a text prints its number.
  g_stderr.clear();
  // The native system_error_text gives an empty string, so the printer falls back to the number.
  set_error_number(5);
  print_error_cause("%s", "x");
  EXPECT_EQ(g_stderr, "cp: x: error 5\n");
  EXPECT_EQ(error_number(), 5);
  // The system's text, when there is one.
  catalogue_io.system_error_text = [](int code, char* out, std::size_t) {
    std::snprintf(out, 64, "system says %d", code);
  };
  g_stderr.clear();
  print_error_cause("%s", "y");
  EXPECT_EQ(g_stderr, "cp: y: system says 5\n");
  // No program name, no prefix.
  set_program_name(nullptr);
  g_stderr.clear();
  print_error_cause("%s", "z");
  EXPECT_EQ(g_stderr, "z: system says 5\n");
  // A look-up leaves the error number as it was.
  set_error_number(183);
  msg_lookup(1, "x");
  EXPECT_EQ(error_number(), 183);
}

TEST_F(Messages, ATranslatedUnknownErrorTextLongerThanItsBufferIsCut) {
  // Message 0 of a catalogue may be up to 2048 bytes, or ask for a wide field: the text of an
  // unknown code stays inside its buffer, whatever the file says.
  for (const std::string& text : {std::string(1500, 'u') + " #%x", std::string("code %1800x")}) {
    // Both rounds use the locale xx, so without this reset the catalogue opened for the first text
    // would still serve the second.
    set_catalogue_name(nullptr);
    write("xx.cat", catalogue_bytes({{1, {{0, text}}}}));
    g_env["NLSPATH"] = dir_ + "/%L.cat";
    setlocale(kLcMessages, "xx");
    // Copied into a string because error_text returns a static buffer.
    std::string got = error_text(-12);
    EXPECT_GT(got.size(), 200u);
    EXPECT_LT(got.size(), 300u);
    // The default starts with "Unkn", so matching the first four characters proves that the cut
    // text came from the file.
    EXPECT_EQ(got.substr(0, 4), text.substr(0, 4));
  }
}

}  // namespace
}  // namespace wincp
