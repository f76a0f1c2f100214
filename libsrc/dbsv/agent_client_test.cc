// The agent driven by the system's own RPC client and protocol records, as the client library
// and the proxy agent will drive it: data sets, column descriptions and errors decoded here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <string.h>

#include <fstream>
#include <string>

#include "dbsv/record_free.h"
#include "dbsv/process_util.h"
#include "dbsv/tirpc_client.h"
#include "rpc/clnt.h"
#include "rpc/xdr_rec.h"
#include "share/dbsv.h"

namespace {

const char kAgent[] = QOR_TESTAGENT;

// Each test of this fixture gets its own agent process, its own temporary directory and one TCP
// client. SetUp writes the script, starts the agent with it and connects; TearDown takes these
// down again, so no script state passes from one test to the next.
class OwnClient : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = proc::TempDir();
    ASSERT_FALSE(dir_.empty());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the agent is started. In the file the second row reads \N|7: a null NAME and a
    // QTY of 7.
    std::ofstream(dir_ + "/script") << "column NAME 17 12 20\ncolumn QTY 5 4 4\n"
                                    << "row apple|3\nrow \\N|7\n"
                                    << "fail 11 68 syntax error near FORM|column X unknown\n";
    proc::Options options;
    options.args = {"+loglevel", "7", "+logfile", dir_ + "/agent.log"};
    options.env = {"QOR_TESTDRIVER_SCRIPT=" + dir_ + "/script"};
    ASSERT_TRUE(proc::Start(kAgent, options, &agent_));
    // Connecting waits for this log line, which the agent writes at the log level set above; a
    // client created earlier could find nobody listening.
    ASSERT_TRUE(proc::WaitForText(dir_ + "/agent.log", "server started", 5000));
    sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port comes from the child itself, as the agent registers its program without the
    // port-mapper.
    sin.sin_port = htons(agent_.tcp_port);
    int sock = -1;
    client_ = QORRPC_clnttcp_create(&sin, DBSVPROG, DBSVVERS, &sock, 0, 0);
    ASSERT_NE(nullptr, client_);
  }
  void TearDown() override {
    // A failed assertion in SetUp skips the test body but not TearDown, so client_ may still be
    // null here.
    if (client_ != nullptr) CLNT_DESTROY(client_);
    kill(agent_.pid, SIGTERM);
    // The service loop answers SIGTERM with terminate(0) unless a hook keeps the agent running,
    // hence the expected 0.
    EXPECT_EQ(0, agent_.Wait(5000));
    std::string out;
    proc::Run("rm -rf '" + dir_ + "'", &out);
  }

  // True means only that the RPC itself succeeded; the procedure's own code is in the result and
  // needs its own check. The codec functions are template arguments because the adapter that turns
  // them into XDR procedures is instantiated per function.
  template <auto Encode, auto Decode, typename A, typename R>
  bool Call(u_long procedure, A *argument, R *result) {
    // XDR decoding allocates where it finds a null pointer and writes through any other, so the
    // result must start zeroed. This also drops pointers from an earlier call: free a used result
    // before passing it in again.
    memset(result, 0, sizeof *result);
    struct timeval timeout = {10, 0};
    return CLNT_CALL(client_, procedure, &::qorrpc_detail::xdrproc_adapter<Encode>, argument,
                     &::qorrpc_detail::xdrproc_adapter<Decode>, result, timeout) == RPC_SUCCESS;
  }

  std::string dir_;
  proc::Child agent_;
  CLIENT *client_ = nullptr;
};

using dbsv_test::Free;

TEST_F(OwnClient, StatementRoundTrip) {
  Server server = {const_cast<char *>(""), const_cast<char *>("test")};
  handleres s;
  // The inner parentheses are needed: without them the macro would split its argument at the comma
  // between the template arguments.
  ASSERT_TRUE((Call<QORXDR_Server, QORXDR_handleres>(DBSV_SERVER, &server, &s)));
  ASSERT_EQ(0, s.result);
  Connect connect = {};
  connect.user = const_cast<char *>("scott");
  call_connect cc = {s.handle, &connect};
  connectres c;
  ASSERT_TRUE((Call<QORXDR_call_connect, QORXDR_connectres>(DBSV_CONNECT, &cc, &c)));
  ASSERT_EQ(0, c.result);
  handleres k;
  ASSERT_TRUE((Call<QORXDR_handle_t, QORXDR_handleres>(DBSV_CURSOR, &c.connection, &k)));
  ASSERT_EQ(0, k.result);

  // The script makes the first prepare fail with two texts; errinfo hands them out once.
  call_prepare bad = {k.handle, const_cast<char *>("SELECT * FORM T")};
  errcode_t code = -1;
  ASSERT_TRUE((Call<QORXDR_call_prepare, QORXDR_errcode_t>(DBSV_PREPARE, &bad, &code)));
  EXPECT_EQ(68, code);
  errinfores info;
  ASSERT_TRUE((Call<QORXDR_handle_t, QORXDR_errinfores>(DBSV_ERRINFO, &k.handle, &info)));
  ASSERT_EQ(2u, info.info.count);
  EXPECT_STREQ("syntax error near FORM", info.info.texts[0]);
  EXPECT_STREQ("column X unknown", info.info.texts[1]);
  // The same variable receives the next answer, and Call would zero the text pointers without
  // releasing them.
  Free(QORXDR_errinfores, &info);
  ASSERT_TRUE((Call<QORXDR_handle_t, QORXDR_errinfores>(DBSV_ERRINFO, &k.handle, &info)));
  EXPECT_EQ(0u, info.info.count);
  Free(QORXDR_errinfores, &info);

  call_prepare good = {k.handle, const_cast<char *>("SELECT NAME, QTY FROM T")};
  ASSERT_TRUE((Call<QORXDR_call_prepare, QORXDR_errcode_t>(DBSV_PREPARE, &good, &code)));
  EXPECT_EQ(0, code);
  coldescres describe;
  ASSERT_TRUE((Call<QORXDR_handle_t, QORXDR_coldescres>(DBSV_DESCRIBECOLUMNS, &k.handle, &describe)));
  ASSERT_EQ(2u, describe.count);
  EXPECT_STREQ("QTY", describe.columns[1].name);
  EXPECT_EQ(5, describe.columns[1].ctype);
  Free(QORXDR_coldescres, &describe);
  ASSERT_TRUE((Call<QORXDR_handle_t, QORXDR_errcode_t>(DBSV_EXECUTE, &k.handle, &code)));
  EXPECT_EQ(0, code);
  // Ten rows are asked for but the script holds two, so the reply carries two.
  call_fetch f = {k.handle, 10};
  datasetres rows;
  ASSERT_TRUE((Call<QORXDR_call_fetch, QORXDR_datasetres>(DBSV_FETCH, &f, &rows)));
  ASSERT_EQ(0, rows.result);
  ASSERT_EQ(2, rows.data.rows_in_use);
  ASSERT_EQ(2, rows.data.columns_in_use);
  const Coldata &names = rows.data.columns[0];
  EXPECT_EQ(15, names.ctype);
  // A text cell holds a LongValue, a length followed by the bytes. The length leaves out the
  // terminator, 5 for apple, yet the string comparison below relies on one being there.
  const LongValue *first = reinterpret_cast<const LongValue *>(Dataset_Cell(&names, 0));
  EXPECT_EQ(5u, first->length);
  EXPECT_STREQ("apple", reinterpret_cast<const char *>(first->data));
  // The null from the script's \N shows in the indicator of row 1, not in the cell.
  EXPECT_EQ(-1, names.indicators[1]);
  int32_t qty = 0;
  // Copying the four bytes avoids reading the cell through an int32_t pointer, which would assume
  // its alignment. Row 1 of column 1 is the 7 after \N| in the script.
  memcpy(&qty, Dataset_Cell(&rows.data.columns[1], 1), 4);
  EXPECT_EQ(7, qty);
  Free(QORXDR_datasetres, &rows);

  ASSERT_TRUE((Call<QORXDR_handle_t, QORXDR_errcode_t>(DBSV_ENDCURSOR, &k.handle, &code)));
  EXPECT_EQ(0, code);
  ASSERT_TRUE((Call<QORXDR_handle_t, QORXDR_errcode_t>(DBSV_ENDCONNECT, &c.connection, &code)));
  EXPECT_EQ(0, code);
  Free(QORXDR_connectres, &c);
}

// The agent reads QORCONFIG before it sets up its transports: a configuration that asks for
// scrambled records gives an agent that only a scrambling client understands.
TEST(AgentConfiguration, SettingsFileIsLoadedBeforeTheTransports) {
  std::string dir = proc::TempDir();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/qor.ini") << "[Communications]\nDataEncryption = Yes\nSendSize = 0x2000\n";
  // Creates an empty script; this test only calls DBSV_SERVER and needs no columns or rows.
  std::ofstream(dir + "/script").flush();
  proc::Child agent;
  proc::Options options;
  options.args = {"+loglevel", "7", "+logfile", dir + "/agent.log"};
  options.env = {"QORCONFIG=" + dir + "/qor.ini", "QOR_TESTDRIVER_SCRIPT=" + dir + "/script"};
  ASSERT_TRUE(proc::Start(kAgent, options, &agent));
  ASSERT_TRUE(proc::WaitForText(dir + "/agent.log", "server started", 5000));

  tdc::Client *plain = tdc::ConnectTcp(agent.tcp_port);
  ASSERT_NE(nullptr, plain);
  // The next call is expected to fail, so its wait is kept short.
  tdc::SetTimeout(plain, 1);
  EXPECT_FALSE(tdc::Server(plain, "", "test").ok) << "a plain peer cannot read the replies";
  tdc::Destroy(plain);

  sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(agent.tcp_port);
  int sock = -1;
  // The switch is global to this process, so it is turned on only after the plain client is gone
  // and stays on while the scrambling client is created, used and destroyed.
  int saved = QORRPC__xdr_crypt;
  QORRPC__xdr_crypt = 1;
  CLIENT *client = QORRPC_clnttcp_create(&sin, DBSVPROG, DBSVVERS, &sock, 0, 0);
  ASSERT_NE(nullptr, client);
  Server server = {const_cast<char *>(""), const_cast<char *>("test")};
  handleres result;
  // This call bypasses the fixture's Call, so the result has to be zeroed here for the decoder.
  memset(&result, 0, sizeof result);
  struct timeval timeout = {10, 0};
  // EXPECT rather than ASSERT lets a failed call still reach the clean-up below. The status
  // matters as well as the result: a zeroed result would read as 0 even if no reply had come.
  EXPECT_EQ(RPC_SUCCESS,
            CLNT_CALL(client, DBSV_SERVER, &::qorrpc_detail::xdrproc_adapter<QORXDR_Server>,
                      &server, &::qorrpc_detail::xdrproc_adapter<QORXDR_handleres>, &result,
                      timeout));
  EXPECT_EQ(0, result.result);
  CLNT_DESTROY(client);
  // The fixture's agents get no such configuration, so its tests need the former value back when
  // they run in the same process.
  QORRPC__xdr_crypt = saved;

  kill(agent.pid, SIGTERM);
  EXPECT_EQ(0, agent.Wait(5000));
  std::string out;
  proc::Run("rm -rf '" + dir + "'", &out);
}

}  // namespace
