// The Informix driver in-process over the embedded-SQL stand-in: connections and the one database
// per process, the transaction machine by the call log, statements, parameters, fetch, errors,
// driver parameters and initial SQL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agents/informix/inf_test_env.h"
#include "dbsv/agent.h"
#include "platform/esql/esql_fixture.h"
#include "testing/qor_files.h"

namespace inftest {
namespace {

using ::testing::HasSubstr;

std::string Join(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

int IndexOf(const std::vector<std::string> &calls, const std::string &prefix, int from = 0) {
  for (size_t i = static_cast<size_t>(from); i < calls.size(); i++)
    if (calls[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

// ---- Servers and connections ----

class Connections : public InfTest {};

TEST_F(Connections, OneDatabasePerProcessCaseBlindSharedAndReopened) {
  MakeDatabase("stores", ESQL_LOGGING);
  MakeDatabase("other", 0);
  handle_t a = 0, b = 0, c = 0;
  ASSERT_EQ(Open("stores", &a), 0);
  EXPECT_EQ(sigterm_hook, GracefulShutdown);
  // Same database in other letters: shared, nothing executed.
  ClearCalls();
  ASSERT_EQ(Open("STORES", &b), 0);
  EXPECT_EQ(CountCalls("DATABASE"), 0);
  // Another database: refused, 08004 on the server handle.
  EXPECT_EQ(Open("other", &c), 53);
  EXPECT_EQ(c, 0u);
  std::vector<std::string> texts = Errors(server_);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "[Informix Server]Connection rejected by data source[SQLSTATE:08004]");
  EXPECT_EQ(dbi_.ops->EndConnect(a), 0);
  EXPECT_EQ(CountCalls("CLOSE DATABASE"), 0);
  EXPECT_EQ(dbi_.ops->EndConnect(b), 0);
  EXPECT_EQ(CountCalls("CLOSE DATABASE"), 1);
  // After the last disconnect the same database opens again; another stays refused.
  ClearCalls();
  ASSERT_EQ(Open("stores", &a), 0);
  EXPECT_EQ(CountCalls("DATABASE"), 1);
  EXPECT_EQ(Open("other", &c), 53);
  EXPECT_EQ(dbi_.ops->EndConnect(a), 0);
  EXPECT_EQ(dbi_.ops->EndConnect(a), 21);
}

TEST_F(Connections, MissingDatabaseQueuesTheInformixMessageOnTheServer) {
  handle_t a = 0;
  EXPECT_EQ(Open("nosuch", &a), 53);
  std::vector<std::string> texts = Errors(server_);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_THAT(texts[0], HasSubstr("(-329)"));
  EXPECT_THAT(texts[0], HasSubstr("[Informix Server]"));
  EXPECT_EQ(_current_database, nullptr);
}

TEST_F(Connections, ServerIsSharedAndCounted) {
  handle_t s1 = 0, s2 = 0;
  ASSERT_EQ(dbi_.ops->Server(nullptr, &s1), 0);
  ASSERT_EQ(dbi_.ops->Server(nullptr, &s2), 0);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(dbi_.ops->EndServer(s1), 0);
  EXPECT_NE(HandleValidate(&srvHandles, s1), nullptr);
  EXPECT_EQ(dbi_.ops->EndServer(s1), 0);
  EXPECT_EQ(HandleValidate(&srvHandles, s1), nullptr);
  EXPECT_EQ(dbi_.ops->EndServer(s1), 21);
}

TEST_F(Connections, DelimidentDecidesTheQuoteCharacter) {
  MakeDatabase("d", 0);
  struct Case {
    const char *value;
    const char *quote;
  } cases[] = {{"y", "\""}, {"Yes", "\""}, {"n", " "}, {"", " "}, {nullptr, " "}};
  for (const Case &c : cases) {
    INF_ResetForTests();
    server_ = 0;
    if (c.value != nullptr) setenv("DELIMIDENT", c.value, 1);
    else unsetenv("DELIMIDENT");
    handle_t con = 0;
    ASSERT_EQ(Open("d", &con), 0);
    char buffer[256] = {0};
    uns16 length = 0;
    EXPECT_EQ(dbi_.ops->GetDrvParameter(con, DP_INFO_STRING(29), buffer, sizeof buffer, &length), 0);
    EXPECT_STREQ(buffer, c.quote) << (c.value ? c.value : "(unset)");
  }
  unsetenv("DELIMIDENT");
}

TEST_F(Connections, EndConnectEndsItsCursorsFirst) {
  MakeDatabase("d", 0);
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  ASSERT_EQ(Exec(cur, "CREATE TABLE t (a INTEGER)"), 0);
  ASSERT_EQ(Exec(cur, "SELECT a FROM t"), 0);
  ClearCalls();
  EXPECT_EQ(dbi_.ops->EndConnect(con), 0);
  EXPECT_EQ(FindCursor(cur), nullptr);
  std::vector<std::string> calls = Calls();
  int close_cursor = IndexOf(calls, "CLOSE CN");
  int close_database = IndexOf(calls, "CLOSE DATABASE");
  ASSERT_GE(close_cursor, 0) << Join(calls);
  EXPECT_LT(close_cursor, close_database);
  EXPECT_GE(CountCalls("FREE"), 2);
}

// ---- Transactions by the call log ----

struct TransactCase {
  const char *name;
  int flags;
  bool autocommit;
  int begins_before_insert;  // BEGIN WORK between connect and the INSERT's EXECUTE
  int commits_after_insert;  // COMMIT WORK right after the INSERT, before Commit
  int commits_at_commit;
  int begins_at_commit;
};

class Transactions : public InfTest, public ::testing::WithParamInterface<TransactCase> {};

TEST_P(Transactions, MachineSendsOnlyWhatTheModeNeeds) {
  const TransactCase &c = GetParam();
  MakeDatabase("d", c.flags);
  f_noautocommit = c.autocommit ? 0 : 1;
  Sqlite3("d", "CREATE TABLE t (a INTEGER);");
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  ClearCalls();
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (1)"), 0);
  std::vector<std::string> calls = Calls();
  int execute = IndexOf(calls, "EXECUTE ST");
  ASSERT_GE(execute, 0) << Join(calls);
  int begin = IndexOf(calls, "BEGIN WORK");
  EXPECT_EQ(begin >= 0 && begin < execute ? 1 : 0, c.begins_before_insert) << Join(calls);
  EXPECT_EQ(CountCalls("COMMIT WORK"), c.commits_after_insert) << Join(calls);
  ClearCalls();
  ASSERT_EQ(dbi_.ops->Commit(con), 0);
  EXPECT_EQ(CountCalls("COMMIT WORK"), c.commits_at_commit) << Join(Calls());
  EXPECT_EQ(CountCalls("BEGIN WORK"), c.begins_at_commit) << Join(Calls());
  calls = Calls();
  if (c.commits_at_commit && c.begins_at_commit) {
    EXPECT_LT(IndexOf(calls, "COMMIT WORK"), IndexOf(calls, "BEGIN WORK"));
  }
  EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM t;"), std::vector<std::string>{"1"});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Transactions,
    ::testing::Values(TransactCase{"NoLogAuto", 0, true, 0, 0, 0, 0},
                      TransactCase{"NoLogManual", 0, false, 0, 0, 0, 0},
                      TransactCase{"LogAuto", ESQL_LOGGING, true, 0, 0, 0, 0},
                      TransactCase{"LogManual", ESQL_LOGGING, false, 1, 0, 1, 1},
                      TransactCase{"AnsiAuto", ESQL_ANSI, true, 0, 1, 1, 0},
                      TransactCase{"AnsiManual", ESQL_ANSI, false, 0, 0, 1, 0}),
    [](const ::testing::TestParamInfo<TransactCase> &info) { return std::string(info.param.name); });

class TransactionMachine : public InfTest {};

TEST_F(TransactionMachine, ClientWorkStatementsNeverReachTheServer) {
  MakeDatabase("d", ESQL_LOGGING);
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  ASSERT_EQ(Exec(cur, "CREATE TABLE t (a INTEGER)"), 0);
  ClearCalls();
  // BEGIN WORK: the machine leaves autocommit and begins itself.
  ASSERT_EQ(Exec(cur, "BEGIN WORK"), 0);
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (7)"), 0);
  ASSERT_EQ(Exec(cur, "ROLLBACK WORK"), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM t;"), std::vector<std::string>{"0"});
  ASSERT_EQ(Exec(cur, "BEGIN WORK"), 0);
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (8)"), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM t;"), std::vector<std::string>{"0"});
  ASSERT_EQ(Exec(cur, "COMMIT WORK"), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT a FROM t;"), std::vector<std::string>{"8"});
  std::vector<std::string> calls = Calls();
  // The work statements were prepared, but only the INSERTs were executed as text.
  std::string last_prepare;
  for (const std::string &call : calls) {
    if (call.rfind("PREPARE ", 0) == 0) last_prepare = call;
    if (call.rfind("EXECUTE ST", 0) == 0) {
      EXPECT_THAT(last_prepare, HasSubstr("INSERT")) << Join(calls);
    }
  }
  EXPECT_EQ(CountCalls("ROLLBACK WORK"), 1) << Join(calls);
  EXPECT_EQ(CountCalls("COMMIT WORK"), 1) << Join(calls);
  // A COMMIT WORK with nothing done sends nothing at all.
  ClearCalls();
  ASSERT_EQ(Exec(cur, "COMMIT WORK"), 0);
  EXPECT_EQ(CountCalls("COMMIT WORK"), 0) << Join(Calls());
}

// After the client's own transaction ends, autocommit holds again: another connection (the
// sqlite3 shell) sees each later row at once, and a crash could not lose it.
TEST_F(TransactionMachine, AutocommitResumesAfterTheClientsCommitOrRollbackWork) {
  MakeDatabase("d", ESQL_LOGGING);
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  ASSERT_EQ(Exec(cur, "CREATE TABLE t (a INTEGER)"), 0);
  const char *ends[] = {"COMMIT WORK", "ROLLBACK WORK"};
  int row = 0;
  for (const char *end : ends) {
    SCOPED_TRACE(end);
    ASSERT_EQ(Exec(cur, "BEGIN WORK"), 0);
    EXPECT_EQ(transactFlags & TF_AUTOCOMMIT, 0);
    ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (0)"), 0);
    ASSERT_EQ(Exec(cur, end), 0);
    EXPECT_NE(transactFlags & TF_AUTOCOMMIT, 0);
    EXPECT_EQ(transactFlags & TF_OPEN, 0);
    for (int k = 0; k < 2; k++) {
      std::string insert = "INSERT INTO t VALUES (" + std::to_string(++row) + ")";
      ASSERT_EQ(Exec(cur, insert.c_str()), 0);
      EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM t WHERE a > 0;"),
                std::vector<std::string>{std::to_string(row)});
    }
  }
  // With autocommit off the client's COMMIT WORK leaves the next change to the next transaction.
  dbi_.ops->EndConnect(con);
  f_noautocommit = 1;
  ASSERT_EQ(Open("d", &con), 0);
  cur = NewCursor(con);
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (100)"), 0);
  ASSERT_EQ(Exec(cur, "COMMIT WORK"), 0);
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (101)"), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM t WHERE a >= 100;"), std::vector<std::string>{"1"});
  EXPECT_EQ(dbi_.ops->Rollback(con), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT a FROM t WHERE a >= 100;"), std::vector<std::string>{"100"});
}

TEST_F(TransactionMachine, FailedCommitAndBeginAreReported) {
  MakeDatabase("d", ESQL_LOGGING);
  Sqlite3("d", "CREATE TABLE t (a INTEGER);");
  f_noautocommit = 1;
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (0)"), 0);
  esql_fixture_fault("COMMIT WORK", -255);
  EXPECT_EQ(dbi_.ops->Commit(con), 15);
  std::vector<std::string> texts = Errors(con);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_THAT(texts[0], HasSubstr("(-255)"));
  EXPECT_THAT(texts[0], HasSubstr("[SQLSTATE:S1000]"));
  // The injected failure left the work pending: the retry stores it.
  EXPECT_NE(transactFlags & TF_OPEN, 0);
  ASSERT_EQ(dbi_.ops->Commit(con), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM t;"), std::vector<std::string>{"1"});
  // The same for ROLLBACK WORK, on work done after it.
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (1)"), 0);
  esql_fixture_fault("ROLLBACK WORK", -255);
  EXPECT_EQ(dbi_.ops->Rollback(con), 15);
  EXPECT_THAT(Join(Errors(con)), HasSubstr("(-255)"));
  ASSERT_EQ(dbi_.ops->Rollback(con), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM t;"), std::vector<std::string>{"1"});
  EXPECT_EQ(dbi_.ops->Rollback(con ^ 0x10000u), 21);
  EXPECT_EQ(dbi_.ops->Commit(cur), 21);
}

// A failure that ended the transaction itself (the work is gone): reported, the flags follow, and
// the next change begins a new transaction instead of answering -535.
TEST_F(TransactionMachine, CommitFailureThatEndedTheWorkIsReportedAndTheNextChangeBegins) {
  MakeDatabase("d", ESQL_LOGGING);
  Sqlite3("d", "CREATE TABLE t (a INTEGER);");
  f_noautocommit = 1;
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (1)"), 0);
  ASSERT_EQ(esql_rollback_work(), 0);  // the server drops the transaction behind the agent's back
  esql_fixture_fault("COMMIT WORK", -458);
  EXPECT_EQ(dbi_.ops->Commit(con), 15);
  EXPECT_THAT(Join(Errors(con)), HasSubstr("(-458)"));
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (2)"), 0);
  ASSERT_EQ(dbi_.ops->Commit(con), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT a FROM t;"), std::vector<std::string>{"2"});
}

// Another process holding a read lock on the file, through the sqlite3 shell: a second connection
// the stand-in knows nothing of.
class FileReader {
 public:
  FileReader(const std::string &file, const std::string &output) : output_(output) {
    std::string command = "sqlite3 '" + file + "' > '" + output + "' 2>&1";
    pipe_ = popen(command.c_str(), "w");
    if (pipe_ == nullptr) return;
    fputs("BEGIN;\nSELECT 'held', count(*) FROM sqlite_master;\n", pipe_);
    fflush(pipe_);
    for (int i = 0; i < 500 && !held_; i++) {
      held_ = qor_read_file(output_).find("held") != std::string::npos;
      if (!held_) usleep(10000);
    }
  }
  ~FileReader() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (pipe_ == nullptr) return;
    fputs("COMMIT;\n.quit\n", pipe_);
    pclose(pipe_);
    pipe_ = nullptr;
  }

 private:
  std::string output_;
  FILE *pipe_ = nullptr;
  bool held_ = false;
};

struct FailedCommitCase {
  const char *name;
  int flags;
};

class FailedCommit : public InfTest, public ::testing::WithParamInterface<FailedCommitCase> {};

// COMMIT fails while another process reads the file. The work stays pending and the connection
// usable: later changes join it, autocommit cannot come on over it, and once the reader is gone a
// retried commit stores everything reported as done.
TEST_P(FailedCommit, WorkStaysPendingAndEveryReportedRowIsStored) {
  MakeDatabase("d", GetParam().flags);
  Sqlite3("d", "CREATE TABLE t (a INTEGER);");
  f_noautocommit = 1;
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (1)"), 0);
  {
    FileReader reader(dir_ + "/d.db", dir_ + "/reader.out");
    ASSERT_TRUE(reader.held());
    EXPECT_EQ(dbi_.ops->Commit(con), 15);
    EXPECT_THAT(Join(Errors(con)), HasSubstr("(-9000)"));
    ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (2)"), 0) << Join(Errors(cur));
    sgn32 on = 1;
    EXPECT_EQ(dbi_.ops->SetDrvParameter(con, DP_OPT_AUTOCOMMIT, &on), 15);
    EXPECT_EQ(transactFlags & TF_AUTOCOMMIT, 0);
    ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (3)"), 0) << Join(Errors(cur));
    // The client's own COMMIT WORK fails the same way and keeps the work too.
    EXPECT_EQ(Exec(cur, "COMMIT WORK"), 15);
  }
  ASSERT_EQ(dbi_.ops->Commit(con), 0) << Join(Errors(con));
  EXPECT_EQ(Sqlite3("d", "SELECT group_concat(a) FROM t;"), std::vector<std::string>{"1,2,3"});
  sgn32 on = 1;
  ASSERT_EQ(dbi_.ops->SetDrvParameter(con, DP_OPT_AUTOCOMMIT, &on), 0);
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (4)"), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM t;"), std::vector<std::string>{"4"});
  ASSERT_EQ(dbi_.ops->EndConnect(con), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT group_concat(a) FROM t;"), std::vector<std::string>{"1,2,3,4"});
}

INSTANTIATE_TEST_SUITE_P(Modes, FailedCommit,
                         ::testing::Values(FailedCommitCase{"Logging", ESQL_LOGGING}, FailedCommitCase{"Ansi", ESQL_ANSI}),
                         [](const ::testing::TestParamInfo<FailedCommitCase> &info) {
                           return std::string(info.param.name);
                         });

// Under autocommit a change whose commit fails is rolled back: its failure means nothing stored.
TEST_F(TransactionMachine, AnsiAutocommitChangeWhoseCommitFailsIsNotStored) {
  MakeDatabase("d", ESQL_ANSI);
  Sqlite3("d", "CREATE TABLE t (a INTEGER);");
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  {
    FileReader reader(dir_ + "/d.db", dir_ + "/reader.out");
    ASSERT_TRUE(reader.held());
    EXPECT_EQ(Exec(cur, "INSERT INTO t VALUES (1)"), 15);
  }
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (2)"), 0) << Join(Errors(cur));
  EXPECT_EQ(Sqlite3("d", "SELECT group_concat(a) FROM t;"), std::vector<std::string>{"2"});
}

struct ReadLockCase {
  const char *name;
  int flags;
  bool autocommit;
  const char *end;  // "close", "commit", "rollback", or a statement the client runs
};

class ReadLocks : public InfTest, public ::testing::WithParamInterface<ReadLockCase> {};

// A read's locks end with its transaction: after the reader's commit or rollback another process
// writes at once (the sqlite3 shell with no busy wait).
TEST_P(ReadLocks, EndWithTheTransaction) {
  const ReadLockCase &c = GetParam();
  MakeDatabase("d", c.flags);
  Sqlite3("d", "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
  f_noautocommit = c.autocommit ? 0 : 1;
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  // A manual-commit reader after a rollback reads inside the transaction the rollback began.
  if (!c.autocommit) {
    ASSERT_EQ(dbi_.ops->Rollback(con), 0);
  }
  ASSERT_EQ(Exec(cur, "SELECT a FROM t"), 0);
  EXPECT_EQ(FetchAll(cur).size(), 1u);
  ASSERT_EQ(dbi_.ops->Close(cur), 0);
  std::string end = c.end;
  if (end == "close") {
    // Under autocommit the read was a statement of its own: closing it ended it.
  } else if (end == "commit") {
    ASSERT_EQ(dbi_.ops->Commit(con), 0);
  } else if (end == "rollback") {
    ASSERT_EQ(dbi_.ops->Rollback(con), 0);
  } else {
    ASSERT_EQ(Exec(cur, end), 0);
  }
  EXPECT_EQ(Sqlite3("d", ".timeout 0\nINSERT INTO t VALUES (2);\nSELECT count(*) FROM t;"),
            std::vector<std::string>{"2"});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReadLocks,
    ::testing::Values(ReadLockCase{"AnsiAutoClose", ESQL_ANSI, true, "close"},
                      ReadLockCase{"LoggingAutoClose", ESQL_LOGGING, true, "close"},
                      ReadLockCase{"AnsiAutoCommit", ESQL_ANSI, true, "commit"},
                      ReadLockCase{"AnsiAutoCommitWork", ESQL_ANSI, true, "COMMIT WORK"},
                      ReadLockCase{"AnsiManualCommit", ESQL_ANSI, false, "commit"},
                      ReadLockCase{"AnsiManualRollbackWork", ESQL_ANSI, false, "ROLLBACK WORK"},
                      ReadLockCase{"LoggingManualCommit", ESQL_LOGGING, false, "commit"},
                      ReadLockCase{"LoggingManualRollback", ESQL_LOGGING, false, "rollback"},
                      ReadLockCase{"LoggingAutoCommit", ESQL_LOGGING, true, "commit"}),
    [](const ::testing::TestParamInfo<ReadLockCase> &info) { return std::string(info.param.name); });

TEST_F(TransactionMachine, FailedBeginFailsTheStatementAndOpensNothing) {
  MakeDatabase("d", ESQL_LOGGING);
  f_noautocommit = 1;
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  esql_fixture_fault("BEGIN WORK", -535);
  ClearCalls();
  EXPECT_EQ(Exec(cur, "CREATE TABLE t (a INTEGER)"), 15);
  EXPECT_EQ(CountCalls("EXECUTE ST"), 0);
  EXPECT_EQ(transactFlags & TF_OPEN, 0);
  EXPECT_THAT(Join(Errors(cur)), HasSubstr("(-535)"));
  // The next change begins again.
  ClearCalls();
  ASSERT_EQ(Exec(cur, "CREATE TABLE t (a INTEGER)"), 0);
  EXPECT_EQ(CountCalls("BEGIN WORK"), 1);
  EXPECT_NE(transactFlags & TF_OPEN, 0);
}

TEST_F(TransactionMachine, TwoConnectionsShareOneTransaction) {
  MakeDatabase("d", ESQL_LOGGING);
  f_noautocommit = 1;
  handle_t a = 0, b = 0;
  ASSERT_EQ(Open("d", &a), 0);
  ASSERT_EQ(Open("d", &b), 0);
  handle_t cur = NewCursor(a);
  ASSERT_EQ(Exec(cur, "CREATE TABLE t (a INTEGER)"), 0);
  ASSERT_EQ(dbi_.ops->Commit(a), 0);
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (1)"), 0);
  ASSERT_EQ(dbi_.ops->Commit(b), 0);  // b's commit ends a's work too
  EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM t;"), std::vector<std::string>{"1"});
  EXPECT_EQ(Transact(8), 15);
  EXPECT_EQ(Transact(0), 15);
}

TEST_F(TransactionMachine, LastDisconnectCommits) {
  MakeDatabase("d", ESQL_LOGGING);
  f_noautocommit = 1;
  handle_t a = 0;
  ASSERT_EQ(Open("d", &a), 0);
  handle_t cur = NewCursor(a);
  ASSERT_EQ(Exec(cur, "CREATE TABLE t (a INTEGER)"), 0);
  ASSERT_EQ(Exec(cur, "INSERT INTO t VALUES (1)"), 0);
  ASSERT_EQ(dbi_.ops->EndConnect(a), 0);
  EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM t;"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace inftest
