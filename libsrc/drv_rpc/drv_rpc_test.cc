// The RPC driver's table against real test agents behind the broker stand-in on loopback: every
// slot's hand-over, handles, agent errors, communication failures kept per connection, and the
// broker links shared, dropped and looked up again.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "drv_rpc/drv_test_util.h"
#include "qornet/vsa_socket.h"

namespace {

using drvtest::Connection;
using drvtest::Shown;

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_.Configure({"Test = " + drvtest::TestAgent() + " +loglevel 7 +logfile " + broker_.dir + "/agent.log"});
    script_ = broker_.dir + "/script";
    record_ = broker_.dir + "/calls";
    broker_.env = {"QOR_TESTDRIVER_SCRIPT=" + script_, "QOR_TESTDRIVER_RECORD=" + record_};
    WriteScript("");
    ASSERT_TRUE(broker_.Start()) << broker_.child.Stderr();
    drvtest::LoadSettings(broker_.dir, broker_.udp_port, extra_settings_);
    drvtest::InstallHandler();
  }
  void TearDown() override {
    drvtest::RemoveHandler();
    broker_.Stop();
    drvtest::ClearSettings();
    std::string out;
    proc::Run("rm -rf '" + broker_.dir + "'", &out);
    // Every test ends with every link given back.
    EXPECT_EQ(0, hostconn_count(-1));
  }

  void WriteScript(const std::string &extra) {
    std::ofstream(script_) << "column NAME 17 12 20\ncolumn QTY 5 4 4\n"
                           << "row apple|3\nrow \\N|7\n"
                           << "param 22010002 int 1\nparam 21040006 str testdriver\n"
                           << "scroll-slots\n"
                           << extra;
  }

  // The test agent's call record: lines "SLOT HANDLE ARGS".
  std::string Calls() { return proc::ReadFile(record_); }

  drvtest::StandIn broker_;
  std::string script_, record_;
  std::string extra_settings_;
};

TEST_F(Driver, EverySlotForwardsAndHandsOverItsResults) {
  DBI dbi = {0, nullptr};
  ASSERT_EQ(0, DRV_Init(&dbi));
  EXPECT_EQ(1u, dbi.remote);
  EXPECT_EQ(&pro_ops, dbi.ops);

  Connection c;
  ASSERT_EQ(0, drvtest::Open(&c)) << broker_.Log();
  EXPECT_EQ(1, hostconn_count(1));
  EXPECT_EQ(1, hostconn_count(0));

  // Parameters: integer and string kinds, cut strings, and a NULL buffer and length.
  int32_t number = 0;
  uns16 length = 99;
  EXPECT_EQ(0,
            pro_ops.GetDrvParameter(c.connection, DP_CAP_BIND_DESCRIPTIONS, &number, 4, &length));
  EXPECT_EQ(1, number);
  EXPECT_EQ(4, length);
  char text[64];
  EXPECT_EQ(0,
            pro_ops.GetDrvParameter(c.connection, DP_INFO_STRING(6), text, sizeof text, &length));
  EXPECT_STREQ("testdriver", text);
  EXPECT_EQ(10, length);
  EXPECT_EQ(0, pro_ops.GetDrvParameter(c.connection, DP_INFO_STRING(6), text, 5, &length));
  EXPECT_STREQ("test", text);
  EXPECT_EQ(4, length);
  EXPECT_EQ(0,
            pro_ops.GetDrvParameter(c.connection, DP_CAP_BIND_DESCRIPTIONS, nullptr, 0, nullptr));
  length = 99;
  EXPECT_EQ(1, pro_ops.GetDrvParameter(c.connection, DP_CAP_LOCK_BY_UPDATE, &number, 4, &length));
  EXPECT_EQ(0, length);
  int32_t seven = 7;
  EXPECT_EQ(0, pro_ops.SetDrvParameter(c.connection, DP_OPT_AUTOCOMMIT, &seven));
  EXPECT_EQ(0, pro_ops.SetDrvParameter(c.connection, DP_OPT_QUALIFIER,
                                       const_cast<char *>("catalog1")));
  EXPECT_EQ(0, pro_ops.GetDrvParameter(c.connection, DP_OPT_AUTOCOMMIT, &number, 4, &length));
  EXPECT_EQ(7, number);

  OpTable table;
  memset(&table, 0, sizeof table);
  table.kind = OPTABLE_CONVERSIONS;
  ASSERT_EQ(0, pro_ops.GetOpTable(c.connection, &table));
  EXPECT_EQ(2u, table.count);
  ASSERT_NE(nullptr, table.rows);
  EXPECT_EQ(254u, table.rows[0].max_length);
  free(table.rows);
  table.kind = 9;
  EXPECT_EQ(43, pro_ops.GetOpTable(c.connection, &table));
  EXPECT_EQ(0u, table.count);

  handle_t k = 0;
  ASSERT_EQ(0, pro_ops.Cursor(c.connection, &k));
  EXPECT_NE(0u, k);
  ASSERT_EQ(0, pro_ops.Prepare(k, "SELECT name, qty FROM fruit"));
  uns16 count = 0;
  Coldesc *columns = nullptr;
  ASSERT_EQ(0, pro_ops.DescribeColumns(k, &count, &columns));
  ASSERT_EQ(2, count);
  ASSERT_NE(nullptr, columns);
  EXPECT_STREQ("NAME", columns[0].name);
  EXPECT_EQ(5, columns[1].ctype);
  free(columns);  // the receiver's whole duty
  EXPECT_EQ(0, pro_ops.DescribeColumns(k, nullptr, nullptr));

  // Parameter values: sent as a data set that stays the caller's.
  Coldesc desc;
  memset(&desc, 0, sizeof desc);
  desc.ctype = QOR_C_SLONG;
  Dataset values;
  memset(&values, 0, sizeof values);
  ASSERT_EQ(0, AllocDataset(&desc, 1, 1, &values));
  values.rows_in_use = 1;
  values.columns[0].indicators[0] = 0;
  EXPECT_EQ(0, pro_ops.Parameters(k, &values));
  EXPECT_EQ(1, values.rows_in_use);
  Dataset_Done(&values);

  ASSERT_EQ(0, pro_ops.Execute(k));
  Dataset rows;
  memset(&rows, 0, sizeof rows);
  ASSERT_EQ(0, pro_ops.Fetch(k, 60, &rows));
  ASSERT_EQ(2, rows.rows_in_use);
  ASSERT_EQ(2, rows.columns_in_use);
  // Texts travel as long values.
  ASSERT_EQ(QOR_C_LONGCHAR, rows.columns[0].ctype);
  LongValue name_value;
  memcpy(&name_value, Dataset_Cell(&rows.columns[0], 0), sizeof name_value);
  EXPECT_EQ(5u, name_value.length);
  EXPECT_STREQ("apple", reinterpret_cast<char *>(name_value.data));
  EXPECT_EQ(-1, rows.columns[0].indicators[1]);
  int32_t qty = 0;
  memcpy(&qty, Dataset_Cell(&rows.columns[1], 1), 4);
  EXPECT_EQ(7, qty);
  Dataset_Done(&rows);
  EXPECT_EQ(82, pro_ops.Fetch(k, 60, nullptr));  // no more rows
  ASSERT_EQ(0, pro_ops.Execute(k));
  EXPECT_EQ(0, pro_ops.Fetch(k, 1, nullptr));  // a row the driver releases itself

  RowSet *rowset = nullptr;
  uns32 rowset_rows = 0;
  sgn32 total = 0;
  ASSERT_EQ(0, pro_ops.ExtendedFetch(k, &rowset, 1, &rowset_rows, &total));
  EXPECT_EQ(1u, rowset_rows);
  EXPECT_EQ(-1, total);
  ASSERT_NE(nullptr, rowset);
  RS_Destroy(&rowset);
  EXPECT_EQ(0, pro_ops.ExtendedFetch(k, nullptr, 1, nullptr, nullptr));

  // Set position: the status count comes with the array, so nothing reads past it.
  uns16 *statuses = nullptr;
  uns32 status_count = 99;
  uns16 *column_numbers = static_cast<uns16 *>(calloc(1, sizeof(uns16)));
  ASSERT_EQ(0, pro_ops.SetPos(k, 1, 2, 0, &statuses, &status_count, nullptr, column_numbers, 1));
  free(column_numbers);
  EXPECT_EQ(2u, status_count);
  ASSERT_NE(nullptr, statuses);
  free(statuses);

  uns16 out = 5;
  EXPECT_EQ(43, pro_ops.ExecuteN(k, 1, 2, &out));
  EXPECT_EQ(0, out);
  char name[64];
  ASSERT_EQ(0, pro_ops.SetCursorName(k, "MYCURSOR"));
  ASSERT_EQ(0, pro_ops.GetCursorName(k, name, sizeof name, &length));
  EXPECT_STREQ("MYCURSOR", name);
  EXPECT_EQ(8, length);
  ASSERT_EQ(0, pro_ops.GetCursorName(k, name, 3, &length));
  EXPECT_STREQ("MY", name);
  char native[64];
  EXPECT_EQ(0, pro_ops.NativeSQL(c.connection, "SELECT 1", native, sizeof native, &length));
  // A text cut to the caller's buffer is reported as truncated, as the agent's own cut would be.
  EXPECT_EQ(19, pro_ops.NativeSQL(c.connection, "SELECT 12345", native, 7, &length));
  EXPECT_STREQ("SELECT", native);
  EXPECT_EQ(12, length);
  Bindesc bind = {12, 1, 20, 0, 1};
  EXPECT_EQ(0, pro_ops.Bind(k, 1, &bind));
  EXPECT_EQ(0, pro_ops.Close(k));
  EXPECT_EQ(0, pro_ops.Commit(c.connection));
  EXPECT_EQ(0, pro_ops.Rollback(c.connection));
  DDTables tables = {nullptr, nullptr, const_cast<char *>("FRUIT"), const_cast<char *>("'TABLE'")};
  EXPECT_EQ(0, pro_ops.DDTables(k, &tables));
  DDStatistics statistics = {nullptr, nullptr, const_cast<char *>("FRUIT"), 1, 0};
  EXPECT_EQ(0, pro_ops.DDStatistics(k, &statistics));
  EXPECT_EQ(0, pro_ops.DDTypeInfo(k, 12));
  ErrInfo info;
  memset(&info, 0, sizeof info);
  EXPECT_EQ(0, pro_ops.ErrInfo(k, &info));
  EXPECT_EQ(0u, info.count);
  ErrInfo_Done(&info);
  EXPECT_EQ(0, pro_ops.EndCursor(k));
  EXPECT_EQ(21, pro_ops.Execute(k));

  // What the agent received, with the remote handles it gave out.
  std::string calls = Calls();
  EXPECT_NE(std::string::npos, calls.find("id=0x22030000 int=7")) << calls;
  EXPECT_NE(std::string::npos, calls.find("id=0x2103006d str=catalog1")) << calls;
  EXPECT_NE(std::string::npos, calls.find("sql=SELECT name, qty FROM fruit")) << calls;
  EXPECT_NE(std::string::npos, calls.find("columns=1 rows=1")) << calls;
  EXPECT_NE(std::string::npos, calls.find("rows=60")) << calls;
  EXPECT_NE(std::string::npos, calls.find("row=1 op=2 lock=0 values=none columns=1")) << calls;
  EXPECT_NE(std::string::npos, calls.find("first=1 second=2")) << calls;
  EXPECT_NE(std::string::npos, calls.find("type=12")) << calls;

  // Disconnect unmaps; the broker stops and reaps the agent.
  int agent = broker_.AgentPids().at(0);
  EXPECT_EQ(0, pro_ops.EndConnect(c.connection));
  EXPECT_TRUE(proc::WaitForText(broker_.log, "unmapped", 5000)) << broker_.Log();
  EXPECT_TRUE(proc::WaitForText(broker_.log, "agent " + std::to_string(agent) + " exited", 10000))
      << broker_.Log();
  EXPECT_EQ(0, hostconn_count(-1));
  EXPECT_EQ(0, pro_ops.EndServer(c.server));
  // The last server gave the table back, and the table keeps its tag for the next one.
  EXPECT_EQ(nullptr, hdlArray.slots);
  EXPECT_EQ(QOR_TAG_REMOTE_OBJECTS, hdlArray.tag);
  EXPECT_EQ(0, numServers);
}

TEST_F(Driver, HandlesAreCheckedAndAgentErrorsComeBackInOrder) {
  WriteScript("fail 11 68 syntax error near FORM|column X unknown\nfail 8 15 cursor busy\n");
  Connection c;
  ASSERT_EQ(0, drvtest::Open(&c));
  handle_t k = 0;
  ASSERT_EQ(0, pro_ops.Cursor(c.connection, &k));

  // Unknown handles, and handles of the wrong kind where the kind matters.
  EXPECT_EQ(21, pro_ops.Execute(0x12345678));
  EXPECT_EQ(21, pro_ops.Prepare(c.server, "SELECT 1"));  // a server makes no calls
  handle_t other = 77;
  EXPECT_EQ(21, pro_ops.Cursor(c.server, &other));
  EXPECT_EQ(0u, other);
  EXPECT_EQ(21, pro_ops.Cursor(c.connection, nullptr));
  EXPECT_EQ(21, pro_ops.EndServer(c.connection));
  EXPECT_EQ(21, pro_ops.EndConnect(k));
  EXPECT_EQ(21, pro_ops.EndCursor(c.connection));
  EXPECT_EQ(21, pro_ops.Server(nullptr, nullptr));
  EXPECT_EQ(21, pro_ops.Prepare(k, nullptr));
  ErrInfo info;
  memset(&info, 0, sizeof info);
  EXPECT_EQ(21, pro_ops.ErrInfo(0, &info));
  EXPECT_EQ(1, pro_ops.GetDrvParameter(c.server, DP_CAP_1, nullptr, 0, nullptr));
  // A server object has no agent: no texts, native 0.
  info.native_error = 5;
  EXPECT_EQ(0, pro_ops.ErrInfo(c.server, &info));
  EXPECT_EQ(0u, info.count);
  EXPECT_EQ(0, info.native_error);

  EXPECT_EQ(68, pro_ops.Prepare(k, "SELECT * FORM fruit"));
  ASSERT_EQ(0, pro_ops.ErrInfo(k, &info));
  ASSERT_EQ(2u, info.count);
  EXPECT_STREQ("syntax error near FORM", info.texts[0]);
  EXPECT_STREQ("column X unknown", info.texts[1]);
  ErrInfo_Done(&info);
  EXPECT_EQ(0, pro_ops.ErrInfo(k, nullptr));  // released, not handed out

  // A refused end leaves the cursor usable; the next end succeeds.
  EXPECT_EQ(15, pro_ops.EndCursor(k));
  EXPECT_EQ(0, pro_ops.Prepare(k, "SELECT 1"));
  EXPECT_EQ(0, pro_ops.EndCursor(k));
  EXPECT_EQ(0, drvtest::Close(&c));
  EXPECT_EQ(Shown().size(), 0u);
}

TEST_F(Driver, PendingErrorBelongsToItsConnectionAlone) {
  // Agent calls of A give up after two seconds; B's have the usual ten.
  drvtest::LoadSettings(broker_.dir, broker_.udp_port, "", 2);
  Connection a, b;
  ASSERT_EQ(0, drvtest::Open(&a));
  drvtest::LoadSettings(broker_.dir, broker_.udp_port);
  ASSERT_EQ(0, drvtest::Open(&b));
  handle_t ka = 0, kb = 0;
  ASSERT_EQ(0, pro_ops.Cursor(a.connection, &ka));
  ASSERT_EQ(0, pro_ops.Cursor(b.connection, &kb));
  ASSERT_EQ(0, pro_ops.Prepare(ka, "SELECT 1"));
  ASSERT_EQ(0, pro_ops.Prepare(kb, "SELECT 1"));
  std::vector<int> agents = broker_.AgentPids();
  ASSERT_EQ(2u, agents.size());

  // Agent A stops answering: its call times out.
  kill(agents[0], SIGSTOP);
  EXPECT_EQ(54, pro_ops.Execute(ka));
  ASSERT_EQ(1u, Shown().size());
  EXPECT_EQ("RPC: Timed out", Shown()[0]);
  EXPECT_EQ(RPC_TIMEDOUT, QORRPC__rpcerr.re_status);

  // Connection B neither sees A's failure nor hides it.
  ErrInfo info;
  memset(&info, 0, sizeof info);
  EXPECT_EQ(0, pro_ops.Execute(kb));
  ASSERT_EQ(0, pro_ops.ErrInfo(kb, &info));
  EXPECT_EQ(0u, info.count);
  ErrInfo_Done(&info);

  kill(agents[0], SIGCONT);
  // A's connection handle shares the pending error with its cursor.
  ASSERT_EQ(0, pro_ops.ErrInfo(a.connection, &info));
  ASSERT_EQ(1u, info.count);
  EXPECT_STREQ("RPC: Timed out[SQLSTATE:08S01]", info.texts[0]);
  EXPECT_EQ(RPC_TIMEDOUT, info.native_error);
  ErrInfo_Done(&info);
  // Reported once. A's link was given up with its time-out, so the agent, answering again, is
  // not asked: A's calls fail at once, and its cursor ends here alone.
  ASSERT_EQ(0, pro_ops.ErrInfo(ka, &info));
  EXPECT_EQ(0u, info.count);
  ErrInfo_Done(&info);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(54, pro_ops.Execute(ka));
  EXPECT_EQ(54, pro_ops.EndCursor(ka));
  EXPECT_EQ(21, pro_ops.Prepare(ka, "SELECT 1"));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  EXPECT_EQ(0, pro_ops.EndCursor(kb));
  EXPECT_EQ(0, drvtest::Close(&a));
  EXPECT_EQ(0, drvtest::Close(&b));
}

class Quiet : public Driver {
 protected:
  Quiet() { extra_settings_ = "ShowErrors = No\n"; }
};

TEST_F(Driver, SilentBrokerIsProgramUnavailable) {
  // A datagram socket that never answers stands where the broker should be.
  int silent = -1;
  vsaddr address;
  vsa_init_address(&address, VSA_UDP);
  address.vsa_ipaddr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, vsa_bind_socket(&silent, &address, 0));
  drvtest::LoadSettings(broker_.dir, ntohs(address.vsa_port));
  Connection c;
  EXPECT_EQ(54, drvtest::Open(&c));
  EXPECT_EQ(0u, c.connection);
  // Who did not answer, where: the broker's host and UDP port from the settings.
  std::string cause = "request broker at 127.0.0.1, UDP port " +
                      std::to_string(ntohs(address.vsa_port)) +
                      ", did not answer: RPC: Program unavailable";
  ASSERT_EQ(1u, Shown().size());
  EXPECT_EQ(cause, Shown()[0]);
  ErrInfo info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(0, pro_ops.ErrInfo(c.server, &info));
  ASSERT_EQ(1u, info.count);
  EXPECT_EQ(cause + "[SQLSTATE:08001]", info.texts[0]);
  EXPECT_EQ(RPC_PROGUNAVAIL, info.native_error);
  ErrInfo_Done(&info);

  // Without a handler the text goes to standard error.
  drvtest::RemoveHandler();
  testing::internal::CaptureStderr();
  EXPECT_EQ(21, pro_ops.Connect(c.server, nullptr, &c.connection));
  Connection d;
  EXPECT_EQ(54, drvtest::Open(&d));
  EXPECT_EQ("Corvane ZAPI: " + cause + "\n", testing::internal::GetCapturedStderr());
  drvtest::Close(&d);
  drvtest::Close(&c);
  vsa_close_socket(silent);
}

TEST_F(Quiet, ShowErrorsNoShowsNothingButStillAnswers) {
  int silent = -1;
  vsaddr address;
  vsa_init_address(&address, VSA_UDP);
  address.vsa_ipaddr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, vsa_bind_socket(&silent, &address, 0));
  drvtest::LoadSettings(broker_.dir, ntohs(address.vsa_port), "ShowErrors = No\n");
  drvtest::RemoveHandler();
  testing::internal::CaptureStderr();
  Connection c;
  EXPECT_EQ(54, drvtest::Open(&c));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_TRUE(Shown().empty());
  ErrInfo info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(0, pro_ops.ErrInfo(c.server, &info));
  EXPECT_EQ(1u, info.count);
  ErrInfo_Done(&info);
  drvtest::Close(&c);
  vsa_close_socket(silent);
}

TEST_F(Driver, UnknownServerTypeAndHostReachTheCaller) {
  Connection c;
  errcode_t code = drvtest::Open(&c, "Nope");
  EXPECT_NE(0, code);
  EXPECT_NE(54, code);
  ASSERT_EQ(1u, Shown().size());
  EXPECT_EQ("no agent is configured for server type 'Nope'", Shown()[0]);
  EXPECT_STREQ("no agent is configured for server type 'Nope'", get_comm_error());
  // The broker's words reach the diagnostics too, under the SQLSTATE of its code.
  ErrInfo refused;
  memset(&refused, 0, sizeof refused);
  ASSERT_EQ(0, pro_ops.ErrInfo(c.server, &refused));
  ASSERT_EQ(1u, refused.count);
  EXPECT_STREQ("no agent is configured for server type 'Nope'[SQLSTATE:IM002]", refused.texts[0]);
  ErrInfo_Done(&refused);
  // The link made for the refused map is not kept.
  EXPECT_EQ(0, hostconn_count(-1));
  drvtest::Close(&c);

  Shown().clear();
  EXPECT_EQ(54, drvtest::Open(&c, "Test", ""));
  ASSERT_EQ(1u, Shown().size());
  EXPECT_EQ("request broker: no host is given (Host): RPC: Unknown host", Shown()[0]);
  drvtest::Close(&c);
}

TEST_F(Driver, ShownTextsCarryNoSqlstateTag) {
  // An agent's refusal travels with its SQLSTATE for the diagnostics; the person reading the
  // message handler's text sees the words alone.
  struct Case {
    const char *text;
    const char *shown;
  } cases[] = {
      {"ORA-01017: invalid username/password; logon denied[SQLSTATE:28000]",
       "ORA-01017: invalid username/password; logon denied"},
      {"cut short[SQLSTATE:08", "cut short"},
      {"no tag at all", "no tag at all"},
  };
  for (const Case &c : cases) {
    Shown().clear();
    show_comm_error(c.text);
    ASSERT_EQ(1u, Shown().size()) << c.text;
    EXPECT_EQ(c.shown, Shown()[0]);
  }
}

TEST_F(Driver, TwoConnectionsShareOneBrokerLink) {
  Connection a, b;
  ASSERT_EQ(0, drvtest::Open(&a));
  ASSERT_EQ(0, drvtest::Open(&b));
  ASSERT_EQ(1, hostconn_count(1));
  HostLink *broker = firstconn;
  while (broker != nullptr && broker->broker == 0) broker = broker->next;
  ASSERT_NE(nullptr, broker);
  EXPECT_EQ(2, broker->references);
  // Two agents, two agent links.
  EXPECT_EQ(2, hostconn_count(0));
  EXPECT_EQ(0, drvtest::Close(&a));
  EXPECT_EQ(1, hostconn_count(1));
  EXPECT_EQ(0, drvtest::Close(&b));
  EXPECT_EQ(0, hostconn_count(-1));
}

TEST_F(Driver, ServerEndedFirstKeepsItsConnectionUsable) {
  Connection c;
  ASSERT_EQ(0, drvtest::Open(&c));
  EXPECT_EQ(0, pro_ops.EndServer(c.server));
  EXPECT_EQ(0, numServers);
  handle_t k = 0;
  ASSERT_EQ(0, pro_ops.Cursor(c.connection, &k));
  EXPECT_EQ(0, pro_ops.EndCursor(k));
  EXPECT_EQ(0, pro_ops.EndConnect(c.connection));
  // The next server starts from a clean table.
  handle_t server = 0;
  ASSERT_EQ(0, pro_ops.Server(nullptr, &server));
  EXPECT_EQ(0, pro_ops.EndServer(server));
  EXPECT_EQ(nullptr, hdlArray.slots);
}

TEST_F(Driver, BrokerRestartedBetweenConnects) {
  Connection a;
  ASSERT_EQ(0, drvtest::Open(&a));
  uint16_t port = broker_.udp_port;
  broker_.Stop();
  ASSERT_TRUE(broker_.Start(port)) << broker_.child.Stderr();
  // The cached link is dead: the map over it fails, the broker is looked up again once.
  Connection b;
  ASSERT_EQ(0, drvtest::Open(&b)) << (Shown().empty() ? "" : Shown()[0]);
  handle_t k = 0;
  ASSERT_EQ(0, pro_ops.Cursor(b.connection, &k));
  EXPECT_EQ(0, pro_ops.EndCursor(k));
  EXPECT_EQ(1, hostconn_count(1));
  // The first connection's broker is gone: its unmap fails, and its links go all the same.
  EXPECT_EQ(54, drvtest::Close(&a));
  EXPECT_EQ(0, drvtest::Close(&b));
}

}  // namespace

namespace {

// Every stub calls its own procedure: the test agent records the slot each request reached.
TEST(Stubs, EachReachesItsProcedure) {
  std::string dir = proc::TempDir();
  ASSERT_FALSE(dir.empty());
  std::string record = dir + "/calls";
  proc::Options options;
  std::ofstream(dir + "/script") << "scroll-slots\n";
  options.env = {"QOR_TESTDRIVER_RECORD=" + record, "QOR_TESTDRIVER_SCRIPT=" + dir + "/script"};
  proc::Child agent;
  ASSERT_TRUE(proc::Start(drvtest::TestAgent(), options, &agent));
  vsaddr address;
  vsa_init_address(&address, VSA_TCP);
  address.vsa_ipaddr.s_addr = htonl(INADDR_LOOPBACK);
  address.vsa_port = htons(agent.tcp_port);
  CLIENT *client = nullptr;
  for (int i = 0; i < 50 && establish_connection(&client, 0, &address) != 0; ++i) usleep(100000);
  ASSERT_NE(nullptr, client);

  // The broker's own procedures: server and connect, then the rest on a real cursor.
  Server server = {const_cast<char *>(""), const_cast<char *>("Test")};
  handleres *s = dbsv_server_2(&server, client);
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(0, s->result);
  handle_t server_handle = s->handle;
  Connect connect;
  memset(&connect, 0, sizeof connect);
  connect.user = const_cast<char *>("scott");
  call_connect cc = {server_handle, &connect};
  connectres *c = dbsv_connect_2(&cc, client);
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(0, c->result);
  handle_t connection = c->connection;
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_connectres), c);
  handleres *k = dbsv_cursor_2(&connection, client);
  ASSERT_NE(nullptr, k);
  handle_t cursor = k->handle;

  const handle_t h = 0x0BADF00D;  // unknown to the agent: each slot records it and answers 21
  handle_t hh = h;
  char text[] = "x";
  call_getdrvparameter gp = {h, DP_CAP_1};
  call_setdrvparameter sp;
  memset(&sp, 0, sizeof sp);
  sp.handle = h;
  sp.parameter = DP_OPT_AUTOCOMMIT;
  sp.value.kind = PARAMVAL_INTEGER;
  call_setcursorname scn = {h, text};
  call_prepare pr = {h, text};
  call_parameters pa = {h, nullptr};
  call_executen en = {h, 1, 2};
  call_nativesql ns = {h, text};
  call_bind bi = {h, 0, nullptr};
  call_fetch fe = {h, 1};
  call_getoptable ot = {h, 1};
  call_extendedfetch xf = {h, 1};
  call_setpos spos;
  memset(&spos, 0, sizeof spos);
  spos.cursor = h;
  DDColumnPrivileges d25 = {};
  DDColumns d26 = {};
  DDForeignKeys d27 = {};
  DDPrimaryKeys d28 = {};
  DDProcedureColumns d29 = {};
  DDProcedures d30 = {};
  DDSpecialColumns d31 = {};
  DDStatistics d32 = {};
  DDTablePrivileges d33 = {};
  DDTables d34 = {};
  call_columnprivileges c25 = {h, &d25};
  call_columns c26 = {h, &d26};
  call_foreignkeys c27 = {h, &d27};
  call_primarykeys c28 = {h, &d28};
  call_procedurecolumns c29 = {h, &d29};
  call_procedures c30 = {h, &d30};
  call_specialcolumns c31 = {h, &d31};
  call_statistics c32 = {h, &d32};
  call_tableprivileges c33 = {h, &d33};
  call_tables c34 = {h, &d34};
  call_typeinfo ti = {h, 12};
  struct Case {
    int slot;
    bool answered;
  };
  std::vector<Case> cases = {
      {0, dbsv_getdrvparameter_2(&gp, client) != nullptr},
      {1, dbsv_setdrvparameter_2(&sp, client) != nullptr},
      {8, dbsv_endcursor_2(&hh, client) != nullptr},
      {9, dbsv_getcursorname_2(&hh, client) != nullptr},
      {10, dbsv_setcursorname_2(&scn, client) != nullptr},
      {12, dbsv_parameters_2(&pa, client) != nullptr},
      // The made-up handle's parameters are refused, and an Execute right behind refused
      // parameters does not run; a Prepare in between starts afresh.
      {11, dbsv_prepare_2(&pr, client) != nullptr},
      {13, dbsv_execute_2(&hh, client) != nullptr},
      {14, dbsv_executen_2(&en, client) != nullptr},
      {15, dbsv_describecolumns_2(&hh, client) != nullptr},
      {16, dbsv_describeparams_2(&hh, client) != nullptr},
      {17, dbsv_nativesql_2(&ns, client) != nullptr},
      {18, dbsv_bind_2(&bi, client) != nullptr},
      // The made-up handle's Execute failed, and fetches wait for its texts to be asked for.
      {2, dbsv_errinfo_2(&hh, client) != nullptr},
      {19, dbsv_fetch_2(&fe, client) != nullptr},
      {20, dbsv_close_2(&hh, client) != nullptr},
      {21, dbsv_commit_2(&hh, client) != nullptr},
      {22, dbsv_rollback_2(&hh, client) != nullptr},
      {23, dbsv_getoptable_2(&ot, client) != nullptr},
      {24, dbsv_moreresults_2(&hh, client) != nullptr},
      {25, dbsv_columnprivileges_2(&c25, client) != nullptr},
      {26, dbsv_columns_2(&c26, client) != nullptr},
      {27, dbsv_foreignkeys_2(&c27, client) != nullptr},
      {28, dbsv_primarykeys_2(&c28, client) != nullptr},
      {29, dbsv_procedurecolumns_2(&c29, client) != nullptr},
      {30, dbsv_procedures_2(&c30, client) != nullptr},
      {31, dbsv_specialcolumns_2(&c31, client) != nullptr},
      {32, dbsv_statistics_2(&c32, client) != nullptr},
      {33, dbsv_tableprivileges_2(&c33, client) != nullptr},
      {34, dbsv_tables_2(&c34, client) != nullptr},
      {35, dbsv_typeinfo_2(&ti, client) != nullptr},
      {36, dbsv_extendedfetch_2(&xf, client) != nullptr},
      {37, dbsv_setpos_2(&spos, client) != nullptr},
  };
  std::string calls = proc::ReadFile(record);
  for (const Case &c : cases) {
    EXPECT_TRUE(c.answered) << "slot " << c.slot;
    std::string line = std::to_string(c.slot) + " 0x0badf00d";
    EXPECT_NE(std::string::npos, calls.find("\n" + line)) << line << "\n" << calls;
  }

  ASSERT_NE(nullptr, dbsv_endcursor_2(&cursor, client));
  errcode_t *ended = dbsv_endconnect_2(&connection, client);
  ASSERT_NE(nullptr, ended);
  EXPECT_EQ(0, *ended);
  ended = dbsv_endserver_2(&server_handle, client);
  ASSERT_NE(nullptr, ended);
  EXPECT_EQ(0, *ended);
  calls = proc::ReadFile(record);
  EXPECT_EQ(0u, calls.find("3 0x00000000")) << calls;
  EXPECT_NE(std::string::npos, calls.find("\n5 ")) << calls;
  EXPECT_NE(std::string::npos, calls.find("\n6 ")) << calls;
  EXPECT_NE(std::string::npos, calls.find("\n4 ")) << calls;
  EXPECT_NE(std::string::npos, calls.find("\n7 ")) << calls;
  CLNT_DESTROY(client);
  // A stub with no client fails without calling.
  EXPECT_EQ(nullptr, dbsv_execute_2(&hh, nullptr));
  kill(agent.pid, SIGTERM);
  EXPECT_EQ(0, agent.Wait(5000));
  std::string out;
  proc::Run("rm -rf '" + dir + "'", &out);
}

}  // namespace
