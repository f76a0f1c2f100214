// Tests of _ZAPI_Error: agent texts in order with their SQLSTATE cut out, the library's own error
// rows, truncation, and bad handles.
#include <string.h>

#include "share/errors.h"
#include "zapi/zapi_test_util.h"

namespace {

// Checks what the error call hands back after a failure and how much it consumes. FailWith plants
// agent texts and makes a commit fail on them; TakeError then reads one diagnostic per call, until
// SQL_NO_DATA_FOUND says the handle has none left. The script keys the texts by its connection, so
// Connect has to come before FailWith.
class ErrorTest : public ZapiTest {
protected:
  // Fails a commit with the given agent texts queued on the connection.
  void FailWith(std::vector<std::string> texts, sgn32 native = 0) {
    script_.answers["Commit"] = 15;
    script_.error_texts[script_.connection] = std::move(texts);
    script_.error_native = native;
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(SQL_ERROR, _ZAPI_Transact(0, hdbc_, SQL_COMMIT));
  }
};

TEST_F(ErrorTest, AgentTextsInOrderWithTheirStateCut) {
  Connect();
  // The leading blank, the tag and whatever follows the tag must all be gone from the reported
  // text.
  FailWith({" Table T not found[SQLSTATE:S0002]", "second text[SQLSTATE:42000] trailing",
            "no tag at all"},
           904);
  Diagnostic d = TakeError(0, hdbc_, 0);
  EXPECT_EQ(SQL_SUCCESS, d.rc);
  EXPECT_EQ("S0002", d.state);
  EXPECT_EQ("[Corvane][ODBC]Table T not found", d.text);
  EXPECT_EQ(904, d.native);
  EXPECT_EQ(static_cast<int>(d.text.size()), d.length);
  d = TakeError(0, hdbc_, 0);
  EXPECT_EQ("42000", d.state);
  EXPECT_EQ("[Corvane][ODBC]second text", d.text);
  d = TakeError(0, hdbc_, 0);
  EXPECT_EQ("S1000", d.state);
  EXPECT_EQ("[Corvane][ODBC]no tag at all", d.text);
  // The error number the failure also left is not reported after the texts.
  d = TakeError(0, hdbc_, 0);
  EXPECT_EQ(SQL_NO_DATA_FOUND, d.rc);
  EXPECT_EQ("00000", d.state);
  EXPECT_EQ("", d.text);
  EXPECT_EQ(0, d.length);
}

TEST_F(ErrorTest, ATagCutShortIsNotReadPast) {
  Connect();
  FailWith({"broken[SQLSTATE:4", "long[SQLSTATE:ABCDEFGH]", "empty[SQLSTATE:]"});
  // An unclosed tag yields the characters that are there, and a long one is cut at five, the size
  // of an SQLSTATE.
  EXPECT_EQ("4", TakeError(0, hdbc_, 0).state);
  Diagnostic d = TakeError(0, hdbc_, 0);
  EXPECT_EQ("ABCDE", d.state);
  EXPECT_EQ("[Corvane][ODBC]long", d.text);
  EXPECT_EQ("", TakeError(0, hdbc_, 0).state);
}

TEST_F(ErrorTest, TextCutToTheBuffer) {
  Connect();
  std::string forty(25, 'x'); // with the 15-character prefix, 40 characters
  // Each call below uses up one text, even when it truncates, so three calls need three.
  FailWith({forty, forty, forty});
  char text[64];
  memset(text, 'z', sizeof text);
  char state[6];
  int32_t native = 0;
  ZAPI_SWORD length = 0;
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_Error(0, hdbc_, 0, state, &native, text, 10, &length));
  // Room for 10 holds 9 characters and the terminator; text[10] is the first byte outside it.
  EXPECT_EQ("[Corvane]", std::string(text));
  EXPECT_EQ('z', text[10]);
  EXPECT_EQ(40, length);
  // A zero-length buffer receives nothing; the length is still told.
  memset(text, 'z', sizeof text);
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_Error(0, hdbc_, 0, state, &native, text, 0, &length));
  EXPECT_EQ('z', text[0]);
  EXPECT_EQ(40, length);
  // Exactly enough room.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_Error(0, hdbc_, 0, state, &native, text, 41, &length));
  EXPECT_EQ(40u, strlen(text));
}

TEST_F(ErrorTest, LibraryRowsCarryTheDriverPrefix) {
  // Pins the row numbering of the error table.
  ASSERT_STREQ("01S05", QOR_ErrorRow(79)->sqlstate);
  EXPECT_EQ(SQL_ERROR, _ZAPI_Disconnect(hdbc_));
  Diagnostic d = TakeError(henv_, hdbc_, 0);
  EXPECT_EQ(SQL_SUCCESS, d.rc);
  EXPECT_EQ("08003", d.state);
  EXPECT_EQ(0, d.native);
  EXPECT_EQ("[Corvane][ODBC][Driver]Connection not open", d.text);
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(henv_, hdbc_, 0).rc);
}

TEST_F(ErrorTest, BadHandlesAnswerError) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
  EXPECT_EQ(SQL_ERROR, TakeError(0, 0, hstmt).rc);
  EXPECT_EQ(SQL_ERROR, TakeError(0, hstmt, 0).rc);
  // A handle of the wrong kind is an error, while no handle at all merely has no data.
  EXPECT_EQ(SQL_ERROR, TakeError(hdbc_, 0, 0).rc);
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, 0, 0).rc);
}

TEST_F(ErrorTest, EachObjectKeepsItsOwnDiagnostics) {
  Connect();
  ZAPI_HSTMT one = Statement();
  ZAPI_HSTMT two = Statement();
  // Option 9 is refused without dropping the statement, whose diagnostic is read last.
  EXPECT_EQ(SQL_ERROR, _ZAPI_FreeStmt(one, 9));
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, 0, two).rc);
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, hdbc_, 0).rc);
  EXPECT_EQ("S1092", TakeError(0, 0, one).state);
}

} // namespace
