// Benchmark: 100,000 rows of 5 columns read by a client-library application through the broker
// stand-in and ora_agent (fetch blocks of 100 rows, FetchBufferSize), beside the client stand-in's
// own odefin/ofen loop over the same file, in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/oci/oci.h"
#include "process_util.h"
#include "zapi.h"

namespace {

constexpr int kRows = 100000;
const char kSelect[] = "SELECT id, amount, name, code, note FROM t";

struct Fixture {
  std::string dir, home;
  proc::Child broker;
  bool ok = false;
  Fixture() {
    dir = proc::TempDir();
    home = dir + "/oci";
    std::string out;
    if (proc::Run("mkdir '" + home + "'", &out) != 0) return;
    oci_set_home(home.c_str());
    setenv("ORACLE_SID", "BENCH", 1);
    if (oci_create_database("BENCH") != 0 || oci_create_user("BENCH", "clerk", "pass-7") != 0) return;
    OciLogonArea lda;
    OciHostArea hda;
    if (orlon(&lda, &hda, "clerk", -1, "pass-7", -1, 0) != 0) return;
    OciCursorArea cda;
    oopen(&cda, &lda, nullptr, -1, 20, nullptr, -1);
    oparse(&cda, "CREATE TABLE t (id NUMBER(9), amount NUMBER(10,2), name VARCHAR2(20), "
                 "code CHAR(4), note VARCHAR2(30))",
           -1, 1, 1);
    oexec(&cda);
    oparse(&cda, "INSERT INTO t VALUES (:1, :2, :3, :4, :5)", -1, 1, 1);
    std::vector<int32_t> ids(kRows);
    std::vector<double> amounts(kRows);
    std::vector<char> names(kRows * 20), codes(kRows * 4), notes(kRows * 30);
    for (int i = 0; i < kRows; ++i) {
      ids[i] = i;
      amounts[i] = i * 1.25;
      std::snprintf(&names[i * 20], 20, "name %d", i);
      std::memcpy(&codes[i * 4], "ABCD", 4);
      std::snprintf(&notes[i * 30], 30, "a note about row %d", i);
    }
    obndrn(&cda, 1, ids.data(), 4, 3, 0, nullptr, nullptr, -1, -1);
    obndrn(&cda, 2, amounts.data(), 8, 4, 0, nullptr, nullptr, -1, -1);
    obndrn(&cda, 3, names.data(), 20, 5, 0, nullptr, nullptr, -1, -1);
    obndrn(&cda, 4, codes.data(), 4, 96, 0, nullptr, nullptr, -1, -1);
    obndrn(&cda, 5, notes.data(), 30, 5, 0, nullptr, nullptr, -1, -1);
    if (oexn(&cda, kRows, 0) != 0) return;
    ocom(&lda);
    oclose(&cda);
    ologof(&lda);
    std::ofstream(dir + "/qorrqb.ini") << "[Broker]\nAddress = 127.0.0.1\n\n[Agents]\noracle = "
                                       << QOR_ORA_AGENT << "\n";
    proc::Options options;
    options.sockets = false;
    options.args = {"-f", dir + "/qorrqb.ini", "-P", dir + "/ports", "-l", dir + "/broker.log",
                    "-p", "0"};
    options.env = {"QOR_OCI_HOME=" + home, "ORACLE_SID=BENCH"};
    if (!proc::Start(QOR_BROKER, options, &broker) ||
        !proc::WaitForText(dir + "/ports", "\n", 10000)) {
      return;
    }
    int udp_port = 0;
    std::istringstream(proc::ReadFile(dir + "/ports")) >> udp_port;
    std::ofstream(dir + "/zapi.ini")
        << "[Protocol TCP]\nBrokerPort=" << udp_port
        << "\n[Communications]\nBrokerTimeout=2\nRetryTimeout=1\nReceiveTimeout=30\n"
        << "[bench]\nHost=127.0.0.1\nServerType=oracle\nDatabase=BENCH\nUserName=clerk\n"
        << "Password=pass-7\nFetchBufferSize=100\n";
    setenv("ZAPIINI", (dir + "/zapi.ini").c_str(), 1);
    ok = true;
  }
  ~Fixture() {
    std::string out;
    proc::Run("rm -rf '" + dir + "'", &out);
  }
};

Fixture &TheFixture() {
  static Fixture fixture;
  return fixture;
}

// The stand-in's own loop, as the driver calls it: odefin per column, ofen of 100 rows.
void BM_StandInOfenLoop(benchmark::State &state) {
  Fixture &f = TheFixture();
  OciLogonArea lda;
  OciHostArea hda;
  oci_set_home(f.home.c_str());
  if (!f.ok || orlon(&lda, &hda, "clerk", -1, "pass-7", -1, 0) != 0) {
    state.SkipWithError("no database");
    return;
  }
  OciCursorArea cda;
  oopen(&cda, &lda, nullptr, -1, 20, nullptr, -1);
  int32_t ids[100];
  double amounts[100];
  char names[100][24], codes[100][4], notes[100][32];
  int16_t indicators[5][100];
  uint16_t lengths[5][100], column_codes[5][100];
  for (auto _ : state) {
    oparse(&cda, kSelect, -1, 1, 1);
    oexec(&cda);
    long rows = 0;
    for (;;) {
      odefin(&cda, 1, ids, 4, 3, 0, indicators[0], nullptr, 0, 0, lengths[0], column_codes[0]);
      odefin(&cda, 2, amounts, 8, 4, 0, indicators[1], nullptr, 0, 0, lengths[1], column_codes[1]);
      odefin(&cda, 3, names, 24, 9, 0, indicators[2], nullptr, 0, 0, lengths[2], column_codes[2]);
      odefin(&cda, 4, codes, 4, 96, 0, indicators[3], nullptr, 0, 0, lengths[3], column_codes[3]);
      odefin(&cda, 5, notes, 32, 9, 0, indicators[4], nullptr, 0, 0, lengths[4], column_codes[4]);
      uint32_t before = cda.rows;
      int rc = ofen(&cda, 100);
      rows += cda.rows - before;
      if (rc != 0) break;
    }
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  oclose(&cda);
  ologof(&lda);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ZapiThroughOraAgent(benchmark::State &state) {
  if (!TheFixture().ok) {
    state.SkipWithError("no broker");
    return;
  }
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
    _ZAPI_ExecDirect(hstmt, kSelect, SQL_NTS);
    long rows = 0;
    char value[40];
    ZAPI_LEN length = 0;
    while (_ZAPI_Fetch(hstmt) == SQL_SUCCESS) {
      for (uint32_t c = 1; c <= 5; c++) {
        _ZAPI_GetCol(hstmt, c, SQL_C_CHAR, value, sizeof value, &length);
      }
      rows++;
    }
    _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  _ZAPI_FreeStmt(hstmt, SQL_DROP);
  _ZAPI_Disconnect(hdbc);
  _ZAPI_FreeConnect(hdbc);
  _ZAPI_FreeEnv(henv);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_StandInOfenLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZapiThroughOraAgent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
