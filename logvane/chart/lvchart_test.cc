// Process tests of lvchart: both invocation forms, files, names, the page script's
// arguments, errors, and a CGI POST through lighttpd.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "logvane/chart/chart_test_util.h"
#include "logvane/common/test_support.h"

namespace {

// Runs the lvchart program as a separate process on a fresh copy of the fixture folders and checks
// its exit status, its output and the files it leaves. RunProgram forks the program and returns a
// ProcessRun; the LvchartTest fixture supplies the folders and the environment map, which tests
// edit between runs to reach each case. The page script in the copied home folder prints its
// arguments, so GifArgument can read the image's name back from the output. Runs within one test
// share a folder, so images and the counter build up there. The last test reaches the program
// through curl and a lighttpd child process.
struct ProcessRun {
  int status = -1;
  std::string output;
};

// Runs program with exactly the environment given; standard output captured, standard input
// from input. file_size_limit > 0 sets RLIMIT_FSIZE (with SIGXFSZ ignored).
ProcessRun RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& input = "",
               long file_size_limit = 0) {
  // A failed pipe returns the run with status still -1, the value also used below for a child that
  // did not exit normally.
  ProcessRun run;
  int out_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return run;
  // Empties the parent's stdio buffers first, so the forked child does not start with a copy of
  // pending text.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(in_pipe[0], 0);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(in_pipe[0]);
    // The child has to drop its own copy of the write end, or its standard input would never reach
    // end of file.
    close(in_pipe[1]);
    if (file_size_limit > 0) {
      // An ignored signal stays ignored across execve, so a write past the limit fails with an
      // error the program can handle instead of killing it. The limit is inherited the same way.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // env_text owns the strings that envp points into. It is filled completely before the first
    // pointer is taken, because a later push_back could move the strings.
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit leaves without running the test program's exit
    // handlers in the child.
    _exit(127);
  }
  // With the write end still open in the parent, the read loop below would wait forever after the
  // child has ended.
  close(out_pipe[1]);
  close(in_pipe[0]);
  if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) {
  }
  // Closing the pipe is what ends the child's input; with no input given it sees end of file at
  // once.
  close(in_pipe[1]);
  // Output is drained to its end before waitpid: a child blocked on a full pipe would not exit,
  // and waiting for it first would hang.
  char buffer[4096];
  ssize_t n;
  while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit code keeps only its low eight bits, so a program ending with -1 is seen as 255, the
  // status the error tests expect.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Splits at newlines and keeps empty lines inside the text, but a final newline adds none:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Relies on ls, so names come sorted and those starting with a dot are left out. The folder is put
// in single quotes and must not contain one. A missing folder gives an empty list.
std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::string command = "ls -1 '" + folder + "'";
  FILE* pipe = popen(command.c_str(), "r");
  char line[512];
  while (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) {
    std::string name = line;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  if (pipe != nullptr) pclose(pipe);
  return names;
}

// Gives each test its own temporary root holding copies of the out and home fixtures plus a gifs
// folder, so no test sees another's images or counter.
class LvchartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = lvtest::MakeTempFolder();
    // A failed assertion here also keeps the test body from running on half-copied fixtures.
    ASSERT_EQ(system(("cp -r '" LOGVANE_CHART_TESTDATA "/out' '" LOGVANE_CHART_TESTDATA "/home' '" + root_ + "/'").c_str()), 0);
    mkdir((root_ + "/out/gifs").c_str(), 0755);
    // Both folder names end in a slash because the tests join file names to them by plain
    // appending.
    out_ = root_ + "/out/";
    gifs_ = out_ + "gifs/";
    // This map is the child's complete environment: RunProgram passes on nothing from the test's
    // own, so erasing an entry really makes the variable missing.
    env_ = {{"LOGVANE_OUT", out_}, {"LOGVANE_HOME", root_ + "/home/"}, {"PERL_HOME", "/usr/bin/perl"},
            {"PATH", "/usr/bin:/bin"}};
  }
  void TearDown() override { lvtest::RemoveTree(root_); }

  ProcessRun Chart(const std::vector<std::string>& args, const std::string& input = "", long limit = 0) {
    return RunProgram(LVCHART_PROGRAM, args, env_, input, limit);
  }
  // The GIF name the page script was given (its third argument).
  static std::string GifArgument(const ProcessRun& run) {
    for (const std::string& line : Lines(run.output)) {
      // "arg:" and ".gif" make eight characters together, so a match has at least one more
      // character of name. The size test also has to come before the subtraction that follows it.
      if (line.rfind("arg:", 0) == 0 && line.size() > 8 && line.compare(line.size() - 4, 4, ".gif") == 0) {
        return line.substr(4);
      }
    }
    return "";
  }
  // The counter's four raw bytes as eight hex digits, which makes the byte order visible.
  std::string Serial() const { return lvtest::ToHex(lvtest::ReadFile(gifs_ + "serial.num")); }
  void Age(const std::string& path, int seconds) {
    // The content is written and the stream closed before utime, since writing would set the
    // modification time back to now.
    std::ofstream(path) << "old";
    struct utimbuf times = {time(nullptr) - seconds, time(nullptr) - seconds};
    utime(path.c_str(), &times);
  }

  std::string root_, out_, gifs_;
  std::map<std::string, std::string> env_;
};

TEST_F(LvchartTest, TwoArgumentFormDrawsEveryTypeFromOneFixture) {
  // Follows the counter across the five runs: a new file starts at 0 and each run adds one, so the
  // last image has number 4.
  int serial = 0;
  for (const char* type : {"bar", "pie", "line", "scatter", "area"}) {
    ProcessRun run = Chart({"report", std::string(type) + ".set"});
    ASSERT_EQ(run.status, 0) << run.output;
    // Perl got exactly the interpreter, the script and three arguments.
    std::vector<std::string> lines = Lines(run.output);
    // Seven lines are the header, a blank line, the script, the argument count and the three
    // arguments.
    ASSERT_EQ(lines.size(), 7u) << run.output;
    EXPECT_EQ(lines[0], "Content-type: text/plain");
    EXPECT_EQ(lines[2], "script:" + root_ + "/home/cgi/lvchartpage.cgi");
    EXPECT_EQ(lines[3], "page-args:3");
    EXPECT_EQ(lines[4], "arg:report");
    EXPECT_EQ(lines[5], std::string("arg:") + type + ".set");
    const std::string gif = GifArgument(run);
    EXPECT_EQ(gif.find('/'), std::string::npos);
    // Compares just the end of the name, as what stands before the number is not fixed here. For
    // serial 3 the last five characters must be "3.gif".
    EXPECT_EQ(gif.compare(gif.size() - 4 - std::to_string(serial).size(), std::string::npos,
                          std::to_string(serial) + ".gif"),
              0)
        << gif;
    char expected_serial[9];
    snprintf(expected_serial, sizeof expected_serial, "%08x", serial);
    EXPECT_EQ(Serial(), expected_serial);
    // The reference file holds the bare GIF name, without folder or newline.
    EXPECT_EQ(lvtest::ReadFile(gifs_ + "0.ref"), gif);
    charttest::DecodedGif decoded = charttest::DecodeGif(gifs_ + gif);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 480);
    EXPECT_EQ(decoded.height, 320);
    EXPECT_TRUE(charttest::SavePng(gifs_ + gif, charttest::ArtifactFolder() + "/lvchart_" + type + ".png"));
    ++serial;
  }
  // Young images are spared by each run's removal; no stray temporary files remain.
  int gif_count = 0;
  for (const std::string& name : ListFolder(gifs_)) {
    EXPECT_TRUE(name == "0.ref" || name == "serial.num" || name.find(".gif") != std::string::npos) << name;
    gif_count += name.find(".gif") != std::string::npos;
  }
  EXPECT_EQ(gif_count, 5);
}

TEST_F(LvchartTest, RemovalAndPerUserNames) {
  // The files cover each side of the removal rule: an hour old against five seconds, own prefix
  // against another user's or none, and a text file that is old but no image.
  Age(gifs_ + "old_shared.gif", 3600);
  Age(gifs_ + "joe_old.gif", 3600);
  Age(gifs_ + "alice_old.gif", 3600);
  Age(gifs_ + "joe_young.gif", 5);
  Age(gifs_ + "notes.txt", 3600);
  env_["LOGVANE_MULTIUSER"] = "YES";
  env_["LOGVANE_SHARED"] = "YES";
  env_["LOGVANE_USERID"] = "joe";
  ProcessRun run = Chart({"report", "bar.set"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string gif = GifArgument(run);
  EXPECT_EQ(gif.rfind("joe_", 0), 0u) << gif;
  EXPECT_EQ(lvtest::ReadFile(gifs_ + "joe.ref"), gif);
  std::vector<std::string> names = ListFolder(gifs_);
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  // With per-user names a run removes old images of its own user and leaves those of others,
  // whatever their age.
  EXPECT_FALSE(has("joe_old.gif"));
  EXPECT_TRUE(has("joe_young.gif"));
  EXPECT_TRUE(has("alice_old.gif"));
  EXPECT_TRUE(has("old_shared.gif"));
  // The reference file is named after the user as well, so the shared one must not appear.
  EXPECT_FALSE(has("0.ref"));

  // Shared naming unless both switches read exactly "YES".
  env_["LOGVANE_SHARED"] = "yes";
  run = Chart({"report", "bar.set"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(GifArgument(run).rfind("file", 0), 0u);
  EXPECT_EQ(lvtest::ReadFile(gifs_ + "0.ref"), GifArgument(run));
  // The lambda holds names by reference, so the checks below look at this new listing. A shared
  // run also removes old images that carry a user's prefix.
  names = ListFolder(gifs_);
  EXPECT_FALSE(has("alice_old.gif"));
  EXPECT_FALSE(has("old_shared.gif"));
  EXPECT_TRUE(has("notes.txt"));
  EXPECT_TRUE(has("joe_young.gif"));
}

TEST_F(LvchartTest, ArgumentAndEnvironmentErrors) {
  // With this variable present, errors come as the page StandAlonePage builds, which lets the
  // whole output be compared.
  env_["STAND_ALONE"] = "";
  struct Case {
    std::vector<std::string> args;
    // When given, names the one variable taken out of the environment for this case.
    std::string unset;
    std::string message;
  } cases[] = {
      {{"report"}, "", "Invalid command line arguments\n"},
      {{"a", "b", "c"}, "", "Invalid command line arguments\n"},
      {{}, "",
       "Environment error: REQUEST_METHOD not found in the running environment.\nIf you are running from the command "
       "line,\nyou must include a settings file argument.\nIf you are running in a cgi environment,\nthis is a Web "
       "Server error.\nContact your system administrator.\n"},
      {{"report", "bar.set"}, "LOGVANE_OUT",
       "Environment error:\nMissing Logvane_OUT.\nYou must run this application through Logvane's dispatcher\n"},
      {{"report", "bar.set"}, "LOGVANE_HOME",
       "Environment error:\nMissing Logvane_HOME.\nYou must run this application through Logvane's dispatcher\n"},
      {{"report", "bar.set"}, "PERL_HOME",
       "Environment error:\nMissing PERL_HOME.\nYou must run this application through Logvane's dispatcher\n"},
      {{"../report", "bar.set"}, "", "Invalid report name '../report'\n"},
      {{"report", "/etc/passwd"}, "", "Invalid settings file name '/etc/passwd'\n"},
      {{"report", "x/../../bar.set"}, "", "Invalid settings file name 'x/../../bar.set'\n"},
      {{"report", "none.set"}, "", "\nCan't open the file '" + out_ + "set/none.set'\n"},
  };
  for (const Case& c : cases) {
    // Each case starts from the same environment; without the restore a removed variable would
    // also be missing in the next cases and hide their own message.
    auto saved = env_;
    if (!c.unset.empty()) env_.erase(c.unset);
    ProcessRun run = Chart(c.args);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.output, charttest::StandAlonePage(c.message));
    env_ = saved;
  }
  // The three required variables are checked in order.
  env_.erase("LOGVANE_HOME");
  env_.erase("PERL_HOME");
  EXPECT_NE(Chart({"report", "bar.set"}).output.find("Missing Logvane_HOME"), std::string::npos);
  // Per-user naming is on here, so the user id becomes part of file names and is held to the same
  // path rule as the arguments.
  env_ = {{"PATH", "/usr/bin"}, {"STAND_ALONE", "1"}, {"LOGVANE_OUT", out_}, {"LOGVANE_HOME", "/x/"},
          {"PERL_HOME", "/usr/bin/perl"}, {"LOGVANE_MULTIUSER", "YES"}, {"LOGVANE_SHARED", "YES"},
          {"LOGVANE_USERID", "../joe"}};
  ProcessRun run = Chart({"report", "bar.set"});
  EXPECT_EQ(run.output, charttest::StandAlonePage("Invalid user id '../joe'\n"));
}

// A path that would pass 255 characters is refused with the error page: never cut into another
// file's name, never handed to the page script.
TEST_F(LvchartTest, PathsThatWouldBeCutAreRefused) {
  env_["STAND_ALONE"] = "";
  // A long user id: the reference file's path would be cut onto the GIF's.
  env_["LOGVANE_MULTIUSER"] = "YES";
  env_["LOGVANE_SHARED"] = "YES";
  // The id with "/out/gifs/" and ".ref" already takes 244 characters before the temporary root is
  // counted, which then carries the path over 255.
  env_["LOGVANE_USERID"] = std::string(230, 'u');
  Age(gifs_ + "old.gif", 3600);
  ProcessRun run = Chart({"report", "bar.set"});
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.output.find("Path too long ("), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("script:"), std::string::npos);
  // old.gif is old enough to be removed, so its survival shows that the path check comes before
  // the removal.
  EXPECT_EQ(ListFolder(gifs_), std::vector<std::string>{"old.gif"});  // nothing removed or made

  // A long output folder: the GIF's path would be cut to a name that does not exist.
  env_.erase("LOGVANE_USERID");
  // Pads the folder to exactly 241 characters with components of at most 100, since one file name
  // may not be arbitrarily long. From a start of 21 the sizes go 122, 223, 241. That leaves 14
  // characters: "set/bar.set" takes 11 and still fits, while "gifs/" leaves only nine for an image
  // name.
  std::string out = root_ + "/";
  while (out.size() < 241) out += std::string(std::min<size_t>(100, 241 - out.size() - 1), 'o') + "/";
  ASSERT_EQ(out.size(), 241u);
  // The trailing dot copies the folder's contents instead of the folder itself. The long folder
  // has to be complete, so that its length is the one reason for the failure.
  ASSERT_EQ(system(("mkdir -p '" + out + "' && cp -r '" + out_ + "'. '" + out + "'").c_str()), 0);
  env_["LOGVANE_OUT"] = out;
  run = Chart({"report", "bar.set"});
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.output.find("Path too long ("), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("script:"), std::string::npos);
  for (const std::string& name : ListFolder(out + "gifs")) {
    EXPECT_TRUE(name == "serial.num" || name == "old.gif") << name;
  }

  // PERL_HOME too long for its buffer is refused, not cut into another program's path.
  env_["LOGVANE_OUT"] = out_;
  // Nine characters of "/usr/bin/" and 250 more give the 259 in the expected message.
  env_["PERL_HOME"] = "/usr/bin/" + std::string(250, 'p');
  run = Chart({"report", "bar.set"});
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.output.find("Path too long (259 characters, at most 255)"), std::string::npos);
}

TEST_F(LvchartTest, UnknownChartTypeGivesTheEscapedHtmlPage) {
  // The settings value is URL-encoded and decodes to a script tag. The page must therefore show it
  // escaped, and STAND_ALONE stays unset to get the HTML form of the page.
  std::ofstream(out_ + "set/bad.set") << "reportTitle=TopDomain&chartType=%3Cscript%3E\n";
  ProcessRun run = Chart({"report", "bad.set"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.output.rfind("Content-type: text/html\n\n", 0), 0u);
  EXPECT_NE(run.output.find("Unknown chart type: &lt;script&gt;"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("<script>"), std::string::npos);
  // No image and no reference file after a failure.
  for (const std::string& name : ListFolder(gifs_)) EXPECT_EQ(name.find(".gif"), std::string::npos) << name;
}

TEST_F(LvchartTest, PlantedLinksAreNeverWrittenThrough) {
  const std::string outside = root_ + "/outside.txt";
  std::ofstream(outside) << "keep";
  // Both names the program writes by fixed name now lead to a file outside the folder; its text
  // must come through unchanged while the run still succeeds.
  ASSERT_EQ(symlink(outside.c_str(), (gifs_ + "0.ref").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (gifs_ + "serial.num").c_str()), 0);
  ProcessRun run = Chart({"report", "bar.set"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(lvtest::ReadFile(outside), "keep");
  struct stat info;
  // lstat looks at the name itself. stat would follow a remaining link to the outside file, which
  // is regular too, and the check would prove nothing.
  ASSERT_EQ(lstat((gifs_ + "0.ref").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(lvtest::ReadFile(gifs_ + "0.ref"), GifArgument(run));
  // The counter could not be opened through the link: number 0, nothing reported.
  EXPECT_EQ(GifArgument(run).substr(GifArgument(run).size() - 5), "0.gif");
}

TEST_F(LvchartTest, SerialNumberIsBigEndianAndGrows) {
  // 000001ff is 511, so the next number is 512, stored as 00000200. The carry crosses a byte
  // boundary, which a wrong byte order would get wrong.
  std::ofstream(gifs_ + "serial.num", std::ios::binary) << lvtest::FromHex("000001ff");
  ProcessRun run = Chart({"report", "bar.set"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Serial(), "00000200");
  const std::string gif = GifArgument(run);
  EXPECT_EQ(gif.substr(gif.size() - 7), "512.gif");
}

TEST_F(LvchartTest, FailedGifWriteRemovesThePartialFileAndRunsNoScript) {
  env_["STAND_ALONE"] = "";
  // 600 bytes leave room for the four-byte counter but not for the image. The limit applies to
  // files and not to pipes, so the error page still arrives whole.
  ProcessRun run = Chart({"report", "bar.set"}, "", 600);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.output, charttest::StandAlonePage("Can't create chart's GIF image\n"));
  for (const std::string& name : ListFolder(gifs_)) {
    EXPECT_EQ(name.find(".gif"), std::string::npos) << name;
    // The reference file must not appear either, or it would name an image that does not exist.
    EXPECT_EQ(name.find(".ref"), std::string::npos) << name;
  }
}

TEST_F(LvchartTest, FailedExecGivesTheErrorPage) {
  env_["STAND_ALONE"] = "";
  // No such file exists, so the exec returns and the program can still report it. The exact
  // comparison below also shows that nothing was printed before the page.
  env_["PERL_HOME"] = root_ + "/no-perl";
  ProcessRun run = Chart({"report", "pie.set"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.output, charttest::StandAlonePage("Can't run the chart page script with '" + root_ + "/no-perl'\n"));
}

// ---- CGI through lighttpd ----

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname then
  // tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  // The port is free again from here on, so another process may take it before lighttpd does.
  // Lighttpd::Start therefore tries several times.
  close(fd);
  return ntohs(address.sin_port);
}

// Tells whether a server listens on the port by connecting once and hanging up; a refused
// connection counts as no.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// lighttpd in the foreground with mod_cgi on a free loopback port; stopped and reaped when
// the test ends, also when it fails.
class Lighttpd {
 public:
  // Links the program into a web folder, then writes a configuration and starts the server until a
  // connection succeeds. It works once per root, because a second symlink of the same name fails.
  bool Start(const std::string& root, const std::map<std::string, std::string>& cgi_env) {
    const std::string www = root + "/www";
    mkdir(www.c_str(), 0755);
    if (symlink(LVCHART_PROGRAM, (www + "/lvchart.cgi").c_str()) != 0) return false;
    // Goes on to another port only while no child is running, five times at most.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port_ = FreeLoopbackPort();
      std::ofstream conf(root + "/lighttpd.conf");
      // The empty interpreter for ".cgi" makes the server run the program directly, and mod_setenv
      // hands it the entries of cgi_env.
      conf << "server.modules = (\"mod_setenv\", \"mod_cgi\")\n"
           << "server.document-root = \"" << www << "\"\n"
           << "server.bind = \"127.0.0.1\"\n"
           << "server.port = " << port_ << "\n"
           << "server.errorlog = \"" << root << "/lighttpd.err\"\n"
           << "server.pid-file = \"" << root << "/lighttpd.pid\"\n"
           << "server.upload-dirs = (\"" << root << "\")\n"
           << "cgi.assign = (\".cgi\" => \"\")\n"
           << "setenv.add-environment = (";
      bool first = true;
      for (const auto& [k, v] : cgi_env) {
        conf << (first ? "" : ", ") << "\"" << k << "\" => \"" << v << "\"";
        first = false;
      }
      conf << ")\n";
      // The text has to be on disk before the child reads it, so the stream is closed ahead of the
      // fork.
      conf.close();
      pid_ = fork();
      if (pid_ == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // With -D the server stays in the foreground, so pid_ is the server itself and can be
        // waited for and stopped.
        execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", (root + "/lighttpd.conf").c_str(), nullptr);
        _exit(127);
      }
      // Polls for up to five seconds, 100 times 50 ms.
      for (int i = 0; i < 100; ++i) {
        if (Accepts(port_)) return true;
        int status;
        // This call also reaps the ended child. Setting pid_ to -1 then starts the next attempt
        // and keeps the destructor from signalling a process id that is no longer ours.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;  // lost the port to someone else: try another
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    // Reached with no child after five lost ports, or with a live child that has not answered in
    // time and gets one last probe.
    return pid_ > 0 && Accepts(port_);
  }
  ~Lighttpd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      // Allows about two seconds for an orderly stop. If the loop has already reaped the child,
      // the waitpid after it returns -1 and no SIGKILL is sent.
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = -1;
};

// The -d option makes the request a POST with form as its body, and -i puts the response headers
// into the output so that the status line can be checked.
ProcessRun Curl(int port, const std::string& form) {
  return RunProgram("/usr/bin/curl",
                    {"-s", "--max-time", "30", "-d", form, "-i", "http://127.0.0.1:" + std::to_string(port) + "/lvchart.cgi"},
                    {{"PATH", "/usr/bin:/bin"}});
}

TEST_F(LvchartTest, CgiPostThroughLighttpd) {
  // Destroyed at the end of the test body, so the server is gone before TearDown removes the
  // folder it runs in.
  Lighttpd server;
  ASSERT_TRUE(server.Start(root_, {{"LOGVANE_OUT", out_}, {"LOGVANE_HOME", root_ + "/home/"},
                                   {"PERL_HOME", "/usr/bin/perl"}}))
      << lvtest::ReadFile(root_ + "/lighttpd.err");
  std::string form = lvtest::ReadFile(out_ + "set/line.set");
  while (!form.empty() && form.back() == '\n') form.pop_back();
  // In the CGI form these two fields take the place of the two command-line arguments. The file's
  // final newline was cut off above, as it would have ended up inside the last value.
  ProcessRun run = Curl(server.port(), form + "&nameBase=report&setFile=line.set");
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("200 OK"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("page-args:3\narg:report\narg:line.set\narg:file"), std::string::npos) << run.output;
  const std::string gif = GifArgument(run);
  charttest::DecodedGif decoded = charttest::DecodeGif(gifs_ + gif);
  EXPECT_TRUE(decoded.ok) << gif;
  EXPECT_EQ(lvtest::ReadFile(gifs_ + "0.ref"), gif);

  // A bad chart type: the escaped HTML error page.
  run = Curl(server.port(), "nameBase=report&reportTitle=TopDomain&chartType=%3Cb%3Eboom");
  EXPECT_NE(run.output.find("Content-type: text/html"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Unknown chart type: &lt;b&gt;boom"), std::string::npos) << run.output;
  // A name base leaving the output folder is refused.
  run = Curl(server.port(), "nameBase=../../etc/report&reportTitle=TopDomain&chartType=bar");
  EXPECT_NE(run.output.find("Invalid report name '../../etc/report'"), std::string::npos) << run.output;
}

}  // namespace
