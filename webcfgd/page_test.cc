// Tests of the page engine in-process: the preprocessor (with tclsh as oracle), the request
// commands, profile, logmsg, include, fnsearch, cryptpw (with a Python oracle), os and master.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "util/log.h"
#include "util/pool.h"
#include "webcfgd/httpd.h"
#include "webcfgd/page.h"
#include "webcfgd/test_util.h"

namespace {

// cryptpw of "secret" with the default empty-string key and multiplier.
#define WEBCFGD_GOLDEN_SECRET "RKxuQOp8MZ5SgvNscsKk8"

// Runs the page engine inside the test process: pages go through the preprocessor, scripts through
// execute_tcl, and the output bytes, request record, log or files are then compared. One global
// environment prepares the include folder and starts the engine for all tests, so the master
// interpreter and its state are shared between them. The Commands fixture makes a new request
// record and scratch folder for each test. Where it can, a test takes its expected value from
// another program, tclsh or Python.
std::string g_include;  // TCLINCLUDE of this process, with the test's globals.tcl

// Sets up the process-wide part once, before the first test. The environment object is handed to
// GoogleTest, which deletes it.
class PageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_include = wcdtest::TempDir();
    // What the master interpreter starts with: a Counter object at 10 and a variable hits at 0,
    // both used by the master test.
    wcdtest::WriteFile(g_include + "/globals.tcl",
                       "itcl_class Counter {\n"
                       "  constructor {start} { set value $start }\n"
                       "  method bump {} { incr value; return $value }\n"
                       "  protected value 0\n"
                       "}\n"
                       "Counter counter 10\n"
                       "set hits 0\n");
    wcdtest::WriteFile(g_include + "/helper.tcl", "proc helper {} { return included }\nhelper\n");
    // TCLINCLUDE is set, and the folder filled, before the engine starts, so anything that looks
    // up the include path finds the test's files.
    setenv("TCLINCLUDE", g_include.c_str(), 1);
    page_engine_start("page_test");
  }
  void TearDown() override {
    // The master goes first, while the folder it was built from still exists.
    MST_Reset();
    wcdtest::RemoveTree(g_include);
  }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new PageEnvironment);

// Copies the finished script into a std::string before the buffer is destroyed, since the pointer
// from mpl_finish belongs to that buffer.
std::string Preprocess(const std::string &page) {
  mpl_pool buffer;
  mpl_init(&buffer);
  html_run_preprocessor(&buffer, page.c_str());
  std::string script = static_cast<const char *>(mpl_finish(&buffer));
  mpl_destroy(&buffer);
  return script;
}

// Pins the exact script text. A page ending inside an open block still yields its code, a line end
// alone after a block yields no html command, and CR and ^Z vanish.
TEST(Preprocessor, BlocksBecomeCodeAndTextBecomesHtmlCommands) {
  EXPECT_EQ(Preprocess("A<{set x 1}>B"), "html \"A\";set x 1;html \"B\";");
  EXPECT_EQ(Preprocess("<{set x 1}>\n"), "set x 1;");
  EXPECT_EQ(Preprocess("T<{set y 2\r\n"), "html \"T\";set y 2\n");
  // Characters that mean something to Tcl, and the comma, come out as three-digit octal escapes,
  // so page text cannot start a substitution or end the quoted word; tab and blank stay as they
  // are.
  EXPECT_EQ(Preprocess("a,\"$[]\\{}\r\x1a\t z"),
            "html \"a\\054\\042\\044\\133\\135\\134\\173\\175\t z\";");
  EXPECT_EQ(Preprocess("\xe9"), "html \"\\351\";");
  EXPECT_TRUE(html_needs_preprocessor("x<{y"));
  EXPECT_FALSE(html_needs_preprocessor("x< {y"));
}

// Random page bytes, preprocessed and run by tclsh with html writing Latin-1 bytes, come back as
// the input without CR and ^Z.
TEST(Preprocessor, TclshOracleGivesThePageBackByteForByte) {
  std::string dir = wcdtest::TempDir();
  // The fixed seed makes every run use the same twenty pages, so a failing round can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    std::string page;
    size_t length = 2 + rng() % 400;
    for (size_t i = 0; i < length; ++i) {
      // Gives 1 to 255; NUL is left out because the preprocessor takes a C string.
      char c = static_cast<char>(1 + rng() % 255);
      // Swaps a '{' that follows '<' for '(' so that no block opens and the whole page counts as
      // text.
      if (c == '{' && !page.empty() && page.back() == '<') c = '(';
      page.push_back(c);
    }
    std::string script = Preprocess(page);
    wcdtest::WriteFile(dir + "/page.tcl", script);
    // Output and source are both read as Latin-1 and written untranslated, so one page byte stays
    // one output byte. This html joins its words with a blank.
    wcdtest::WriteFile(dir + "/run.tcl",
                       "fconfigure stdout -translation binary -encoding iso8859-1\n"
                       "proc html {args} { puts -nonewline [join $args { }] }\n"
                       "source -encoding iso8859-1 " + dir + "/page.tcl\n");
    std::string out;
    ASSERT_EQ(wcdtest::Run("tclsh8.6 " + dir + "/run.tcl", &out), 0) << script;
    std::string want;
    for (char c : page) {
      if (c != '\r' && c != 26) want.push_back(c);
    }
    // A page that comes down to a single line end produces no output, as after a closed block.
    if (want == "\n") want.clear();
    EXPECT_EQ(out, want) << "round " << round;
  }
  wcdtest::RemoveTree(dir);
}

// A request record good enough for the commands, with its server.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record, its server and their strings share one pool, so destroying it in TearDown
    // releases them together.
    p_ = make_sub_pool(nullptr);
    server_ = static_cast<http_server *>(pcalloc(p_, sizeof(http_server)));
    server_->pool = p_;
    server_->hostname = pstrdup(p_, "host.example");
    server_->realm = pstrdup(p_, "qorcfg@host.example");
    server_->root = pstrdup(p_, "/srv/html");
    server_->server_admin = pstrdup(p_, "admin");
    server_->port = 8123;
    r_ = static_cast<http_request *>(pcalloc(p_, sizeof(http_request)));
    r_->pool = p_;
    r_->server = server_;
    r_->status = 200;
    r_->headers_in = make_table(p_, 5);
    r_->headers_out = make_table(p_, 5);
    r_->err_headers_out = make_table(p_, 5);
    r_->realm = server_->realm;
    r_->uri = pstrdup(p_, "/page.html");
    r_->method = pstrdup(p_, "GET");
    r_->auth_type = "Basic";
    r_->auth_user = pstrdup(p_, "alice");
    r_->auth_pw = pstrdup(p_, "pw");
    r_->from_ip = pstrdup(p_, "127.0.0.1");
    // Two headers, so that the list from [req headers] and the lookup of one by name can both be
    // checked.
    table_add(r_->headers_in, "Accept", "a, b");
    table_add(r_->headers_in, "Host", "h");
    dir_ = wcdtest::TempDir();
  }
  void TearDown() override {
    destroy_pool(p_);
    wcdtest::RemoveTree(dir_);
  }
  // Runs the script as a request; the page output.
  std::string RunPage(const std::string &script, int *rc = nullptr) {
    // Each call gets its own output pool, but r_ stays the same, so a status or header set by one
    // script is still there for the next call in that test.
    mpl_pool out;
    mpl_init(&out);
    int result = execute_tcl(r_, &out, script.c_str());
    if (rc != nullptr) *rc = result;
    // Takes the length from the pool rather than looking for a NUL, because the output is not
    // terminated here and may itself contain NUL bytes.
    std::string text(static_cast<const char *>(out.start), mpl_object_size(&out));
    mpl_destroy(&out);
    return text;
  }
  pool *p_;
  http_server *server_;
  http_request *r_;
  std::string dir_;
};

TEST_F(Commands, VarFindsArgumentsAsTheTableSays) {
  // The rows fix these rules: empty pairs are skipped, names match whole and in any case, an empty
  // value or a broken escape gives the default, and an unknown name without a default gives "". In
  // "%2B%2b+" the real '+' becomes a blank while the escaped ones stay plus signs.
  struct Case {
    const char *args, *command, *want;
  } cases[] = {{"a=1&&b=2", "var b", "2"},
               {"a=1&&b=2", "var A", "1"},
               {"name=&x=1", "var name dflt", "dflt"},
               {"q=100%", "var q z", "z"},
               {"p=a+b%2Fc", "var p", "a b/c"},
               {"x=1", "var y", ""},
               {"xy=1&x=2", "var x", "2"},
               {"e=%E9", "var e", "\xe9"},
               {"p=%2B%2b+", "var p", "++ "},
               {"q=%4", "var q z", "z"},
               // a %00 stays in the value (as Tcl's NUL) instead of cutting it
               {"n=a%00b", "string length [var n]", "3"},
               {"n=a%00b", "scan [string index [var n] 1] %c", "0"},
               {"n=%00", "string length [var n z]", "1"}};
  for (const Case &c : cases) {
    r_->args = pstrdup(p_, c.args);
    EXPECT_EQ(RunPage(std::string("html [") + c.command + "]"), c.want) << c.args;
  }
}

TEST_F(Commands, HtmlReqEscapeAndErrors) {
  // The option applies to its own command only: the second html writes its words joined by a
  // blank, and the last, with nothing to write, adds nothing.
  EXPECT_EQ(RunPage("html -escape <b>\"&\"; html a b; html -escape"), "&lt;b&gt;&quot;&amp;&quot;a b");
  // Bars separate the fields so that an empty answer shows: the unknown name leaves nothing
  // between two of them. The header is asked for in lower case though it was stored as "Accept".
  EXPECT_EQ(RunPage("html [req uri]|[req auth_user]|[req auth_pw]|[req auth_type]|[req "
                    "server_port]|[req server_secure]|[req headers]|[req header accept]|[req "
                    "nosuch]|[req from_ip]|[req server_admin]|[req auth_realm]"),
            "/page.html|alice|pw|Basic|8123|0|Accept Host|a, b||127.0.0.1|admin|qorcfg@host.example");
  EXPECT_EQ(RunPage("html [escape {a b:c}]"), "a%20b%3ac");
  int rc = 0;
  struct Case {
    // Besides wrong argument counts, the last rows require that values bound for a reply header
    // are refused if they hold a line break, since that would begin another header line.
    const char *script, *error;
  } errors[] = {{"html", "wrong # args: should be \"html\" ?-escape? args"},
                {"req", "wrong # args: should be \"req\" infoVar"},
                {"var", "wrong # args: should be \"var\" varName ?defaultvalue?"},
                {"escape", "wrong # args: should be \"escape\" string"},
                {"forward -url", "wrong # args: should be \"path\""},
                {"forward -type", "wrong # args: should be \"type\""},
                {"forward", "wrong # args: should be \"forward\" ?-url? path"},
                {"needauth a b", "wrong # args: should be \"needauth\" ?realm?"},
                {"forward -url \"/x\r\nSet-Cookie: a\"", "line break in forward url"},
                {"forward -type \"text/html\nX: y\"", "line break in forward type"},
                {"needauth \"a\nb\"", "line break in realm"}};
  for (const Case &c : errors) {
    // The script catches the error and prints it, so the page itself succeeds and rc must be 0.
    std::string out = RunPage(std::string("if {[catch {") + c.script + "} e]} {html $e}", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, c.error) << c.script;
  }
  // The refused forward must fail before it stores anything in the reply headers.
  EXPECT_EQ(table_get(r_->headers_out, "Location"), nullptr);
}

TEST_F(Commands, ForwardNeedauthNocacheSetTheReply) {
  RunPage("forward -url /x");
  EXPECT_EQ(r_->status, 302);
  EXPECT_STREQ(table_get(r_->headers_out, "Location"), "/x");
  // The record keeps the 302 from the first script, so the status is put back before the next one.
  r_->status = 200;
  RunPage("forward -type image/gif; forward /etc/hostname; nocache");
  // Read after the page has ended, so the stored text must not depend on the interpreter that ran
  // it.
  EXPECT_STREQ(r_->content_type, "image/gif");
  EXPECT_STREQ(r_->forward_path, "/etc/hostname");
  EXPECT_TRUE(r_->no_cache);
  EXPECT_STREQ(table_get(r_->headers_out, "Pragma"), "no-cache");
  RunPage("needauth");
  EXPECT_EQ(r_->status, 401);
  EXPECT_STREQ(table_get(r_->err_headers_out, "WWW-Authenticate"),
               "Basic realm=\"qorcfg@host.example\"");
  // A second needauth takes the place of the first: the lookup must find the new realm and not the
  // server's default.
  RunPage("needauth other");
  EXPECT_STREQ(table_get(r_->err_headers_out, "WWW-Authenticate"), "Basic realm=\"other\"");
}

// Renaming a command to {} deletes it in Tcl. Deleting html must leave req working, and deleting
// req and var after it must not upset the end of the page.
TEST_F(Commands, CommandRecordOutlivesRenamedCommands) {
  // Starts at -1 so that the 0 below can only come from the run.
  int rc = -1;
  EXPECT_EQ(RunPage("rename html {}; set u [req uri]; rename req {}; rename var {}; set u", &rc), "");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(RunPage("set u [req uri]; rename html {}; set v [req uri]", &rc), "");
  EXPECT_EQ(rc, 0);
}

// A script that fails uncaught gives -1, and the log entry names the page's URI and the script
// line, here 3 for the unknown command.
TEST_F(Commands, ScriptErrorIsLoggedWithUriAndLine) {
  std::string log = dir_ + "/log";
  FILE *f = fopen(log.c_str(), "w");
  log_dest *dest = log_open_fp(f, LEVEL_DEBUG, LOG_CLASS_ALL, 0);
  int rc = 0;
  RunPage("html a\nhtml b\nnosuchcommand x\n", &rc);
  EXPECT_EQ(rc, -1);
  // The log destination is closed before the stream it writes to, and fclose flushes the text
  // before the file is read back.
  log_close(dest);
  fclose(f);
  EXPECT_NE(wcdtest::ReadFile(log).find("script error on /page.html(3): invalid command name \"nosuchcommand\""),
            std::string::npos)
      << wcdtest::ReadFile(log);
}

TEST_F(Commands, MasterKeepsStateAndRequestsStartClean) {
  // Reads the starting value instead of assuming 0, because the master lives as long as the
  // process and may have been used before.
  int hits = atoi(RunPage("html [master set hits]").c_str());
  EXPECT_EQ(RunPage("html [master incr hits]"), std::to_string(hits + 1));
  EXPECT_EQ(RunPage("html [master incr hits]"), std::to_string(hits + 2));
  int value = atoi(RunPage("html [master counter bump]").c_str());
  // Only a lower bound holds here: the first bump gives 11, and a repeated run in the same process
  // continues from there.
  EXPECT_GE(value, 11);  // the object was made with 10 at start-up
  EXPECT_EQ(RunPage("html [master counter bump]"), std::to_string(value + 1));
  EXPECT_EQ(RunPage("html $tcl_master"), "0");
  // what one request defines is gone in the next
  RunPage("proc leftover {} {}; set leftover_var 1; itcl_class Leftover { }");
  // The two info commands calls must give nothing and info exists must give 0, so the joined
  // output is just "0".
  EXPECT_EQ(RunPage("html [info commands leftover][info exists leftover_var][info commands Leftover]"), "0");
  int rc = 0;
  EXPECT_EQ(RunPage("if {[catch {master} e]} {html $e}", &rc), "wrong # args: should be \"master command\"");
  // return -code from the master comes back to the caller
  EXPECT_EQ(RunPage("if {[catch {master error boom} e]} {html caught:$e}"), "caught:boom");
}

// A byte above 127 must count as one character inside Tcl, so the string length is 2 and not the 4
// bytes of its UTF-8 form, and must leave as the same single byte. Plain text, block code and a
// trailing 0xff are all covered.
TEST_F(Commands, LatinOneBytesPassThroughUnchanged) {
  std::string page = "caf\xe9 <{html \"na\xefve\"; html [string length \"\xe9\xe9\"]}> \xff";
  mpl_pool buffer;
  mpl_init(&buffer);
  html_run_preprocessor(&buffer, page.c_str());
  std::string script = static_cast<const char *>(mpl_finish(&buffer));
  mpl_destroy(&buffer);
  EXPECT_EQ(RunPage(script), "caf\xe9 na\xefve2 \xff");
}

TEST_F(Commands, ProfileReadsWritesCommitsAndRefreshes) {
  std::string ini = dir_ + "/t.ini";
  wcdtest::WriteFile(ini, "[One]\nA = 1\nb = Two\n\n[Two]\nX = \xe9t\xe9\n");
  // Each page starts with a clean interpreter, so every script has to create the p command again.
  std::string open = "profile p " + ini + "; ";
  // Sections and patterns match in any case, while the names listed keep the file's spelling
  // unless -lower is given. An unknown section lists nothing.
  EXPECT_EQ(RunPage(open + "html [p keys one]|[p keys -lower One]|[p keys One a*]|[p keys none]"),
            "A b|a b|A|");
  EXPECT_EQ(RunPage(open + "html [p sections]|[p sections -lower]|[p sections -lower t*]|[p sections x y]"),
            "One Two|one two|two|One Two");
  EXPECT_EQ(RunPage(open + "html [p read One b]|[p read One nokey dflt]|[p read Two X]"), "Two|dflt|\xe9t\xe9");
  // Here -lower changes the values, "Two" to "two", but the array is still indexed by the key
  // names as written in the file.
  EXPECT_EQ(RunPage(open + "p readall -lower v One; html $v(A)|$v(b)"), "1|two");
  struct Case {
    // Exact messages for each subcommand. In the scripts, \0 is turned into a NUL by Tcl, and the
    // backslash before '[' keeps Tcl from taking it as a command.
    std::string script, error;
  } errors[] = {{"p read One nokey", "cannot find key 'nokey' in section 'One'."},
                {"p readall v Nope", "cannot find section 'Nope'."},
                {"p", "wrong # args: should be keys, sections, read, readall, write, commit, refresh, close"},
                {"p keys", "wrong # args: should be \"keys ?-lower? section ?searchSpec?\""},
                {"p read One", "wrong # args: should be \"read section key ?default?\""},
                {"p write", "wrong # args: should be \"write section ?key ?value??\""},
                {"p commit x", "wrong # args: should be \"commit\""},
                // a refusal names the setting and why, never where the file lies
                {"p write One A \"x\ny\"", "cannot write 'A' in [One]: the value holds a line end."},
                {"p write One A \"x ; y\"",
                 "cannot write 'A' in [One]: the value holds a ';' that would start a comment."},
                {"p write One A \"x\\0y\"", "cannot write 'A' in [One]: the value holds a NUL byte."},
                {"p write One A \" x\"", "cannot write 'A' in [One]: the value holds a blank at its start or end."},
                {"p write One A\\0 x", "cannot write: a section or key name holds a NUL byte."},
                {"p write One \\[k v", "cannot update '[k' in [One]."},
                {"profile q /nonexistent/x.ini", "cannot open inifile '/nonexistent/x.ini'."},
                {"profile q", "wrong # args: should be \"name varName fileName ?mode?\""}};
  for (const Case &c : errors) {
    EXPECT_EQ(RunPage(open + "if {[catch {" + c.script + "} e]} {html $e}"), c.error) << c.script;
  }
  // writes touch the file only on commit
  std::string before = wcdtest::ReadFile(ini);
  // Without a commit the changes vanish when the page ends, so the file must be the same byte for
  // byte.
  RunPage(open + "p write One A 42; p write New K v; p write One b");
  EXPECT_EQ(wcdtest::ReadFile(ini), before);
  // A write with a key but no value deletes the key: the next page lists only A in section One.
  // Writing to New creates that section.
  RunPage(open + "p write One A 42; p write New K v; p write One b; p commit");
  EXPECT_EQ(RunPage(open + "html [p read One A]|[p keys One]|[p read New K]"), "42|A|v");
  std::string out;
  // Reading the result with configparser shows that the file is valid for another INI reader, not
  // just for profile itself.
  wcdtest::Run("/usr/bin/python3 -c \"import configparser; c=configparser.ConfigParser(); "
               "c.read('" + ini + "', encoding='latin-1'); print(c['One']['A'], c['New']['K'])\"",
               &out);
  EXPECT_EQ(out, "42 v\n");
  // refresh sees a change on disk; close removes the command
  EXPECT_EQ(RunPage(open + "html [p refresh]; set f [open " + ini +
                    " w]; puts $f {[One]}; puts $f {A = 7}; close $f; html [p refresh][p read One A]; "
                    "p close; html [info commands p]"),
            "017");
  // a mode beginning with w creates the file
  EXPECT_EQ(RunPage("profile n " + dir_ + "/new.ini w; html [n sections]"), "");
  struct stat st;
  EXPECT_EQ(stat((dir_ + "/new.ini").c_str(), &st), 0);
}

TEST_F(Commands, LogmsgLevels) {
  std::string log = dir_ + "/log";
  FILE *f = fopen(log.c_str(), "w");
  log_dest *dest = log_open_fp(f, LEVEL_DEBUG, LOG_CLASS_ALL, LOG_STYLE_LEVEL);
  // Four ways to give the level: a number, a short name, none at all, which logs as DEBUG, and a
  // name in mixed case.
  RunPage("logmsg 3 numeric; logmsg err named; logmsg plain; logmsg Info mixed");
  int rc = 0;
  // Run while the log is still open; the bad level must come back as a Tcl error for the script to
  // catch.
  std::string out = RunPage("if {[catch {logmsg loud x} e]} {html $e}", &rc);
  log_close(dest);
  fclose(f);
  std::string text = wcdtest::ReadFile(log);
  EXPECT_NE(text.find("ERROR: numeric"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: named"), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG: plain"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO: mixed"), std::string::npos) << text;
  EXPECT_EQ(out, "invalid logmsg level \"loud\". should be [ALERT|CRIT|ERR|WARNING|NOTICE|INFO|DEBUG]");
}

TEST_F(Commands, IncludeFnsearchAndOs) {
  // The value of include is that of the file's last command, here the call of helper.
  EXPECT_EQ(RunPage("html [include helper.tcl]"), "included");
  EXPECT_EQ(RunPage("if {[catch {include nothere.tcl} e]} {html $e}"), "unable to include nothere.tcl");
  wcdtest::WriteFile(dir_ + "/f.txt", "x");
  EXPECT_EQ(RunPage("html [fnsearch f.txt /nonexistent:" + dir_ + "]"), dir_ + "/f.txt");
  // The empty element between the two colons gives "/tmp", which exists and so wins over the
  // folder listed after it.
  EXPECT_EQ(RunPage("html [fnsearch tmp /nonexistent::" + dir_ + "]"), "/tmp");
  EXPECT_EQ(RunPage("html [fnsearch none.txt " + dir_ + " dflt]"), "dflt");
  // Without a default a failed search is an error, while the call above returned its third
  // argument.
  EXPECT_EQ(RunPage("if {[catch {fnsearch none.txt " + dir_ + "} e]} {html $e}"),
            "unable to locate the file none.txt");
  // a path that does not fit the search buffer is never found, even when it exists
  std::string deep = dir_;
  // mkdir makes one level at a time, so the path is grown and created piece by piece until it
  // passes 1024 bytes.
  while (deep.size() < 1100) {
    deep += "/dddddddddddddddddddddddddddddddddddddddddddddddddd";
    mkdir(deep.c_str(), 0700);
  }
  wcdtest::WriteFile(deep + "/g.txt", "x");
  // Proves the file can be reached, so "none" in the next check can only come from the length
  // limit.
  ASSERT_EQ(access((deep + "/g.txt").c_str(), F_OK), 0);
  EXPECT_EQ(RunPage("html [fnsearch g.txt " + deep + " none]"), "none");
  EXPECT_EQ(RunPage("html [os type]"), "unix");
  // Holds only when the tests run as root.
  EXPECT_EQ(RunPage("html [os username]"), "root");
  std::string temp = RunPage("html [os tempname]");
  struct stat st;
  // os tempname has to create the file, not just invent a name, and the mode check wants it open
  // to its owner alone. It lies outside dir_, so the test removes it itself.
  ASSERT_EQ(stat(temp.c_str(), &st), 0) << temp;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(temp.find("/qorcfg"), std::string::npos);
  unlink(temp.c_str());
  EXPECT_EQ(RunPage("if {[catch {os type x} e]} {html $e}"), "wrong # args: none expected");
  EXPECT_EQ(RunPage("if {[catch {os} e]} {html $e}"), "wrong # args: should be tempname, type, username");
  EXPECT_EQ(RunPage("if {[catch {broker} e]} {html $e}"), "wrong # args: should be \"broker command\"");
  EXPECT_EQ(RunPage("if {[catch {broker other} e]} {html $e}"), "wrong # args: should be \"broker command\"");
}

// The digest as described, written again in Python: the oracle for the C version.
std::string PythonCryptpw(const std::string &text, const std::string &empty_key, int m) {
  std::string hex;
  for (unsigned char c : text) {
    char h[3];
    snprintf(h, sizeof h, "%02x", c);
    hex += h;
  }
  // The 256-entry table is shuffled by the key as in RC4's key set-up. Sixteen bytes are then
  // picked, the first being S[(m * S[1]) % 256], and their 128 bits are read lowest first in
  // groups of six. Twenty-one groups use 126 bits, so the last two are dropped. Each group value
  // picks one character, 0 giving '.' and 2 giving '0'.
  std::string code =
      "k=bytes.fromhex('" + hex + "') or b'" + empty_key + "'\n"
      "S=list(range(256)); j=0\n"
      "for i in range(256):\n"
      "  j=(j+k[i%len(k)]+S[i])%256; S[i],S[j]=S[j],S[i]\n"
      "d=[S[(" + std::to_string(m) + "*S[x])%256] for x in range(1,17)]\n"
      "bits=[(d[b//8]>>(b%8))&1 for b in range(128)]\n"
      "g=[sum(bits[6*n+i]<<i for i in range(6) if 6*n+i<128) for n in range(21)]\n"
      "a='./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'\n"
      "print(''.join(a[x] for x in g))\n";
  std::string dir = wcdtest::TempDir();
  wcdtest::WriteFile(dir + "/c.py", code);
  std::string out;
  wcdtest::Run("/usr/bin/python3 " + dir + "/c.py", &out);
  wcdtest::RemoveTree(dir);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(Commands, CryptpwMatchesTheOracleAndAGoldenVector) {
  // Covers a one-letter key, an ordinary word, a phrase with blanks, bytes above 127 and the empty
  // text, which switches to the separate key.
  for (const char *text : {"secret", "", "a", "correct horse battery staple", "\xe9t\xe9"}) {
    // Twenty-one characters and the NUL.
    char digest[22];
    cryptpw_digest(reinterpret_cast<const unsigned char *>(text), strlen(text), digest);
    EXPECT_EQ(digest, PythonCryptpw(text, CRYPTPW_DEFAULT_EMPTY_KEY, CRYPTPW_DEFAULT_MULTIPLIER)) << text;
    EXPECT_EQ(strlen(digest), 21u);
  }
  // Stored digests depend on these exact characters: a change here breaks every stored password.
  EXPECT_EQ(RunPage("html [cryptpw secret]"), WEBCFGD_GOLDEN_SECRET);
  // Empty text must give the same digest as the default key typed in as text.
  EXPECT_EQ(RunPage("html [cryptpw {}]"), RunPage("html [cryptpw " CRYPTPW_DEFAULT_EMPTY_KEY "]"));
  // the settings change the digest
  int saved = cryptpw_multiplier;
  // The multiplier is a global read when a digest is made, so it is put back afterwards for the
  // tests that follow. The check between is an EXPECT, which does not leave the function on
  // failure, so the restore still runs.
  cryptpw_multiplier = 7;
  EXPECT_EQ(RunPage("html [cryptpw secret]"), PythonCryptpw("secret", "#", 7));
  cryptpw_multiplier = saved;
  EXPECT_EQ(RunPage("if {[catch {cryptpw} e]} {html $e}"), "wrong # args: should be \"cryptpw string\"");
}

}  // namespace
