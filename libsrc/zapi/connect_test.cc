// Tests of connection strings, data-source sections, Connect and DriverConnect, and the profile
// readers.
#include <string.h>

#include "zapi/zapi_test_util.h"

namespace {

// Turns a null result into the text "<null>", so a key without a value compares as a string and
// stays distinct from an empty value. It reads whatever the last ParseOptions left behind, which
// is why the tests that parse directly clear that state with a null parse at their end.
std::string Value(const char *key) {
  const char *value = ParsedValue(key, nullptr);
  return value != nullptr ? value : "<null>";
}
// Starts from -1, so a lookup that leaves the flag unset shows up as neither 0 (not in the string)
// nor 1 (in the string).
int Given(const char *key) {
  int given = -1;
  ParsedValue(key, &given);
  return given;
}

TEST_F(ZapiTest, ParseOptionsKeysAndSections) {
  // The lower-case "uid" has to match UID, and neither the XYZ entry nor "junk", which has no "=",
  // may keep the FBS entries after them from being read.
  ParseOptions("DSN=db1;uid=scott;XYZ=1;junk;FBS=7;FBS=8", nullptr);
  EXPECT_EQ("db1", Value("DSN"));
  EXPECT_EQ("scott", Value("UID"));
  EXPECT_EQ(1, Given("UID"));
  EXPECT_EQ("8", Value("FBS")); // the later of two wins
  // The rest comes from the section the DSN names, with its length limits.
  EXPECT_EQ("one.db", Value("DATABASE"));
  // A value filled in from the section is readable but does not count as given by the caller.
  EXPECT_EQ(0, Given("DATABASE"));
  EXPECT_EQ("srvopt", Value("ServerOptions"));
  EXPECT_EQ("yes", Value("READONLY"));
  EXPECT_EQ("", Value("NLB"));
  // A null string wipes the earlier parse: values become null and the given flags go back to 0.
  ParseOptions(nullptr, nullptr);
  EXPECT_EQ("<null>", Value("DSN"));
  EXPECT_EQ(0, Given("UID"));
}

TEST_F(ZapiTest, ParseOptionsDefaultSectionAndNoTrimming) {
  // Blanks are kept as part of the key, and the empty DSN leaves the defaults to come from the
  // default section, hence "defuser" and "defaultdb" below.
  ParseOptions(" UID=spaced;PWD=a=b;DSN=", nullptr);
  EXPECT_EQ(0, Given("UID")); // " UID" is not a key
  EXPECT_EQ("defuser", Value("UID"));
  EXPECT_EQ("a=b", Value("PWD")); // only the first "=" separates
  EXPECT_EQ("defaultdb", Value("DATABASE"));
  ParseOptions(nullptr, nullptr);
}

TEST_F(ZapiTest, ProfileReader) {
  char buffer[8];
  // The count returned leaves out the terminator: "one.db" is 6.
  EXPECT_EQ(6, GetPrivateProfileString("db1", "Database", "", buffer, sizeof buffer, nullptr));
  EXPECT_STREQ("one.db", buffer);
  // The reader returns 9, the full length of "defaultdb", although a size of 4 leaves room for
  // just three characters and the terminator.
  EXPECT_EQ(8, GetPrivateProfileString("Default", "Database", "", buffer, 4, nullptr) - 1);
  EXPECT_STREQ("def", buffer);
  // A default of one blank comes back as an empty string of length 0.
  EXPECT_EQ(0, GetPrivateProfileString("db1", "Missing", " ", buffer, sizeof buffer, nullptr));
  EXPECT_STREQ("", buffer);
  EXPECT_EQ(3, QORGetProfileString("db1", "Missing", "abc", buffer, sizeof buffer));
  EXPECT_STREQ("abc", buffer);
}

TEST_F(ZapiTest, DriverConnectWithAnEmptyStringUsesTheDefaultSection) {
  char out[256];
  ZAPI_SWORD length = 0;
  ASSERT_EQ(SQL_SUCCESS,
            _ZAPI_DriverConnect(hdbc_, nullptr, "", SQL_NTS, out, sizeof out, &length, 0));
  EXPECT_EQ("127.0.0.1", script_.connect_record["host"]);
  EXPECT_EQ("Default", script_.connect_record["dsn"]);
  // The caller supplied nothing, so each value here was filled in; an empty password still keeps
  // its key in the completed string.
  EXPECT_STREQ("DSN=Default;UID=defuser;PWD=;DATABASE=defaultdb;HOST=127.0.0.1;FBS=60", out);
  EXPECT_EQ(static_cast<ZAPI_SWORD>(strlen(out)), length);
  EXPECT_EQ(0, script_.connect_read_only);
}

TEST_F(ZapiTest, FetchBlockRowsAndReadOnly) {
  // Expected results per connection string. An entry in the string beats the section: FBS=7
  // replaces db2's FetchBufferSize=0, which alone would give 60 rows, and READONLY=no turns off
  // the setting of db1.
  struct Case {
    const char *text;
    int rows;
    int read_only;
  } cases[] = {
      {"DSN=db1", 25, 1},
      {"DSN=db2", 60, 0},        // FetchBufferSize=0
      {"DSN=db2;FBS=7", 7, 0},
      {"DSN=db1;READONLY=no", 25, 0},
      {"DSN=db2;READONLY=True", 60, 1},
      {"DSN=nosuch;HOST=h1", 60, 0}, // no section, so no key either; the host from the string
  };
  // The cases share one connection handle, so each must disconnect before the next can connect.
  for (const Case &c : cases) {
    char out[256] = "";
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_DriverConnect(hdbc_, nullptr, c.text, SQL_NTS, out, sizeof out,
                                               nullptr, 0))
        << c.text;
    ConnObj *conn = ConnFromHandle(hdbc_);
    EXPECT_EQ(c.rows, conn->fetch_block_rows) << c.text;
    EXPECT_EQ(c.read_only, (conn->flags & CONN_READ_ONLY) ? 1 : 0) << c.text;
    // The read-only state sent with the connect call must agree with the flag kept on the
    // connection.
    EXPECT_EQ(c.read_only, script_.connect_read_only) << c.text;
    EXPECT_NE(nullptr, strstr(out, (";FBS=" + std::to_string(c.rows)).c_str())) << out;
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  }
}

TEST_F(ZapiTest, ConnectTakesItsArgumentsAsValues) {
  // A password that looks like more connection-string entries stays a password.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Connect(hdbc_, "db1", SQL_NTS, "bob", 3, "x;HOST=elsewhere;DSN=db2",
                                       SQL_NTS));
  // The host is still the one from db1's section, so the HOST inside the password was not parsed
  // as an entry.
  EXPECT_EQ("10.1.1.1", script_.connect_record["host"]);
  EXPECT_EQ("db1", script_.connect_record["dsn"]);
  EXPECT_EQ("one.db", script_.connect_record["database"]);
  EXPECT_EQ("bob", script_.connect_record["user"]);
  EXPECT_EQ("x;HOST=elsewhere;DSN=db2", script_.connect_record["password"]);
}

// The counts 3 and 5 cut "db2xyz" to "db2" and "carolxyz" to "carol". The host shows that the
// section was looked up under the cut name too.
TEST_F(ZapiTest, ConnectCountedArguments) {
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Connect(hdbc_, "db2xyz", 3, "carolxyz", 5, "pw", SQL_NTS));
  EXPECT_EQ("db2", script_.connect_record["dsn"]);
  EXPECT_EQ("carol", script_.connect_record["user"]);
  EXPECT_EQ("10.2.2.2", script_.connect_record["host"]);
}

// A negative length other than SQL_NTS is an error, whether it belongs to the data source, the
// password or the whole connection string.
TEST_F(ZapiTest, BadLengthsGiveS1090) {
  EXPECT_EQ(SQL_ERROR, _ZAPI_Connect(hdbc_, "db1", -5, "u", SQL_NTS, "p", SQL_NTS));
  EXPECT_EQ("S1090", TakeError(0, hdbc_, 0).state);
  EXPECT_EQ(SQL_ERROR, _ZAPI_Connect(hdbc_, "db1", SQL_NTS, "u", SQL_NTS, "p", -1));
  EXPECT_EQ("S1090", TakeError(0, hdbc_, 0).state);
  EXPECT_EQ(SQL_ERROR, _ZAPI_DriverConnect(hdbc_, nullptr, "DSN=db1", -2, nullptr, 0, nullptr, 0));
  EXPECT_EQ("S1090", TakeError(0, hdbc_, 0).state);
  // The refusals come before any contact with the server, so no "Server" call was recorded.
  EXPECT_FALSE(script_.Called("Server"));
  // A counted string stops at its count.
  ASSERT_EQ(SQL_SUCCESS,
            _ZAPI_DriverConnect(hdbc_, nullptr, "DSN=db2;HOST=x", 7, nullptr, 0, nullptr, 0));
  // Seven characters cover just "DSN=db2"; the HOST=x behind them is not read and the section's
  // host is used.
  EXPECT_EQ("10.2.2.2", script_.connect_record["host"]);
}

TEST_F(ZapiTest, OutputStringIsCutToTheBuffer) {
  char out[12];
  // The array is two bytes longer than the size passed below, and the filler shows whether
  // anything is written past that size.
  memset(out, 'z', sizeof out);
  ZAPI_SWORD length = 0;
  const char *whole = "DSN=db1;UID=alice;PWD=pw;DATABASE=one.db;HOST=10.1.1.1;FBS=25";
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_DriverConnect(hdbc_, nullptr, "DSN=db1;PWD=pw", SQL_NTS,
                                                       out, 10, &length, 0));
  // Ten bytes hold nine characters and the terminator.
  EXPECT_STREQ("DSN=db1;U", out);
  EXPECT_EQ('z', out[10]);
  // The length is that of the uncut string, 61, so a caller can size a second buffer at 62.
  EXPECT_EQ(static_cast<ZAPI_SWORD>(strlen(whole)), length);
  EXPECT_EQ("S1004", TakeError(0, hdbc_, 0).state);
  // A buffer that holds the string and its terminator is no cut.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  char exact[80];
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_DriverConnect(hdbc_, nullptr, "DSN=db1;PWD=pw", SQL_NTS, exact,
                                             static_cast<int32_t>(strlen(whole) + 1), &length, 0));
  EXPECT_STREQ(whole, exact);
}

// Inside braces "}}" stands for one "}", and a single "}" closes the value. So "{x}}" reads as
// "x}" and is never closed, giving -1, while the third brace in "{x}}}" closes it. A brace that is
// not the first character of a value has no special meaning.
TEST_F(ZapiTest, BraceQuotedValuesStayOneValue) {
  struct Case {
    const char *text;
    const char *key;
    const char *value;
    int result = 0; // -1: a brace never closed, which the caller refuses
  } cases[] = {
      {"DSN={db1;HOST=127.0.0.99;SVT=nothere}", "DSN", "db1;HOST=127.0.0.99;SVT=nothere"},
      {"PWD={x;HOST=h}}y};UID=u", "PWD", "x;HOST=h}y"},
      {"PWD={x;HOST=h}}y};UID=u", "UID", "u"},
      {"UID={a}}};PWD=p", "UID", "a}"},
      {"UID={}", "UID", ""},
      {"UID={ab}junk;PWD=p", "UID", "ab"},  // what follows the closing brace is dropped
      {"UID={ab;PWD=p", "UID", "ab;PWD=p", -1}, // an open brace runs to the end
      {"UID=u;PWD={x}}", "PWD", "x}", -1},       // "}}" is a brace inside, not the close
      {"UID=u;PWD={x}}}", "PWD", "x}"},
      {"UID=a{b;PWD=p}", "UID", "a{b"},      // unquoted values as before
      {"UID=a{b;PWD=p}", "PWD", "p}"},
  };
  for (const Case &c : cases) {
    // The value and the given flag are checked in the -1 cases as well: the parse reports the open
    // brace but still stores what it read.
    EXPECT_EQ(c.result, ParseOptions(c.text, nullptr)) << c.text;
    EXPECT_EQ(c.value, Value(c.key)) << c.text;
    EXPECT_EQ(1, Given(c.key)) << c.text;
  }
  ParseOptions("DSN={db1;HOST=127.0.0.99;SVT=nothere}", nullptr);
  // Text inside the braces must not surface as keys of its own.
  EXPECT_EQ(0, Given("HOST"));
  EXPECT_EQ(0, Given("SVT"));
  ParseOptions(nullptr, nullptr);
}

TEST_F(ZapiTest, BraceQuotedPasswordReachesTheAgentWhole) {
  char out[256];
  ZAPI_SWORD length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_DriverConnect(hdbc_, nullptr,
                                             "DSN=db1;UID={b;o}}b};PWD={x;HOST=127.0.0.99;SVT=n}",
                                             SQL_NTS, out, sizeof out, &length, 0));
  // The HOST inside the quoted password must not replace the one from the section.
  EXPECT_EQ("10.1.1.1", script_.connect_record["host"]);
  EXPECT_EQ("x;HOST=127.0.0.99;SVT=n", script_.connect_record["password"]);
  EXPECT_EQ("b;o}b", script_.connect_record["user"]);
  // The completed string quotes those values, so it connects the same way when used again.
  EXPECT_STREQ("DSN=db1;UID={b;o}}b};PWD={x;HOST=127.0.0.99;SVT=n};DATABASE=one.db;"
               "HOST=10.1.1.1;FBS=25",
               out);
  // Parsing the output again must undo the quoting, including the doubled brace in UID.
  ParseOptions(out, nullptr);
  EXPECT_EQ("x;HOST=127.0.0.99;SVT=n", Value("PWD"));
  EXPECT_EQ("b;o}b", Value("UID"));
  EXPECT_EQ("10.1.1.1", Value("HOST"));
  ParseOptions(nullptr, nullptr);
}

TEST_F(ZapiTest, NoLoginBoxTakesTheSectionUser) {
  // An empty UID in the string does not hide the user in db1's section.
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=db1;UID=;NLB=yes"));
  EXPECT_EQ("alice", script_.connect_record["user"]);
  EXPECT_EQ(0, ConnFromHandle(hdbc_)->flags & CONN_NO_LOGIN_BOX);
}

TEST_F(ZapiTraceTest, ConnectTracesWithoutThePassword) {
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Connect(hdbc_, "db1", SQL_NTS, "bob", SQL_NTS, "sekrit1", SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=db2;pwd=sekrit2;UID=carol"));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=db2;PWD={sekrit3;x}}y};UID=carol"));
  std::string trace = Trace();
  // The passwords share the prefix "sekrit", so one search covers all three connects.
  EXPECT_EQ(std::string::npos, trace.find("sekrit")) << trace;
  EXPECT_EQ(std::string::npos, trace.find("fromsection")) << trace;
  // Connect traces its separate arguments in the form of a connection string, with the password
  // masked.
  EXPECT_NE(std::string::npos, trace.find("connStr=[DSN=db1;UID=bob;PWD=****]")) << trace;
  // The mask replaces the value alone; the key keeps the caller's spelling.
  EXPECT_NE(std::string::npos, trace.find("connStr=[DSN=db2;pwd=****;UID=carol]")) << trace;
  // The quoted password is masked up to its real closing brace. Stopping at the ";" or the "}}"
  // would leave part of it in the trace.
  EXPECT_NE(std::string::npos, trace.find("connStr=[DSN=db2;PWD=****;UID=carol]")) << trace;
  EXPECT_NE(std::string::npos, trace.find("  key=[UID] data=[carol] supplied=1")) << trace;
  EXPECT_NE(std::string::npos, trace.find("  key=[DATABASE] data=[two.db] supplied=0")) << trace;
  EXPECT_NE(std::string::npos, trace.find("cn_dbpath=[two.db] cn_dbopts=[] cn_readonly=0"));
  EXPECT_NE(std::string::npos, trace.find("cn_fetchSize=60 cn_dbhost=[10.2.2.2] cn_svtype=[]"));
  EXPECT_NE(std::string::npos, trace.find("\nSQLDriverConnect hDbc="));
}

} // namespace
