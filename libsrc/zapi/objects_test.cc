// Tests of the environment, connection and statement objects over the scripted driver: the steps of
// ConnOpen, connection and statement options, FreeStmt, parameter records and column bindings.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "share/errors.h"
#include "zapi/zapi_test_util.h"

namespace {

// The whole call list is compared, so a call that is missing, added or out of place fails the test
// just as a wrong one does. Code that adds a step to ConnOpen has to add it here, in its place.
TEST_F(ZapiTest, ConnOpenRunsItsStepsInOrder) {
  Connect();
  std::vector<std::string> expected = {
      "DRV_Init",
      "Server",
      "Connect",
      "GetOpTable",
      "GetDrvParameter 22010002",
      "GetDrvParameter 22010003",
      "GetDrvParameter 22010004",
      "GetDrvParameter 22010006",
      "GetDrvParameter 22010005",
      "GetDrvParameter 22030000",
  };
  EXPECT_EQ(expected, script_.calls);
  // State 2 is what a completed open leaves behind; after a failed open the same field holds 1.
  ConnObj *conn = ConnFromHandle(hdbc_);
  EXPECT_EQ(2, conn->state);
  EXPECT_EQ(1, conn->cap_bind_descriptions);
  EXPECT_EQ(0, conn->cap_more_results);
  EXPECT_EQ(1, conn->cap_param_arrays);
  EXPECT_EQ(1, conn->cap_extended_fetch);
  EXPECT_EQ(0, conn->cap_output_params);
  EXPECT_EQ(script_.connection, conn->agent_connection);
  // No operation-table rows: the table kind falls back to none.
  EXPECT_EQ(0, conn->op_table.kind);
}

TEST_F(ZapiTest, TheConnectRecordCarriesTheSectionValues) {
  // The connection string names nothing but the DSN, so each other field checked below has to be
  // filled in from elsewhere before the record reaches the driver.
  Connect("DSN=db1");
  EXPECT_EQ("10.1.1.1", script_.connect_record["host"]);
  EXPECT_EQ("srvopt", script_.connect_record["server_options"]);
  EXPECT_EQ("sqlite", script_.connect_record["server_type"]);
  EXPECT_EQ("one.db", script_.connect_record["database"]);
  EXPECT_EQ("db1", script_.connect_record["dsn"]);
  EXPECT_EQ("opt1", script_.connect_record["options"]);
  EXPECT_EQ("alice", script_.connect_record["user"]);
  EXPECT_EQ("fromsection", script_.connect_record["password"]);
  EXPECT_EQ("tcp", script_.connect_record["protocol"]);
  EXPECT_EQ(1, script_.connect_read_only);
  EXPECT_EQ(99, script_.connect_login_timeout); // 120 seconds set at allocation
}

TEST_F(ZapiTest, OperationTableRowsAreKeptUntilClose) {
  // The rows have to be scripted before Connect, because the table is fetched once, as a step of
  // the open.
  script_.op_rows = {{4, 10, 0x3}, {9, 6, 0x200}};
  Connect();
  ConnObj *conn = ConnFromHandle(hdbc_);
  ASSERT_EQ(1, conn->op_table.kind);
  ASSERT_EQ(2u, conn->op_table.count);
  // A different address with the same contents shows that the connection holds its own copy of the
  // rows. It therefore does not depend on the driver's memory, and has to give the copy up at
  // disconnect.
  EXPECT_NE(script_.op_rows.data(), conn->op_table.rows);
  EXPECT_EQ(0x200u, conn->op_table.rows[1].conversion_mask);
  script_.op_rows.clear();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  // The connection object outlives the disconnect, so it can still be inspected. Kind and pointer
  // are reset together, which keeps a later open from finding stale rows.
  EXPECT_EQ(0, conn->op_table.kind);
  EXPECT_EQ(nullptr, conn->op_table.rows);
}

TEST_F(ZapiTest, AutocommitBeforeAndAfterConnecting) {
  // The start value -1 is neither on nor off, so a getter that reports success without writing
  // anything is caught.
  int32_t value = -1;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, SQL_AUTOCOMMIT, &value));
  EXPECT_EQ(1, value);
  // The scripted answer is the opposite of the 1 just read, so a 0 after connecting cannot be a
  // leftover of the value held before.
  script_.integers[DP_OPT_AUTOCOMMIT] = 0;
  Connect();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, SQL_AUTOCOMMIT, &value));
  EXPECT_EQ(0, value);
}

// Both cases fail before a server handle exists, so there is nothing to end and EndServer must not
// be called. The driver's own code, 54 in the second case, is hidden behind the general state
// 08004.
TEST_F(ZapiTest, FailedOpenStepsLeave08004) {
  struct Case {
    const char *fail;
    int end_server_calls;
  } cases[] = {{"init", 0}, {"Server", 0}};
  for (const Case &c : cases) {
    // Each round needs a fresh script. Without it the init failure of the first round would still
    // be in force, and the second would never reach the Server step. The recorded calls also start
    // from empty.
    script_ = ScriptedDriver();
    if (strcmp(c.fail, "init") == 0) script_.init_result = 1;
    else script_.answers[c.fail] = 54;
    EXPECT_EQ(SQL_ERROR, DriverConnect("DSN=db1")) << c.fail;
    EXPECT_EQ("08004", TakeError(0, hdbc_, 0).state) << c.fail;
    EXPECT_EQ(c.end_server_calls, script_.Count("EndServer")) << c.fail;
    EXPECT_FALSE(script_.Called("GetOpTable")) << c.fail;
    ConnObj *conn = ConnFromHandle(hdbc_);
    // Falling back to state 1 with both handles zero is what lets the next round open the same
    // connection handle again.
    EXPECT_EQ(1, conn->state);
    EXPECT_EQ(0u, conn->server_handle);
    EXPECT_EQ(0u, conn->agent_connection);
  }
}

TEST_F(ZapiTest, ARefusedConnectTellsWhy) {
  // The refusal comes one step later than in the test above: the server handle already exists, so
  // it has to be released once. The error text is filed under that handle because there is no
  // connection handle to ask yet.
  script_.answers["Connect"] = 54;
  script_.error_texts[script_.server] = {"RPC: Program unavailable"};
  script_.error_native = 8;
  EXPECT_EQ(SQL_ERROR, DriverConnect("DSN=db1"));
  EXPECT_EQ(1, script_.Count("EndServer"));
  EXPECT_FALSE(script_.Called("GetOpTable"));
  // The text first; the error number it came with is not repeated after it.
  Diagnostic d = TakeError(0, hdbc_, 0);
  EXPECT_EQ("S1000", d.state);
  EXPECT_EQ("[Corvane][ODBC]RPC: Program unavailable", d.text);
  EXPECT_EQ(8, d.native);
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, hdbc_, 0).rc);
  // A broker status without a text comes out as its own row.
  script_.answers["Connect"] = 50;
  EXPECT_EQ(SQL_ERROR, DriverConnect("DSN=db1"));
  // The expected state is looked up in the shared error table instead of being written out, so
  // this check follows the table if its row for 50 changes.
  EXPECT_EQ(QOR_ErrorRow(50)->sqlstate, TakeError(0, hdbc_, 0).state);
  EXPECT_EQ(1, ConnFromHandle(hdbc_)->state);
}

// Calls that need a connection give 08003 before the open, and calls that make one give 08002
// after it. Each error is taken before the next call, so a row left over from one step cannot
// satisfy the check of another.
TEST_F(ZapiTest, ConnectionStateErrors) {
  EXPECT_EQ(SQL_ERROR, _ZAPI_Disconnect(hdbc_));
  EXPECT_EQ("08003", TakeError(0, hdbc_, 0).state);
  // The 99 makes the later check meaningful: a failed AllocStmt has to clear the caller's handle,
  // not leave it as it was.
  ZAPI_HSTMT hstmt = 99;
  EXPECT_EQ(SQL_ERROR, _ZAPI_AllocStmt(hdbc_, &hstmt));
  EXPECT_EQ(0u, hstmt);
  EXPECT_EQ("08003", TakeError(0, hdbc_, 0).state);
  Connect();
  EXPECT_EQ(SQL_ERROR, DriverConnect("DSN=db1"));
  EXPECT_EQ("08002", TakeError(0, hdbc_, 0).state);
  EXPECT_EQ(SQL_ERROR, _ZAPI_Connect(hdbc_, "db1", SQL_NTS, "u", SQL_NTS, "p", SQL_NTS));
  EXPECT_EQ("08002", TakeError(0, hdbc_, 0).state);
  EXPECT_EQ(SQL_ERROR, _ZAPI_AllocStmt(hdbc_, nullptr));
  EXPECT_EQ("S1009", TakeError(0, hdbc_, 0).state);
  // With a connection and an output pointer in place, the call gets as far as opening the cursor.
  // Code 54 comes out as S1000 here, while the same code from Server gives 08004 and from setting
  // autocommit 08S01: the state depends on the step that failed.
  script_.answers["Cursor"] = 54;
  EXPECT_EQ(SQL_ERROR, _ZAPI_AllocStmt(hdbc_, &hstmt));
  EXPECT_EQ("S1000", TakeError(0, hdbc_, 0).state);
}

TEST_F(ZapiTest, DisconnectReleasesStatementsThenTheAgentConnection) {
  Connect();
  Statement();
  Statement();
  // Dropping the calls of the open and of the two allocations leaves only what the disconnect
  // itself does.
  script_.calls.clear();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  EXPECT_EQ(2, script_.Count("EndCursor"));
  EXPECT_EQ(0, script_.live_cursors);
  // This is an assertion because size() - 2 on a shorter list would wrap round and index outside
  // it. The four calls are two EndCursor, one EndConnect and one EndServer.
  ASSERT_GE(script_.calls.size(), 4u);
  EXPECT_EQ("EndConnect", script_.calls[script_.calls.size() - 2]);
  EXPECT_EQ("EndServer", script_.calls.back());
  // The connection can connect again.
  Connect();
}

TEST_F(ZapiTest, ConnectionOptionsBeforeConnecting) {
  struct Case {
    uint32_t option;
    uintptr_t value;
    ZAPI_RETCODE rc;
    const char *state;
  } cases[] = {
      {SQL_ASYNC_ENABLE, 1, SQL_SUCCESS, ""},
      {SQL_BIND_TYPE, 7, SQL_SUCCESS, ""},
      {SQL_LOGIN_TIMEOUT, 0, SQL_SUCCESS, ""},
      {SQL_OPT_TRACE, 1, SQL_SUCCESS, ""},
      {SQL_OPT_TRACEFILE, 0, SQL_SUCCESS, ""},
      {SQL_QUIET_MODE, 0, SQL_SUCCESS, ""},
      {SQL_PACKET_SIZE, 100, SQL_SUCCESS, ""},
      {SQL_TRANSLATE_OPTION, 3, SQL_SUCCESS, ""},
      {SQL_TXN_ISOLATION, 8, SQL_SUCCESS, ""},
      {SQL_CURRENT_QUALIFIER, 0, SQL_SUCCESS, ""}, // not connected: nothing happens
      {SQL_ODBC_CURSORS, 0, SQL_ERROR, "S1092"},
      {3, 0, SQL_ERROR, "S1092"},
      {6, 0, SQL_ERROR, "S1092"},
      {113, 0, SQL_ERROR, "S1092"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.rc, _ZAPI_SetConnectOption(hdbc_, c.option, c.value)) << c.option;
    Diagnostic d = TakeError(0, hdbc_, 0);
    // With no error queued, TakeError gives the state 00000, so accepted options are also checked
    // for leaving no diagnostic behind.
    EXPECT_EQ(c.rc == SQL_SUCCESS ? "00000" : c.state, d.state) << c.option;
  }
  // Success in the table above does not mean that a value was stored. Trace was set to 1 but reads
  // 0, and packet size was set to 100 but reads 4096, while isolation 8 and translate option 3
  // come back as given. The cursor library option reads 0 although setting it is refused.
  struct Read {
    uint32_t option;
    int32_t value;
  } reads[] = {{SQL_ASYNC_ENABLE, 1},   {SQL_ACCESS_MODE, 0},      {SQL_LOGIN_TIMEOUT, 0},
               {SQL_OPT_TRACE, 0},      {SQL_ODBC_CURSORS, 0},     {SQL_TRANSLATE_OPTION, 3},
               {SQL_TXN_ISOLATION, 8},  {SQL_PACKET_SIZE, 4096}};
  for (const Read &r : reads) {
    int32_t value = -99;
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, r.option, &value)) << r.option;
    EXPECT_EQ(r.value, value) << r.option;
  }
  char text[300] = "x";
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, SQL_OPT_TRACEFILE, text));
  EXPECT_STREQ("", text);
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetConnectOption(hdbc_, SQL_LOGIN_TIMEOUT, nullptr));
  EXPECT_EQ("S1009", TakeError(0, hdbc_, 0).state);
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetConnectOption(hdbc_, SQL_CURRENT_QUALIFIER, text));
  EXPECT_EQ("S1092", TakeError(0, hdbc_, 0).state);
  // The successes above were given without a connection, so no such set call may have gone out to
  // the driver.
  EXPECT_FALSE(script_.Called("SetDrvParameter 22030000"));
}

// The option value is an integer wide enough for a pointer, so text options travel as a cast
// address. A name that was never set reads as no data, which differs from an empty string.
TEST_F(ZapiTest, TranslateLibraryText) {
  char text[300];
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_GetConnectOption(hdbc_, SQL_TRANSLATE_DLL, text));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetConnectOption(hdbc_, SQL_TRANSLATE_DLL,
                                                reinterpret_cast<uintptr_t>("libxlate.so")));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, SQL_TRANSLATE_DLL, text));
  EXPECT_STREQ("libxlate.so", text);
  // A long name is cut to 256 bytes with its terminator.
  std::string name(400, 'n');
  ASSERT_EQ(SQL_SUCCESS,
            _ZAPI_SetConnectOption(hdbc_, SQL_TRANSLATE_DLL, reinterpret_cast<uintptr_t>(name.c_str())));
  // The fill shows where writing stops. Of the 400 characters 255 are kept, the terminator takes
  // index 255, and index 256 must still hold the fill.
  memset(text, 'z', sizeof text);
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, SQL_TRANSLATE_DLL, text));
  EXPECT_EQ(255u, strlen(text));
  EXPECT_EQ('z', text[256]);
  // A null address removes the stored name, and the getter goes back to no data.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetConnectOption(hdbc_, SQL_TRANSLATE_DLL, 0));
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_GetConnectOption(hdbc_, SQL_TRANSLATE_DLL, text));
}

TEST_F(ZapiTest, ConnectionOptionsThroughTheAgent) {
  Connect("DSN=db2");
  int32_t value = -1;
  // Access mode 2 sends "read only" and leaves the flag as it was.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetConnectOption(hdbc_, SQL_ACCESS_MODE, 2));
  EXPECT_EQ(1, script_.set_integers[DP_OPT_READ_ONLY]);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, SQL_ACCESS_MODE, &value));
  EXPECT_EQ(0, value);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetConnectOption(hdbc_, SQL_ACCESS_MODE, 1));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, SQL_ACCESS_MODE, &value));
  EXPECT_EQ(1, value);
  // Turning autocommit off stores 0, so the refused attempt to turn it on further down would show
  // up as a 1 if the flag were changed before the agent had agreed.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetConnectOption(hdbc_, SQL_AUTOCOMMIT, 0));
  EXPECT_EQ(0, script_.set_integers[DP_OPT_AUTOCOMMIT]);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, SQL_AUTOCOMMIT, &value));
  EXPECT_EQ(0, value);
  // The agent refuses: its code is the error and the flag stays.
  script_.set_answers[DP_OPT_AUTOCOMMIT] = 54;
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetConnectOption(hdbc_, SQL_AUTOCOMMIT, 1));
  EXPECT_EQ("08S01", TakeError(0, hdbc_, 0).state);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, SQL_AUTOCOMMIT, &value));
  EXPECT_EQ(0, value);
}

// An accepted qualifier is both sent to the agent and stored as the connection's database name;
// the two have to stay equal.
TEST_F(ZapiTest, CurrentQualifier) {
  Connect("DSN=db2");
  ZAPI_HSTMT hstmt = Statement();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetConnectOption(hdbc_, SQL_CURRENT_QUALIFIER,
                                                reinterpret_cast<uintptr_t>("other.db")));
  EXPECT_EQ("other.db", script_.set_texts[DP_OPT_QUALIFIER]);
  EXPECT_STREQ("other.db", ConnFromHandle(hdbc_)->database);
  // The flag is set by hand to stand for an open result. One such statement is enough to block the
  // change for its whole connection, and the error is filed on the connection, where the call was
  // made.
  StmtFromHandle(hstmt)->flags |= STMT_RESULT_OPEN;
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetConnectOption(hdbc_, SQL_CURRENT_QUALIFIER,
                                              reinterpret_cast<uintptr_t>("third.db")));
  EXPECT_EQ("24000", TakeError(0, hdbc_, 0).state);
  EXPECT_STREQ("other.db", ConnFromHandle(hdbc_)->database);
}

TEST_F(ZapiTest, FreeStmtOptions) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  StmtObj *stmt = StmtFromHandle(hstmt);
  EXPECT_EQ(1, stmt->state);
  EXPECT_EQ(1, stmt->param_rows);
  // The flags are compared as a whole, so a new statement may have no other bit set.
  EXPECT_EQ(STMT_TAKES_BINDS, stmt->flags);
  EXPECT_EQ(1, stmt->scroll.sc.rowset_size);
  EXPECT_EQ(stmt->cursor, stmt->scroll.sc.cursor);
  EXPECT_EQ(script_.connection, stmt->scroll.sc.connection);
  EXPECT_EQ(stmt, stmt->scroll.sc.owner);
  // Closing a statement without a result does not reach the agent.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_CLOSE));
  EXPECT_EQ(0, script_.Count("Close"));
  // State and flags are forced to look like a prepared statement with an open result, since no SQL
  // is run here.
  stmt->state = 2;
  stmt->flags |= STMT_RESULT_OPEN | STMT_PREPARED;
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_CLOSE));
  EXPECT_EQ(1, script_.Count("Close"));
  // Closing ends the result but keeps the preparation, so the statement can be executed again. The
  // mask leaves the other flags out of the comparison.
  EXPECT_EQ(STMT_PREPARED, stmt->flags & (STMT_PREPARED | STMT_RESULT_OPEN));
  EXPECT_EQ(SQL_ERROR, _ZAPI_FreeStmt(hstmt, 4));
  EXPECT_EQ("S1092", TakeError(0, 0, hstmt).state);
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_UNBIND));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_RESET_PARAMS));
  // Drop with an open result: Close first, then EndCursor.
  stmt->state = 2;
  // The close above cleared STMT_RESULT_OPEN and nothing has set it since, so state 2 alone has to
  // make the drop send Close.
  script_.calls.clear();
  // The drop frees the statement, so neither stmt nor hstmt may be used after this line.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
  ASSERT_EQ(2u, script_.calls.size());
  // A find result of 0 means that the entry starts with this name; whatever the script records
  // after it does not matter.
  EXPECT_EQ(0u, script_.calls[0].find("Close"));
  EXPECT_EQ(0u, script_.calls[1].find("EndCursor"));
  EXPECT_EQ(0, script_.live_cursors);
}

TEST_F(ZapiTest, StatementOptionsSentAndStored) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  StmtObj *stmt = StmtFromHandle(hstmt);
  // Rowset size 0 goes out as 1 and 1 is kept.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_ROWSET_SIZE, 0));
  EXPECT_EQ(1, script_.set_integers[DP_STMT_OPTION(SQL_ROWSET_SIZE)]);
  EXPECT_EQ(1, stmt->scroll.sc.rowset_size);
  // Maximum rows -5 goes out as 0; the application's value is kept.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_MAX_ROWS, static_cast<ZAPI_ULEN>(-5)));
  EXPECT_EQ(0, script_.set_integers[DP_STMT_OPTION(SQL_MAX_ROWS)]);
  EXPECT_EQ(-5, stmt->max_rows);
  // An on/off option is brought down to 0 or 1 before it is sent, so 7 goes out as 1.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_NOSCAN, 7));
  EXPECT_EQ(1, script_.set_integers[DP_STMT_OPTION(SQL_NOSCAN)]);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_KEYSET_SIZE, 40));
  EXPECT_EQ(40, stmt->scroll.sc.keyset_size);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_RETRIEVE_DATA, 0));
  EXPECT_EQ(0, stmt->scroll.sc.retrieve_data);
  // Options kept locally never reach the agent.
  int before = script_.Count("SetDrvParameter");
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_ASYNC_ENABLE, 3));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_BIND_TYPE, 24));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_USE_BOOKMARKS, 1));
  EXPECT_EQ(before, script_.Count("SetDrvParameter"));
  // The values read are the stored ones, not always the ones given: asynchronous mode was set to 3
  // and reads 1, rowset size was set to 0 and reads 1, while bind type 24 comes back unchanged.
  struct Read {
    uint32_t option;
    int32_t value;
  } reads[] = {{SQL_ASYNC_ENABLE, 1}, {SQL_BIND_TYPE, 24}, {SQL_USE_BOOKMARKS, 1},
               {SQL_RETRIEVE_DATA, 0}, {SQL_KEYSET_SIZE, 40}, {SQL_ROWSET_SIZE, 1}};
  for (const Read &r : reads) {
    int32_t value = -99;
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetStmtOption(hstmt, r.option, &value)) << r.option;
    EXPECT_EQ(r.value, value) << r.option;
  }
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetStmtOption(hstmt, 15, 0));
  EXPECT_EQ("S1092", TakeError(0, 0, hstmt).state);
}

TEST_F(ZapiTest, StatementOptionAgentAnswers) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  StmtObj *stmt = StmtFromHandle(hstmt);
  // One agent code leads to different states depending on the option. Code 54 gives 08S01 for
  // maximum length and rowset size but S1092 for cursor type, and code 43 is accepted for the
  // query timeout but refused for concurrency.
  struct Case {
    uint32_t option;
    int agent;
    ZAPI_RETCODE rc;
    const char *state;
  } cases[] = {
      {SQL_QUERY_TIMEOUT, 43, SQL_SUCCESS, "00000"}, // S1C00 from the agent counts as accepted
      {SQL_QUERY_TIMEOUT, 75, SQL_ERROR, "01S02"},
      {SQL_NOSCAN, 75, SQL_ERROR, "01S02"},
      {SQL_MAX_LENGTH, 54, SQL_ERROR, "08S01"},
      {SQL_CURSOR_TYPE, 54, SQL_ERROR, "S1092"},
      {SQL_CONCURRENCY, 43, SQL_ERROR, "S1092"},
      {SQL_RETRIEVE_DATA, 75, SQL_ERROR, "S1092"},
      {SQL_ROWSET_SIZE, 54, SQL_ERROR, "08S01"},
  };
  for (const Case &c : cases) {
    script_.set_answers[DP_STMT_OPTION(c.option)] = c.agent;
    EXPECT_EQ(c.rc, _ZAPI_SetStmtOption(hstmt, c.option, 9)) << c.option << "/" << c.agent;
    EXPECT_EQ(c.state, TakeError(0, 0, hstmt).state) << c.option << "/" << c.agent;
    // An answer left in place would still apply to its option in later rounds, so each case starts
    // with none.
    script_.set_answers.clear();
  }
  // The 9 was stored by the first case, the accepted one. The cursor type stays 0 because its
  // refused value must not be kept.
  EXPECT_EQ(9, stmt->query_timeout);
  EXPECT_EQ(0, stmt->scroll.sc.cursor_type);
}

TEST_F(ZapiTest, OptionValueChangedIsReadBack) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  StmtObj *stmt = StmtFromHandle(hstmt);
  uint32_t options[] = {SQL_CURSOR_TYPE, SQL_CONCURRENCY, SQL_KEYSET_SIZE, SQL_ROWSET_SIZE,
                        SQL_SIMULATE_CURSOR, SQL_MAX_LENGTH, SQL_MAX_ROWS};
  // For these options code 75 means that the agent chose another value. The library asks which,
  // stores the answer and returns success with information: here 2 is requested, the agent reports
  // 3, and 3 is what the getter returns.
  for (uint32_t option : options) {
    script_.set_answers[DP_STMT_OPTION(option)] = 75;
    script_.integers[DP_STMT_OPTION(option)] = 3;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_SetStmtOption(hstmt, option, 2)) << option;
    // The recorded call carries the parameter as eight upper-case hexadecimal digits, so the
    // expected text has to be formatted the same way.
    EXPECT_TRUE(script_.Called("GetDrvParameter " + [&] {
      char hex[16];
      snprintf(hex, sizeof hex, "%08X", DP_STMT_OPTION(option));
      return std::string(hex);
    }())) << option;
    Diagnostic d = TakeError(0, 0, hstmt);
    EXPECT_EQ(SQL_SUCCESS, d.rc);
    EXPECT_EQ("01S02", d.state) << option;
    EXPECT_EQ("[Corvane][ODBC][Driver]Option Value Changed", d.text);
    int32_t value = 0;
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetStmtOption(hstmt, option, &value));
    EXPECT_EQ(3, value) << option;
  }
  EXPECT_EQ(3, stmt->scroll.sc.cursor_type);
  EXPECT_EQ(3, stmt->max_rows);
  // The read-back itself fails: the call fails.
  script_.set_answers[DP_STMT_OPTION(SQL_CONCURRENCY)] = 75;
  // With no scripted integer the driver has no answer to the read-back. The effective value is
  // then unknown, so the call ends in S1092 and not in the 01S02 notice.
  script_.integers.erase(DP_STMT_OPTION(SQL_CONCURRENCY));
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetStmtOption(hstmt, SQL_CONCURRENCY, 2));
  EXPECT_EQ("S1092", TakeError(0, 0, hstmt).state);
}

TEST_F(ZapiTest, GetStmtOptionRules) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  // A null output pointer is tolerated here, while the connection getter answers it with S1009.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetStmtOption(hstmt, SQL_QUERY_TIMEOUT, nullptr));
  int32_t value = 0;
  // Always asked of the agent; the agent cannot answer.
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetStmtOption(hstmt, SQL_NOSCAN, &value));
  EXPECT_EQ("S1092", TakeError(0, 0, hstmt).state);
  // An option number with no name in this test is passed on to the agent and its answer handed
  // back, but 15 is refused further down, as it is by the setter.
  script_.integers[DP_STMT_OPTION(1048)] = 12;
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetStmtOption(hstmt, 1048, &value));
  EXPECT_EQ(12, value);
  // Bookmark and row number both need a current row. The first is refused as S1011 and the second
  // as an invalid cursor state, 24000.
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetStmtOption(hstmt, SQL_GET_BOOKMARK, &value));
  EXPECT_EQ("S1011", TakeError(0, 0, hstmt).state);
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetStmtOption(hstmt, SQL_ROW_NUMBER, &value));
  EXPECT_EQ("24000", TakeError(0, 0, hstmt).state);
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetStmtOption(hstmt, 15, &value));
  EXPECT_EQ("S1092", TakeError(0, 0, hstmt).state);
}

// Builds an input parameter for a four-byte integer. Zeroing the whole record first leaves all
// pointers null. The number is taken as unsigned so that callers can also pass 0 and 256, both
// outside the valid range; the scale is the one part of the description that callers vary.
ParamBinding Param(unsigned number, sgn16 scale = 0) {
  ParamBinding record;
  memset(&record, 0, sizeof record);
  record.number = static_cast<uns16>(number);
  record.ctype = SQL_C_LONG;
  record.element_size = 4;
  record.sqltype = SQL_INTEGER;
  record.precision = 10;
  record.scale = scale;
  record.param_type = SQL_PARAM_INPUT;
  return record;
}

// The expected capacities follow number + 9, capped at 255: parameter 1 gives 10, 12 gives 21, 246
// gives exactly 255, and 247 would give 256 and is cut to 255.
TEST_F(ZapiTest, ParameterRecordsGrow) {
  Connect();
  StmtObj *stmt = StmtFromHandle(Statement());
  ParamBinding first = Param(1);
  int marker = 0;
  first.value = &marker;
  ASSERT_EQ(0, StmtSetParam(stmt, &first));
  EXPECT_EQ(10, stmt->param_capacity);
  ParamBinding twelfth = Param(12);
  ASSERT_EQ(0, StmtSetParam(stmt, &twelfth));
  EXPECT_EQ(21, stmt->param_capacity);
  // Growing the array must carry the earlier records over, buffer pointers included. The slots
  // between are zeroed, and number 0 marks a slot that is not bound.
  EXPECT_EQ(1, stmt->param_bindings[0].number);
  EXPECT_EQ(&marker, stmt->param_bindings[0].value);
  EXPECT_EQ(0, stmt->param_bindings[1].number);
  ParamBinding last = Param(255);
  ASSERT_EQ(0, StmtSetParam(stmt, &last));
  EXPECT_EQ(255, stmt->param_capacity);
  EXPECT_EQ(12, stmt->param_bindings[11].number);
  for (unsigned bad : {0u, 256u}) {
    ParamBinding record = Param(bad);
    EXPECT_EQ(-1, StmtSetParam(stmt, &record)) << bad;
    EXPECT_EQ(28, stmt->error);
    // Clearing the error makes the second bad number raise it anew; otherwise the 28 left by the
    // first would pass the check.
    stmt->error = 0;
  }
  // 247 and above go straight to 255.
  StmtRemoveParams(stmt);
  // The records were removed first because the capacity was already 255, and a check for 255 would
  // then prove nothing about growth.
  ParamBinding high = Param(247);
  ASSERT_EQ(0, StmtSetParam(stmt, &high));
  EXPECT_EQ(255, stmt->param_capacity);
  StmtRemoveParams(stmt);
  ParamBinding below = Param(246);
  ASSERT_EQ(0, StmtSetParam(stmt, &below));
  EXPECT_EQ(255, stmt->param_capacity);
}

TEST_F(ZapiTest, BindDescriptionsAreSentAgainOnlyAfterAChange) {
  Connect();
  StmtObj *stmt = StmtFromHandle(Statement());
  ParamBinding record = Param(2);
  ASSERT_EQ(0, StmtSetParam(stmt, &record));
  // Parameter 2 is described at index 1, beside its binding at the same index.
  EXPECT_EQ(SQL_INTEGER, stmt->bind_descriptions[1].sqltype);
  EXPECT_EQ(10u, stmt->bind_descriptions[1].precision);
  // Set by hand as if the descriptions had gone to the agent. From here on the flag may drop only
  // when something the agent was told has changed.
  stmt->flags |= STMT_BINDS_SENT;
  int other = 0;
  record.value = &other; // the buffer is not part of the description
  ASSERT_EQ(0, StmtSetParam(stmt, &record));
  EXPECT_TRUE(stmt->flags & STMT_BINDS_SENT);
  record.scale = 2;
  // A new scale changes the description, so the flag must fall; if it stayed, the agent would go
  // on using scale 0.
  ASSERT_EQ(0, StmtSetParam(stmt, &record));
  EXPECT_FALSE(stmt->flags & STMT_BINDS_SENT);
  EXPECT_EQ(2, stmt->bind_descriptions[1].scale);
  stmt->flags |= STMT_BINDS_SENT;
  StmtRemoveParams(stmt);
  EXPECT_FALSE(stmt->flags & STMT_BINDS_SENT);
  EXPECT_EQ(0, stmt->param_capacity);
}

TEST_F(ZapiTest, DataAtExecutionBuffersFollowTheParameterRows) {
  Connect();
  StmtObj *stmt = StmtFromHandle(Statement());
  ParamBinding record = Param(1);
  ASSERT_EQ(0, StmtSetParam(stmt, &record));
  // The row count has to be set before InitParamExpData, which sizes the buffer list from it:
  // three rows give the valid indexes 0 to 2.
  stmt->param_rows = 3;
  ASSERT_EQ(0, InitParamExpData(stmt));
  ParamBinding &slot = stmt->param_bindings[0];
  EXPECT_EQ(3, slot.exp_rows);
  // The buffer comes from malloc because the binding owns it from here and releases it itself. The
  // last index is used, so a release that stops one short leaks.
  slot.exp_buffers[2] = static_cast<unsigned char *>(malloc(8));
  // Rebinding drops the gathered values; ASan sees any that leaked.
  ASSERT_EQ(0, StmtSetParam(stmt, &record));
  EXPECT_EQ(nullptr, stmt->param_bindings[0].exp_buffers);
}

TEST_F(ZapiTest, ColumnBindingsKeepTheirFirstPlace) {
  Connect();
  StmtObj *stmt = StmtFromHandle(Statement());
  // The binding is a local that ends with the lambda, so the statement's list has to keep its own
  // copy and not the address passed in.
  auto bind = [&](uns16 icol, sgn16 ctype) {
    ColBinding binding;
    memset(&binding, 0, sizeof binding);
    binding.icol = icol;
    binding.ctype = ctype;
    binding.buffer_length = icol * 10;
    return StmtBindColumn(stmt, &binding);
  };
  ASSERT_EQ(0, bind(3, SQL_C_CHAR));
  ASSERT_EQ(0, bind(1, SQL_C_LONG));
  // Binding column 3 again replaces its contents where it stands. The list stays 3, 1 with two
  // nodes, now with the double type in the first.
  ASSERT_EQ(0, bind(3, SQL_C_DOUBLE));
  ColBinding *node = stmt->column_bindings;
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(3, node->icol);
  EXPECT_EQ(SQL_C_DOUBLE, node->ctype);
  ASSERT_NE(nullptr, node->next);
  EXPECT_EQ(1, node->next->icol);
  EXPECT_EQ(nullptr, node->next->next);
  // InitColExpData takes its row count from the rowset size, as the parameter side takes it from
  // param_rows.
  stmt->scroll.sc.rowset_size = 4;
  ASSERT_EQ(0, InitColExpData(stmt));
  EXPECT_EQ(4, node->exp_rows);
  ColBinding gone;
  memset(&gone, 0, sizeof gone);
  // Only the column number is filled in, as the binding to remove is found by it alone.
  gone.icol = 3;
  StmtUnBindColumn(stmt, &gone);
  ASSERT_NE(nullptr, stmt->column_bindings);
  EXPECT_EQ(1, stmt->column_bindings->icol);
  gone.icol = 9; // not bound: no change
  StmtUnBindColumn(stmt, &gone);
  EXPECT_NE(nullptr, stmt->column_bindings);
}

TEST_F(ZapiTest, ColumnDescriptionsAreCachedAndSizeTheBlock) {
  Connect("DSN=db1"); // FetchBufferSize=25
  StmtObj *stmt = StmtFromHandle(Statement());
  Coldesc narrow;
  memset(&narrow, 0, sizeof narrow);
  snprintf(narrow.name, sizeof narrow.name, "ID");
  narrow.ctype = QOR_C_SLONG;
  narrow.transfer_length = 4;
  // Two columns of 4 bytes make 8 bytes a row, so far more than 25 rows would fit the 64 KB limit
  // and the connection's setting decides.
  script_.columns = {narrow, narrow};
  Coldesc *columns = StmtDescribe(stmt);
  ASSERT_NE(nullptr, columns);
  EXPECT_EQ(2, stmt->column_count);
  EXPECT_EQ(25, stmt->block_rows); // the connection's block is the smaller
  // The same pointer and a single driver call show that the second request is answered from the
  // cache.
  EXPECT_EQ(columns, StmtDescribe(stmt));
  EXPECT_EQ(1, script_.Count("DescribeColumns"));
  // Column numbers start at 1, so column 2 is index 1, and both 0 and 3 are out of range for two
  // columns.
  EXPECT_EQ(&columns[1], StmtColDesc(stmt, 2));
  EXPECT_EQ(nullptr, StmtColDesc(stmt, 3));
  EXPECT_EQ(17, stmt->error);
  EXPECT_EQ(nullptr, StmtColDesc(stmt, 0));
  // Wide rows: the block is what fits 64 KB.
  Coldesc wide = narrow;
  wide.ctype = QOR_C_CHAR;
  // At 8000 bytes a row about 8 rows fit in 64 KB, so this time the size limit wins over the
  // connection's 25.
  wide.transfer_length = 8000;
  script_.columns = {wide};
  // Without this the cached narrow columns would be returned and the new script never read. The
  // pointer in columns must not be used after it.
  StmtRemoveData(stmt);
  ASSERT_NE(nullptr, StmtDescribe(stmt));
  EXPECT_EQ(Coldesc_64kFit(&wide, 1), stmt->block_rows);
  EXPECT_LT(stmt->block_rows, 25);
  // A driver failure is the statement's error.
  StmtRemoveData(stmt);
  script_.answers["DescribeColumns"] = 54;
  EXPECT_EQ(nullptr, StmtDescribe(stmt));
  EXPECT_EQ(54, stmt->error);
}

TEST_F(ZapiTest, StatementErrorsPullCursorThenConnectionTexts) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  StmtObj *stmt = StmtFromHandle(hstmt);
  // The return value tells whether anything was found: 0 with no texts waiting, 1 once there are
  // some.
  EXPECT_EQ(0, StmtGetErrors(stmt));
  script_.error_texts[stmt->cursor] = {"on the cursor[SQLSTATE:22003]"};
  script_.error_texts[script_.connection] = {"on the connection[SQLSTATE:08S01]"};
  // One call collects from both handles but files them apart: the cursor's text goes to the
  // statement and the connection's text to the connection. The state is taken from the bracketed
  // part at the end of each text.
  EXPECT_EQ(1, StmtGetErrors(stmt));
  EXPECT_EQ("22003", TakeError(0, 0, hstmt).state);
  // The statement has to be empty now; a second row here would mean that the connection's text had
  // been filed in the wrong place.
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, 0, hstmt).rc);
  EXPECT_EQ("08S01", TakeError(0, hdbc_, 0).state);
}

TEST_F(ZapiTest, ScrollCallsWithoutAResultAnswer24000) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  ZAPI_ULEN rows = 0;
  // One status entry is enough because a new statement has a rowset size of 1.
  ZAPI_UWORD status[1];
  EXPECT_EQ(SQL_ERROR, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows, status));
  EXPECT_EQ("24000", TakeError(0, 0, hstmt).state);
  // A forward-only cursor has no positions at all.
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 1, SQL_POSITION, 0));
  EXPECT_EQ("S1109", TakeError(0, 0, hstmt).state);
  // Both calls have to be refused inside the library, before the driver is reached.
  EXPECT_EQ(0, script_.Count("ExtendedFetch") + script_.Count("SetPos"));
}

} // namespace
