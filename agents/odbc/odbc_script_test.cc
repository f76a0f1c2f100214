// Tests of the ODBC driver against a scripted ODBC driver loaded by the real driver manager, for
// the failures no real driver gives.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include "agents/odbc/odbc_test_env.h"
#include "dbsv/dispatch.h"
#include "dbsv/memory_transport.h"
#include "rpc/xdr.h"
#include "share/dbsv.h"
#include "share/wire.h"
#include "testing/qor_files.h"

namespace odbctest {
namespace {

class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    TheEnv();
    script_ = TheEnv().dir + "/driver.script";
    record_ = TheEnv().dir + "/driver.record";
    qor_write_file(script_, "");
    qor_write_file(record_, "");
    setenv("QOR_ODBC_SCRIPT", script_.c_str(), 1);
    setenv("QOR_ODBC_RECORD", record_.c_str(), 1);
  }
  void Script(const std::string &text) { qor_write_file(script_, text); }
  std::string Recorded() { return qor_read_file(record_); }

  std::string script_, record_;
};

// unixODBC answers SQLGetFunctions from what it learnt when the driver was loaded and never asks
// the driver again, so no driver can make it fail; the test binary stands between the agent's
// driver and the driver manager for this one call instead.
bool fail_get_functions = false;

TEST_F(Scripted, FailingProbeLeavesNoConnection) {
  fail_get_functions = true;
  Session session;
  int code = session.Open("script");
  fail_get_functions = false;
  EXPECT_EQ(code, 15);  // no diagnostic: a general error
  EXPECT_EQ(session.connection, 0u);
  EXPECT_EQ(conHandles.free_count, conHandles.capacity);
  // Nothing is left on the server either: the probe's texts are flushed.
  EXPECT_TRUE(session.Errors(session.server).empty());
}

TEST_F(Scripted, WithoutExtendedFetchRowsComeOneByOne) {
  Script("rows 5\n");
  Session session;
  ASSERT_EQ(session.Open("script"), 0);
  EXPECT_EQ(session.Record()->caps[0], 0);
  EXPECT_EQ(session.Record()->caps[1], 0);
  handle_t cursor = session.NewCursor();
  ASSERT_EQ(session.Exec(cursor, "SELECT n FROM anything"), 0);
  int code = -1;
  EXPECT_EQ(Lines(session.Fetch(cursor, 3, &code)), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Lines(session.Fetch(cursor, 3, &code)), (std::vector<std::string>{"4", "5"}));
  EXPECT_TRUE(session.Fetch(cursor, 3, &code).empty());
  EXPECT_EQ(code, 0);
  // Parameters of a driver without SQLDescribeParam are described as VARCHAR(255).
  ASSERT_EQ(drv.ops->Prepare(cursor, "SELECT n FROM anything WHERE n = ? OR n = ?"), 0);
  uns16 count = 0;
  Coldesc *params = nullptr;
  ASSERT_EQ(drv.ops->DescribeParams(cursor, &count, &params), 0);
  ASSERT_EQ(count, 2);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(params[i].sqltype, SQL_VARCHAR);
    EXPECT_EQ(params[i].precision, 255u);
    EXPECT_EQ(params[i].nullable, SQL_NULLABLE_UNKNOWN);
    EXPECT_EQ(params[i].ctype, QOR_C_STRING);
    EXPECT_EQ(params[i].transfer_length, 0u);
  }
  free(params);
  // Catalogue calls the driver lacks answer 43.
  DDForeignKeys keys{nullptr, nullptr, strdup("a"), nullptr, nullptr, strdup("b")};
  EXPECT_EQ(drv.ops->DDForeignKeys(cursor, &keys), 43);
  free(keys.pk_table);
  free(keys.fk_table);
}

// The first known SQLSTATE gives the answer; without the keep flag only the last diagnostic read
// stays queued, with it all three stay behind what was queued before.
TEST_F(Scripted, ThreeDiagnosticsUnknownStateThenS1001) {
  Script("prepare-fail ZZ999|unknown_state S1001|out_of_memory 37000|bad_syntax\n");
  Session session;
  ASSERT_EQ(session.Open("script"), 0);
  handle_t cursor = session.NewCursor();
  EXPECT_EQ(drv.ops->Prepare(cursor, "SELECT 1"), 16);
  int32_t native = 0;
  std::vector<std::string> texts = session.Errors(cursor, nullptr, &native);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("bad syntax"), std::string::npos) << texts[0];
  EXPECT_EQ(native, 7);

  OdbcCursor *record = FindCursor(cursor);
  record->head.errors.keep = 1;
  SetQORErrorMsg(&record->head.errors, 43);
  EXPECT_EQ(drv.ops->Prepare(cursor, "SELECT 1"), 16);
  texts = session.Errors(cursor);
  ASSERT_EQ(texts.size(), 4u);
  // The agent's own message carries its SQLSTATE; the driver manager's texts go as they came.
  EXPECT_EQ(texts[0], "Driver not capable[SQLSTATE:S1C00]");
  EXPECT_NE(texts[1].find("unknown state"), std::string::npos) << texts[1];
  EXPECT_NE(texts[3].find("bad syntax"), std::string::npos) << texts[3];
  record->head.errors.keep = 0;

  // The first known state decides (the driver manager hands an ODBC 2 application 42000 as 37000,
  // so a state it passes unchanged is used here); an unknown state alone is a syntax error on
  // prepare.
  Script("prepare-fail ZZ999|unknown S0002|no_table\n");
  EXPECT_EQ(drv.ops->Prepare(cursor, "SELECT 1"), 10);
  Script("prepare-fail ZZ999|unknown\n");
  EXPECT_EQ(drv.ops->Prepare(cursor, "SELECT 1"), 68);
}

// Diagnostics longer than a 512-byte buffer keep their native error, and their text as far as
// the driver manager passes it on (SQL_MAX_MESSAGE_LENGTH characters), marked as cut there.
TEST_F(Scripted, LongDiagnosticsAreKeptWholeOrVisiblyCut) {
  Session session;
  ASSERT_EQ(session.Open("script"), 0);
  handle_t cursor = session.NewCursor();
  for (size_t size : {300u, 511u, 600u, 9000u}) {
    Script("prepare-fail S0002|" + std::string(size, 'x') + "\n");
    EXPECT_EQ(drv.ops->Prepare(cursor, "SELECT 1"), 10) << size;
    int32_t native = 0;
    std::vector<std::string> texts = session.Errors(cursor, nullptr, &native);
    ASSERT_EQ(texts.size(), 1u) << size;
    EXPECT_EQ(native, 7);
    if (size < SQL_MAX_MESSAGE_LENGTH) {
      EXPECT_EQ(texts[0], std::string(size, 'x'));
    } else {
      EXPECT_EQ(texts[0], std::string(SQL_MAX_MESSAGE_LENGTH, 'x') + ODBC_MESSAGE_CUT_MARK);
    }
  }
}

TEST_F(Scripted, RejectedConnectWithAnUnknownStateAnswers53) {
  Script("connect-fail ZZ001|password_authentication_failed\n");
  Session session;
  EXPECT_EQ(session.Open("script", "scott", "tiger"), 53);
  std::vector<std::string> texts = session.Errors(session.server);
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("password authentication failed"), std::string::npos);
  EXPECT_NE(Recorded().find("connect script scott"), std::string::npos);
  EXPECT_EQ(Recorded().find("tiger"), std::string::npos);
}

// A string driver parameter sent through dbsv reaches the driver manager as its text.
TEST_F(Scripted, StringParameterThroughTheDispatcherReachesTheDriverManagerAsText) {
  Session session;
  ASSERT_EQ(session.Open("script"), 0);
  call_setdrvparameter call{};
  call.handle = session.connection;
  call.parameter = DP_OPT_QUALIFIER;
  call.value.kind = PARAMVAL_STRING;
  call.value.value.text = const_cast<char *>("catalog_one");
  std::vector<char> bytes(512);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, bytes.data(), static_cast<u_int>(bytes.size()), XDR_ENCODE);
  ASSERT_TRUE(QORXDR_call_setdrvparameter(&xdrs, &call));
  bytes.resize(XDR_GETPOS(&xdrs));
  MemoryTransport transport;
  transport.Serve(dbsvprog_2, DBSV_SETDRVPARAMETER, bytes);
  ASSERT_EQ(transport.status, SUCCESS);
  errcode_t result = -1;
  XDR in;
  QORRPC_xdrmem_create(&in, transport.result.data(), static_cast<u_int>(transport.result.size()), XDR_DECODE);
  ASSERT_TRUE(QORXDR_errcode_t(&in, &result));
  EXPECT_EQ(result, 0);
  EXPECT_NE(Recorded().find("qualifier catalog_one"), std::string::npos) << Recorded();
}

}  // namespace
}  // namespace odbctest

extern "C" SQLRETURN SQL_API SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT function, SQLUSMALLINT *supported) {
  using Real = SQLRETURN(SQL_API *)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT *);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLGetFunctions"));
  if (odbctest::fail_get_functions) {
    // A failure without diagnostics.
    return SQL_ERROR;
  }
  return real(dbc, function, supported);
}
