// Process tests of webcfgd on loopback: start-up and exit codes, exact HTTP answers (curl and raw
// sockets), path confinement, bounds, logging without passwords, and the sample pages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "util/program.h"
#include "webcfgd/broker_peer.h"
#include "webcfgd/page.h"
#include "webcfgd/test_util.h"

namespace {

using wcdtest::ReadFile;
// The result is the command's own status from wcdtest::Run. Only the lighttpd probe looks at it,
// taking 0 as found; the other callers ignore it and judge by the captured text, so a tool that
// fails to run shows up there as a missing or wrong output.
int Sh(const std::string &command, std::string *out) { return wcdtest::Run(command, out); }
using wcdtest::WriteFile;

// Gives the same digest the server computes, because both use cryptpw_digest. It depends on the
// process-wide cryptpw_multiplier, so a test that changes that number has to put it back before it
// asks for ordinary digests again.
std::string Digest(const std::string &password) {
  // The buffer is returned as a C string, so the digest has to end with a NUL inside these 22
  // bytes: at most 21 characters, the length the crypt settings test cuts off when it compares the
  // first of two digests.
  char digest[22];
  cryptpw_digest(reinterpret_cast<const unsigned char *>(password.data()), password.size(), digest);
  return digest;
}

// Replaces the value of every Date header by "X" after checking its form.
std::string MaskDate(const std::string &answer) {
  // Built once, as compiling a regex is slow. The form is strict: a day without its leading zero,
  // or a zone other than GMT, does not match. The header then stays as it was and the caller's
  // comparison with "Date: X" fails, which is how the form gets checked.
  static const std::regex date("Date: ([A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                               "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT)\r\n");
  return std::regex_replace(answer, date, "Date: X\r\n");
}

// A loopback UDP port that nobody listens on (taken and let go again).
int DeadUdpPort() { return wcdtest::FreeLoopbackPort(SOCK_DGRAM); }

// Gives each test its own directory. Inside it, root_ is what the server may show, while the
// settings, the logs and two sentinel files lie beside root_, outside its reach. Tests add pages,
// start a server with Start and talk to it through Curl, Raw or a socket of their own.
class Webcfgd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = wcdtest::TempDir();
    // An assertion that fails here ends SetUp at once, so nothing below is created from an empty
    // prefix, such as a "/root" at the top of the file system.
    ASSERT_FALSE(dir_.empty());
    root_ = dir_ + "/root";
    log_ = dir_ + "/log";
    mkdir(root_.c_str(), 0700);
    mkdir((root_ + "/scripts").c_str(), 0700);
    mkdir((root_ + "/sub").c_str(), 0700);
    mkdir((root_ + "/empty").c_str(), 0700);
    // Eleven bytes with the line end. Tests rely on that number: they expect Content-length 11 and
    // compare the last 11 bytes of an answer with this text.
    WriteFile(root_ + "/f.txt", "hello file\n");
    // Page code under an upper-case extension. The extension match is case-sensitive, so the file
    // must come back as plain text with its code visible and not run.
    WriteFile(root_ + "/X.HTML", "<{html no}>");
    WriteFile(root_ + "/plain.html", "<P>no code here</P>\n");
    WriteFile(root_ + "/sub/index.html", "sub index\n");
    WriteFile(root_ + "/noext", "raw");
    // Both files outside the root carry the word SENTINEL, one as content and one as the output of
    // a script. A single search for that word in an answer therefore catches a file that was shown
    // as well as a script that was run.
    WriteFile(dir_ + "/secret.txt", "SENTINEL-OUTSIDE\n");
    WriteFile(dir_ + "/outside.tcl", "html SENTINEL-OUTSIDE-RAN\n");
    // Relative links resolve from the directory that holds them: "../secret.txt" in the root, ".."
    // and, from scripts, "../../outside.tcl" all lead into dir_, one level above the root. Only
    // the link named inner stays inside.
    symlink("../secret.txt", (root_ + "/link").c_str());
    symlink("..", (root_ + "/up").c_str());
    symlink("../../outside.tcl", (root_ + "/scripts/out.tcl").c_str());
    symlink("sub/index.html", (root_ + "/inner").c_str());
    // Absolute links: the kernel's open beneath the root refuses both, so the file as opened decides.
    symlink((root_ + "/sub/index.html").c_str(), (root_ + "/inner_absolute").c_str());
    symlink((dir_ + "/secret.txt").c_str(), (root_ + "/link_absolute").c_str());
    // The include directory is used where it lies, while the three sample pages are copied into
    // the root, so tests can put their own files beside them without touching the originals.
    include_ = wcdtest::PagesDir() + "/include";
    for (const char *page : {"index.html", "ini.html", "broker.html"}) {
      std::string out;
      Sh(std::string("cp ") + wcdtest::PagesDir() + "/html/" + page + " " + root_ + "/", &out);
    }
    WriteFile(dir_ + "/sample.ini", "[One]\nColour = red\nSize = 3\n");
  }
  void TearDown() override {
    // The server goes before its directory does, so that it is not still writing its log or
    // reading pages while the tree is being removed.
    server_.reset();
    wcdtest::RemoveTree(dir_);
  }

  // extra_startup lands at the end of [Startup], where a later key wins over an earlier one; extra
  // lands in [Access] unless it opens a section itself. Several tests edit the result by its exact
  // text, such as "HttpPort = 0", "Timeout = 3" or the Digest line. Changing the wording here
  // makes the regex edits do nothing and the find and replace edits throw.
  std::string Ini(const std::string &extra_startup = "", const std::string &extra = "") {
    return "[Startup]\nHttpRoot = " + root_ + "\nHttpPort = 0\nTimeout = 3\nTclInclude = " +
           include_ + "\nServerAdmin = admin@example\n" + extra_startup + "\n[Files]\nSample = " +
           dir_ + "/sample.ini\n\n[Access]\nUser = admin\nDigest = " + Digest("s3cret") + "\n" +
           extra;
  }

  // Unless env says otherwise the broker calls go to a UDP port where nobody listens and give up
  // after two seconds.
  bool Start(const std::string &ini, std::vector<std::string> env = {}) {
    WriteFile(dir_ + "/qor.ini", "[Communications]\nBrokerTimeout = 2\nRetryTimeout = 1\n");
    // The defaults are put in front of the test's own entries, so an entry for the same variable
    // in env comes after them. The tests that name their own QORPORTS or QORCONFIG depend on this
    // order.
    env.insert(env.begin(), "QORCONFIG=" + dir_ + "/qor.ini");
    env.insert(env.begin(), "QORPORTS=" + std::to_string(DeadUdpPort()));
    WriteFile(dir_ + "/webcfgd.ini", ini);
    // A log left by an earlier server of the same test would satisfy searches meant for the new
    // one. The signal test, for instance, starts three servers in a row and looks for the same
    // lines in each log.
    unlink(log_.c_str());
    // Replacing the pointer destroys the server before it, if there is one, and that happens
    // before the new one is started. A test may therefore call Start twice without a reset in
    // between.
    server_.reset(new wcdtest::Server);
    return server_->Start(dir_, {"+internal", "tcp=3", "+loglevel", "7", "+logfile", log_}, env,
                          log_);
  }

  std::string Url(const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(server_->port) + path;
  }

  // curl's output (headers with -D -), with the given options.
  std::string Curl(const std::string &options, const std::string &path) {
    std::string out;
    // The URL stands in single quotes so that the shell leaves '?' and '&' alone; a path holding a
    // single quote would break the command. With -s a failed transfer says nothing, so a refused
    // connection gives an empty string here and the caller's comparison shows it.
    Sh("curl -s -m 20 " + options + " '" + Url(path) + "'", &out);
    return out;
  }

  // Sends the bytes exactly as given. It serves the requests curl would tidy up or refuse to
  // build: dot segments, a request without a protocol, doubled headers or a body shorter than its
  // length.
  std::string Raw(const std::string &bytes, int timeout = 10) {
    return wcdtest::RawExchange(server_->port, bytes, timeout);
  }

  // The form token a signed-in user's page carries (empty when the page shows none).
  std::string Token(const std::string &page = "/ini.html?file=Sample") {
    // The match holds iterators into the text it searched, so the page is kept in a named string
    // and the token is copied out before both go. A caller that needs the token checks for 32
    // characters first, which also catches the empty string.
    std::smatch m;
    std::string text = Curl("-u admin:s3cret", page);
    if (!std::regex_search(text, m, std::regex("NAME=\"token\" VALUE=\"([0-9a-f]+)\""))) return "";
    return m[1].str();
  }

  std::string dir_, root_, log_, include_;
  std::unique_ptr<wcdtest::Server> server_;
};

// ---- Start-up and exit ----

TEST_F(Webcfgd, WithoutInternalExitsOneAndWritesNothing) {
  // The settings are complete and valid, so the exit status 1 can come only from the missing
  // "+internal" argument. Standard error stays empty as well, unlike in the start-up failures
  // tested next.
  WriteFile(dir_ + "/webcfgd.ini", Ini());
  wcdtest::Server s;
  ASSERT_TRUE(s.Start(dir_, {"+loglevel", "7"}, {}, "", false));
  int status = s.Wait(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile(dir_ + "/stderr"), "");
  struct stat st;
  EXPECT_NE(stat((dir_ + "/webcfgd.log").c_str(), &st), 0);
}

// Each case starts a server with one bad setting and expects three things: exit status 1, the
// reason in the log and the same reason on standard error with "webcfgd: " in front.
TEST_F(Webcfgd, StartupFailuresExitOneWithTheirLogLines) {
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
  // The port has to be really taken for the bind case. The kernel picked it, since sin_port was 0,
  // so getsockname below reads back which one it is.
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t len = sizeof sin;
  getsockname(busy, reinterpret_cast<sockaddr *>(&sin), &len);
  int busy_port = ntohs(sin.sin_port);
  // A setting and the beginning of the line it must cause. The bind line ends at its opening
  // parenthesis, so the system's own error text behind it is not tied to one wording. 70000 lies
  // above 65535, the highest port number, and -1 below the lowest.
  struct Case {
    std::string setting, line;
  } cases[] = {{"UseSSL = YES", "SSL is not available in this release"},
               {"HttpPort = " + std::to_string(busy_port), "cannot bind socket ("},
               {"HttpPort = 70000", "invalid HttpPort 70000"},
               {"HttpPort = -1", "invalid HttpPort -1"},
               {"BindAddress = not-an-address", "invalid BindAddress not-an-address"}};
  for (const Case &c : cases) {
    // The log is searched by content only, so each case starts without one; a line from the case
    // before could not be told apart.
    unlink(log_.c_str());
    // a later key wins over the HttpPort = 0 written first
    std::string ini = Ini(c.setting);
    ini = std::regex_replace(ini, std::regex("HttpPort = 0\n"), "");
    WriteFile(dir_ + "/webcfgd.ini", ini);
    wcdtest::Server s;
    ASSERT_TRUE(s.Start(dir_, {"+internal", "x", "+loglevel", "7", "+logfile", log_}, {}, "", false));
    int status = s.Wait(15000);
    ASSERT_TRUE(WIFEXITED(status)) << c.setting;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.setting;
    EXPECT_NE(ReadFile(log_).find(c.line), std::string::npos) << c.setting << "\n" << ReadFile(log_);
    // whoever started it by hand reads the reason on standard error too
    EXPECT_NE(ReadFile(dir_ + "/stderr").find("webcfgd: " + c.line), std::string::npos)
        << c.setting << "\n" << ReadFile(dir_ + "/stderr");
  }
  close(busy);
}

TEST_F(Webcfgd, MissingSettingsFileExitsOne) {
  // SetUp writes no webcfgd.ini and this test adds none, so opening the settings is what fails.
  // The text after the parenthesis on standard error is the system's message for a missing file.
  wcdtest::Server s;
  ASSERT_TRUE(s.Start(dir_, {"+internal", "x", "+loglevel", "7", "+logfile", log_}, {}, "", false));
  int status = s.Wait(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadFile(log_).find("cannot open webcfgd.ini ("), std::string::npos);
  EXPECT_NE(ReadFile(dir_ + "/stderr").find("webcfgd: cannot open webcfgd.ini (No such file"),
            std::string::npos)
      << ReadFile(dir_ + "/stderr");
}

// At the default log level the log names the address a chosen port listens on, and nothing else
// of a good start.
TEST_F(Webcfgd, ChosenPortIsLoggedAtTheDefaultLevel) {
  WriteFile(dir_ + "/webcfgd.ini", Ini());
  wcdtest::Server s;
  ASSERT_TRUE(s.Start(dir_, {"+internal", "x", "+logfile", log_}, {}, "", false));
  std::smatch m;
  std::string log;
  // Polls for up to 10 seconds, 100 turns of 0.1 s. The match refers to characters inside log, so
  // log must stay unchanged after the turn that found it; the break leaves the loop before the
  // next read replaces the string.
  for (int i = 0; i < 100; ++i) {
    log = ReadFile(log_);
    if (std::regex_search(log, m, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+) "))) break;
    usleep(100000);
  }
  ASSERT_FALSE(m.empty()) << log;
  std::string answer = wcdtest::RawExchange(std::stoi(m[1].str()), "GET /f.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer.substr(answer.size() - 11), "hello file\n");
  // The line about a chosen port is the exception at this level; "started http" needs a higher
  // one. The tests that do look for it pass +loglevel 7.
  EXPECT_EQ(log.find("started http"), std::string::npos) << log;
}

TEST_F(Webcfgd, SignalsWhileIdleEndWithStatusZeroAtOnce) {
  // A fresh server for each signal, since the first one ends it. All three must lead to the same
  // orderly stop with status 0, not to death by the signal, which WIFEXITED would show as false.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    ASSERT_TRUE(Start(Ini())) << ReadFile(dir_ + "/stderr");
    EXPECT_NE(ReadFile(log_).find("started http://"), std::string::npos);
    // Gives the server time to settle into waiting for connections, as the signal must wake it
    // from there. Without a prompt wake-up it would notice the stop request only when something
    // else happens.
    usleep(100000);
    time_t start = time(nullptr);
    server_->Signal(sig);
    int status = server_->Wait(5000);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    // time() counts whole seconds, so a stop within a moment can already read as 1; 2 leaves room
    // for that without accepting a wait for the 3 s time-out.
    EXPECT_LE(time(nullptr) - start, 2);
    std::string log = ReadFile(log_);
    EXPECT_NE(log.find(std::string("catched SIG") + sig_abbrev(sig)), std::string::npos) << log;
    EXPECT_NE(log.find("server shutting down"), std::string::npos) << log;
  }
}

TEST_F(Webcfgd, ListensOnLoopbackByDefault) {
  // Bound to 127.0.0.1 alone, the port does not answer on another loopback address.
  auto reaches = [](const char *address, int port) {
    int sd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sin.sin_addr);
    bool ok = connect(sd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0;
    close(sd);
    return ok;
  };
  ASSERT_TRUE(Start(Ini()));
  EXPECT_TRUE(reaches("127.0.0.1", server_->port));
  EXPECT_FALSE(reaches("127.0.0.2", server_->port));
  server_.reset();
  ASSERT_TRUE(Start(Ini("BindAddress = 127.0.0.2")));
  EXPECT_TRUE(reaches("127.0.0.2", server_->port));
  EXPECT_FALSE(reaches("127.0.0.1", server_->port));
}

TEST_F(Webcfgd, NegativeLogLevelWritesNoLogAndDebugAddsNothing) {
  // This server writes no log that could name its port, so the test picks one itself: bind to port
  // 0, read what the kernel chose, and put it into the settings in place of 0.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
  socklen_t len = sizeof sin;
  getsockname(probe, reinterpret_cast<sockaddr *>(&sin), &len);
  // The port must be let go before the server can bind it.
  close(probe);
  int port = ntohs(sin.sin_port);
  std::string ini = std::regex_replace(Ini(), std::regex("HttpPort = 0"), "HttpPort = " + std::to_string(port));
  WriteFile(dir_ + "/webcfgd.ini", ini);
  wcdtest::Server s;
  ASSERT_TRUE(s.Start(dir_, {"+internal", "x", "+loglevel", "-1", "+debug"}, {}, "", false));
  std::string out;
  // There is no log to wait for, so the first answer that comes is the sign that the server is up.
  // Until then curl is refused and leaves out empty. At most 100 tries are made, with 50 ms
  // between them.
  for (int i = 0; i < 100 && out != "hello file\n"; ++i) {
    Sh("curl -s -m 5 http://127.0.0.1:" + std::to_string(port) + "/f.txt", &out);
    if (out != "hello file\n") usleep(50000);
  }
  EXPECT_EQ(out, "hello file\n");
  s.Signal(SIGTERM);
  int status = s.Wait(5000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The level -1 silences both places: nothing on standard error, even with +debug, and no
  // webcfgd.log in the directory, the name the server would use as no +logfile is given.
  EXPECT_EQ(ReadFile(dir_ + "/stderr"), "");
  struct stat st;
  EXPECT_NE(stat((dir_ + "/webcfgd.log").c_str(), &st), 0);
}

TEST_F(Webcfgd, CryptSettingsChangeTheDigestPagesSee) {
  // One page prints two digests with a bar between them: that of "secret", which depends on the
  // multiplier, and the one cryptpw gives for an empty word, which CryptEmptyKey decides.
  WriteFile(root_ + "/digest.html", "<{html [cryptpw secret]|[cryptpw {}]}>");
  ASSERT_TRUE(Start(Ini("CryptMultiplier = 7\nCryptEmptyKey = zz")));
  std::string got = Curl("", "/digest.html");
  int saved = cryptpw_multiplier;
  char saved_key[sizeof cryptpw_empty_key];
  memcpy(saved_key, cryptpw_empty_key, sizeof saved_key);
  // The expected text is worked out in this process with the same multiplier the server was given.
  // As CryptEmptyKey is zz, the second half must equal the digest of "zz". The saved values go
  // back right after, because later tests call Digest with the ordinary ones.
  cryptpw_multiplier = 7;
  std::string want = Digest("secret") + "|" + Digest("zz") + "\n";
  cryptpw_multiplier = saved;
  memcpy(cryptpw_empty_key, saved_key, sizeof saved_key);
  EXPECT_EQ(got, want);
  // By now the multiplier is restored, so this Digest is the ordinary one. The first 21 characters
  // of the page must differ from it, or the setting had no effect and the comparison above would
  // prove nothing.
  EXPECT_NE(got.substr(0, 21), Digest("secret"));
}

TEST_F(Webcfgd, ClientThatHangsUpMidAnswerDoesNotStopTheServer) {
  // 8 << 20 is 8388608 bytes. The log counts the response header as well, so the total it names is
  // a little higher; the pattern below fixes only the leading 8388 and leaves the rest open.
  WriteFile(root_ + "/big.bin", std::string(8 << 20, 'q'));
  ASSERT_TRUE(Start(Ini()));
  for (int i = 0; i < 3; ++i) {
    int sd = socket(AF_INET, SOCK_STREAM, 0);
    // A small window keeps most of the 8 MB out of the kernel's buffers when the client leaves.
    int small = 4096;
    setsockopt(sd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(server_->port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(sd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    const char request[] = "GET /big.bin HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(sd, request, sizeof request - 1, 0), static_cast<ssize_t>(sizeof request - 1));
    char buf[1024];
    // One received piece proves that the answer has begun. Closing with unread data in the socket
    // makes the kernel reset the connection, so the server meets a failed write in the middle of
    // the body and logs "connection lost".
    ASSERT_GT(recv(sd, buf, sizeof buf, 0), 0);
    close(sd);  // with most of the body still to come
  }
  EXPECT_EQ(Curl("", "/f.txt"), "hello file\n");
  EXPECT_TRUE(server_->Running());
  // none of the cut answers is logged as sent
  std::string log;
  // The server may notice a lost client only at its next write, so the log is read again for up to
  // 5 seconds until all three cut answers are in it. Advancing the position by one after each hit
  // keeps the inner search from finding the same place again.
  for (int i = 0; i < 50; ++i) {
    log = ReadFile(log_);
    size_t count = 0;
    for (size_t at = 0; (at = log.find("[answer cut after", at)) != std::string::npos; ++at) ++count;
    if (count == 3) break;
    usleep(100000);
  }
  EXPECT_TRUE(std::regex_search(log, std::regex("aborted 200 +127\\.0\\.0\\.1 +GET /big\\.bin HTTP/1\\.0 "
                                                "\\[answer cut after [0-9]+ of 8388[0-9]+ bytes: "
                                                "connection lost\\]"))) << log;
  // The log pads the status to 20 columns and then adds a blank: "200 OK" has 6 characters, so 15
  // blanks follow. These searches depend on the exact spacing; a change of the log's format would
  // make an absence check like this one pass for the wrong reason.
  EXPECT_EQ(log.find("200 OK               127.0.0.1        GET /big.bin"), std::string::npos) << log;
}

TEST_F(Webcfgd, RepeatedHeadersMergeAndPagesSeeThem) {
  // The page prints a merged header, the list of header names and the root. The two Accept lines
  // differ in case and join to "a, b" under the first spelling, and the line without a colon is
  // dropped without failing the request, which leaves "Accept Host" as the names.
  WriteFile(root_ + "/hdr.html", "<{html [req header accept]|[req headers]|[req server_root]}>");
  ASSERT_TRUE(Start(Ini()));
  std::string answer = Raw("GET /hdr.html HTTP/1.0\r\nAccept: a\r\nHost: x\r\naccept: b\r\n"
                           "no colon line\r\n\r\n");
  EXPECT_NE(answer.find("\r\n\r\na, b|Accept Host|" + root_ + "\n"), std::string::npos) << answer;
}

// ---- Exact answers ----

TEST_F(Webcfgd, ExactHeadersForFileHeadNotModifiedAndErrors) {
  ASSERT_TRUE(Start(Ini()));
  struct stat st;
  // The expected Last-modified is worked out by Python from the file's own time, so the server's
  // date formatting is checked against an independent one and not against itself.
  stat((root_ + "/f.txt").c_str(), &st);
  std::string modified;
  Sh("TZ=UTC /usr/bin/python3 -c 'import email.utils; print(email.utils.formatdate(" +
          std::to_string(st.st_mtime) + ", usegmt=True), end=\"\")'",
      &modified);
  // Option -0 makes curl send HTTP/1.0. Here the whole answer is compared, so the order of the
  // headers, their spelling and the single blank line before the body all count.
  std::string ok = Curl("-D - -0", "/f.txt");
  EXPECT_EQ(MaskDate(ok), "HTTP/1.0 200 OK\r\nDate: X\r\nServer: qorweb/1.0\r\nContent-type: "
                          "text/plain\r\nContent-length: 11\r\nLast-modified: " + modified +
                              "\r\n\r\nhello file\n");
  // the Date is now, as Python reads it
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ok, m, std::regex("Date: ([^\r]*)")));
  std::string age;
  // The masked comparison above accepts any well-formed date, so the value is checked apart: it
  // must lie less than 5 seconds from the present.
  Sh("/usr/bin/python3 -c 'import email.utils,time; print(abs(int(time.time()-email.utils."
      "parsedate_to_datetime(\"" + m[1].str() + "\").timestamp())) < 5)'",
      &age);
  EXPECT_EQ(age, "True\n");
  EXPECT_EQ(MaskDate(Curl("-I -0", "/f.txt")),
            "HTTP/1.0 200 OK\r\nDate: X\r\nServer: qorweb/1.0\r\nContent-type: text/plain\r\n"
            "Content-length: 11\r\nLast-modified: " + modified + "\r\n\r\n");
  // Option -z sends the file's own time as If-Modified-Since. An equal time already counts as
  // unchanged, and a 304 carries neither a type nor a length.
  EXPECT_EQ(MaskDate(Curl("-D - -z '" + modified + "'", "/f.txt")),
            "HTTP/1.0 304 Not Modified\r\nDate: X\r\nServer: qorweb/1.0\r\n\r\n");
  // A path that goes on behind a plain file is not found; the rest is not ignored. Behind a script
  // the same form is allowed and arrives there as path_info.
  EXPECT_EQ(MaskDate(Curl("-D -", "/f.txt/more")),
            "HTTP/1.0 404 Not found\r\nDate: X\r\nServer: qorweb/1.0\r\nContent-type: "
            "text/html\r\n\r\n<HEAD><TITLE>File Not found</TITLE></HEAD>\n<BODY><H1>File Not "
            "found</H1>\nThe requested URL /f.txt/more was not found on this server.<P>\n</BODY>\n");
  EXPECT_EQ(MaskDate(Curl("-D - -X PUT", "/f.txt")),
            "HTTP/1.0 501 Not Implemented\r\nDate: X\r\nServer: qorweb/1.0\r\nContent-type: "
            "text/html\r\n\r\n<HEAD><TITLE>Method not implemented</TITLE></HEAD>\n<BODY><H1>Method "
            "not implemented</H1>\nPUT to /f.txt not supported.<P>\n</BODY>\n");
  // HTTP/0.9: no header lines read, no response header
  EXPECT_EQ(Raw("GET /f.txt\r\n"), "hello file\n");
  std::string out;
  // curl has to be told to accept an answer without a response header, which is what a request
  // line without a protocol gets.
  Sh("curl -s --http0.9 -m 10 '" + Url("/f.txt") + "'", &out);
  EXPECT_EQ(out, "hello file\n");
  // POST to a plain file and to a page without code are not supported
  EXPECT_NE(Curl("-D - -d a=1", "/plain.html").find("501 Not Implemented"), std::string::npos);
  // content types: known, unknown, case-sensitive extension
  EXPECT_NE(Curl("-D -", "/plain.html").find("Content-type: text/html\r\n"), std::string::npos);
  EXPECT_NE(Curl("-D -", "/noext").find("Content-type: text/plain\r\n"), std::string::npos);
  // The answer has the type for unknown extensions and shows the code as it stands. The upper-case
  // name is thus treated as a plain file in both respects, its type and its handling.
  std::string upper = Curl("-D -", "/X.HTML");
  EXPECT_NE(upper.find("Content-type: text/plain\r\n"), std::string::npos);
  EXPECT_NE(upper.find("<{html no}>"), std::string::npos);
  // a directory serves its index.html, or nothing
  EXPECT_EQ(Curl("", "/sub"), "sub index\n");
  EXPECT_EQ(Curl("", "/sub/"), "sub index\n");
  EXPECT_NE(Curl("-D -", "/empty").find("403 Forbidden"), std::string::npos);
  EXPECT_NE(Curl("-D -", "/nothing.html").find("404 Not found"), std::string::npos);
  // a full URI naming this server is served; one naming another is not
  EXPECT_EQ(Raw("GET http://127.0.0.1:" + std::to_string(server_->port) + "/f.txt HTTP/1.0\r\n\r\n")
                .substr(0, 15), "HTTP/1.0 200 OK");
  // The host in a full URI is compared with this server's own address, so a request for another
  // site ends as a server error and is not answered with the local /f.txt.
  EXPECT_NE(Raw("GET http://elsewhere.example/f.txt HTTP/1.0\r\n\r\n").find("500 Server error"),
            std::string::npos);
}

TEST_F(Webcfgd, NothingOutsideTheRootIsServedOrRun) {
  ASSERT_TRUE(Start(Ini()));
  std::string port = std::to_string(server_->port);
  // The same few targets reached in many spellings: plain dots, percent codes in both cases, an
  // encoded slash, doubled slashes, no protocol, links to a file, to a directory and to a script,
  // and a path without a leading slash. The POST would run the outside script if it were reached.
  const char *requests[] = {
      "GET /../secret.txt HTTP/1.0\r\n\r\n",
      "GET /a/../../secret.txt HTTP/1.0\r\n\r\n",
      "GET /%2e%2e/secret.txt HTTP/1.0\r\n\r\n",
      "GET /..%2fsecret.txt HTTP/1.0\r\n\r\n",
      "GET /%2E%2E%2Fsecret.txt HTTP/1.0\r\n\r\n",
      "GET /../secret.txt\r\n",
      "GET //..//secret.txt HTTP/1.0\r\n\r\n",
      "GET /link HTTP/1.0\r\n\r\n",
      "GET /link_absolute HTTP/1.0\r\n\r\n",
      "GET /up/secret.txt HTTP/1.0\r\n\r\n",
      "GET /up/root/../secret.txt HTTP/1.0\r\n\r\n",
      "GET /scripts/out.tcl HTTP/1.0\r\n\r\n",
      "GET /scripts/../../outside.tcl HTTP/1.0\r\n\r\n",
      "GET /up/outside.tcl HTTP/1.0\r\n\r\n",
      "POST /scripts/out.tcl HTTP/1.0\r\nContent-length: 3\r\n\r\na=1",
      "GET /./.././secret.txt HTTP/1.0\r\n\r\n",
      "GET .. HTTP/1.0\r\n\r\n",
  };
  for (const char *request : requests) {
    std::string answer = Raw(request);
    // Only the sentinel is looked for, not a status. "/../secret.txt" is cleaned to "/secret.txt",
    // which does not exist in the root, while "/link" exists and is refused, so the right statuses
    // differ from case to case.
    EXPECT_EQ(answer.find("SENTINEL"), std::string::npos) << request << answer;
  }
  std::string full = Raw("GET http://127.0.0.1:" + port + "/../secret.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(full.find("SENTINEL"), std::string::npos) << full;
  std::string out;
  // Without --path-as-is curl would resolve "/../" itself and the server would never see it.
  Sh("curl -s --path-as-is -m 10 '" + Url("/../secret.txt") + "' '" + Url("/up/secret.txt") + "'",
      &out);
  EXPECT_EQ(out.find("SENTINEL"), std::string::npos) << out;
  // Refused, not missing: 403 shows that the link was found and its target judged, which a 404
  // would leave open.
  EXPECT_NE(Raw("GET /link HTTP/1.0\r\n\r\n").find("403 Forbidden"), std::string::npos);
  EXPECT_NE(Raw("GET /link_absolute HTTP/1.0\r\n\r\n").find("403 Forbidden"), std::string::npos);
  // a link that stays inside the root works, relative or absolute
  EXPECT_EQ(Curl("", "/inner"), "sub index\n");
  EXPECT_EQ(Curl("", "/inner_absolute"), "sub index\n");
}

TEST_F(Webcfgd, PathsAreServedAsTheirCleanedForm) {
  WriteFile(root_ + "/plain.txt", "plain\n");
  WriteFile(root_ + "/scripts/show.tcl", "html SCRIPT-RAN\n");
  ASSERT_TRUE(Start(Ini()));
  // A request and the exact body it must bring. There is no directory "a" in the root, yet
  // "/a/..//plain.txt" works: the path is cleaned as text before the file system is asked, so "a"
  // and ".." cancel out whether or not "a" exists.
  struct Case {
    const char *request, *answer;
  } cases[] = {{"GET //../plain.txt HTTP/1.0\r\n\r\n", "plain\n"},
               {"GET /sub//../plain.txt HTTP/1.0\r\n\r\n", "plain\n"},
               {"GET /a/..//plain.txt HTTP/1.0\r\n\r\n", "plain\n"},
               // a doubled slash never turns a script into a file that is shown
               {"GET //scripts/show.tcl HTTP/1.0\r\n\r\n", "SCRIPT-RAN\n"},
               {"GET /scripts//show.tcl HTTP/1.0\r\n\r\n", "SCRIPT-RAN\n"}};
  for (const Case &c : cases) {
    std::string answer = Raw(c.request);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.0 200 OK") << c.request << answer;
    // The body begins 4 bytes after this position, behind the two line ends. For the scripts the
    // exact comparison matters: a script shown as a file would give "html SCRIPT-RAN", while one
    // that ran gives the text alone.
    size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.request;
    EXPECT_EQ(answer.substr(body + 4), c.answer) << c.request;
  }
}

// ---- No client holds the server ----

// Milliseconds since some fixed point.
long long Millis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock does not jump when the system time is set. The seconds are widened before
  // they are multiplied: 2 s and 345678901 ns become 2000 + 345 = 2345.
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sends bytes on a fresh connection, optionally ends the sending side, and reads the answer.
std::string Exchange(int port, const std::string &bytes, bool end_sending, int timeout = 10) {
  int sd = wcdtest::Connect(port);
  // A text no test expects, so a failed connection shows itself in the comparison instead of
  // passing for an empty answer, which some cases do expect.
  if (sd < 0) return "(no connection)";
  // The server may already have refused and closed. With MSG_NOSIGNAL a write to such a connection
  // returns an error instead of raising SIGPIPE, which would end the whole test program.
  send(sd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closes only the sending half. The server reads the end of the input but can still answer, so
  // the tests can tell "the client stopped" from "the client is slow".
  if (end_sending) shutdown(sd, SHUT_WR);
  std::string answer = wcdtest::ReadToEnd(sd, timeout);
  close(sd);
  return answer;
}

// A 10 MB file and a 10 MB page asked for and never read, 500 idle connections and a client
// dripping its headers: none of them delays anyone else.
TEST_F(Webcfgd, NoClientHoldsTheServer) {
  WriteFile(root_ + "/big.bin", std::string(10 << 20, 'q'));
  WriteFile(root_ + "/bigpage.html", "<{html [string repeat p 10485760]}>");
  WriteFile(root_ + "/small.txt", "small\n");
  std::string ini = Ini();
  // Four seconds give room for all the connecting and measuring below, which has to be over before
  // the time-out begins to let the holders and the idle connections go.
  ini.replace(ini.find("Timeout = 3"), 11, "Timeout = 4");
  ASSERT_TRUE(Start(ini));
  int port = server_->port;
  std::vector<int> holders;
  for (const char *path : {"/big.bin", "/bigpage.html"}) {
    int sd = wcdtest::Connect(port);
    ASSERT_GE(sd, 0);
    int small = 4096;
    setsockopt(sd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string request = std::string("GET ") + path + " HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(sd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    holders.push_back(sd);
  }
  // Both answers have begun (the page has run) before the clock starts.
  for (int sd : holders) {
    // Waits for the first bytes but leaves them unread. With the small receive buffer the rest of
    // the 10 MB soon has nowhere to go, so both answers stay stuck on the server's side.
    pollfd pfd{sd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 20000), 1);
  }
  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) {
    int sd = wcdtest::Connect(port);
    ASSERT_GE(sd, 0) << i;
    idle.push_back(sd);
  }
  int slow = wcdtest::Connect(port);
  ASSERT_GE(slow, 0);
  // The header line has no end, so this request cannot become whole however many bytes follow. One
  // more byte is sent after each measured exchange below: the client keeps making progress, and
  // that must not buy it more time.
  std::string drip = "GET /small.txt HTTP/1.0\r\nX-Slow: ";
  send(slow, drip.data(), drip.size(), 0);
  long long worst = 0;
  std::vector<long long> times;
  for (int i = 0; i < 30; ++i) {
    long long start = Millis();
    std::string answer = Exchange(port, "GET /small.txt HTTP/1.0\r\n\r\n", false);
    long long took = Millis() - start;
    times.push_back(took);
    worst = std::max(worst, took);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.0 200 OK") << i;
    EXPECT_EQ(answer.substr(answer.size() - 6), "small\n") << i;
    send(slow, "a", 1, MSG_NOSIGNAL);
  }
  std::sort(times.begin(), times.end());
  // A server held by any of them would take the 4 s time-out; on a loaded machine a normal
  // answer takes milliseconds.
  EXPECT_LT(worst, 1500) << "median " << times[times.size() / 2] << " ms";
  // The idle connections are all still open.
  int open_count = 0;
  // A read without waiting tells the two states apart: -1 with EAGAIN means open with nothing
  // sent, 0 means the server has closed. All 500 must still be open, so the fast answers above
  // were not gained by dropping anyone.
  for (int sd : idle) {
    char c;
    if (recv(sd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++open_count;
  }
  EXPECT_EQ(open_count, 500);
  // At the time-out the holders are let go, and their answers are never logged as sent.
  std::string log;
  // Up to 15 seconds, well beyond the 4 s time-out. Both cut answers have to be in the log before
  // it is searched in detail.
  for (int i = 0; i < 150; ++i) {
    log = ReadFile(log_);
    if (log.find("/bigpage.html HTTP/1.0 [answer cut") != std::string::npos &&
        log.find("/big.bin HTTP/1.0 [answer cut") != std::string::npos) {
      break;
    }
    usleep(100000);
  }
  // 10 << 20 is 10485760, and the header comes on top, hence a total that begins with 10485. The
  // reason must be "time-out" and not "connection lost": these clients are still connected and
  // simply do not read.
  EXPECT_TRUE(std::regex_search(log, std::regex("aborted 200 +127\\.0\\.0\\.1 +GET /big\\.bin HTTP/1\\.0 "
                                                "\\[answer cut after [0-9]+ of 10485[0-9]+ bytes: time-out\\]")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("aborted 200 +127\\.0\\.0\\.1 +GET /bigpage\\.html HTTP/1\\.0 "
                                                "\\[answer cut after [0-9]+ of 10485[0-9]+ bytes: time-out\\]")))
      << log;
  EXPECT_EQ(log.find("200 OK               127.0.0.1        GET /big"), std::string::npos) << log;
  // The slow client's request never became whole: 408 and no page run.
  std::string slow_answer = wcdtest::ReadToEnd(slow, 10);
  EXPECT_EQ(slow_answer.substr(0, 29), "HTTP/1.0 408 Request Time-out") << slow_answer;
  for (int sd : holders) close(sd);
  for (int sd : idle) close(sd);
  close(slow);
  EXPECT_EQ(Curl("", "/f.txt"), "hello file\n");
}

// A request acts only once its line end (and its headers' end) came: a marker the page writes
// stays absent for every request that stopped short.
TEST_F(Webcfgd, HalfSentRequestsNeverRun) {
  // The marker lies outside the root and is written by the page itself, so its presence proves
  // that the page ran, whatever the client was told.
  std::string marker = dir_ + "/marker";
  WriteFile(root_ + "/mark.html", "<{if {[var a] == \"DEL\"} {set f [open " + marker +
                                      " w]; puts $f ran; close $f}; html done}>");
  ASSERT_TRUE(Start(Ini()));  // Timeout = 3
  int port = server_->port;
  // The bytes, what the client does after them, and how the answer must begin. If the client ends
  // its side before the headers are whole, the connection is closed without an answer; if it
  // stays, it gets 408 at the time-out. With whole headers but 5 of 10 body bytes both ways end in
  // 500.
  struct Case {
    std::string bytes;
    bool end_sending;
    const char *answer;  // its beginning; empty: closed without one
  } cases[] = {
      {"GET /mark.html?a=DEL", true, ""},
      {"GET /mark.html?a=DEL HTTP/1.0", true, ""},
      {"GET /mark.html?a=DEL HTTP/1.0\r\nHost: x\r\n", true, ""},
      {"GET /mark.html?a=DEL HTTP/1.0\r\nHost: x\r\n\r", true, ""},
      {"GET /mark.html?a=DEL HTTP/1.0\r\nHost: x\r\n", false, "HTTP/1.0 408 Request Time-out"},
      {"GET /mark.html?a=DEL", false, "HTTP/1.0 408 Request Time-out"},
      {"POST /mark.html HTTP/1.0\r\nContent-length: 10\r\n\r\na=DEL", true, "HTTP/1.0 500 Server error"},
      {"POST /mark.html HTTP/1.0\r\nContent-length: 10\r\n\r\na=DEL", false, "HTTP/1.0 500 Server error"},
  };
  for (const Case &c : cases) {
    long long start = Millis();
    std::string answer = Exchange(port, c.bytes, c.end_sending);
    EXPECT_EQ(answer.substr(0, strlen(c.answer)), c.answer) << c.bytes;
    // An empty expected beginning matches any answer, since comparing zero characters succeeds.
    // These cases therefore need the second check that nothing at all came back.
    if (c.answer[0] == '\0') {
      EXPECT_EQ(answer, "") << c.bytes;
    }
    if (!c.end_sending) {
      // A little under the 3 s time-out, to allow for rounding. It shows that the server really
      // waited for the rest and did not refuse early.
      EXPECT_GE(Millis() - start, 2500) << c.bytes;  // held to the time-out
    }
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << c.bytes;
  }
  std::string log = ReadFile(log_);
  // The log keeps the parameter names and hides the values, so "a=DEL" appears as "a=*". In this
  // case the request line itself was cut, so no protocol stands behind it.
  EXPECT_NE(log.find("incomplete           127.0.0.1        GET /mark.html?a=* [connection ended "
                     "before the request did]"), std::string::npos) << log;
  EXPECT_NE(log.find("408 Request Time-out 127.0.0.1        GET /mark.html?a=* HTTP/1.0 [request not "
                     "whole within the time-out]"), std::string::npos) << log;
  // the whole request runs the page
  EXPECT_EQ(Curl("", "/mark.html?a=DEL"), "done\n");
  // Proves that the marker page works when the request is whole. Without this the absence of the
  // marker in all the cases above could come from a broken page.
  EXPECT_EQ(ReadFile(marker), "ran\n");
}

TEST_F(Webcfgd, MalformedRequestLinesAreRefusedWithTheirCause) {
  ASSERT_TRUE(Start(Ini()));
  int port = server_->port;
  // "GET /" has 5 characters and " HTTP/1.0" has 9, together 14, so this line is exactly 8190 long
  // without its line end. One more letter, as in the first case below, puts it over the limit.
  std::string longest = "GET /" + std::string(8190 - 14, 'a') + " HTTP/1.0";
  // the longest line is taken (the file system then finds the name too long)
  EXPECT_EQ(Exchange(port, longest + "\r\n\r\n", false).substr(0, 22), "HTTP/1.0 403 Forbidden");
  // The bytes, how the answer begins, and the cause the log must give. Requests with a NUL are
  // built with an explicit length, because a plain literal would end at the NUL and lose the rest.
  struct Case {
    std::string bytes, answer, cause;
  } cases[] = {
      {longest + "a\r\n\r\n", "HTTP/1.0 414 Request-URI Too Long", "[request line over 8190 bytes]"},
      {"GET /" + std::string(20000, 'b') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 414 Request-URI Too Long",
       "[request line over 8190 bytes]"},
      {std::string("GET /f.txt\0/index.html HTTP/1.0\r\n\r\n", 36), "HTTP/1.0 400 Bad Request",
       "GET /f.txt... [NUL byte in the request line]"},
      {std::string("GET /f.txt\0", 11), "HTTP/1.0 400 Bad Request", "[NUL byte in the request line]"},
      {"GET / HTTP/1.0\r\nX: " + std::string(9000, 'h') + "\r\n\r\n", "HTTP/1.0 400 Bad Request",
       "[header line over 8190 bytes]"},
  };
  for (const Case &c : cases) {
    // the client keeps its sending side open: the answer comes without waiting for more
    long long start = Millis();
    std::string answer = Exchange(port, c.bytes, false);
    // Less than the 3 s time-out: a line that is too long or holds a NUL is refused as soon as
    // that is seen, although the client neither ends its side nor, in one case, sends a line end.
    EXPECT_LT(Millis() - start, 2500) << c.cause;
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.cause;
    // A line cut at its NUL would read as a request for /f.txt. The file's text must not appear,
    // which shows that the line was judged over its full length.
    EXPECT_EQ(answer.find("hello file"), std::string::npos) << c.cause;
    EXPECT_NE(answer.find("\r\n\r\n<HEAD><TITLE>"), std::string::npos) << c.cause;
  }
  std::string log = ReadFile(log_);
  for (const Case &c : cases) EXPECT_NE(log.find(c.cause), std::string::npos) << c.cause;
  // This status has 24 characters, more than its 20 columns, so it pushes the address along and
  // just one blank stands between them.
  EXPECT_NE(log.find("414 Request-URI Too Long 127.0.0.1        GET /bbbb"), std::string::npos) << log;
  EXPECT_EQ(log.find("200 OK               127.0.0.1        GET /f.txt"), std::string::npos) << log;
  EXPECT_EQ(Curl("", "/f.txt"), "hello file\n");
}

// lighttpd over the same root answers the same status to each probe.
TEST_F(Webcfgd, StatusesMatchLighttpdOnTheSameRoot) {
  std::string lighttpd;
  // Either command may find the program; if both fail the test is skipped. Only the first line of
  // the output is kept as the path.
  if (Sh("command -v lighttpd || ls /usr/sbin/lighttpd", &lighttpd) != 0) GTEST_SKIP() << "no lighttpd";
  lighttpd = lighttpd.substr(0, lighttpd.find('\n'));
  WriteFile(root_ + "/plain.txt", "plain\n");
  ASSERT_TRUE(Start(Ini()));
  int lport = wcdtest::FreeTcpPort();
  WriteFile(dir_ + "/lighttpd.conf", "server.document-root = \"" + root_ +
                                         "\"\nserver.bind = \"127.0.0.1\"\nserver.port = " +
                                         std::to_string(lport) + "\nserver.errorlog = \"" + dir_ +
                                         "/lighttpd.err\"\n");
  pid_t pid = fork();
  if (pid == 0) {
    // With -D lighttpd stays in the foreground, so the child's process id is the server's own and
    // the signal below reaches it.
    execl(lighttpd.c_str(), lighttpd.c_str(), "-D", "-f", (dir_ + "/lighttpd.conf").c_str(),
          static_cast<char *>(nullptr));
    // Reached only when the program could not be started. _exit leaves at once; returning would
    // run the rest of this test a second time in the child.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Serves only to run its deleter at the end of the scope. A shared_ptr made with a deleter calls
  // it even for a null pointer, which a unique_ptr would not do, so lighttpd is stopped and reaped
  // also when an assertion below leaves the test early.
  std::shared_ptr<void> reap(nullptr, [pid](void *) {
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
  });
  int sd = -1;
  // Tries to connect for up to 5 seconds. The connection that succeeds is only the sign that
  // lighttpd listens and is closed unused.
  for (int i = 0; i < 100 && (sd = wcdtest::Connect(lport)) < 0; ++i) usleep(50000);
  ASSERT_GE(sd, 0) << "lighttpd did not start";
  close(sd);
  auto status = [](const std::string &answer) {
    // In "HTTP/1.0 404 Not found" the three digits stand at position 9. A connection closed
    // without an answer gives "none", so two servers that both hang up silently count as equal.
    return answer.size() >= 12 && answer.compare(0, 5, "HTTP/") == 0 ? answer.substr(9, 3) : "none";
  };
  struct Case {
    std::string bytes;
    bool end_sending;
  } cases[] = {
      {"GET /plain.txt HTTP/1.0\r\n\r\n", false},
      {"GET //../plain.txt HTTP/1.0\r\n\r\n", false},
      {"GET /./sub/../plain.txt HTTP/1.0\r\n\r\n", false},
      {"GET /nothing.txt HTTP/1.0\r\n\r\n", false},
      {std::string("GET /plain.txt\0x HTTP/1.0\r\n\r\n", 29), false},
      {std::string("GET /plain.txt HTTP/1.0\r\n\0X: y\r\n\r\n", 34), false},
      {"GET /plain.txt HTTP/1.0", true},
      {"GET /plain.txt HTTP/1.0\r\nHost: x\r\n", true},
      // framing both refuse
      {"GET /plain.txt HTTP/1.0\r\nContent-length: 3\r\nContent-length: 3\r\n\r\nabc", false},
      {"GET /plain.txt HTTP/1.0\r\nContent-length : 3\r\n\r\nabc", false},
      {"POST /plain.txt HTTP/1.0\r\nContent-length: +3\r\n\r\nabc", false},
      {"GET /plain.txt HTTP/2.0\r\n\r\n", false},
  };
  // The two answers are compared with each other and not with a fixed list, so the expected status
  // is whatever lighttpd gives for the same bytes and the same end of sending. A failure prints
  // both answers.
  for (const Case &c : cases) {
    std::string ours = Exchange(server_->port, c.bytes, c.end_sending);
    std::string theirs = Exchange(lport, c.bytes, c.end_sending);
    EXPECT_EQ(status(ours), status(theirs)) << c.bytes << "\n" << ours << "\n" << theirs;
  }
  // an over-long request line is refused by both (lighttpd says 431, we say 414)
  std::string line = "GET /" + std::string(9000, 'a') + " HTTP/1.0\r\n\r\n";
  EXPECT_EQ(status(Exchange(server_->port, line, false)), "414");
  EXPECT_EQ(status(Exchange(lport, line, false)).substr(0, 1), "4");
}

TEST_F(Webcfgd, ManyClientsAtOnceDoNotStall) {
  WriteFile(root_ + "/dyn.html", "<{html [req uri] [var a]}>");
  ASSERT_TRUE(Start(Ini()));
  for (const char *concurrency : {"16", "64"}) {
    std::string out;
    // The page runs Tcl for each request, so this load goes through the page process one page at a
    // time. With 64 clients that makes a long queue, which must drain without failures.
    Sh(std::string("ab -q -n 400 -c ") + concurrency + " -s 20 '" + Url("/dyn.html?a=1") + "' 2>&1", &out);
    EXPECT_NE(out.find("Complete requests:      400"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed requests:        0"), std::string::npos) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("100% +([0-9]+) \\(longest request\\)"))) << out;
    long longest = atol(m[1].str().c_str());
    // Of the two means ab prints, the one "across all concurrent requests" is meant: the elapsed
    // time divided by the 400 requests, roughly the cost of one page when they are served in turn.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Time per request: +([0-9.]+) \\[ms\\] \\(mean, across")))
        << out;
    // With a page cost of 5 ms and 16 clients the limit below is 2 * 16 * 5 + 1000 = 1160 ms, and
    // with 64 clients 1640 ms. It grows with the machine's slowness, so a slow machine does not
    // fail the test but a stall of seconds does.
    double page = atof(m[1].str().c_str());
    // Served in turn, a request waits for the pages before it, one per client at most; a stall
    // (a full listen queue, a client holding the server) takes seconds beyond that.
    EXPECT_LT(longest, 2 * atoi(concurrency) * page + 1000) << concurrency << "\n" << out;
  }
}

TEST_F(Webcfgd, IdleConnectionsAreBoundedAndTheOldestMakeRoom) {
  ASSERT_TRUE(Start(Ini("MaxConnections = 20")));
  int port = server_->port;
  std::vector<int> idle;
  // Twice as many connections as there are slots. None of them sends anything, so they differ only
  // by age, and the short pause after each keeps that order clear to the server.
  for (int i = 0; i < 40; ++i) {
    int sd = wcdtest::Connect(port);
    ASSERT_GE(sd, 0);
    idle.push_back(sd);
    usleep(2000);  // accepted in this order
  }
  EXPECT_EQ(Curl("", "/f.txt"), "hello file\n");
  // the first ones were closed to let the later ones in; the newest are still open
  usleep(200000);
  // Waits up to a second for the connection to become readable and then wants a read of 0, the
  // orderly end. A connection that is still open is not readable and gives false.
  auto is_closed = [](int sd) {
    char c;
    pollfd pfd{sd, POLLIN, 0};
    return poll(&pfd, 1, 1000) == 1 && recv(sd, &c, 1, MSG_DONTWAIT) == 0;
  };
  EXPECT_TRUE(is_closed(idle.front()));
  char c;
  // The newest connection must be open with nothing to read. errno is looked at directly after
  // this read, before another call can change it.
  EXPECT_EQ(recv(idle.back(), &c, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  for (int sd : idle) close(sd);
}

// ---- Bounds ----

TEST_F(Webcfgd, OversizedRequestsAreRefusedAndTheNextIsServed) {
  ASSERT_TRUE(Start(Ini("MaxBodySize = 1000")));
  std::string many = "GET /f.txt HTTP/1.0\r\n";
  // 150 short lines, together under 3 KB. No line and no sum of bytes is large here, so the
  // refusal can come only from the number of headers.
  for (int i = 0; i < 150; ++i) many += "X-Header-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(Raw(many + "\r\n").substr(0, 24), "HTTP/1.0 400 Bad Request");
  std::string big = "GET /f.txt HTTP/1.0\r\n";
  // Each line stays under the limit of 8190 bytes for one line and there are only 20 of them, but
  // together they hold 160 KB. This reaches the bound on all headers taken together.
  for (int i = 0; i < 20; ++i) big += "X-Big-" + std::to_string(i) + ": " + std::string(8000, 'b') + "\r\n";
  EXPECT_EQ(Raw(big + "\r\n").substr(0, 24), "HTTP/1.0 400 Bad Request");
  std::string body(5000, 'a');
  std::string answer = Raw("POST /index.html HTTP/1.0\r\nContent-length: 5000\r\n\r\n" + body);
  EXPECT_EQ(answer.substr(0, 37), "HTTP/1.0 413 Request Entity Too Large") << answer;
  // A length that is not plainly one number is a framing fault, not a size.
  for (const char *length : {"abc", "-5", "12x", "99999999999999999999999"}) {
    // Two bytes follow, so no case has the length it claims. "99999999999999999999999" does not
    // fit into 64 bits; it must fail as a malformed number and not wrap round to a small length
    // that is then accepted.
    answer = Raw(std::string("POST /index.html HTTP/1.0\r\nContent-length: ") + length + "\r\n\r\nab");
    EXPECT_EQ(answer.substr(0, 24), "HTTP/1.0 400 Bad Request") << length;
  }
  std::string out;
  WriteFile(dir_ + "/big.bin", std::string(2 << 20, 'z'));
  // A client that is still sending 2 MB when it is refused must nevertheless get to read the 413.
  // Only the status is printed, the body goes to /dev/null.
  Sh("curl -s -m 20 -o /dev/null -w '%{http_code}' --data-binary @" + dir_ + "/big.bin '" +
         Url("/index.html") + "'",
     &out);
  EXPECT_EQ(out, "413");
  EXPECT_EQ(Curl("", "/f.txt"), "hello file\n");
  // a body that stops short is a server error, not a hang
  answer = Raw("POST /index.html HTTP/1.0\r\nContent-length: 50\r\n\r\nshort", 15);
  // Five of fifty announced bytes came. The server gives up at its own time-out of 3 seconds, well
  // inside the 15 this client waits.
  EXPECT_EQ(answer.substr(0, 25), "HTTP/1.0 500 Server error");
  EXPECT_EQ(Curl("", "/f.txt"), "hello file\n");
}

TEST_F(Webcfgd, DripFeedingClientIsDroppedWithinTheTimeout) {
  ASSERT_TRUE(Start(Ini()));  // Timeout = 3
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(server_->port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(sd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
  time_t start = time(nullptr);
  std::string drip = "GET /f.txt HTTP/1.0\r\nX-Slow: ";
  bool dropped = false;
  // One byte each quarter of a second, for at most 10 seconds. At the 3 s time-out only about a
  // dozen bytes have been sent, not even the whole request line of 21, so steady dripping does not
  // extend the time allowed.
  for (int i = 0; i < 40 && !dropped; ++i) {
    char c = drip[i % drip.size()];
    // Either sign counts as dropped: a write that fails because the connection was reset, or a
    // read that finds its end. Bytes of a refusal that arrive before that are read and ignored.
    if (send(sd, &c, 1, MSG_NOSIGNAL) != 1) dropped = true;
    char buf[16];
    if (recv(sd, buf, sizeof buf, MSG_DONTWAIT) == 0) dropped = true;
    usleep(250000);
  }
  time_t took = time(nullptr) - start;
  close(sd);
  EXPECT_TRUE(dropped);
  // The time-out of 3 seconds, plus the quarter-second steps, the whole-second clock and some
  // slack for a busy machine.
  EXPECT_LE(took, 6);
  EXPECT_EQ(Curl("", "/f.txt"), "hello file\n");
  // a client that sends nothing is dropped too, and the next is served
  int idle = socket(AF_INET, SOCK_STREAM, 0);
  // Reuses the address filled in above. This client sends nothing at all, and the next request
  // must be answered while it is connected.
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
  start = time(nullptr);
  EXPECT_EQ(Curl("", "/f.txt"), "hello file\n");
  EXPECT_LE(time(nullptr) - start, 6);
  close(idle);
}

// ---- Credentials and the log ----

TEST_F(Webcfgd, SettingsPagesAnswer401WithoutOrWithWrongCredentials) {
  ASSERT_TRUE(Start(Ini()));
  for (const char *page : {"/ini.html", "/broker.html", "/ini.html?file=Sample"}) {
    // No credentials, a wrong password, a wrong user, and each half missing. All of them get the
    // same status and challenge, so the answer does not tell which half was wrong.
    for (const char *creds : {"", "-u admin:wrong", "-u other:s3cret", "-u admin:", "-u :s3cret"}) {
      std::string answer = Curl(std::string("-D - ") + creds, page);
      EXPECT_EQ(answer.substr(0, 25), "HTTP/1.0 401 Unauthorized") << page << " " << creds;
      EXPECT_NE(answer.find("WWW-Authenticate: Basic realm=\"qorcfg@"), std::string::npos);
      // A key name from the sample file. It must not appear in a refusal, which shows that the
      // page stops before it prints any setting.
      EXPECT_EQ(answer.find("Colour"), std::string::npos);
    }
    std::string ok = Curl("-D - -u admin:s3cret", page);
    EXPECT_EQ(ok.substr(0, 15), "HTTP/1.0 200 OK") << page << ok;
  }
  EXPECT_NE(Curl("-u admin:s3cret", "/ini.html?file=Sample").find("VALUE=\"red\""), std::string::npos);
  // with no digest in the settings nobody gets in
  server_.reset();
  // The user name stays in the settings and only the digest goes. A missing digest must then match
  // no password, neither the one that was right before nor an empty one.
  ASSERT_TRUE(Start(std::regex_replace(Ini(), std::regex("Digest = .*\n"), "")));
  for (const char *creds : {"", "-u admin:s3cret", "-u admin:"}) {
    EXPECT_EQ(Curl(std::string("-D - ") + creds, "/ini.html").substr(0, 25), "HTTP/1.0 401 Unauthorized");
  }
}

TEST_F(Webcfgd, NoPasswordReachesTheLogAtAnyLevel) {
  ASSERT_TRUE(Start(Ini()));
  // A word that occurs nowhere else in a log, so a single hit anywhere proves a leak. It is sent
  // as a credential, in a query, in a posted body, with a missing page and in a request without a
  // protocol.
  const std::string pw = "Pw0rdXyzzy";
  Curl("-u admin:" + pw, "/ini.html");
  Curl("-u admin:" + pw, "/f.txt");
  Curl("", "/index.html?user=admin&pw=" + pw);
  Curl("-d 'user=admin&pw=" + pw + "'", "/index.html?x=1");
  Curl("-u admin:" + pw, "/nothing/here");
  Raw("GET /f.txt?pw=" + pw + "\r\n");
  std::string encoded;
  // The Authorization header carries user and password in this encoded form, so a log that copied
  // the header would leak the password without containing it in plain.
  Sh("/usr/bin/python3 -c 'import base64; print(base64.b64encode(b\"admin:" + pw + "\").decode(), end=\"\")'",
      &encoded);
  // Stopped and waited for before the log is read, so that whatever the server still had to write
  // is in the file when the absence checks run.
  server_->Signal(SIGTERM);
  server_->Wait(5000);
  std::string log = ReadFile(log_);
  EXPECT_EQ(log.find(pw), std::string::npos) << log;
  EXPECT_EQ(log.find(encoded), std::string::npos) << log;
  // The request is still recognisable in the log: the parameter names stay and only the values
  // turn into '*'.
  EXPECT_NE(log.find("GET /index.html?user=*&pw=* HTTP/1.1"), std::string::npos) << log;
  EXPECT_NE(log.find("200 OK               127.0.0.1        GET /f.txt HTTP/1.1"), std::string::npos) << log;
}

// ---- Pages ----

TEST_F(Webcfgd, PagesRunWithTheirCommands) {
  WriteFile(root_ + "/fwd.html", "<{forward -url /f.txt}>ignored");
  WriteFile(root_ + "/auth.html", "<{needauth}>");
  WriteFile(root_ + "/realm.html", "<{needauth Other}>");
  WriteFile(root_ + "/file.html", "<{nocache; forward " + root_ + "/f.txt}>");
  WriteFile(root_ + "/gif.html", "<{forward -type image/gif}>GIF");
  WriteFile(root_ + "/err.html", "line one\n<{set x 1\nnosuchcommand\n}>");
  // The counter lives in the master, which outlasts a page, so two requests give 1 and 2. The two
  // pages after it show the opposite: a procedure and a variable set by one page are gone in the
  // next, so pages do not share an interpreter.
  WriteFile(root_ + "/count.html", "<{html [master incr hits]}>");
  WriteFile(root_ + "/define.html", "<{proc leaked {} {}; set leaked_var 1}>done");
  WriteFile(root_ + "/check.html", "<{html [info commands leaked][info exists leaked_var]}>");
  // Bytes above 127 in the page text and in a script's output must pass unchanged. The literal is
  // split before "end" because 'e' is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  WriteFile(root_ + "/latin.html", "caf\xe9 <{html \"\xe0\xff\"}> \xa0" "end");
  WriteFile(root_ + "/scripts/s.tcl", "html [req path_info]|[req args]|[req method]");
  WriteFile(root_ + "/head.html", "<{master set head_ran 1}>body");
  ASSERT_TRUE(Start(Ini()));
  std::string fwd = MaskDate(Curl("-D -", "/fwd.html"));
  EXPECT_EQ(fwd, "HTTP/1.0 302 Object Moved\r\nDate: X\r\nServer: qorweb/1.0\r\nLocation: /f.txt\r\n"
                 "Content-type: text/html\r\n\r\n<HEAD><TITLE>Document moved</TITLE></HEAD>\n"
                 "<BODY><H1>Document moved</H1>\nThe document has moved <A HREF=\"/f.txt\">here</A>."
                 "<P>\n</BODY>\n");
  EXPECT_NE(Curl("-D -", "/auth.html").find("WWW-Authenticate: Basic realm=\"qorcfg@"), std::string::npos);
  EXPECT_NE(Curl("-D -", "/realm.html").find("WWW-Authenticate: Basic realm=\"Other\"\r\n"), std::string::npos);
  std::string file = Curl("-D -", "/file.html");
  EXPECT_NE(file.find("Pragma: no-cache\r\n"), std::string::npos);
  EXPECT_EQ(file.find("Last-modified"), std::string::npos);
  EXPECT_NE(file.find("\r\n\r\nhello file\n"), std::string::npos);
  EXPECT_NE(Curl("-D -", "/gif.html").find("Content-type: image/gif\r\n"), std::string::npos);
  std::string err = Curl("-D -", "/err.html");
  EXPECT_EQ(err.substr(0, 25), "HTTP/1.0 500 Server error");
  EXPECT_NE(err.find("Please contact the server administrator,\n admin@example and inform"), std::string::npos);
  EXPECT_EQ(Curl("", "/count.html"), "1\n");
  EXPECT_EQ(Curl("", "/count.html"), "2\n");
  EXPECT_EQ(Curl("", "/define.html"), "done\n");
  EXPECT_EQ(Curl("", "/check.html"), "0\n");
  std::string latin = Curl("", "/latin.html");
  EXPECT_EQ(latin, "caf\xe9 \xe0\xff \xa0" "end\n");
  // What follows the script's name arrives as path_info. The arguments are the query and the
  // posted body joined with '&', here "q=1" and the ten digits.
  EXPECT_EQ(Curl("-d 0123456789", "/scripts/s.tcl/more?q=1"), "/more|q=1&0123456789|POST\n");
  std::string head = Curl("-I", "/head.html");
  // A page's output ends with a line end even when the file has none, so "body" counts 5 bytes.
  // HEAD announces the length of a body it does not send.
  EXPECT_NE(head.find("Content-length: 5\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("body"), std::string::npos);
  WriteFile(root_ + "/ran.html", "<{html [master set head_ran]}>");
  EXPECT_EQ(Curl("", "/ran.html"), "1\n");  // the HEAD ran the script
  std::string index = Curl("", "/");
  // Still 1 after all the pages above, so the sample page counts its own runs only. The next
  // request asks for "/index.html" by name and gets 2: both addresses lead to the same page and
  // counter.
  EXPECT_NE(index.find("Pages served since start: 1"), std::string::npos) << index;
  EXPECT_NE(Curl("", "/index.html").find("Pages served since start: 2"), std::string::npos);
  server_->Signal(SIGTERM);
  server_->Wait(5000);
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("script error on /err.html(3): invalid command name \"nosuchcommand\""),
            std::string::npos) << log;
  EXPECT_NE(log.find("500 Server error     127.0.0.1        GET /err.html HTTP/1.1"), std::string::npos);
}

TEST_F(Webcfgd, IniPageWritesOnlyOnPostAndKeepsTheFileOnARefusal) {
  ASSERT_TRUE(Start(Ini()));
  std::string ini = dir_ + "/sample.ini";
  std::string token = Token();
  // Token gives an empty string when the page shows no form. Stopping here avoids a row of refused
  // posts below that would hide the real cause.
  ASSERT_EQ(token.size(), 32u);
  // curl joins several -d options with '&', so the token goes in front and each post below adds
  // its own fields behind it.
  std::string post = "-u admin:s3cret -d token=" + token;
  std::string before = ReadFile(ini);
  // GET with values writes nothing
  Curl("-u admin:s3cret", "/ini.html?file=Sample&section=One&k_Colour=blue");
  EXPECT_EQ(ReadFile(ini), before);
  // a path in the form is never opened
  std::string path = Curl("-u admin:s3cret", "/ini.html?file=" + ini);
  // The form names an entry of the [Files] section, not a path. The full path of a file that is on
  // the list is still an unknown name.
  EXPECT_NE(path.find("No such file in the list."), std::string::npos);
  // POST writes and the page shows the value escaped
  std::string page = Curl(post + " --data-urlencode file=Sample --data-urlencode section=One "
                          "--data-urlencode 'k_Colour=<b>&\"'", "/ini.html");
  EXPECT_NE(page.find("Saved."), std::string::npos) << page;
  EXPECT_NE(page.find("VALUE=\"&lt;b&gt;&amp;&quot;\""), std::string::npos) << page;
  std::string out;
  // Python's own INI reader has to find the raw value, so the escaping seen in the page is for
  // display only and does not reach the file.
  Sh("/usr/bin/python3 -c \"import configparser; c=configparser.ConfigParser(interpolation=None); "
      "c.read('" + ini + "'); print(c['One']['Colour'])\"", &out);
  EXPECT_EQ(out, "<b>&\"\n");
  // a value the file cannot hold is refused, the error shown and the file left as it was
  before = ReadFile(ini);
  page = Curl(post + " --data-urlencode file=Sample --data-urlencode section=One "
              "--data-urlencode 'k_Size=4' -d 'k_Colour=two%0Alines'", "/ini.html");
  EXPECT_NE(page.find("Not saved: cannot write 'Colour' in [One]: the value holds a line end."),
            std::string::npos) << page;
  EXPECT_EQ(ReadFile(ini), before);
  // so is one the reader would cut or trim; the answer names the setting, not the file
  struct Case {
    const char *field, *problem;
  } refused[] = {{"k_Colour=blue%20%3B%20text", "a ';' that would start a comment"},
                 {"k_Colour=blue%00green", "a NUL byte"},
                 {"k_Colour=%00", "a NUL byte"},
                 {"k_Colour=%20blue", "a blank at its start or end"},
                 {"k_Colour=blue%09", "a blank at its start or end"}};
  for (const Case &c : refused) {
    page = Curl(post + " -d file=Sample -d section=One -d k_Size=9 -d '" + c.field + "'",
                "/ini.html");
    EXPECT_NE(page.find(std::string("Not saved: cannot write 'Colour' in [One]: the value holds ") +
                        c.problem + "."), std::string::npos) << c.field << page;
    EXPECT_EQ(page.find("Saved."), std::string::npos) << c.field;
    // The answer must not show where the file lies, so the test's directory may not occur anywhere
    // in the page.
    EXPECT_EQ(page.find(dir_), std::string::npos) << c.field;
    EXPECT_EQ(ReadFile(ini), before) << c.field;
  }
  // a ';' the reader keeps is saved, and Python reads the same value back
  page = Curl(post + " -d file=Sample -d section=One -d 'k_Colour=a;b%20c'", "/ini.html");
  EXPECT_NE(page.find("Saved."), std::string::npos) << page;
  // Python is told that a ';' starts a comment only after a blank or a tab, the rule the refusals
  // above follow. Under it "a;b c" is one value, and so it may be saved.
  Sh("/usr/bin/python3 -c \"import configparser; c=configparser.ConfigParser(interpolation=None, "
     "inline_comment_prefixes=(' ;', '\\t;')); c.read('" + ini + "'); print(c['One']['Colour'])\"",
     &out);
  EXPECT_EQ(out, "a;b c\n");
}

TEST_F(Webcfgd, LoadLeavesNoFailuresAndFlatMemory) {
  // Under the address sanitizer freed memory waits in a quarantine; keep it small so that the
  // resident size shows what the server really holds.
  ASSERT_TRUE(Start(Ini(), {"ASAN_OPTIONS=quarantine_size_mb=1:thread_local_quarantine_size_kb=64"}));
  WriteFile(root_ + "/small.html", "<{html [req uri]}>");
  // Reads the resident size in kB of the server process. The pages run in a process of their own,
  // so what is measured here is the accept loop, the files it sends and its passing on of pages.
  auto rss = [this]() {
    std::string status = ReadFile("/proc/" + std::to_string(server_->pid) + "/status");
    std::smatch m;
    std::regex_search(status, m, std::regex("VmRSS:\\s+([0-9]+)"));
    return atol(m[1].str().c_str());
  };
  std::string out;
  // Warms the server up with both kinds of request first. Buffers that grow once and are then kept
  // belong to the starting size and must not be taken for a leak.
  Sh("ab -q -n 2000 -c 8 '" + Url("/f.txt") + "' 2>&1", &out);
  Sh("ab -q -n 300 -c 8 '" + Url("/small.html") + "' 2>&1", &out);
  long warm = rss();
  Sh("ab -q -n 4000 -c 8 '" + Url("/f.txt") + "' 2>&1", &out);
  EXPECT_NE(out.find("Failed requests:        0"), std::string::npos) << out;
  EXPECT_NE(out.find("Complete requests:      4000"), std::string::npos) << out;
  Sh("ab -q -n 400 -c 8 '" + Url("/small.html") + "' 2>&1", &out);
  EXPECT_NE(out.find("Failed requests:        0"), std::string::npos) << out;
  EXPECT_NE(out.find("Complete requests:      400"), std::string::npos) << out;
  long after = rss();
  // The limit is in kB. Spread over the 4000 files between the two readings, a leak of 5 kB in
  // each request would add 20000 and fail.
  EXPECT_LT(after - warm, 20000) << warm << " -> " << after;
}

// ---- Against the broker stand-in ----

// The broker stand-in as a child process, killed and reaped at the end.
struct BrokerProcess {
  // -1 means that no child runs. Stop returns to this value, so it may be called more than once,
  // as it is when a test stops the broker and the destructor does so again.
  pid_t pid = -1;
  int udp_port = 0;
  ~BrokerProcess() { Stop(); }
  // SIGTERM first: the broker then stops and reaps its agents; SIGKILL only when it hangs.
  void Stop() {
    // This guard matters beyond tidiness: kill with the id -1 sends the signal to every process
    // the user may signal.
    if (pid <= 0) return;
    // A test may have frozen the broker with SIGSTOP, and a stopped process does not act on
    // SIGTERM until it continues.
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    int status;
    // Looks 1000 times, 10 ms apart, so a clean stop has about 10 seconds. The child is reaped by
    // the same call that notices its end.
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
  }
  bool Start(const std::string &dir, const std::string &config) {
    std::string portfile = dir + "/ports";
    // The port file is the sign that the broker is ready; one from an earlier start would be
    // believed at once and give a dead port.
    unlink(portfile.c_str());
    pid = fork();
    if (pid == 0) {
      // Set after the fork, so only the broker and what it starts see these two variables and the
      // test program's own environment stays as it was.
      setenv("QOR_TESTDRIVER_SCRIPT", (dir + "/script").c_str(), 1);
      setenv("QOR_TESTDRIVER_RECORD", (dir + "/calls").c_str(), 1);
      execl(WEBCFGD_BROKER, WEBCFGD_BROKER, "-f", config.c_str(), "-p", "0", "-P",
            portfile.c_str(), "-l", (dir + "/broker.log").c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // Waits up to 5 seconds for a whole line. Without the check for the line end a file caught
    // half written could give "601" for a port 60123. The first number in it is the UDP port. When
    // this fails pid stays set, so the destructor still stops the child.
    for (int i = 0; i < 500; ++i) {
      std::string ports = ReadFile(portfile);
      if (ports.find('\n') != std::string::npos) {
        udp_port = atoi(ports.c_str());
        return udp_port > 0;
      }
      usleep(10000);
    }
    return false;
  }
};

// Adds a running broker and two pages that call it. The web server is left to the tests, which
// must pass BrokerEnv to Start; otherwise the calls go to the dead port that Start sets by
// default.
class WithBroker : public Webcfgd {
 protected:
  void SetUp() override {
    Webcfgd::SetUp();
    broker_config_ = dir_ + "/qorrqb.ini";
    // The broker reads this file when it starts, so it has to exist first. Tests later write it
    // again and send SIGHUP to have it read anew.
    WriteBrokerConfig("");
    WriteFile(dir_ + "/script", "column NAME 17 12 20\nrow one\n");
    ASSERT_TRUE(broker_.Start(dir_, broker_config_));
    // Prints "ERROR:" and the reason when the call fails, otherwise the number of connections and,
    // for each, the number of its fields and the fields joined with commas. One connection thus
    // reads "1|8|...", which the tests can match as a single line.
    WriteFile(root_ + "/conn.html",
              "<{if {[catch {broker connections} r]} {html ERROR:$r} else {"
              "html [llength $r]; foreach c $r {html |[llength $c]|[join $c ,]}}}>");
    WriteFile(root_ + "/reinit.html",
              "<{if {[catch {broker reinit} r]} {html ERROR:$r} else {html ok:$r}}>");
  }
  // extra is placed inside the [Broker] section, before [Agents] opens, so it can hold only keys
  // of that section.
  void WriteBrokerConfig(const std::string &extra) {
    WriteFile(broker_config_, "[Broker]\nAddress = 127.0.0.1\n" + extra + "\n[Agents]\nTest = " +
                                  std::string(WEBCFGD_TESTAGENT) + "\n");
  }
  // The time zone is fixed so that the time a page prints for a connection can be compared with
  // one made by Python in UTC.
  std::vector<std::string> BrokerEnv() {
    return {"QORPORTS=" + std::to_string(broker_.udp_port), "TZ=UTC"};
  }
  BrokerProcess broker_;
  std::string broker_config_;
};

TEST_F(WithBroker, ConnectionsListEightFieldsAndReinitIsLogged) {
  ASSERT_TRUE(Start(Ini(), BrokerEnv()));
  EXPECT_EQ(Curl("", "/conn.html"), "0\n");  // no connections yet: an empty list
  auto now = [] {
    std::string when;
    Sh("TZ=UTC /usr/bin/python3 -c 'import datetime; print(datetime.datetime.now().strftime(\"%b %d %H:%M\"), end=\"\")'",
       &when);
    return when;
  };
  std::string before = now();  // the mapping's time lies between these two
  int status = -1;
  std::string message;
  // Makes a real connection to the broker from the test, so there is something to list. The user
  // and database given here have to turn up in the fields below, and the link stays open until the
  // end of the test.
  brokerpeer::Link *link = brokerpeer::Map(static_cast<uint16_t>(broker_.udp_port), "Test", "scott",
                                           "sales", &status, &message);
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(status, 0) << message;
  std::string list = Curl("", "/conn.html");
  std::string after = now();
  std::smatch m;
  // The eight fields in order are a number, the user, two empty ones, the transport, the database,
  // another empty one and the time. The empty fields must keep their places, as the sample page
  // sets each under a heading by position.
  ASSERT_TRUE(std::regex_match(list, m, std::regex("1\\|8\\|([0-9]+),scott,,,unix,sales,,(.*)\n"))) << list;
  EXPECT_NE(m[1].str(), "0");
  // The time has whole minutes only. The minute may turn between the two readings, so either of
  // them is right.
  EXPECT_TRUE(m[2].str() == before || m[2].str() == after) << m[2].str() << " " << before;
  // the sample broker page shows it, escaped, to a user with credentials
  std::string page = Curl("-u admin:s3cret", "/broker.html");
  EXPECT_NE(page.find("Connections: 1"), std::string::npos) << page;
  // each field under the heading that names it: user, no host, no connect options, the
  // transport, the database
  EXPECT_NE(page.find("<TH>Server</TH><TH>User</TH><TH>Host</TH><TH>Connect options</TH><TH>Transport</TH>"
                      "<TH>Database</TH><TH>Server options</TH><TH>Since</TH>"),
            std::string::npos) << page;
  EXPECT_NE(page.find("<TD>scott</TD><TD></TD><TD></TD><TD>unix</TD><TD>sales</TD><TD></TD>"),
            std::string::npos) << page;
  EXPECT_EQ(Curl("", "/reinit.html"), "ok:\n");
  // Counts the requests as the broker logged them, so the test judges by what reached the broker
  // and not by what the page claims.
  auto reinits = [this] {
    std::string log = ReadFile(dir_ + "/broker.log");
    int n = 0;
    for (size_t at = 0; (at = log.find("reconfiguration asked by configurator", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(reinits(), 1);
  // A POST from another site carries no token, or names its own origin: nothing is asked.
  std::string token = Token("/broker.html");
  ASSERT_EQ(token.size(), 32u);
  // Three ways a foreign form can fail: no token, a wrong one of the right length, and the right
  // one sent with another site's Origin. The last shows that the token alone is not enough.
  const std::string foreign[] = {
      "-d action=reinit", "-d action=reinit -d token=0123456789abcdef0123456789abcdef",
      "-d action=reinit -d token=" + token + " -H 'Origin: http://elsewhere.example'"};
  for (const std::string &options : foreign) {
    page = Curl("-u admin:s3cret " + options, "/broker.html");
    EXPECT_NE(page.find("Reconfiguration not requested: the form is out of date or came from another site"),
              std::string::npos) << options << page;
  }
  EXPECT_EQ(reinits(), 1);
  // The same token as in the last refused post, now with the server's own address as Origin. It
  // still works, so the refusals did not use it up.
  page = Curl("-u admin:s3cret -d action=reinit -d token=" + token + " -H 'Origin: " + Url("") + "'",
              "/broker.html");
  EXPECT_NE(page.find("Reconfiguration requested."), std::string::npos) << page;
  EXPECT_EQ(reinits(), 2);
  brokerpeer::Close(link);
}

TEST_F(WithBroker, RefusalSilenceAndAbsenceAreErrors) {
  ASSERT_TRUE(Start(Ini(), BrokerEnv()));
  // Makes the broker refuse control calls with a text of its own. That text must reach the page
  // unchanged, and later the log as well.
  WriteBrokerConfig("ControlRefuse = 42\nControlRefuseMessage = not now, busy");
  kill(broker_.pid, SIGHUP);
  // A signal gives no reply, so the test allows the broker 0.3 s to read its configuration again.
  usleep(300000);
  EXPECT_EQ(Curl("", "/conn.html"), "ERROR:not now, busy\n");
  EXPECT_EQ(Curl("", "/reinit.html"), "ERROR:not now, busy\n");
  EXPECT_NE(ReadFile(dir_ + "/broker.log").find("reconfiguration asked by configurator refused"),
            std::string::npos);
  WriteBrokerConfig("");
  kill(broker_.pid, SIGHUP);
  usleep(300000);
  EXPECT_EQ(Curl("", "/conn.html"), "0\n");
  // a silent broker: the call times out (BrokerTimeout 2 s)
  kill(broker_.pid, SIGSTOP);
  time_t start = time(nullptr);
  std::string silent = Curl("", "/conn.html");
  EXPECT_EQ(silent.substr(0, 6), "ERROR:") << silent;
  EXPECT_EQ(silent, "ERROR:RPC: Timed out\n");
  EXPECT_LE(time(nullptr) - start, 10);
  silent = Curl("", "/reinit.html");
  EXPECT_EQ(silent.substr(0, 6), "ERROR:") << silent;
  kill(broker_.pid, SIGCONT);
  // a broker that is gone
  broker_.Stop();
  // Only the prefix is compared. With the broker gone the system may report the missing port in
  // different words, while the frozen broker before had to end in exactly "RPC: Timed out".
  std::string gone = Curl("", "/conn.html");
  EXPECT_EQ(gone.substr(0, 6), "ERROR:") << gone;
  gone = Curl("", "/reinit.html");
  EXPECT_EQ(gone.substr(0, 6), "ERROR:") << gone;
  std::string page = Curl("-u admin:s3cret", "/broker.html");
  EXPECT_NE(page.find("Broker not available: "), std::string::npos) << page;
  server_->Signal(SIGTERM);
  server_->Wait(5000);
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("unable to get connection information (not now, busy)"), std::string::npos) << log;
  EXPECT_NE(log.find("Unable to perform a reconfiguration (not now, busy)"), std::string::npos);
  EXPECT_NE(log.find("communication problem with qorrqb: "), std::string::npos);
}

TEST_F(Webcfgd, BrokerCallsGoToPort60001WithoutQorports) {
  int sd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(60001);
  // The port is fixed by what is tested, so another program may hold it. That says nothing about
  // webcfgd, hence a skip and not a failure.
  if (bind(sd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
    close(sd);
    GTEST_SKIP() << "port 60001 is in use here";
  }
  WriteFile(root_ + "/conn.html", "<{catch {broker connections} r; html $r}>");
  // An empty QORPORTS and "0" must both mean the default port. Start puts its own QORPORTS in
  // front, and this entry takes precedence over it.
  for (const char *setting : {"", "0"}) {
    ASSERT_TRUE(Start(Ini(), {std::string("QORPORTS=") + setting}));
    std::string answer;
    // The page waits for a broker answer that will not come, and curl waits for the page. The
    // request therefore runs in a thread, while this one waits for the call on the socket.
    std::thread fetch([&] { answer = Curl("", "/conn.html"); });
    pollfd pfd{sd, POLLIN, 0};
    bool got = poll(&pfd, 1, 10000) == 1;
    unsigned char buf[512];
    ssize_t n = got ? recv(sd, buf, sizeof buf, 0) : -1;
    // Joined before the assertion below. A failed assertion returns from the test, and destroying
    // a thread that was not joined would end the whole program.
    fetch.join();
    ASSERT_GE(n, 24) << setting;
    // an RPC call (type 0) to program 300272 version 1, procedure 6
    EXPECT_EQ(buf[7], 0);
    // The call begins with six big-endian words of 4 bytes: id, type, RPC version, program,
    // version and procedure, so the 24 bytes asked for above just cover them. Bytes 12 to 15 are
    // the program: 00 04 94 F0 is 300272.
    EXPECT_EQ((buf[12] << 24 | buf[13] << 16 | buf[14] << 8 | buf[15]), 300272);
    EXPECT_EQ(buf[19], 1);
    EXPECT_EQ(buf[23], 6);
    // The client repeats an unanswered call, so several copies can be waiting. They are cleared
    // away, or the next turn would take an old one for its own.
    while (recv(sd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    server_.reset();
  }
  close(sd);
}

TEST_F(Webcfgd, QorportsChoosesTheBrokerPort) {
  int sd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
  socklen_t len = sizeof sin;
  getsockname(sd, reinterpret_cast<sockaddr *>(&sin), &len);
  WriteFile(root_ + "/conn.html", "<{catch {broker connections} r; html $r}>");
  ASSERT_TRUE(Start(Ini(), {"QORPORTS=" + std::to_string(ntohs(sin.sin_port))}));
  std::string answer;
  std::thread fetch([&] { answer = Curl("", "/conn.html"); });
  pollfd pfd{sd, POLLIN, 0};
  // An EXPECT on purpose: the test must go on to the join even when no call arrived. Any datagram
  // on this port will do, as its content is checked in the test before.
  EXPECT_EQ(poll(&pfd, 1, 10000), 1);
  fetch.join();
  close(sd);
}


// ---- Pages beside everything else ----

// A page that sleeps holds nobody: a file asked for meanwhile comes at once, and a second page
// waits its turn and then runs.
TEST_F(Webcfgd, ASleepingPageHoldsNoFilesAndQueuesThePages) {
  WriteFile(root_ + "/sleep.html", "<{after 6000; html slept}>");
  WriteFile(root_ + "/quick.html", "<{html quick}>");
  // The time-out is raised to 20 seconds, so neither the 6 s page nor the request queued behind it
  // comes near it.
  ASSERT_TRUE(Start(std::regex_replace(Ini(), std::regex("Timeout = 3\n"), "Timeout = 20\n")));
  int port = server_->port;
  int sleeper = wcdtest::Connect(port);
  ASSERT_GE(sleeper, 0);
  std::string request = "GET /sleep.html HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(sleeper, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Half a second for the sleeping page to start, so that the second page certainly comes after it
  // and has to queue.
  usleep(500000);
  int quick = wcdtest::Connect(port);
  ASSERT_GE(quick, 0);
  request = "GET /quick.html HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(quick, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Three files in a row while the page still sleeps. Each must take under a second; a server that
  // waited for the page would need most of the 6 seconds for the first one.
  for (int i = 0; i < 3; ++i) {
    long long start = Millis();
    std::string answer = Exchange(port, "GET /f.txt HTTP/1.0\r\n\r\n", false);
    EXPECT_LT(Millis() - start, 1000) << i;
    EXPECT_EQ(answer.substr(answer.size() - 11), "hello file\n") << answer;
  }
  std::string slept = wcdtest::ReadToEnd(sleeper, 20);
  std::string second = wcdtest::ReadToEnd(quick, 20);
  EXPECT_EQ(slept.substr(0, 15), "HTTP/1.0 200 OK") << slept;
  EXPECT_EQ(slept.substr(slept.size() - 6), "slept\n");
  EXPECT_EQ(second.substr(second.size() - 6), "quick\n") << second;
  close(sleeper);
  close(quick);
}

// A page that never ends is stopped at the page time limit and answered 503; the next page runs
// in a fresh page process (the master's state starts again), and a stop signal during such a
// page ends the server at once.
TEST_F(Webcfgd, RunawayPageIsStoppedAtTheLimitAndSignalsStillStopTheServer) {
  WriteFile(root_ + "/spin.html", "<{while 1 {}}>");
  ASSERT_TRUE(Start(Ini("PageTimeout = 2")));
  int port = server_->port;
  // Sets the page counter to 1 before the runaway page. It is kept in the page process, so it
  // later tells whether that process was replaced.
  EXPECT_NE(Curl("", "/index.html").find("Pages served since start: 1"), std::string::npos);
  long long start = Millis();
  int spinner = wcdtest::Connect(port);
  ASSERT_GE(spinner, 0);
  std::string request = "GET /spin.html HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(spinner, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  usleep(300000);
  long long file_start = Millis();
  EXPECT_EQ(Curl("", "/f.txt"), "hello file\n");
  EXPECT_LT(Millis() - file_start, 1000);
  std::string answer = wcdtest::ReadToEnd(spinner, 20);
  close(spinner);
  long long took = Millis() - start;
  EXPECT_EQ(answer.substr(0, 30), "HTTP/1.0 503 Out of resources\r") << answer;
  EXPECT_NE(answer.find("did not finish within the time allowed"), std::string::npos) << answer;
  // The clock started before the request was sent, so a page allowed its full 2 seconds cannot
  // come in below this. The upper limit leaves time to stop the page process and start another.
  EXPECT_GE(took, 1900);
  EXPECT_LT(took, 8000);
  std::string log = ReadFile(log_);
  EXPECT_TRUE(std::regex_search(log, std::regex("page /spin\\.html stopped after [0-9.]+ s \\(PageTimeout 2 s\\)")))
      << log;
  EXPECT_NE(log.find("GET /spin.html HTTP/1.0 [page stopped at the time limit]"), std::string::npos) << log;
  // Again 1 and not 2: the old process and its counter are gone, and a fresh one took over without
  // a restart of the server.
  EXPECT_NE(Curl("", "/index.html").find("Pages served since start: 1"), std::string::npos);
  // SIGTERM while a page spins: the server and its page process end within a second
  spinner = wcdtest::Connect(port);
  ASSERT_GE(spinner, 0);
  ASSERT_EQ(send(spinner, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Long enough for the page to be spinning, and well short of its limit of 2 seconds. The stop is
  // then caused by the signal and not by the page time-out.
  usleep(500000);
  long long signalled = Millis();
  server_->Signal(SIGTERM);
  int status = server_->Wait(5000);
  EXPECT_LT(Millis() - signalled, 1000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // the page process went with it: nobody holds the client's connection open
  EXPECT_EQ(wcdtest::ReadToEnd(spinner, 5), "");
  close(spinner);
}

// ---- Answers and slots ----

// A client that reads a big file slowly but steadily keeps its answer well past the time-out.
TEST_F(Webcfgd, SteadySlowReaderIsNotCut) {
  WriteFile(root_ + "/big.bin", std::string(10 << 20, 'q'));
  ASSERT_TRUE(Start(Ini()));  // Timeout = 3
  int sd = wcdtest::Connect(server_->port);
  ASSERT_GE(sd, 0);
  int small = 16384;
  setsockopt(sd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(sd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // 32 KB/s for 12 s, in tenths of a second
  long total = 0, last_second = 0;
  // A tenth of 32 KB is 3276.8 bytes, so one read of 3277 each tenth of a second keeps the rate.
  // In 120 turns at most 393240 bytes are taken, far from the 10 MB, so an end seen here can only
  // be a cut.
  bool is_ended = false;
  long long start = Millis();
  char buf[3277];
  for (int tick = 1; tick <= 120 && !is_ended; ++tick) {
    // Each turn is due at a fixed distance from the start and not from the turn before, so delays
    // do not add up and the 12 seconds stay 12, four times the time-out.
    long long due = start + tick * 100LL;
    long long now = Millis();
    if (due > now) usleep(static_cast<useconds_t>((due - now) * 1000));
    pollfd pfd{sd, POLLIN, 0};
    if (poll(&pfd, 1, 0) != 1) continue;
    ssize_t n = recv(sd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) is_ended = true;
    if (n > 0) {
      total += n;
      // Turns 111 to 120 are the last second. Something must still arrive then, or an answer that
      // stalled long ago but was left open would pass.
      if (tick > 110) last_second += n;
    }
  }
  EXPECT_FALSE(is_ended) << total;
  EXPECT_GT(last_second, 0);
  // About two thirds of the 393240 bytes possible, which leaves room for turns in which nothing
  // was ready.
  EXPECT_GT(total, 250000);
  // Looked at before the close: the close itself ends the answer, which is then logged as cut.
  std::string log = ReadFile(log_);
  close(sd);
  EXPECT_EQ(log.find("aborted 200"), std::string::npos) << log;
}

// At MaxConnections the answers nobody reads give up their slots first, and a connection whose
// whole request is already there is served, not closed to make room.
TEST_F(Webcfgd, UnreadAnswersGoFirstAndWholeRequestsStay) {
  WriteFile(root_ + "/big.bin", std::string(10 << 20, 'q'));
  ASSERT_TRUE(Start(std::regex_replace(Ini("MaxConnections = 4"), std::regex("Timeout = 3\n"), "Timeout = 10\n")));
  int port = server_->port;
  std::vector<int> holders;
  // Fills all four slots with answers that have begun and are not read. The poll makes sure that
  // each is under way before the next client connects.
  for (int i = 0; i < 4; ++i) {
    int sd = wcdtest::Connect(port);
    ASSERT_GE(sd, 0);
    int small = 4096;
    setsockopt(sd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
    send(sd, request.data(), request.size(), 0);
    pollfd pfd{sd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10000), 1);
    holders.push_back(sd);
  }
  // Nothing taken for a second and more (seen at the next look) marks an answer as unread.
  usleep(2500000);
  long long start = Millis();
  std::string answer = Exchange(port, "GET /f.txt HTTP/1.0\r\n\r\n", false, 15);
  // The time-out is 10 seconds here, so an answer within 2.5 s after a pause of 2.5 s cannot come
  // from a slot freed by it. The slot must have been taken from one of the holders.
  EXPECT_LT(Millis() - start, 2500);
  ASSERT_GE(answer.size(), 11u);
  EXPECT_EQ(answer.substr(answer.size() - 11), "hello file\n") << answer;
  for (int sd : holders) close(sd);
  EXPECT_NE(ReadFile(log_).find("client took nothing; its slot was needed"), std::string::npos);

  // Two whole requests accepted in one turn with one slot free: the first is read and served.
  ASSERT_TRUE(Start(Ini("MaxConnections = 1")));
  port = server_->port;
  // While the server is stopped the kernel still completes connections and keeps the bytes sent.
  // When it continues, both clients are waiting with whole requests, a state that could not be
  // reached reliably against a running server.
  server_->Signal(SIGSTOP);
  int first = wcdtest::Connect(port), second = wcdtest::Connect(port);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  std::string request = "GET /f.txt HTTP/1.0\r\n\r\n";
  send(first, request.data(), request.size(), 0);
  send(second, request.data(), request.size(), 0);
  usleep(200000);
  server_->Signal(SIGCONT);
  // Only the first client's answer is promised with a single slot, so the second one is closed
  // without looking at it.
  answer = wcdtest::ReadToEnd(first, 10);
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.0 200 OK") << answer;
  close(first);
  close(second);
}

// ---- Framing and credentials ----

// Bodies framed any way but by one plain Content-length, and protocols other than HTTP/1.0 and
// 1.1, are refused before anything runs.
TEST_F(Webcfgd, DoubtfulFramingIsRefusedBeforeAnythingRuns) {
  // The page appends a line for each run, so the file afterwards shows how many requests ran and
  // with which value, not just that one of them did.
  WriteFile(root_ + "/mark.html", "<{set f [open " + dir_ + "/ran a]; puts $f [var a]; close $f; html ok}>");
  ASSERT_TRUE(Start(Ini()));
  // The request and its status. 501 stands for a transfer coding, even beside a valid length; 400
  // for a length that is doubled, empty, signed, hexadecimal or has a blank before its colon; 505
  // for a protocol that is not exactly HTTP/1.0 or HTTP/1.1, in upper case.
  struct Case {
    std::string bytes, status;
  } cases[] = {
      {"POST /mark.html HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n", "501"},
      {"POST /mark.html HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-length: 3\r\n\r\na=1", "501"},
      {"POST /mark.html HTTP/1.0\r\nContent-length : 3\r\n\r\na=1", "400"},
      {"POST /mark.html HTTP/1.0\r\nContent-length: 3\r\nContent-length: 3\r\n\r\na=1", "400"},
      {"POST /mark.html HTTP/1.0\r\nContent-length: 3\r\ncontent-LENGTH: 30\r\n\r\na=1", "400"},
      {"POST /mark.html HTTP/1.0\r\nContent-length: +3\r\n\r\na=1", "400"},
      {"POST /mark.html HTTP/1.0\r\nContent-length: 0x3\r\n\r\na=1", "400"},
      {"POST /mark.html HTTP/1.0\r\nContent-length:\r\n\r\na=1", "400"},
      {"GET /mark.html?a=1 HTTP/2.0\r\n\r\n", "505"},
      {"GET /mark.html?a=1 FOO\r\n\r\n", "505"},
      {"GET /mark.html?a=1 http/1.0\r\n\r\n", "505"},
  };
  for (const Case &c : cases) {
    std::string answer = Raw(c.bytes);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.0 " + c.status) << c.bytes << "\n" << answer;
  }
  // The file does not exist as long as no page ran, and ReadFile then gives an empty string.
  EXPECT_EQ(ReadFile(dir_ + "/ran"), "");
  // the plain forms run
  EXPECT_EQ(Raw("POST /mark.html HTTP/1.1\r\nContent-length: 3\r\n\r\na=1").substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(Raw("GET /mark.html?a=2 HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
  // Exactly two lines in the order of the two good requests, so none of the refused ones ran late
  // either.
  EXPECT_EQ(ReadFile(dir_ + "/ran"), "1\n2\n");
}

std::string Base64(const std::string &in) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Three bytes make 24 bits, which are cut into four groups of 6 that index the letters: "x:y"
    // is 78 3A 79, the groups are 30, 3, 41 and 57, and the result is "eDp5". The cast to unsigned
    // char keeps bytes above 127 from becoming negative and filling the upper bits.
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += letters[(v >> 18) & 63];
    out += letters[(v >> 12) & 63];
    // Missing input bytes become '=': one byte left over gives two letters and "==", two bytes
    // give three letters and "=".
    out += i + 1 < in.size() ? letters[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? letters[v & 63] : '=';
  }
  return out;
}

// Only the exact credential gets in; a second Authorization header is a bad request.
TEST_F(Webcfgd, BasicCredentialsMustMatchExactly) {
  ASSERT_TRUE(Start(Ini()));
  // "admin:s3cret" has 12 bytes and so becomes 16 letters without padding. Taking one letter off,
  // as a case below does, therefore leaves a broken group and not merely a missing '='.
  std::string good = Base64("admin:s3cret");
  // The header lines and the status. A trailing blank is allowed but nothing else behind the
  // credential. The case with a NUL is built with its length of 17, so the bytes behind the NUL
  // are sent and must count; a comparison that stopped there would let it in.
  struct Case {
    std::string headers, status;
  } cases[] = {
      {"Authorization: Basic " + good + "\r\n", "200"},
      {"Authorization: Basic " + good + " \r\n", "200"},
      {"Authorization: Basic " + good + " junk\r\n", "401"},
      {"Authorization: Basic " + good + "junk\r\n", "401"},
      {"Authorization: Basic " + Base64(std::string("admin:s3cret\0junk", 17)) + "\r\n", "401"},
      {"Authorization: Basic " + Base64("admin:s3cretX") + "\r\n", "401"},
      {"Authorization: Basic " + good.substr(0, good.size() - 1) + "\r\n", "401"},
      {"Authorization: Basic " + good + "\r\nAuthorization: Basic " + Base64("x:y") + "\r\n", "400"},
      {"Authorization: Basic " + good + "\r\nAuthorization: Basic " + good + "\r\n", "400"},
  };
  for (const Case &c : cases) {
    std::string answer = Raw("GET /ini.html HTTP/1.0\r\n" + c.headers + "\r\n");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.0 " + c.status) << c.headers << "\n" << answer;
  }
}

// ---- The INI page ----

// O'Brien over a line with a comment reads back as written, the comment kept; a cleared field
// is saved empty with its key kept; a listed file that is missing gets a page naming it.
TEST_F(Webcfgd, IniPageSavesWhatItSaysAndNamesAMissingFile) {
  WriteFile(dir_ + "/sample.ini", "[One]\nColour = red\t; the colour\nSize = 3\n");
  std::string ini = Ini();
  // The new entry goes in directly behind the section header, in front of Sample. The 8 characters
  // replaced are "[Files]" and its line end.
  ini.replace(ini.find("[Files]\n"), 8, "[Files]\nGone = " + dir_ + "/gone.ini\n");
  ASSERT_TRUE(Start(ini));
  std::string post = "-u admin:s3cret -d file=Sample -d section=One -d token=" + Token();
  // The field stands in double quotes for the shell because the value holds a single quote; the
  // next post holds a double quote and does it the other way round.
  std::string page = Curl(post + " --data-urlencode \"k_Colour=O'Brien\"", "/ini.html");
  EXPECT_NE(page.find("Saved."), std::string::npos) << page;
  EXPECT_NE(page.find("VALUE=\"O'Brien\""), std::string::npos) << page;
  std::string file = ReadFile(dir_ + "/sample.ini");
  // Read with the next check: the value's line now ends right behind O'Brien, so the comment is no
  // longer on that line and yet is still in the file.
  EXPECT_NE(file.find("; the colour\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Colour = O'Brien\n"), std::string::npos) << file;
  page = Curl(post + " --data-urlencode 'k_Colour=say \"hi' -d k_Size=", "/ini.html");
  EXPECT_NE(page.find("Saved."), std::string::npos) << page;
  EXPECT_NE(page.find("VALUE=\"say &quot;hi\""), std::string::npos) << page;
  EXPECT_NE(page.find("NAME=\"k_Size\" VALUE=\"\""), std::string::npos) << page;
  file = ReadFile(dir_ + "/sample.ini");
  // The key stays with its '=' and nothing but a blank behind it. A save that dropped the empty
  // setting would remove the line.
  EXPECT_TRUE(std::regex_search(file, std::regex("\nSize += \n"))) << file;
  // a field the form did not send keeps its value
  page = Curl(post + " -d k_Size=7", "/ini.html");
  // The post sent only k_Size, and Colour still has the value from the save before. A field that
  // is absent is thus not the same as one sent empty, which clears the setting.
  EXPECT_NE(page.find("VALUE=\"say &quot;hi\""), std::string::npos) << page;
  page = Curl("-u admin:s3cret", "/ini.html?file=Gone");
  // The page must deal with the missing file itself. The error page for a failed script would also
  // be an answer, but it would not say which entry of the list is at fault.
  EXPECT_EQ(page.find("Server Error"), std::string::npos) << page;
  EXPECT_NE(page.find("The file listed as 'Gone' cannot be read"), std::string::npos) << page;
}


// A broker that never answers costs a page at most the page's own broker time-out (5 s), even
// when the middleware's settings would let a call wait a minute; files are served meanwhile.
TEST_F(Webcfgd, SilentBrokerCostsAPageAtMostItsOwnTimeout) {
  // The socket is bound but not read, so the calls are accepted by the kernel and get no reply. On
  // a port nobody holds the system would report the failure at once, and the time-out would not be
  // tested.
  int silent = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
  socklen_t len = sizeof sin;
  getsockname(silent, reinterpret_cast<sockaddr *>(&sin), &len);
  WriteFile(dir_ + "/slow.ini", "[Communications]\nBrokerTimeout = 60\nRetryTimeout = 1\n");
  WriteFile(root_ + "/conn.html", "<{if {[catch {broker connections} e]} {html ERROR:$e} else {html [llength $e]}}>");
  // Both entries replace defaults that Start puts in front: its broker time-out of 2 seconds and
  // its dead port. With 60 seconds in the settings only the page's own limit can end the call
  // early.
  ASSERT_TRUE(Start(Ini(), {"QORCONFIG=" + dir_ + "/slow.ini", "QORPORTS=" + std::to_string(ntohs(sin.sin_port))}));
  int sd = wcdtest::Connect(server_->port);
  ASSERT_GE(sd, 0);
  std::string request = "GET /conn.html HTTP/1.0\r\n\r\n";
  long long start = Millis();
  ASSERT_EQ(send(sd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Lets the page get into its broker call first, so the file asked for next is really requested
  // while the page is waiting.
  usleep(500000);
  long long file_start = Millis();
  EXPECT_EQ(Curl("", "/f.txt"), "hello file\n");
  EXPECT_LT(Millis() - file_start, 1000);
  std::string answer = wcdtest::ReadToEnd(sd, 30);
  long long took = Millis() - start;
  close(sd);
  close(silent);
  EXPECT_NE(answer.find("ERROR:RPC: Timed out"), std::string::npos) << answer;
  // The two limits enclose the page's 5 seconds: the lower one rules out a call that failed
  // without waiting, the upper one a call that followed the 60 seconds of the settings.
  EXPECT_GE(took, 4000);
  EXPECT_LT(took, 10000);
}

}  // namespace
