// Fixture of the end-to-end tests that run libzapi through the broker stand-in to odbc_agent over a
// SQLite file ("Sample") and a private PostgreSQL cluster ("Pg"), with the sqlite3 shell and psql
// beside them as the other connection and as judges.
#ifndef ZAPI_ODBC_AGENT_FIXTURE_H
#define ZAPI_ODBC_AGENT_FIXTURE_H

#include <fstream>
#include <string>

#include "testing/pg_cluster.h"
#include "zapi/zapi_test_util.h"

class OdbcAgentFixture : public ::testing::Test {
protected:
  // One cluster for a whole suite: starting PostgreSQL costs seconds.
  static void SetUpTestSuite() {
    cluster_ = new qor_pg::Cluster;
    if (!cluster_->Start(&pg_error_)) pg_error_ = "no PostgreSQL cluster: " + pg_error_;
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  // Starts the broker with the agent on `db_file` in its folder; a suite that cannot go on without
  // PostgreSQL says so with `need_pg`, else "Pg" is configured only when the cluster runs.
  void StartAgent(const std::string &db_file, bool need_pg) {
    g_script = nullptr;
    if (need_pg) {
      ASSERT_TRUE(PgRunning()) << pg_error_;
    }
    broker_.Configure({});
    db_ = broker_.dir + "/" + db_file;
    std::string sources = "[sample]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                          "Database = " + db_ + "\nTimeout = 5000\n";
    if (PgRunning()) {
      sources += "[pg]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\nServername = " +
                 cluster_->socket_dir() + "\nPort = " + std::to_string(cluster_->port()) +
                 "\nDatabase = postgres\nUsername = postgres\nPassword =\n";
    }
    ASSERT_TRUE(StartOdbcAgentBroker(&broker_, ZAPI_ODBC_AGENT, sources,
                                     "[Sample]\nServerType=ODBC\nDatabase=sample\nHost=127.0.0.1\n"
                                     "[Pg]\nServerType=ODBC\nDatabase=pg\nHost=127.0.0.1\n"));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocEnv(&henv_));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocConnect(henv_, &hdbc_));
  }

  void TearDown() override { EndBrokerFixture(henv_, &broker_, HasFailure()); }

  static bool PgRunning() { return cluster_ != nullptr && cluster_->running(); }

  void Connect(const char *dsn) {
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_DriverConnect(hdbc_, nullptr, dsn, SQL_NTS, nullptr, 0, nullptr, 0))
        << broker_.Log() << proc::ReadFile(broker_.dir + "/agent.log");
  }

  // Runs SQL through the sqlite3 shell on the agent's file; its output.
  std::string Sqlite(const std::string &sql) {
    std::ofstream(broker_.dir + "/query.sql") << sql;
    std::string out;
    proc::Run("sqlite3 -batch '" + db_ + "' < '" + broker_.dir + "/query.sql' 2>&1", &out);
    return out;
  }

  std::string Psql(const std::string &sql) { return cluster_->Psql(sql); }

  static inline qor_pg::Cluster *cluster_ = nullptr;
  static inline std::string pg_error_;
  drvtest::StandIn broker_;
  std::string db_;
  ZAPI_HENV henv_ = 0;
  ZAPI_HDBC hdbc_ = 0;
};

#endif
