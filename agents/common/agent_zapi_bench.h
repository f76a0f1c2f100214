// Benchmark support of the client-library benchmarks: the broker stand-in with one agent and the
// client settings at it, and the timed read of a whole result through the library.
#ifndef AGENTS_COMMON_AGENT_ZAPI_BENCH_H
#define AGENTS_COMMON_AGENT_ZAPI_BENCH_H

// Header-only: each benchmark is one program linked against the client library archive.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_util.h"
#include "zapi.h"

namespace agentbench {

// Starts the broker stand-in in dir on a free port with agent for server_type (env for it and its
// agents), then writes dir/zapi.ini with the data sources given as sections ("[bench]\n..."), and
// points ZAPIINI at it. False when the broker does not come up.
inline bool StartBrokerForBench(const std::string &dir, const std::string &server_type,
                                const std::string &agent, const std::vector<std::string> &env,
                                const std::string &sources, proc::Child *broker) {
  std::ofstream(dir + "/qorrqb.ini") << "[Broker]\nAddress = 127.0.0.1\n\n[Agents]\n" << server_type
                                     << " = " << agent << "\n";
  proc::Options options;
  options.sockets = false;
  options.args = {"-f", dir + "/qorrqb.ini", "-P", dir + "/ports", "-l", dir + "/broker.log", "-p", "0"};
  options.env = env;
  if (!proc::Start(QOR_BROKER, options, broker) || !proc::WaitForText(dir + "/ports", "\n", 10000)) {
    return false;
  }
  int udp_port = 0;
  std::istringstream(proc::ReadFile(dir + "/ports")) >> udp_port;
  std::ofstream(dir + "/zapi.ini") << "[Protocol TCP]\nBrokerPort=" << udp_port
                                   << "\n[Communications]\nBrokerTimeout=5\nRetryTimeout=1\nReceiveTimeout=60\n"
                                   << sources;
  setenv("ZAPIINI", (dir + "/zapi.ini").c_str(), 1);
  return true;
}

// Connects to "DSN=bench" and, each iteration, runs select and reads its five columns of every
// row as text; an iteration that does not read rows rows is an error.
inline void ZapiReadAll(benchmark::State &state, const char *select, long rows_expected) {
  ZAPI_HENV henv = 0;
  ZAPI_HDBC hdbc = 0;
  ZAPI_HSTMT hstmt = 0;
  char out[256];
  ZAPI_SWORD out_length = 0;
  if (_ZAPI_AllocEnv(&henv) != SQL_SUCCESS || _ZAPI_AllocConnect(henv, &hdbc) != SQL_SUCCESS ||
      _ZAPI_DriverConnect(hdbc, nullptr, "DSN=bench", SQL_NTS, out, sizeof out, &out_length,
                          SQL_DRIVER_NOPROMPT) != SQL_SUCCESS ||
      _ZAPI_AllocStmt(hdbc, &hstmt) != SQL_SUCCESS) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    _ZAPI_ExecDirect(hstmt, select, SQL_NTS);
    long rows = 0;
    char value[40];
    ZAPI_LEN length = 0;
    while (_ZAPI_Fetch(hstmt) == SQL_SUCCESS) {
      for (uint32_t c = 1; c <= 5; c++) _ZAPI_GetCol(hstmt, c, SQL_C_CHAR, value, sizeof value, &length);
      rows++;
    }
    _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
    if (rows != rows_expected) state.SkipWithError("wrong row count");
  }
  _ZAPI_FreeStmt(hstmt, SQL_DROP);
  _ZAPI_Disconnect(hdbc);
  _ZAPI_FreeConnect(hdbc);
  _ZAPI_FreeEnv(henv);
  state.SetItemsProcessed(state.iterations() * rows_expected);
}

}  // namespace agentbench

#endif
