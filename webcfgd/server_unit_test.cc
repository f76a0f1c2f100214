// In-process tests of the server record: defaults of a settings file without [Startup], and the
// listening socket on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "util/cfg.h"
#include "util/strutil.h"
#include "webcfgd/page.h"
#include "webcfgd/server.h"
#include "webcfgd/test_util.h"

namespace {

// Exercises the server record and connection handling inside the test process, plus one run of the
// real program. The socket tests write a settings file into a temporary directory, build a server
// from it with create_server, and must close the socket, release the settings and remove the
// directory themselves. create_server exports TCLINCLUDE into this process, so those tests save
// the old value first and put it back straight afterwards. The access line test needs no server,
// only a pool.
TEST(CreateServer, WithoutStartupSectionEveryDefaultApplies) {
  std::string dir = wcdtest::TempDir();
  wcdtest::WriteFile(dir + "/webcfgd.ini", "[Other]\nHttpPort = 1\n");
  cfg_file *cfg = nullptr;
  ASSERT_EQ(QOR_Cfg_init(&cfg, (dir + "/webcfgd.ini").c_str()), 0);
  const char *include = getenv("TCLINCLUDE");
  std::string saved = include != nullptr ? include : "";
  http_server *s = create_server(cfg, "Startup");
  std::string exported = getenv("TCLINCLUDE") != nullptr ? getenv("TCLINCLUDE") : "";
  make_env("TCLINCLUDE", saved.c_str());
  // A null server is read as port 8000 being in use, so the test is skipped rather than failed.
  // GTEST_SKIP returns at once, so the clean-up has to come before it.
  if (s == nullptr) {
    QOR_Cfg_done(cfg);
    wcdtest::RemoveTree(dir);
    GTEST_SKIP() << "port 8000 is taken on this machine";
  }
  // The file does set HttpPort = 1, but under [Other]; 8000 here shows that a key from another
  // section is not picked up.
  EXPECT_EQ(s->port, 8000);
  EXPECT_STREQ(s->root, "html");
  EXPECT_STREQ(s->script_directories, "/scripts");
  EXPECT_EQ(s->timeout, 60);
  EXPECT_STREQ(s->server_admin, "root");
  EXPECT_EQ(std::string(s->realm), std::string("qorcfg@") + s->hostname);
  EXPECT_EQ(s->max_body_size, 1048576);
  EXPECT_EQ(s->secure, 0);
  EXPECT_EQ(exported, "include");
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &s->addr.sin_addr, dotted, sizeof dotted);
  EXPECT_STREQ(dotted, "127.0.0.1");
  close(s->sd);
  QOR_Cfg_done(cfg);
  wcdtest::RemoveTree(dir);
}

// handle_client serves one accepted connection to its end, through the same loop as the server.
TEST(HandleClient, ServesOneConnectionAndReturns) {
  std::string dir = wcdtest::TempDir();
  mkdir((dir + "/root").c_str(), 0700);
  wcdtest::WriteFile(dir + "/root/f.txt", "one file\n");
  // Port 0 lets the kernel choose a free port, so this test cannot collide with a running server;
  // s->port must then hold the port really bound, since the client connects to it.
  wcdtest::WriteFile(dir + "/webcfgd.ini",
                     "[Startup]\nHttpPort = 0\nTimeout = 5\nHttpRoot = " + dir + "/root\n");
  cfg_file *cfg = nullptr;
  ASSERT_EQ(QOR_Cfg_init(&cfg, (dir + "/webcfgd.ini").c_str()), 0);
  const char *include = getenv("TCLINCLUDE");
  std::string saved = include != nullptr ? include : "";
  http_server *s = create_server(cfg, "Startup");
  make_env("TCLINCLUDE", saved.c_str());
  ASSERT_NE(s, nullptr);
  struct Case {
    std::string request, answer;
  } cases[] = {{"GET /f.txt HTTP/1.0\r\n\r\n", "one file\n"},
               {"GET /f.txt\r\n", "one file\n"},
               {"GET /f.txt", ""}};  // ended before its line end: closed unanswered
  for (const Case &c : cases) {
    // Client and server share one thread. The kernel completes the connect from the listen queue,
    // so it returns before accept is called.
    int client = wcdtest::Connect(s->port);
    ASSERT_GE(client, 0);
    sockaddr_in peer;
    socklen_t len = sizeof peer;
    int sd = accept(s->sd, reinterpret_cast<sockaddr *>(&peer), &len);
    ASSERT_GE(sd, 0);
    ASSERT_EQ(send(client, c.request.data(), c.request.size(), 0), static_cast<ssize_t>(c.request.size()));
    // Ending the client's sending side gives the server an end of input. The third request, which
    // has no line end, is therefore finished at once instead of waiting for the 5 second timeout.
    shutdown(client, SHUT_WR);
    handle_client(&peer, sd, s);
    std::string answer = wcdtest::ReadToEnd(client, 5);
    close(client);
    ASSERT_GE(answer.size(), c.answer.size()) << c.request;
    // Only the tail is compared, because a status line and headers may precede the body. The size
    // check above keeps the subtraction from wrapping below zero.
    EXPECT_EQ(answer.substr(answer.size() - c.answer.size()), c.answer) << c.request;
    // An empty expected tail matches whatever was sent, so the unanswered case needs its own check
    // that nothing arrived.
    if (c.answer.empty()) {
      EXPECT_EQ(answer, "");
    }
    EXPECT_EQ(fcntl(sd, F_GETFD), -1) << "the connection is closed";
  }
  drop_prepared_interp();
  close(s->sd);
  QOR_Cfg_done(cfg);
  wcdtest::RemoveTree(dir);
}

TEST(AccessLine, QueryValuesAreMasked) {
  pool *p = make_sub_pool(nullptr);
  struct Case {
    const char *in, *out;
  } cases[] = {{"GET /a?user=bob&pw=secret HTTP/1.0", "GET /a?user=*&pw=* HTTP/1.0"},
               {"GET /a?pw=secret", "GET /a?pw=*"},
               {"GET /a?flag&&pw= HTTP/1.0", "GET /a?*&&pw=* HTTP/1.0"},
               {"GET /a HTTP/1.0", "GET /a HTTP/1.0"},
               {"GET /a??x=1=2 HTTP/1.0", "GET /a??x=* HTTP/1.0"},
               // a value without a name, and values after a blank in the target
               {"GET /a?secret HTTP/1.0", "GET /a?* HTTP/1.0"},
               {"GET /a?pw=1 more=2 secret HTTP/1.0", "GET /a?pw=* more=* * HTTP/1.0"},
               {"GET /a?pw=1 more=2", "GET /a?pw=* more=*"},
               // user and password of an absolute URI
               {"GET http://bob:pw@host:8000/x?k=v HTTP/1.0", "GET http://*@host:8000/x?k=* HTTP/1.0"},
               {"GET http://bob:p@w@host/ HTTP/1.0", "GET http://*@host/ HTTP/1.0"},
               {"GET http://host/a@b HTTP/1.0", "GET http://host/a@b HTTP/1.0"}};
  for (const Case &c : cases) EXPECT_STREQ(masked_request_line(p, c.in), c.out) << c.in;
  destroy_pool(p);
}

TEST(Program, UnknownOptionPrintsUsageAndExitsOne) {
  // The program runs in an empty directory, and 2>&1 puts its error output into the same string,
  // so the usage text is found whichever stream it uses.
  std::string dir = wcdtest::TempDir();
  std::string out;
  int status = wcdtest::Run(std::string("cd ") + dir + " && " + wcdtest::Program() +
                                " +nosuchoption 2>&1",
                            &out);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("loglevel"), std::string::npos) << out;
  EXPECT_EQ(out.find("internal"), std::string::npos) << out;
  EXPECT_NE(out.find("[incr Tcl]"), std::string::npos) << out;
  wcdtest::RemoveTree(dir);
}

}  // namespace
