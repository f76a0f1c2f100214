// Tests of the whois tool: its query rules, and the program as a CGI and command-line program
// against two fake whois servers on loopback, Debian's whois client, html.parser and Chromium.
#include "logvane/tools/whois.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/test_support.h"
#include "logvane/tools/tools_test_support.h"

namespace {

using lvtest::ReadFile;
using lvtools::SplitLines;
using lvtools::WriteFile;

TEST(WhoisRules, NumericalQueries) {
  const std::pair<const char*, int> cases[] = {
      {"10.1.2.34", 1}, {"10.1.2.3*", 1}, {"10.1.2.", 1}, {"10.1.2", 0},
      {"1.2.3.4.5", 0}, {"a.b.c.d", 0},   {"", 0},        {"*.*.*.*", 1},
  };
  for (const auto& [query, numerical] : cases) EXPECT_EQ(IsNumerical(query), numerical) << query;
}

TEST(WhoisRules, RetryLadder) {
  const std::vector<std::vector<std::string>> ladders = {
      {"10.1.2.34", "10.1.2.3*", "10.1.2."},
      {"10.1.2.3", "10.1.2."},
      {"www.shop.example", "shop.example"},
      {"shop.example"},
      {"localhost"},
  };
  for (const auto& ladder : ladders) {
    char query[64];
    // ShortenWhoisQuery works in place, so the ladder runs on a writable copy that carries over
    // from one step to the next.
    snprintf(query, sizeof query, "%s", ladder[0].c_str());
    for (size_t i = 1; i < ladder.size(); ++i) {
      ASSERT_EQ(ShortenWhoisQuery(query), 1) << ladder[0];
      EXPECT_EQ(std::string(query), ladder[i]);
    }
    // The last rung must answer 0. This is what ends the program's retries.
    EXPECT_EQ(ShortenWhoisQuery(query), 0) << ladder[0];
  }
}

// A refusal counts where a line begins, after blanks and '%' signs, and in any case of letters.
// The third case has it on the second line of the piece, so every line start matters, not just the
// first. "Status: no match elsewhere" and "Domain: error.example" hold the same words further
// along a line and must pass as real answers. Lines made up entirely of skipped characters, and an
// empty piece, are no refusal.
TEST(WhoisRules, RefusalPhrasesAtTheStartOfALine) {
  const std::pair<const char*, int> cases[] = {
      {"No match for \"X\".\n", 1},
      {"   %% NO ENTRIES found\n", 1},
      {"Domain: a\n% no domain here\n", 1},
      {"Error: quota\n", 1},
      {"no entry\n", 1},
      {"Domain: a\nStatus: no match elsewhere\n", 0},
      {"Domain: error.example\n", 0},
      {"%%%%\n   \n", 0},
      {"", 0},
  };
  for (const auto& [piece, refused] : cases) {
    EXPECT_EQ(CheckWhoisResponse(piece), refused) << piece;
  }
  EXPECT_STREQ(GetAnchorName("Visitor"), "whois_visitors");
  EXPECT_STREQ(GetAnchorName("VisitorTransfer"), "whois_visitors_transfer");
  EXPECT_STREQ(GetAnchorName("Company"), "whois_companies");
  // A null category gets the company anchor, so a caller without a category still has a usable
  // link target.
  EXPECT_STREQ(GetAnchorName(nullptr), "whois_companies");
}

// A link planted under the answer file's name must make the creation fail rather than lead the
// write to the link's target. The test then removes the link and creates the file under the same
// name, which shows that the link was the cause of the failure.
TEST(WhoisFiles, AnswerFileIsMadeNewAndFollowsNoLink) {
  std::string folder = lvtest::MakeTempFolder();
  mkdir((folder + "/tmp").c_str(), 0700);
  WriteFile(folder + "/target", "keep");
  // Before a run the stamp is empty, so the answer file's name is just its extension.
  symlink((folder + "/target").c_str(), (folder + "/tmp/.whois").c_str());
  setenv("LOGVANE_OUT", (folder + "/").c_str(), 1);
  EXPECT_FATAL(WhoisCreateTmpFile(".whois"),
               "\nFile Error:\nCan't create temp file " + folder + "/tmp/.whois\n");
  // The target's old contents prove that it was neither truncated nor written through the link.
  EXPECT_EQ(ReadFile(folder + "/target"), "keep");
  unlink((folder + "/tmp/.whois").c_str());
  FILE* made = WhoisCreateTmpFile(".whois");
  ASSERT_NE(made, nullptr);
  fclose(made);
  unsetenv("LOGVANE_OUT");
  // With LOGVANE_OUT unset there is no folder to build a path from, so the message differs from
  // the one above and names no file.
  EXPECT_FATAL(WhoisCreateTmpFile(".whois"), "\nFile Error:\nCan't create temporary file\n");
  lvtest::RemoveTree(folder);
}

// A fake whois server process; stopped and reaped by the destructor.
class FakeServer {
 public:
  // Writes the script to a file, starts the Python server on it and returns once the server has
  // reported its port. The port is not known before that, so configuration naming it has to be
  // written after construction.
  FakeServer(const std::string& folder, const std::string& name, const std::string& script)
      : log_(folder + "/" + name + ".log") {
    std::string script_path = folder + "/" + name + ".json";
    std::string port_path = folder + "/" + name + ".port";
    WriteFile(script_path, script);
    pid_ = fork();
    if (pid_ == 0) {
      // On success execl does not return. The _exit below is reached just when Python could not be
      // started, and it ends the child without running the exit handlers and buffered output it
      // inherited from the test process.
      execl("/usr/bin/python3", "python3", LOGVANE_TOOLS_TESTDATA "/fake_whois.py",
            script_path.c_str(), port_path.c_str(), log_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The port file is the signal that the server is up. The wait is bounded at 1000 rounds of 10
    // milliseconds, about ten seconds.
    for (int i = 0; i < 1000 && !lvtools::Exists(port_path); ++i) usleep(10000);
    port_ = atoi(ReadFile(port_path).c_str());
  }
  ~FakeServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  // The requests received, decoded.
  std::vector<std::string> Requests() const {
    // The log is read again in full at each call, so the list covers everything since the server
    // started, not just the last run. Tests that run the program twice have to count from there.
    // One request is one line of hex, which lets blanks and newlines inside a request be compared
    // exactly.
    std::vector<std::string> requests;
    for (const std::string& hex : SplitLines(ReadFile(log_))) {
      requests.push_back(lvtest::FromHex(hex));
    }
    return requests;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Maps a request to a behaviour and its text, with "*" for requests not listed. The keys end in
// "/e" because the configuration gives alpha that suffix, and the program appends it to the query.
// The first answer carries markup, quotes and an ampersand for the escaping tests, and the "split"
// one has its refusal on the second line, after a comment line.
const char kAlphaScript[] = R"({
  "shop.example.com/e": ["reply", "Domain Name: SHOP.EXAMPLE.COM\n<script>alert('x')</script> & \"Quoted\" Co\n"],
  "slow.example.com/e": ["silent", ""],
  "split.example.com/e": ["split", "% comment line\nno match for split\n"],
  "early.example.com/e": ["close", ""],
  "drip.example.com/e": ["drip", "D"],
  "flood.example.com/e": ["flood", "Domain Name: FLOOD.EXAMPLE.COM\n"],
  "*": ["reply", "No match for that.\n"]
})";
// Beta has no suffix, so its keys are plain queries. It knows one .com and one .org name and
// refuses the rest, which is what drives the retries in the ladder test.
const char kBetaScript[] = R"({
  "shop.example.com": ["reply", "Registrant: Example Shop\nCountry: ZZ\n"],
  "shop.example.org": ["reply", "Beta knows shop.example.org\n"],
  "*": ["reply", "NO ENTRIES FOUND\n"]
})";

// Gives every test its own folder, two fresh fake servers and a configuration that points at them.
// Tests run the real program through Cgi or lvtools::Run, then compare the page, by raw text or by
// Parts, with what the servers logged. A test changes settings by appending to perl_config_ before
// the next Env or Cgi call.
class WhoisProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = lvtest::MakeTempFolder();
    mkdir((folder_ + "/home").c_str(), 0700);
    mkdir((folder_ + "/home/config").c_str(), 0700);
    mkdir((folder_ + "/out").c_str(), 0700);
    mkdir((folder_ + "/out/tmp").c_str(), 0700);
    // The servers start before Whois.conf and perl_config_ are composed, because both contain the
    // ports the servers have been given.
    alpha_.reset(new FakeServer(folder_, "alpha", kAlphaScript));
    beta_.reset(new FakeServer(folder_, "beta", kBetaScript));
    // File order: alpha, then beta; code lists: generic (com, net), then commercial (com, org).
    WriteFile(folder_ + "/home/config/Whois.conf",
              "<CODELIST generic>\nCODES com, net\n</CODELIST>\n"
              "<CODELIST commercial>\nCODES com, org\n</CODELIST>\n"
              "<SERVER alpha>\nHOST 127.0.0.1\nPORT " + std::to_string(alpha_->port()) +
                  "\nCODELIST generic\nDISPLAYNAME \"Alpha <Registry> & Co\"\nSUFFIX /e\n"
                  "</SERVER>\n"
                  "<SERVER beta>\nHOST 127.0.0.1\nPORT " + std::to_string(beta_->port()) +
                  "\nCODELIST commercial\nDISPLAYNAME \"Beta Registry\"\n</SERVER>\n");
    // LvOutURL is left out here and added by Env on request. The default server is beta's address
    // written as host and port, so a query that reaches beta this way bypasses beta's own server
    // record. The receive time-out of one second keeps the silent server's test short.
    perl_config_ =
        "$BgImgURL = \"/img/bg.gif\";\n$BannerImgURL = '/img/banner.gif';\n"
        "$BgColor = \"#FFFFFF\";\n$TextColor = \"#000000\";\n$LinkColor = \"#0000FF\";\n"
        "$VLinkColor = \"#800080\";\n$ALinkColor = \"#FF0000\";\n"
        "$WhoisReceiveTimeout = 1;\n$WhoisConnectTimeout = 2;\n"
        "$WhoisDefaultServer = '127.0.0.1:" + std::to_string(beta_->port()) + "';\n";
  }
  // The servers are stopped and reaped before the folder goes, since their logs lie in it.
  void TearDown() override {
    alpha_.reset();
    beta_.reset();
    lvtest::RemoveTree(folder_);
  }

  // Rewrites perl.conf on each call, which is how later additions to perl_config_ take effect. The
  // path stays the same, so a map returned earlier also sees the newest file.
  std::map<std::string, std::string> Env(bool with_out_url = true) {
    WriteFile(folder_ + "/perl.conf",
              perl_config_ + (with_out_url ? "$LvOutURL = \"/reports/\";\n" : ""));
    return {{"LOGVANE_HOME", folder_ + "/home"},
            {"LOGVANE_OUT", folder_ + "/out/"},
            {"LOGVANE_CONFIG", folder_ + "/perl.conf"},
            {"DISPATCHER_URL", "/cgi-bin/lvd"}};
  }

  // Runs the program in its CGI form: the name base is the sole argument, and category, query and
  // server come from the posted body. CONTENT_LENGTH is the body's size in bytes, taken after any
  // percent-encoding by the caller.
  lvtools::RunResult Cgi(const std::string& body, bool with_out_url = true,
                         const std::string& name_base = "site1") {
    auto env = Env(with_out_url);
    env["REQUEST_METHOD"] = "POST";
    env["CONTENT_LENGTH"] = std::to_string(body.size());
    return lvtools::Run({LVWHOIS_PROGRAM, name_base}, env, body);
  }

  // The page's parts as html.parser sees them.
  std::vector<std::string> Parts(const std::string& page) {
    WriteFile(folder_ + "/page.html", page);
    std::vector<std::string> parts;
    // EXPECT is used because the fatal ASSERT macros need a function returning void. After a
    // failure the caller goes on with whatever parts were collected.
    EXPECT_TRUE(lvtest::RunPython(ReadFile(LOGVANE_TOOLS_TESTDATA "/page_parts.py"),
                                  {folder_ + "/page.html"}, &parts));
    return parts;
  }

  // Compares whole parts, not substrings. The expected text is therefore the decoded form, such as
  // "Alpha <Registry> & Co", and includes the flags and attributes that the parser script prints
  // with it.
  static bool Has(const std::vector<std::string>& parts, const std::string& part) {
    for (const std::string& p : parts) {
      if (p == part) return true;
    }
    return false;
  }

  std::string folder_;
  std::string perl_config_;
  std::unique_ptr<FakeServer> alpha_, beta_;
};

// Joins the fields as they are, without encoding them. A caller that needs special characters
// passes them already encoded, as in "%0D%0A".
std::string Form(const std::string& query, const std::string& server,
                 const std::string& host = "", const std::string& category = "Visitor") {
  return "WhoisQuery=" + query + "&WhoisCategory=" + category + "&WhoisServer=" + server +
         "&WhoisHost=" + host;
}

TEST_F(WhoisProgramTest, BothServersAnswerAndTheSecondIsSelected) {
  lvtools::RunResult run = Cgi(Form("shop.example.com", "relServ"));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Searching backwards from position 0 can match nowhere but at the start, so this checks that
  // the header opens the output.
  ASSERT_EQ(run.out.rfind("Content-type: text/html\n\n", 0), 0u);
  std::vector<std::string> parts = Parts(run.out);
  // Related mode asks in file order: alpha (generic) before beta (commercial).
  const std::string alpha_answer =
      "Domain Name: SHOP.EXAMPLE.COM\n<script>alert('x')</script> & \"Quoted\" Co\n";
  EXPECT_TRUE(Has(parts, "h5 'Source: Alpha <Registry> & Co'"));
  EXPECT_TRUE(Has(parts, "h5 'Source: Beta Registry'"));
  EXPECT_LT(run.out.find("Source: Alpha"), run.out.find("Source: Beta"));
  EXPECT_FALSE(Has(parts, "script-element"));
  // The request line: query, suffix, a blank and a newline.
  EXPECT_EQ(alpha_->Requests(), std::vector<std::string>{"shop.example.com/e \n"});
  EXPECT_EQ(beta_->Requests(), std::vector<std::string>{"shop.example.com \n"});
  // The answers equal what Debian's whois client prints from the same servers.
  for (const auto& [port, query] :
       {std::pair<int, std::string>{alpha_->port(), "shop.example.com/e"},
        {beta_->port(), "shop.example.com"}}) {
    // The client queries the same fake servers and so adds to their logs. That is why the request
    // checks above come first. The client knows nothing of Whois.conf, so alpha's "/e" is written
    // out in its query.
    lvtools::RunResult client = lvtools::Run(
        {"/usr/bin/whois", "-h", "127.0.0.1", "-p", std::to_string(port), query}, {});
    ASSERT_EQ(client.status, 0) << client.err;
    EXPECT_TRUE(Has(parts, "pre " + lvtest::ToHex("\n\n" + client.out + "\n\n"))) << query;
  }
  EXPECT_TRUE(Has(parts, "pre " + lvtest::ToHex("\n\n" + alpha_answer + "\n\n")));
  EXPECT_NE(run.out.find("&lt;script&gt;alert('x')&lt;/script&gt; &amp; &quot;Quoted&quot;"),
            std::string::npos);
  // The form preselects the server asked last. That is beta here, while the all-servers test
  // below, which asks in the other order, ends with alpha selected.
  EXPECT_TRUE(Has(parts, "option 'beta' 'Beta Registry' True"));
  EXPECT_TRUE(Has(parts, "option 'alpha' 'Alpha <Registry> & Co' False"));
  EXPECT_TRUE(Has(parts, "option 'relServ' 'All related servers' False"));
  EXPECT_TRUE(Has(parts, "option 'allServ' 'All servers in this list!' False"));
  EXPECT_TRUE(Has(parts, "input 'TEXT' 'WhoisQuery' 'shop.example.com'"));
  EXPECT_TRUE(Has(parts, "input 'HIDDEN' 'WhoisCategory' 'Visitor'"));
  EXPECT_TRUE(Has(parts, "input 'TEXT' 'WhoisHost' ''"));
  EXPECT_TRUE(Has(parts, "form '/cgi-bin/lvd/whois/site1' 'POST'"));
  EXPECT_TRUE(Has(parts, "href '/reports/site1.html#whois_visitors'"));
  // The answers pass through temporary files, and none may remain after the run.
  EXPECT_EQ(lvtools::ListFolder(folder_ + "/out/tmp"), std::vector<std::string>{});
}

// The same query has to give opposite orders in the two modes. Both servers answer
// shop.example.com, so both headings are present and their positions in the page show the order of
// asking.
TEST_F(WhoisProgramTest, AllModeAsksInListOrderRelatedModeInFileOrder) {
  lvtools::RunResult all = Cgi(Form("shop.example.com", "allServ"));
  ASSERT_EQ(all.status, 0);
  // The list holds the servers newest first: beta, then alpha.
  EXPECT_LT(all.out.find("Source: Beta"), all.out.find("Source: Alpha"));
  EXPECT_TRUE(Has(Parts(all.out), "option 'alpha' 'Alpha <Registry> & Co' True"));
  lvtools::RunResult related = Cgi(Form("shop.example.com", "relServ"));
  EXPECT_LT(related.out.find("Source: Alpha"), related.out.find("Source: Beta"));
}

TEST_F(WhoisProgramTest, RetryLadderForANameAndAnAddress) {
  // Command-line form: related mode. .org is served by beta only, which refuses both names.
  auto env = Env();
  // Three arguments select the command-line form: name base, category and query, with no request
  // environment needed.
  lvtools::RunResult name =
      lvtools::Run({LVWHOIS_PROGRAM, "site1", "Company", "www.nowhere.org"}, env);
  ASSERT_EQ(name.status, 0) << name.err;
  // Each refused rung names the next one in bold, and the last ends the line without "trying". The
  // empty result block follows it.
  EXPECT_NE(name.out.find("No match for www.nowhere.org, trying <B>nowhere.org</B>...<BR>"
                          "No match for nowhere.org<P><pre>\n\nNo Match...\n\n</pre>"),
            std::string::npos)
      << name.out;
  EXPECT_EQ(beta_->Requests(), (std::vector<std::string>{"www.nowhere.org \n", "nowhere.org \n"}));

  lvtools::RunResult address =
      lvtools::Run({LVWHOIS_PROGRAM, "site1", "Visitor", "10.1.2.34"}, env);
  ASSERT_EQ(address.status, 0);
  // Both servers refuse each rung, yet the page shows one line per rung. The next query is tried
  // after all servers of the round have refused.
  EXPECT_NE(address.out.find("No match for 10.1.2.34, trying <B>10.1.2.3*</B>...<BR>"
                             "No match for 10.1.2.3*, trying <B>10.1.2.</B>...<BR>"
                             "No match for 10.1.2.<P><pre>"),
            std::string::npos)
      << address.out;
  // A numerical query goes to every server, newest first.
  std::vector<std::string> beta = beta_->Requests();
  // Beta's log still holds the two requests of the name lookup, so three more for the address make
  // five. The assertion also guards the begin() + 2 below.
  ASSERT_EQ(beta.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(beta.begin() + 2, beta.end()),
            (std::vector<std::string>{"10.1.2.34 \n", "10.1.2.3* \n", "10.1.2. \n"}));
  EXPECT_EQ(alpha_->Requests(),
            (std::vector<std::string>{"10.1.2.34/e \n", "10.1.2.3*/e \n", "10.1.2./e \n"}));
}

TEST_F(WhoisProgramTest, TypedHostAndPort) {
  // The typed address is beta's. Its port is allowed without any setting because Whois.conf names
  // it in beta's record.
  lvtools::RunResult run =
      Cgi(Form("shop.example.org", "alpha", "127.0.0.1:" + std::to_string(beta_->port())));
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> parts = Parts(run.out);
  EXPECT_TRUE(Has(parts, "h5 'Source: 127.0.0.1:" + std::to_string(beta_->port()) + "'"));
  // The third newline after the answer's text is the answer's own. The page adds two before and
  // two after.
  EXPECT_TRUE(Has(parts, "pre " + lvtest::ToHex("\n\nBeta knows shop.example.org\n\n\n")));
  EXPECT_EQ(alpha_->Requests().size(), 0u);  // WhoisServer is ignored

  // A port that neither 43 nor Whois.conf names is refused unless a setting allows it.
  FakeServer gamma(folder_, "gamma", R"({"*": ["reply", "Gamma answers\n"]})");
  std::string typed = "127.0.0.1:" + std::to_string(gamma.port());
  lvtools::RunResult refused = Cgi(Form("x.com", "relServ", typed));
  ASSERT_EQ(refused.status, 0);
  EXPECT_NE(refused.out.find("Sorry, port " + std::to_string(gamma.port()) +
                             " may not be asked on a typed server"),
            std::string::npos);
  // The refusal has to come before any connection, so gamma's log must be empty, not just its
  // answer missing from the page.
  EXPECT_EQ(gamma.Requests().size(), 0u);
  perl_config_ += "$WhoisAllowAnyPort = 1;\n";
  lvtools::RunResult allowed = Cgi(Form("x.com", "relServ", typed));
  EXPECT_EQ(allowed.out.find("may not be asked"), std::string::npos);
  EXPECT_NE(allowed.out.find("<H5>Source: " + typed + "</H5>\n<pre>\n\nGamma answers\n"),
            std::string::npos)
      << allowed.out;
  // A single entry shows that the refused run sent nothing and the allowed one asked once. The
  // query goes out without a suffix, as no server record applies to a typed host.
  EXPECT_EQ(gamma.Requests(), std::vector<std::string>{"x.com \n"});
}

TEST_F(WhoisProgramTest, DefaultServerForAnUnknownCodeAndAnUnlistedServer) {
  // "zz" is in no code list, so related mode finds no server and falls back to WhoisDefaultServer,
  // which is beta's port.
  lvtools::RunResult run = Cgi(Form("shop.example.zz", "relServ"));
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(beta_->Requests(), std::vector<std::string>{"shop.example.zz \n"});
  EXPECT_EQ(alpha_->Requests().size(), 0u);
  lvtools::RunResult unlisted = Cgi(Form("shop.example.org", "gamma"));
  // No record is called "gamma", so the default server answers here too. The heading shows the
  // bare host, not "Beta Registry", which tells this path from one through beta's record.
  EXPECT_NE(unlisted.out.find("<H5>Source: 127.0.0.1</H5>\n<pre>\n\nBeta knows"), std::string::npos)
      << unlisted.out;
}

TEST_F(WhoisProgramTest, SilentEarlyClosingAndSplitRefusals) {
  struct Case {
    const char* query;
    const char* block;
  } cases[] = {
      {"slow.example.com", "<pre>\n\nSorry, no data could be retrieved.\n"},
      {"early.example.com", "<pre>\n\nNo Match...\n\n</pre>"},
      {"split.example.com", "<pre>\n\nNo Match...\n\n</pre>"},
  };
  // The server is chosen by name, so alpha alone is asked and beta's answers cannot hide a
  // failure. A server that gave nothing usable gets no source heading, and a failed lookup is
  // still a normal page with status 0.
  for (const Case& c : cases) {
    lvtools::RunResult run = Cgi(Form(c.query, "alpha"));
    ASSERT_EQ(run.status, 0) << c.query;
    EXPECT_NE(run.out.find(c.block), std::string::npos) << c.query << run.out;
    EXPECT_EQ(run.out.find("<H5>Source"), std::string::npos) << c.query;
  }
  EXPECT_EQ(lvtools::ListFolder(folder_ + "/out/tmp"), std::vector<std::string>{});
}

// A server that drips its answer is cut off when the receive time-out has passed for the whole
// answer, and one that floods when the answer passes its bound; both end with the usual page
// and leave no answer file.
TEST_F(WhoisProgramTest, DrippingAndFloodingServersAreBoundedInTimeAndSize) {
  // With a limit on each read, a dripping server could restart the clock with every byte and hold
  // the program indefinitely. 65536 lies within the accepted range of 1023 to 67108864, so it
  // replaces the default of 262144 and appears in the message.
  perl_config_ += "$WhoisReceiveTimeout = 2;\n$WhoisMaxAnswer = 65536;\n";
  struct Case {
    const char* query;
    const char* block;
  } cases[] = {
      {"drip.example.com",
       "<pre>\n\nSorry, no data could be retrieved.\nThe connection has timed out.\nPlease, try "
       "again later.\n\n</pre>"},
      {"flood.example.com",
       "<pre>\n\nSorry, no data could be retrieved.\nThe answer was longer than 65536 bytes and "
       "was not kept.\n\n</pre>"},
  };
  for (const Case& c : cases) {
    // The steady clock is used because a change of the system time during the run must not alter
    // the measured duration.
    const auto started = std::chrono::steady_clock::now();
    lvtools::RunResult run = Cgi(Form(c.query, "alpha"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(run.status, 0) << c.query;
    EXPECT_NE(run.out.find(c.block), std::string::npos) << c.query << run.out;
    // The form and the closing tags must follow the failed block, so the visitor can still enter
    // another query.
    EXPECT_NE(run.out.find("</FORM>"), std::string::npos) << c.query;
    EXPECT_NE(run.out.find("</BODY></HTML>"), std::string::npos) << c.query;
    // The time-out plus a second, with room for a loaded machine.
    EXPECT_LT(seconds, 2.0 + 1.0 + 2.0) << c.query;
    EXPECT_EQ(lvtools::ListFolder(folder_ + "/out/tmp"), std::vector<std::string>{});
  }
}

TEST_F(WhoisProgramTest, NoBackLinksWithoutOutputUrl) {
  // Passing false leaves LvOutURL out of perl.conf. Without it there is no report address to link
  // back to, but the link to the form stays, as it points within the page.
  lvtools::RunResult run = Cgi(Form("shop.example.org", "beta"), false);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("Back To Parent Report"), std::string::npos);
  EXPECT_NE(run.out.find("[<A HREF=\"#NewQuery\">New Query</A>]"), std::string::npos);
}

TEST_F(WhoisProgramTest, ControlCharactersAreRefusedAndNeverSent) {
  // The encoded pair decodes to a carriage return and a newline. A whois request ends at its
  // newline, so sending this text would put "evil" on a line of its own. The program answers with
  // a page instead, and neither server may see a request.
  lvtools::RunResult run = Cgi(Form("shop.example.com%0D%0Aevil", "relServ"));
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("holds control characters and was not sent"), std::string::npos);
  EXPECT_EQ(alpha_->Requests().size() + beta_->Requests().size(), 0u);
}

TEST_F(WhoisProgramTest, NameBaseIsEncodedAndTheQueryEscapedInLinks) {
  // The two inputs need different treatment. The name base becomes part of a URL path, so its
  // blank, quote and angle brackets turn into %20, %22, %3C and %3E. The query becomes page text
  // and an attribute value, so it is escaped with entities; the parser gives back the original
  // characters, and the last check looks at the raw entities.
  lvtools::RunResult run = Cgi(Form("%22%3E%3Cb%3Eshop.example.org", "beta"), true, "a b\"<c>");
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> parts = Parts(run.out);
  EXPECT_TRUE(Has(parts, "href '/reports/a%20b%22%3Cc%3E.html#whois_visitors'"));
  EXPECT_TRUE(Has(parts, "form '/cgi-bin/lvd/whois/a%20b%22%3Cc%3E' 'POST'"));
  EXPECT_TRUE(Has(parts, "input 'TEXT' 'WhoisQuery' '\"><b>shop.example.org'"));
  EXPECT_NE(run.out.find("Whois data for '&quot;&gt;&lt;b&gt;shop.example.org' "), std::string::npos);
}

TEST_F(WhoisProgramTest, FatalErrorsWriteTheErrorPage) {
  auto env = Env();
  env.erase("LOGVANE_CONFIG");
  lvtools::RunResult missing = lvtools::Run({LVWHOIS_PROGRAM, "site1", "Visitor", "x.com"}, env);
  EXPECT_EQ(missing.status, 255);
  // The whole output is compared, so nothing of a half-built answer page may come before or after
  // the error page.
  EXPECT_EQ(missing.out,
            "Content-type: text/html\n\n<HTML><HEAD><TITLE>Logvane Error</TITLE></HEAD>\n"
            "<BODY BGCOLOR = #FFFFFF TEXT = #OOOOOO >\n<H3>Logvane Error</H3>\n<pre>"
            "Environment:\nMissing Logvane_CONFIG\n</pre>\n"
            "<P><CENTER><FONT SIZE=\"-1\">Logvane Whois, part of Logvane</FONT></CENTER>\n"
            "</BODY></HTML>");
  // Two arguments fit neither the CGI form with one nor the command line with three. One argument
  // means CGI and requires REQUEST_METHOD, and an empty query is rejected. The last case puts
  // markup into a file name to show that the message is escaped on its way into the page.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env_change;
    std::string message;
  } cases[] = {
      {{"site1", "Visitor"}, {}, "Environment:\nIncorrect call for Logvane Whois\n"},
      {{"site1"}, {}, "Environment:\nLogvane Whois can't find REQUEST_METHOD\n"},
      {{"site1", "Visitor", ""}, {}, "Environment:\nInvalid argument for Logvane Whois\n"},
      {{"site1", "Visitor", "x.com"}, {{"LOGVANE_CONFIG", "/nonexistent/<b>.conf"}},
       "\nFile Error:\nCan't open /nonexistent/&lt;b&gt;.conf for reading"},
  };
  for (const Case& c : cases) {
    // Starts each case from a complete environment, so that the change listed with it is the sole
    // cause of the error.
    auto case_env = Env();
    for (const auto& [name, value] : c.env_change) case_env[name] = value;
    std::vector<std::string> argv = {LVWHOIS_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    lvtools::RunResult run = lvtools::Run(argv, case_env);
    EXPECT_EQ(run.status, 255) << c.message;
    EXPECT_NE(run.out.find("<pre>" + c.message + "</pre>"), std::string::npos) << run.out;
  }
  // STAND_ALONE sends the message to standard error instead.
  env["STAND_ALONE"] = "1";
  // LOGVANE_CONFIG is still missing from this map, so the run fails as the first one did. The same
  // message now leaves standard output empty.
  lvtools::RunResult stand_alone = lvtools::Run({LVWHOIS_PROGRAM, "site1", "Visitor", "x.com"}, env);
  EXPECT_EQ(stand_alone.status, 255);
  EXPECT_EQ(stand_alone.out, "");
  EXPECT_EQ(stand_alone.err, "Logvane halted:\nEnvironment:\nMissing Logvane_CONFIG\n");
  // A server section without a name is a configuration error.
  WriteFile(folder_ + "/home/config/Whois.conf", "<SERVER>\nHOST x\n</SERVER>\n");
  // A fresh Env restores LOGVANE_CONFIG and drops STAND_ALONE, so the error comes from Whois.conf
  // and is shown as a page again. This case stands last because it overwrites the fixture's server
  // configuration.
  lvtools::RunResult unnamed = lvtools::Run({LVWHOIS_PROGRAM, "site1", "Visitor", "x.com"}, Env());
  EXPECT_EQ(unnamed.status, 255);
  EXPECT_NE(unnamed.out.find("<pre>\nLogvane Error:\nConfiguration:\nWhois Server directive without a name</pre>"),
            std::string::npos);
}

TEST_F(WhoisProgramTest, ChromiumShowsScriptsQuotesAndAmpersandsAsText) {
  lvtools::RunResult run = Cgi(Form("shop.example.com", "alpha"));
  ASSERT_EQ(run.status, 0);
  // Cuts off the CGI header up to and including the first blank line. The browser opens a plain
  // file, with no web server in between to consume the header, and would otherwise show it as
  // text.
  WriteFile(folder_ + "/page.html", run.out.substr(run.out.find("\n\n") + 2));
  lvtools::RunResult dom = lvtools::Run(
      {"/bin/sh", LOGVANE_TOOLS_TESTDATA "/chromium_dom.sh", folder_ + "/page.html"},
      {{"HOME", folder_}}, "", 90);
  ASSERT_EQ(dom.status, 0) << dom.err;
  // The answer's markup arrives as text inside <pre>, re-escaped by the serializer; no script
  // element was built from it.
  EXPECT_NE(dom.out.find("&lt;script&gt;alert('x')&lt;/script&gt; &amp; \"Quoted\" Co"),
            std::string::npos)
      << dom.out;
  EXPECT_EQ(dom.out.find("<script>"), std::string::npos);
}

}  // namespace
