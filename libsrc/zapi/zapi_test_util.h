// Fixture of the client-library unit tests: a generated client configuration file, the scripted
// driver, trace reading and a compact way to take one diagnostic.
#ifndef ZAPI_ZAPI_TEST_UTIL_H
#define ZAPI_ZAPI_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "drv_rpc/drv_test_util.h"
#include "zapi/scripted_driver.h"

struct Diagnostic {
  ZAPI_RETCODE rc;
  std::string state;
  int32_t native;
  std::string text;
  int length;
};

inline Diagnostic TakeError(ZAPI_HENV henv, ZAPI_HDBC hdbc, ZAPI_HSTMT hstmt) {
  char state[6] = "?????";
  char text[512] = "";
  int32_t native = -7;
  ZAPI_SWORD length = -7;
  ZAPI_RETCODE rc = _ZAPI_Error(henv, hdbc, hstmt, state, &native, text, sizeof text, &length);
  return Diagnostic{rc, state, native, text, length};
}

// Every diagnostic the statement holds, "STATE text" a line each.
inline std::string AllDiagnostics(ZAPI_HSTMT hstmt) {
  std::string all;
  for (int i = 0; i < 10; ++i) {
    Diagnostic d = TakeError(0, 0, hstmt);
    if (d.rc == SQL_NO_DATA_FOUND) break;
    all += d.state + " " + d.text + "\n";
  }
  return all;
}

// Starts the broker stand-in with `agent` (odbc_agent and its options) serving the data sources
// of `odbc_ini`, written with an empty odbcinst.ini into the broker's folder, and points the
// client at a configuration that reaches the broker, waits `receive_timeout` seconds for each
// reply and holds `client_sections`.
inline ::testing::AssertionResult StartOdbcAgentBroker(drvtest::StandIn *broker,
                                                       const std::string &agent,
                                                       const std::string &odbc_ini,
                                                       const std::string &client_sections,
                                                       int receive_timeout = 60) {
  const std::string &dir = broker->dir;
  std::ofstream(dir + "/odbc.ini") << odbc_ini;
  std::ofstream(dir + "/odbcinst.ini") << "";
  broker->Configure({"ODBC = " + agent + " +logfile " + dir + "/agent.log"});
  broker->env = {"ODBCINI=" + dir + "/odbc.ini", "ODBCSYSINI=" + dir};
  if (!broker->Start()) return ::testing::AssertionFailure() << broker->child.Stderr();
  std::string ini = dir + "/zapi.ini";
  std::ofstream(ini) << "[Protocol TCP]\nBrokerPort=" << broker->udp_port << "\n"
                     << "[Communications]\nBrokerTimeout=5\nRetryTimeout=1\nReceiveTimeout="
                     << receive_timeout << "\n"
                     << client_sections;
  setenv("ZAPIINI", ini.c_str(), 1);
  return ::testing::AssertionSuccess();
}

// Ends a fixture that ran the broker stand-in: frees the environment, stops the broker and removes
// its folder, which a failed test keeps (and names) for a look at its logs.
inline void EndBrokerFixture(ZAPI_HENV henv, drvtest::StandIn *broker, bool failed) {
  if (henv != 0) _ZAPI_FreeEnv(henv);
  unsetenv("ZAPIINI");
  broker->Stop();
  std::string out;
  if (!failed)
    proc::Run("rm -rf '" + broker->dir + "'", &out);
  else
    fprintf(stderr, "kept %s\n", broker->dir.c_str());
}

class ZapiTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/zapi_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    ini_ = dir_ + "/zapi.ini";
    trace_ = dir_ + "/trace.log";
    std::ofstream(ini_) << IniText();
    setenv("ZAPIINI", ini_.c_str(), 1);
    // Every connection starts with an agent that answers the capability and autocommit queries.
    script_.integers[DP_CAP_BIND_DESCRIPTIONS] = 1;
    script_.integers[DP_CAP_MORE_RESULTS] = 0;
    script_.integers[DP_CAP_PARAM_ARRAYS] = 1;
    script_.integers[DP_CAP_EXTENDED_FETCH] = 1;
    script_.integers[DP_CAP_OUTPUT_PARAMS] = 0;
    script_.integers[DP_OPT_AUTOCOMMIT] = 1;
    g_script = &script_;
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocEnv(&henv_));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocConnect(henv_, &hdbc_));
  }

  void TearDown() override {
    if (henv_ != 0) _ZAPI_FreeEnv(henv_);
    g_script = nullptr;
    unsetenv("ZAPIINI");
    unlink(ini_.c_str());
    unlink(trace_.c_str());
    rmdir(dir_.c_str());
  }

  // The configuration of the test; a fixture that traces names the trace file in [ZAPI].
  virtual std::string IniText() {
    return "[ZAPI]\n"
           "DebugFile=" + (tracing_ ? trace_ : std::string()) + "\n"
           "[Default]\n"
           "Host=127.0.0.1\n"
           "Database=defaultdb\n"
           "ServerType=test\n"
           "UserName=defuser\n"
           "[db1]\n"
           "Host=10.1.1.1\n"
           "Database=one.db\n"
           "Options=opt1\n"
           "ServerType=sqlite\n"
           "ServerOptions=srvopt\n"
           "UserName=alice\n"
           "Password=fromsection\n"
           "ReadOnly=yes\n"
           "FetchBufferSize=25\n"
           "Protocol=tcp\n"
           "[db2]\n"
           "Host=10.2.2.2\n"
           "Database=two.db\n"
           "ReadOnly=No\n"
           "FetchBufferSize=0\n";
  }

  ZAPI_RETCODE DriverConnect(const char *text) {
    return _ZAPI_DriverConnect(hdbc_, nullptr, text, SQL_NTS, nullptr, 0, nullptr, 0);
  }

  void Connect(const char *text = "DSN=db1") { ASSERT_EQ(SQL_SUCCESS, DriverConnect(text)); }

  ZAPI_HSTMT Statement() {
    ZAPI_HSTMT hstmt = 0;
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
    return hstmt;
  }

  std::string Trace() const {
    std::ifstream in(trace_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_, ini_, trace_;
  bool tracing_ = false;
  ScriptedDriver script_;
  ZAPI_HENV henv_ = 0;
  ZAPI_HDBC hdbc_ = 0;
};

// The same fixture with the trace file configured.
class ZapiTraceTest : public ZapiTest {
protected:
  void SetUp() override {
    tracing_ = true;
    ZapiTest::SetUp();
  }
};

#endif
