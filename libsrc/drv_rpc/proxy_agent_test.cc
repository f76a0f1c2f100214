// The proxy agent in its chain on loopback: broker stand-in, proxy agent, a second stand-in and
// a test agent, driven through the RPC driver and through an independent dbsv client.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "dbsv/tirpc_client.h"
#include "drv_rpc/drv_test_util.h"

namespace {

using drvtest::Connection;

class ProxyChain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The far end: a stand-in whose agents for the server type are test agents.
    far_.Configure({"Proxy = " + drvtest::TestAgent() + " +loglevel 7 +logfile " + far_.dir + "/agent.log"});
    script_ = far_.dir + "/script";
    record_ = far_.dir + "/calls";
    std::ofstream(script_) << "column NAME 17 12 20\ncolumn QTY 5 4 4\n"
                           << "row apple|3\nrow \\N|7\nrow cherry|12\n"
                           << "param 22010002 int 1\nscroll-slots\n"
                           << "fail 11 68 syntax error near FORM|column X unknown\n";
    far_.env = {"QOR_TESTDRIVER_SCRIPT=" + script_, "QOR_TESTDRIVER_RECORD=" + record_};
    ASSERT_TRUE(far_.Start()) << far_.child.Stderr();

    // The near end: a stand-in whose agents are proxy agents that map through the far one.
    near_.Configure({"Proxy = " + drvtest::ProxyAgent() + " +loglevel 7 +logfile " + far_.dir +
                     "/proxy.log"});
    std::string proxy_settings = far_.dir + "/proxy.ini";
    std::ofstream(proxy_settings) << "[Protocol TCP]\nBrokerPort = " << far_.udp_port << "\n";
    near_.env = {"QORCONFIG=" + proxy_settings};
    ASSERT_TRUE(near_.Start()) << near_.child.Stderr();
    drvtest::LoadSettings(near_.dir, near_.udp_port);
    drvtest::InstallHandler();
  }
  void TearDown() override {
    drvtest::RemoveHandler();
    near_.Stop();
    far_.Stop();
    drvtest::ClearSettings();
    std::string out;
    proc::Run("rm -rf '" + near_.dir + "' '" + far_.dir + "'", &out);
    EXPECT_EQ(0, hostconn_count(-1));
  }

  // After the near broker stopped it: the proxy agent ended cleanly, and under the address
  // sanitizer with nothing leaked (its report would go to the near broker's standard error).
  void ExpectProxyEndedCleanly(int proxy) {
    EXPECT_TRUE(proc::WaitForText(near_.log, "agent " + std::to_string(proxy) + " exited", 10000))
        << near_.Log();
    EXPECT_NE(std::string::npos,
              near_.Log().find("agent " + std::to_string(proxy) + " exited with status 0"))
        << near_.Log() << near_.child.Stderr();
    EXPECT_EQ(std::string::npos, near_.child.Stderr().find("LeakSanitizer"))
        << near_.child.Stderr();
  }

  // Maps a proxy agent at the near broker as an application of the link library would.
  void MapProxy(DbLinkHandle **link) {
    MapCall call;
    memset(&call, 0, sizeof call);
    char empty[] = "", unix_kind[] = "unix", type[] = "Proxy", user[] = "scott", password[] = "tiger";
    call.server_type = type;
    call.database = call.options = call.server_options = empty;
    call.user = user;
    call.password = password;
    call.system = unix_kind;
    call.spare1 = call.spare2 = empty;
    ASSERT_EQ(0, dbconnect("127.0.0.1", &call, link, VSA_TCP)) << near_.Log();
  }

  drvtest::StandIn near_, far_;
  std::string script_, record_;
};

TEST_F(ProxyChain, DriverCallsPassThroughBothHops) {
  Connection c;
  ASSERT_EQ(0, drvtest::Open(&c, "Proxy")) << near_.Log() << far_.Log();
  ASSERT_EQ(1u, near_.AgentPids().size());
  ASSERT_EQ(1u, far_.AgentPids().size());
  int proxy = near_.AgentPids()[0];
  int agent = far_.AgentPids()[0];

  int32_t number = 0;
  uns16 length = 0;
  EXPECT_EQ(0,
            pro_ops.GetDrvParameter(c.connection, DP_CAP_BIND_DESCRIPTIONS, &number, 4, &length));
  EXPECT_EQ(1, number);
  handle_t k = 0;
  ASSERT_EQ(0, pro_ops.Cursor(c.connection, &k));

  // An agent error and its texts come back through the proxy.
  EXPECT_EQ(68, pro_ops.Prepare(k, "SELECT * FORM fruit"));
  ErrInfo info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(0, pro_ops.ErrInfo(k, &info));
  ASSERT_EQ(2u, info.count);
  EXPECT_STREQ("syntax error near FORM", info.texts[0]);
  EXPECT_STREQ("column X unknown", info.texts[1]);
  ErrInfo_Done(&info);

  ASSERT_EQ(0, pro_ops.Prepare(k, "SELECT name, qty FROM fruit WHERE qty > ?"));
  uns16 count = 0;
  Coldesc *columns = nullptr;
  ASSERT_EQ(0, pro_ops.DescribeColumns(k, &count, &columns));
  EXPECT_EQ(2, count);
  free(columns);
  // Parameter values and set-position values cross both hops; the proxy frees its copies.
  Coldesc desc;
  memset(&desc, 0, sizeof desc);
  desc.ctype = QOR_C_SLONG;
  for (int round = 0; round < 3; ++round) {
    Dataset values;
    memset(&values, 0, sizeof values);
    ASSERT_EQ(0, AllocDataset(&desc, 1, 1, &values));
    values.rows_in_use = 1;
    values.columns[0].indicators[0] = 0;
    EXPECT_EQ(0, pro_ops.Parameters(k, &values));
    Dataset_Done(&values);
  }
  ASSERT_EQ(0, pro_ops.Execute(k));
  Dataset rows;
  memset(&rows, 0, sizeof rows);
  ASSERT_EQ(0, pro_ops.Fetch(k, 60, &rows));
  EXPECT_EQ(3, rows.rows_in_use);
  Dataset_Done(&rows);

  Dataset values;
  memset(&values, 0, sizeof values);
  ASSERT_EQ(0, AllocDataset(&desc, 1, 1, &values));
  values.rows_in_use = 1;
  values.columns[0].indicators[0] = 0;
  uns16 column_number = 1;
  uns16 *statuses = nullptr;
  uns32 status_count = 0;
  ASSERT_EQ(0, pro_ops.SetPos(k, 1, 2, 0, &statuses, &status_count, &values, &column_number, 1));
  Dataset_Done(&values);
  EXPECT_EQ(2u, status_count);
  free(statuses);
  EXPECT_EQ(0, pro_ops.EndCursor(k));

  std::string calls = proc::ReadFile(record_);
  EXPECT_NE(std::string::npos, calls.find("sql=SELECT name, qty FROM fruit WHERE qty > ?"));
  EXPECT_NE(std::string::npos, calls.find("columns=1 rows=1"));
  EXPECT_NE(std::string::npos, calls.find("row=1 op=2 lock=0 values=1 columns=1")) << calls;

  // Disconnect unmaps at the near broker, whose proxy unmaps at the far one.
  EXPECT_EQ(0, drvtest::Close(&c));
  EXPECT_TRUE(proc::WaitForText(far_.log, "agent " + std::to_string(agent) + " exited", 10000))
      << far_.Log();
  ExpectProxyEndedCleanly(proxy);
}

TEST_F(ProxyChain, IndependentClientThroughTheProxy) {
  DbLinkHandle *link = nullptr;
  ASSERT_NO_FATAL_FAILURE(MapProxy(&link));
  int proxy = near_.AgentPids().at(0);
  uint16_t port = ntohs(link->agent->address.vsa_port);
  uint32_t connection = get_db_handle(link);

  tdc::Client *client = tdc::ConnectTcp(port);
  ASSERT_NE(nullptr, client);
  tdc::Handle cursor = tdc::Cursor(client, connection);
  ASSERT_TRUE(cursor.ok);
  ASSERT_EQ(0, cursor.code);
  tdc::Code prepared = tdc::Prepare(client, cursor.handle, "SELECT * FORM fruit");
  ASSERT_TRUE(prepared.ok);
  EXPECT_EQ(68, prepared.code);
  tdc::ErrInfoResult errors = tdc::ErrInfo(client, cursor.handle);
  ASSERT_TRUE(errors.ok);
  ASSERT_EQ(2u, errors.texts.size());
  EXPECT_EQ("syntax error near FORM", errors.texts[0].value_or(""));
  EXPECT_EQ("column X unknown", errors.texts[1].value_or(""));
  prepared = tdc::Prepare(client, cursor.handle, "SELECT name, qty FROM fruit");
  EXPECT_EQ(0, prepared.code);
  EXPECT_EQ(0, tdc::Execute(client, cursor.handle).code);
  tdc::FetchResult fetched = tdc::Fetch(client, cursor.handle, 2);
  ASSERT_TRUE(fetched.ok);
  EXPECT_EQ(0, fetched.code);
  ASSERT_EQ(2u, fetched.rows.size());
  EXPECT_EQ("apple", fetched.rows[0][0].value_or("NULL"));
  EXPECT_EQ("3", fetched.rows[0][1].value_or("NULL"));
  EXPECT_FALSE(fetched.rows[1][0].has_value());
  fetched = tdc::Fetch(client, cursor.handle, 2);
  ASSERT_EQ(1u, fetched.rows.size());
  EXPECT_EQ("cherry", fetched.rows[0][0].value_or("NULL"));
  fetched = tdc::Fetch(client, cursor.handle, 2);
  EXPECT_EQ(82, fetched.code);
  // A handle the proxy never gave out.
  EXPECT_EQ(21, tdc::Execute(client, cursor.handle ^ 0x00FF0000u).code);
  EXPECT_EQ(0, tdc::CallHandle(client, 9, cursor.handle).code);  // endcursor
  tdc::Destroy(client);

  EXPECT_EQ(0, dbdisconnect(&link));
  ExpectProxyEndedCleanly(proxy);
}

TEST_F(ProxyChain, StoppedProxyGivesItsSessionsBack) {
  Connection c;
  ASSERT_EQ(0, drvtest::Open(&c, "Proxy")) << near_.Log() << far_.Log();
  handle_t k = 0;
  ASSERT_EQ(0, pro_ops.Cursor(c.connection, &k));
  int proxy = near_.AgentPids().at(0);
  int agent = far_.AgentPids().at(0);
  // The near broker ends and stops its proxy agent without unmapping: the proxy unmaps at the
  // far broker itself on its way out, so the far agent does not linger.
  near_.Stop();
  EXPECT_TRUE(proc::WaitForText(far_.log, "unmapped", 10000)) << far_.Log();
  EXPECT_TRUE(proc::WaitForText(far_.log, "agent " + std::to_string(agent) + " exited", 10000))
      << far_.Log();
  EXPECT_NE(std::string::npos,
            near_.Log().find("agent " + std::to_string(proxy) + " exited with status 0"))
      << near_.Log();
  EXPECT_EQ(std::string::npos, near_.child.Stderr().find("LeakSanitizer"));
  // This side's connection is gone with its broker.
  EXPECT_EQ(54, pro_ops.Execute(k));
  EXPECT_EQ(54, drvtest::Close(&c));
  // The cursor cannot be ended remotely any more; the local table lets it go with the rest.
  RPC_EndAll();
  EXPECT_EQ(nullptr, hdlArray.slots);
}

TEST_F(ProxyChain, TermEndsAForwardedCallThatHangs) {
  // The proxy's receive time-out stays at its default of 120 s; its broker calls give up after
  // 5 s, as the far broker's unmap waits on the far agent, which hangs here.
  std::ofstream(far_.dir + "/proxy.ini") << "[Protocol TCP]\nBrokerPort = " << far_.udp_port
                                         << "\n[Communications]\nBrokerTimeout = 5\n";
  DbLinkHandle *link = nullptr;
  ASSERT_NO_FATAL_FAILURE(MapProxy(&link));
  int proxy = near_.AgentPids().at(0);
  int agent = far_.AgentPids().at(0);
  tdc::Client *client = tdc::ConnectTcp(ntohs(link->agent->address.vsa_port));
  ASSERT_NE(nullptr, client);
  tdc::Handle cursor = tdc::Cursor(client, get_db_handle(link));
  EXPECT_TRUE(cursor.ok);
  EXPECT_EQ(0, cursor.code);

  // The far agent hangs while the proxy forwards the next call and waits for its answer.
  ASSERT_EQ(0, kill(agent, SIGSTOP));
  tdc::Code prepared;
  std::thread caller([&] { prepared = tdc::Prepare(client, cursor.handle, "SELECT 1"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(0, kill(proxy, SIGTERM));
  // The proxy gives up that wait at once and ends: its far link closes with it, well within
  // the receive time-out, while the far agent still hangs.
  std::string proxy_log = far_.dir + "/proxy.log";
  EXPECT_TRUE(proc::WaitForText(proxy_log, "catched SIGTERM", 20000)) << proc::ReadFile(proxy_log);
  bool ended = proc::WaitForText(near_.log, "agent " + std::to_string(proxy) + " exited", 40000);
  auto took = std::chrono::steady_clock::now() - stopped;
  kill(agent, SIGCONT);
  caller.join();
  EXPECT_TRUE(ended) << near_.Log() << proc::ReadFile(proxy_log);
  EXPECT_LT(took, std::chrono::seconds(40));
  // The call that hung failed instead of being answered.
  EXPECT_FALSE(prepared.ok && prepared.code == 0);
  EXPECT_NE(std::string::npos,
            near_.Log().find("agent " + std::to_string(proxy) + " exited with status 0"))
      << near_.Log();
  EXPECT_EQ(std::string::npos, near_.child.Stderr().find("LeakSanitizer"))
      << near_.child.Stderr();
  // The proxy asked the far broker to end its session on its way out, so the far agent does not
  // linger once it runs again.
  EXPECT_TRUE(proc::WaitForText(far_.log, "agent " + std::to_string(agent) + " exited", 40000))
      << far_.Log();
  tdc::Destroy(client);
  dbdisconnect(&link);  // the proxy is gone; this only lets the near links go
}

TEST(ProxyAgent, NamesItselfInItsUsage) {
  std::string out;
  proc::Run("'" + drvtest::ProxyAgent() + "' +nonsense 2>&1", &out);
  EXPECT_EQ(0u, out.find("Proxy Agent\n")) << out;
}

}  // namespace
