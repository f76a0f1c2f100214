// Tests of the dispatcher: handle and tag checks, the busy rule, trace lines, Cancel, Transact,
// and out-of-memory endings turned into S1001.
#include "zapi/dispatch.h"

#include <stdio.h>
#include <sys/stat.h>

#include "share/errors.h"
#include "util/pool.h"
#include "util/program.h"
#include "zapi/zapi_test_util.h"

namespace {

// Gives the text that %lX gives for a pointer argument in the trace: upper-case digits, no 0x and
// no padding. The expected trace lines below are built with it.
std::string Hex(const void *pointer) {
  char text[32];
  snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

TEST(TraceFormat, EachConversionTakesItsArgumentAtItsWidth) {
  // The address needs more than 32 bits, so a pointer cut to an int would print as 12345678 and
  // fail the first two cases.
  void *pointer = reinterpret_cast<void *>(static_cast<uintptr_t>(0x7FFF12345678ull));
  // The last two cases trace the masking of signed values shown unsigned. ToTraceArg sign-extends
  // -1 to 64 one bits; the formatter then keeps 8 * width of them, so four bytes give 4294967295
  // and two bytes give 65535.
  struct Case {
    const char *format;
    TraceArg arg;
    const char *expected;
  } cases[] = {
      {"p=%lX", ToTraceArg(pointer), "p=7FFF12345678"},
      // A window handle printed with %x still shows the whole pointer.
      {"HWND=%x", ToTraceArg(pointer), "HWND=7fff12345678"},
      {"n=%d", ToTraceArg(int32_t{-5}), "n=-5"},
      {"cb=%ld", ToTraceArg(int32_t{-3}), "cb=-3"},
      {"v=%lu", ToTraceArg(uint32_t{4000000000u}), "v=4000000000"},
      {"v=%08lX", ToTraceArg(uint32_t{0x1A}), "v=0000001A"},
      {"f=%u", ToTraceArg(uint32_t{7}), "f=7"},
      {"fNullable==%u", ToTraceArg(uint32_t{1}), "fNullable==1"},
      {"100%% %d", ToTraceArg(int32_t{2}), "100% 2"},
      {"cb=%lu", ToTraceArg(int32_t{-1}), "cb=4294967295"},
      {"cb=%u", ToTraceArg(int16_t{-1}), "cb=65535"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.expected, FormatTraceArgs(c.format, &c.arg, 1)) << c.format;
  }
  // The third %d finds next at 2 with count 2, so the formatter takes a zero argument instead of
  // reading past the array.
  TraceArg two[] = {ToTraceArg(int32_t{1}), ToTraceArg(int32_t{2})};
  EXPECT_EQ("1 2 0", FormatTraceArgs("%d %d %d", two, 2)); // missing arguments read as 0
}

// The codes are written as plain numbers, so a changed constant fails here too. 5 matches no case
// and takes the default branch.
TEST(ReturnWords, SevenCodesAndTheRest) {
  EXPECT_STREQ("SUCCESS", ReturnCodeWord(0));
  EXPECT_STREQ("SUCCESS_WITH_INFO", ReturnCodeWord(1));
  EXPECT_STREQ("STILL_EXECUTING", ReturnCodeWord(2));
  EXPECT_STREQ("NEED_DATA", ReturnCodeWord(99));
  EXPECT_STREQ("NO_DATA_FOUND", ReturnCodeWord(100));
  EXPECT_STREQ("ERROR", ReturnCodeWord(-1));
  EXPECT_STREQ("INVALID_HANDLE", ReturnCodeWord(-2));
  EXPECT_STREQ("UNKNOWN_ERROR", ReturnCodeWord(5));
}

// Return codes are all there is to check: when the lookup finds no object, the dispatcher has
// nowhere to store an error number.
TEST_F(ZapiTest, HandlesOfTheWrongKindAreInvalid) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  // A statement handle where a connection handle belongs, and the other way round.
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_Disconnect(hstmt));
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_FreeStmt(hdbc_, SQL_CLOSE));
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_FreeEnv(hdbc_));
  // Both arguments are bad, and the code for the handle is expected: the handle is checked before
  // the output pointer matters.
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_AllocConnect(hstmt, nullptr));
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_FreeStmt(0, SQL_CLOSE));
  // A freed statement's handle is stale.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_FreeStmt(hstmt, SQL_CLOSE));
  // Cancel looks its handle up itself instead of going through CallODBC, so the stale handle is
  // tried on that path as well.
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_Cancel(hstmt));
}

TEST_F(ZapiTest, ReentryOnABusyConnection) {
  Connect();
  ZAPI_HSTMT first = Statement();
  ZAPI_HSTMT second = Statement();
  ZAPI_RETCODE same = 0, other = 0, connection = 0;
  // The hook runs while the outer call holds the connection, with busy pointing at the first
  // statement. The same statement therefore gets SQL_STILL_EXECUTING, while the other statement
  // and the connection itself take the sequence error branches.
  script_.inside["SetDrvParameter"] = [&] {
    script_.inside.clear();
    // As a message handler called from inside a running call would.
    same = _ZAPI_SetStmtOption(first, SQL_MAX_LENGTH, 10);
    other = _ZAPI_SetStmtOption(second, SQL_MAX_LENGTH, 10);
    connection = _ZAPI_SetConnectOption(hdbc_, SQL_LOGIN_TIMEOUT, 5);
  };
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(first, SQL_MAX_LENGTH, 20));
  EXPECT_EQ(SQL_STILL_EXECUTING, same);
  EXPECT_EQ(SQL_ERROR, other);
  EXPECT_EQ(SQL_ERROR, connection);
  // The refused calls leave their error on the object they were made for, so each one is read from
  // its own handle. The still-executing branch stores none.
  EXPECT_EQ("S1010", TakeError(0, 0, second).state);
  EXPECT_EQ("S1010", TakeError(0, hdbc_, 0).state);
  // Only the outer call reached the agent, and the mark is gone afterwards.
  EXPECT_EQ(1, script_.Count("SetDrvParameter"));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(second, SQL_MAX_LENGTH, 10));
}

TEST_F(ZapiTest, OutOfMemoryInsideACallIsReportedNotFatal) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  // An allocation the foundation library cannot make ends in the library's terminate.
  script_.inside["SetDrvParameter"] = [] { s_alloc(SIZE_MAX, 2); };
  // RunGuarded catches the exception, puts ZERR_NO_MEMORY on the statement and returns normally,
  // which lets CallODBC go on to clear the busy mark.
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetStmtOption(hstmt, SQL_MAX_LENGTH, 10));
  EXPECT_EQ("S1001", TakeError(0, 0, hstmt).state);
  script_.inside.clear();
  // The connection is not left busy.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_MAX_LENGTH, 10));
  // Transact does not pass through CallODBC but calls RunGuarded itself with the connection's
  // error field, so it needs its own round.
  script_.inside["Commit"] = [] { s_alloc(SIZE_MAX, 2); };
  EXPECT_EQ(SQL_ERROR, _ZAPI_Transact(0, hdbc_, SQL_COMMIT));
  EXPECT_EQ("S1001", TakeError(0, hdbc_, 0).state);
}

TEST_F(ZapiTest, CancelClosesTheCursorAndSays01S05) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  StmtObj *stmt = StmtFromHandle(hstmt);
  // The fields are set by hand to look like a statement with an open result, which gives Cancel
  // something to close and to reset without running a query.
  stmt->state = 2;
  stmt->flags |= STMT_RESULT_OPEN;
  stmt->exp_state = 1;
  // Cancel stores its own error number after StmtClose, so that is the one read back below.
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_Cancel(hstmt));
  EXPECT_EQ(1, script_.Count("Close"));
  EXPECT_EQ(1, stmt->state);
  EXPECT_EQ(0, stmt->flags & STMT_RESULT_OPEN);
  EXPECT_EQ(0, stmt->exp_state);
  Diagnostic d = TakeError(0, 0, hstmt);
  EXPECT_EQ(SQL_SUCCESS, d.rc);
  EXPECT_EQ("01S05", d.state);
  EXPECT_EQ("[Corvane][ODBC][Driver]SQLCancel closed the statement", d.text);
  // Reading the diagnostic used it up.
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, 0, hstmt).rc);
}

TEST_F(ZapiTest, TransactHandleRules) {
  // With neither a connection nor an environment found, Transact returns before it looks at the
  // type.
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_Transact(0, 0, SQL_COMMIT));
  // The environment form with nothing connected commits nothing and succeeds.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_Transact(henv_, 0, SQL_COMMIT));
  EXPECT_EQ(0, script_.Count("Commit"));
  Connect();
  ZAPI_HDBC idle = 0;
  // This connection is never opened, so its state is not 2 and the environment loop passes over
  // it: one rollback is counted for two connections.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocConnect(henv_, &idle));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_Transact(henv_, 0, SQL_ROLLBACK));
  EXPECT_EQ(1, script_.Count("Rollback"));
  // A valid connection handle wins over the environment.
  EXPECT_EQ(SQL_ERROR, _ZAPI_Transact(henv_, idle, SQL_COMMIT));
  // Named directly, the unopened connection is not skipped: ConnCommit fails on it. The error goes
  // to that connection, and the environment stays without one.
  EXPECT_EQ("08003", TakeError(0, idle, 0).state);
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(henv_, 0, 0).rc);
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_Transact(henv_, hdbc_, SQL_COMMIT));
  EXPECT_EQ(1, script_.Count("Commit"));
  // A type other than commit and rollback; only the low 16 bits count.
  EXPECT_EQ(SQL_ERROR, _ZAPI_Transact(0, hdbc_, 2));
  EXPECT_EQ("S1012", TakeError(0, hdbc_, 0).state);
  // 0x10001 masked with 0xFFFF is 1, the rollback type.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_Transact(0, hdbc_, 0x10000u | SQL_ROLLBACK));
  EXPECT_EQ(2, script_.Count("Rollback"));
}

TEST_F(ZapiTest, TransactFailurePullsTheAgentTexts) {
  Connect();
  script_.answers["Commit"] = 15;
  // The bracketed mark at the end of the agent's text supplies the SQLSTATE and is cut from the
  // message the application sees.
  script_.error_texts[script_.connection] = {"deadlock[SQLSTATE:40001]"};
  EXPECT_EQ(SQL_ERROR, _ZAPI_Transact(0, hdbc_, SQL_COMMIT));
  Diagnostic d = TakeError(0, hdbc_, 0);
  EXPECT_EQ("40001", d.state);
  EXPECT_EQ("[Corvane][ODBC]deadlock", d.text);
}

TEST_F(ZapiTest, LibraryRestartsAndEnvironmentSerialsKeepCounting) {
  uns32 first_serial = EnvrFromHandle(henv_)->serial;
  // This is the last environment, so freeing it stops the library.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeEnv(henv_));
  henv_ = 0;
  // Stopped: the handle tables are empty.
  EXPECT_EQ(nullptr, EnvrFromHandle(1));
  // Every entry copes with a stopped library.
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_FreeStmt(hdbc_, SQL_CLOSE));
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_Disconnect(hdbc_));
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_Transact(0, hdbc_, SQL_COMMIT));
  // Even a number of the wrong kind will do here: no handle is valid while the tables are empty.
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_Cancel(hdbc_));
  EXPECT_EQ(SQL_ERROR, TakeError(0, hdbc_, 0).rc);
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, 0, 0).rc);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocEnv(&henv_));
  // The serial goes on from the last run instead of starting over, so the new environment can be
  // told from the old one.
  EXPECT_EQ(first_serial + 1, EnvrFromHandle(henv_)->serial);
  EXPECT_EQ(SQL_ERROR, _ZAPI_AllocEnv(nullptr));
}

TEST_F(ZapiTraceTest, EntryAndReturnLines) {
  ZAPI_HSTMT hstmt = 0;
  Connect();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  // The entry and argument lines are written before the handle is looked up, so a refused call is
  // traced in full, with the meaningless option 7 as it was passed.
  EXPECT_EQ(SQL_INVALID_HANDLE, _ZAPI_FreeStmt(hdbc_, 7));
  std::string trace = Trace();
  EXPECT_EQ(0u, trace.find("** started on ")) << trace;
  char line[128];
  snprintf(line, sizeof line, "\nSQLAllocStmt hDbc=%lX\nphstmt=%s\nSQLAllocStmt: returning SQL_SUCCESS\n",
           static_cast<unsigned long>(hdbc_), Hex(&hstmt).c_str());
  EXPECT_NE(std::string::npos, trace.find(line)) << trace;
  snprintf(line, sizeof line, "\nSQLFreeStmt hStmt=%lX\nfOption=7\nSQLFreeStmt: returning SQL_INVALID_HANDLE\n",
           static_cast<unsigned long>(hdbc_));
  EXPECT_NE(std::string::npos, trace.find(line)) << trace;
  // AllocEnv starts the library, so the trace opens in the middle of its call.
  EXPECT_NE(std::string::npos, trace.find("**\nSQLAllocEnv: returning SQL_SUCCESS\n")) << trace;
  struct stat info;
  ASSERT_EQ(0, stat(trace_.c_str(), &info));
  // The trace shows call arguments, so the file is expected to be open to its owner alone.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeEnv(henv_));
  henv_ = 0;
  EXPECT_NE(std::string::npos, Trace().find("** normal end **\n"));
}

TEST_F(ZapiTraceTest, ArgumentLinesKeepOrderAndWidth) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  int32_t buffer[4];
  ZAPI_LEN length = 0;
  ZAPI_SWORD small = 0;
  // The return codes are ignored because the arguments are traced before the implementation runs.
  // 4000000000 would turn negative as a signed 32-bit value, and -1 must show as the four-byte
  // pattern 4294967295.
  _ZAPI_BindParameter(hstmt, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4000000000u, -2, buffer,
                      -1, &length);
  _ZAPI_SpecialColumns(hstmt, 1, "q", SQL_NTS, nullptr, 0, "t", 1, 2, 1);
  _ZAPI_ColAttribute(hstmt, 2, 3, buffer, 16, &small, &length);
  _ZAPI_SetStmtOption(hstmt, SQL_MAX_LENGTH, 0x1F);
  std::string trace = Trace();
  char line[512];
  snprintf(line, sizeof line,
           "\nipar=3 fParamType=1 fCType=4 fSqlType=4 cbColDef=4000000000 ibScale=-2 rgbValue=%s "
           "cbValueMax=4294967295 pcbValue=%s\n",
           Hex(buffer).c_str(), Hex(&length).c_str());
  EXPECT_NE(std::string::npos, trace.find(line)) << trace;
  EXPECT_NE(std::string::npos, trace.find(" fScope=2 fNullable==1\n")) << trace;
  // %08lX pads to eight digits but does not cut, so longer addresses are expected whole.
  snprintf(line, sizeof line, "\nicol=2 fDescType=3 rgbDesc=%08lX cbDescMax=16 pcbDesc=%08lX pfDesc=%08lX\n",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buffer)),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&small)),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&length)));
  EXPECT_NE(std::string::npos, trace.find(line)) << trace;
  EXPECT_NE(std::string::npos, trace.find("\nfOption=3 vParam=0000001F\n")) << trace;
}

TEST_F(ZapiTraceTest, RestartOpensTheTraceAnewWithoutLeakingTheOldOne) {
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeEnv(henv_));
  henv_ = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocEnv(&henv_));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeEnv(henv_));
    henv_ = 0;
  }
  std::string trace = Trace();
  // The last start emptied the file: one start line, one end line.
  EXPECT_EQ(0u, trace.find("** started on "));
  // The first and the last match being the same place proves that there is just one start line.
  EXPECT_EQ(trace.find("** started on "), trace.rfind("** started on "));
  EXPECT_NE(std::string::npos, trace.find("** normal end **"));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocEnv(&henv_));
}

} // namespace
