// Statements against the scripted driver: prepare and execute with parameter data sets, values
// gathered at execution, output parameters, more results, block fetch with bound columns and
// GetData, result descriptions, catalogue calls, GetInfo, cursor names and NativeSql.
#include <string.h>

#include <string>
#include <vector>

#include "drv_rpc/cut_value.h"
#include "zapi/convert.h"
#include "zapi/zapi_test_util.h"

namespace {

// Each test loads a script with what the agent will answer, calls the _ZAPI_ functions as an
// application would, and checks the return codes, the SQLSTATEs, the application's buffers and the
// calls the script recorded. Parameter and column descriptions, capability integers and queued
// answers go into script_, and rows come from a fetch callback that allocates and fills a Dataset.
// Capabilities are put in place before Connect, and answer queues just before the calls that use
// them up. Small builders make the descriptions and rows, and a fixture adds prepare and error
// helpers. The last fixture runs with tracing on and searches the trace text.
Coldesc Desc(const char *name, int16_t sqltype, ctype_t ctype = QOR_C_STRING,
             uint32_t length = 20) {
  Coldesc d;
  // Clears the fields not set below, so that a test does not depend on what the stack held.
  memset(&d, 0, sizeof d);
  snprintf(d.name, sizeof d.name, "%s", name);
  d.sqltype = sqltype;
  d.ctype = ctype;
  d.transfer_length = length;
  // One length serves as transfer length, precision and display size. A test that needs them to
  // differ changes the result afterwards, as the BLOB column does with its precision.
  d.precision = length;
  d.display_size = length;
  d.nullable = 1;
  return d;
}

// Fills a set of one 32-bit column and one text column: rows first .. first + count - 1, the
// text "r<n>"; row numbers divisible by 7 have a NULL text.
int Rows(Dataset *set, int first, int count) {
  // The number is a raw 4-byte cell. The text takes Desc's default length of 20, hence the 21
  // given to snprintf below: 20 characters and the terminator.
  Coldesc d[2] = {Desc("ID", SQL_INTEGER, QOR_C_SLONG, 4), Desc("NAME", SQL_VARCHAR)};
  // The callers pass this result on as the fetch answer, so a failed allocation shows up as a
  // failed fetch and not as an empty block.
  if (AllocDataset(d, 2, static_cast<unsigned>(count), set) != 0) return 16;
  for (int r = 0; r < count; ++r) {
    int32_t id = first + r;
    memcpy(Dataset_Cell(&set->columns[0], r), &id, 4);
    set->columns[0].indicators[r] = 0;
    // For a multiple of 7 neither the cell nor its indicator is written. The row keeps what
    // AllocDataset left there, which the block fetch test reads back as SQL_NULL_DATA.
    if (id % 7 != 0) {
      snprintf(reinterpret_cast<char *>(Dataset_Cell(&set->columns[1], r)), 21, "r%d", id);
      set->columns[1].indicators[r] = 0;
    }
  }
  // Tells the reader how many of the allocated rows hold data. The field has 16 bits, so count
  // must stay below 65536.
  set->rows_in_use = static_cast<uns16>(count);
  return 0;
}

// An output row of a 32-bit value and a text.
int OutputRow(Dataset *set, int32_t number, const char *text) {
  // The column names are those the tests give to the parameters "*O1" and "*B2". A test with one
  // output parameter uses this row too, passes an empty text and looks at the number alone.
  Coldesc d[2] = {Desc("*O1", SQL_INTEGER, QOR_C_SLONG, 4), Desc("*B2", SQL_VARCHAR)};
  if (AllocDataset(d, 2, 1, set) != 0) return 16;
  memcpy(Dataset_Cell(&set->columns[0], 0), &number, 4);
  set->columns[0].indicators[0] = 0;
  snprintf(reinterpret_cast<char *>(Dataset_Cell(&set->columns[1], 0)), 21, "%s", text);
  set->columns[1].indicators[0] = 0;
  set->rows_in_use = 1;
  return 0;
}

// Adds to ZapiTest the steps nearly all statement tests share: a prepared statement with scripted
// parameters, and the SQLSTATE of the last failure. Errors are kept per handle, so a test has to
// ask the handle the failing call was made on.
class StatementTest : public ZapiTest {
protected:
  // Replaces the script's parameter descriptions before the prepare, so a call without params also
  // clears those of an earlier statement. The check is an EXPECT because the ASSERT macros of
  // googletest return without a value and cannot stand in a function that returns a handle.
  ZAPI_HSTMT Prepared(const char *sql, std::vector<Coldesc> params = {}) {
    script_.params = params;
    ZAPI_HSTMT hstmt = Statement();
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_Prepare(hstmt, sql, SQL_NTS));
    return hstmt;
  }
  // For calls that take a statement handle; the other two handles are passed as 0.
  std::string State(ZAPI_HSTMT hstmt) { return TakeError(0, 0, hstmt).state; }
  // For calls made on the connection, such as GetInfo and NativeSql, whose errors are not found on
  // a statement.
  std::string ConnState() { return TakeError(0, hdbc_, 0).state; }
};

// Walks the data-at-execution cycle: Execute answers SQL_NEED_DATA, ParamData names the parameter
// wanted, PutData delivers pieces, and the next ParamData finds nothing more to ask for and runs
// the statement. The second round shows that the cycle can be repeated with a NULL on the same
// binding.
TEST_F(StatementTest, DataAtExecutionInPiecesAndAsNull) {
  Connect();
  ZAPI_HSTMT hstmt = Prepared("insert into t values (?)", {Desc("P1", SQL_VARCHAR)});
  // Serves as a marker by its address. Its text does not reach the agent: the data sets below hold
  // just what PutData delivered.
  char token[] = "token";
  // The binding keeps the address of this variable and reads it at execution, so it has to live as
  // long as the binding is used. As it is not changed, the second Execute asks for data again.
  ZAPI_LEN length = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                             10, 0, token, 0, &length));
  EXPECT_EQ(SQL_NEED_DATA, _ZAPI_Execute(hstmt));
  // Nothing goes to the agent until the last value has been gathered.
  EXPECT_EQ(0, script_.Count("Execute"));
  // A second Execute while values are pending is a sequence error.
  EXPECT_EQ(SQL_ERROR, _ZAPI_Execute(hstmt));
  EXPECT_EQ("S1010", State(hstmt));
  void *asked = nullptr;
  EXPECT_EQ(SQL_NEED_DATA, _ZAPI_ParamData(hstmt, &asked));
  EXPECT_EQ(static_cast<void *>(token), asked);
  // The pieces are joined in the order they come: "a" with a counted length, then "bc" up to its
  // terminator, give "abc".
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>("a"), 1));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>("bc"), SQL_NTS));
  // A null buffer with a length of 1 is refused, but the refusal costs nothing already gathered:
  // the value sent below is still "abc".
  EXPECT_EQ(SQL_ERROR, _ZAPI_PutData(hstmt, nullptr, 1));
  EXPECT_EQ("S1009", State(hstmt));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_ParamData(hstmt, &asked));
  EXPECT_EQ(1, script_.Count("Execute"));
  // One execution sends one data set. In its text form the numbers before the colon are the cell
  // type and width, and each hexadecimal group after it is one row, so 61626300 is "abc" followed
  // by a zero byte.
  ASSERT_EQ(1u, script_.parameter_sets.size());
  // Width 3, plus 1 because the agent takes parameter arrays.
  EXPECT_EQ("1/4: 61626300", script_.parameter_sets[0]);
  // The binding was sent once: a second execution sends no Bind.
  EXPECT_EQ(1, script_.Count("Bind"));
  EXPECT_EQ(SQL_NEED_DATA, _ZAPI_Execute(hstmt));
  EXPECT_EQ(SQL_NEED_DATA, _ZAPI_ParamData(hstmt, &asked));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>("xyz"), 3));
  // A NULL after a piece overrides what was gathered: "xyz" is dropped, and the set holds a NULL
  // in a cell of width 1.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>(""), SQL_NULL_DATA));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_ParamData(hstmt, &asked));
  EXPECT_EQ("1/1: NULL", script_.parameter_sets[1]);
  // The cell width went from 4 to 1 between the two executions, and still no second Bind was
  // needed.
  EXPECT_EQ(1, script_.Count("Bind"));
  // ParamData with nothing pending.
  EXPECT_EQ(SQL_ERROR, _ZAPI_ParamData(hstmt, &asked));
  EXPECT_EQ("S1010", State(hstmt));
}

// With two rows, the first parameter is asked for once per row, while the second is read from its
// array without a question. ParamOptions comes first and gives both the row count and the variable
// in which the library reports the row it is working on.
TEST_F(StatementTest, DataAtExecutionRowByRowInAParameterArray) {
  Connect();
  ZAPI_HSTMT hstmt = Prepared("insert into t values (?, ?)",
                              {Desc("P1", SQL_VARCHAR), Desc("P2", SQL_INTEGER)});
  char tokens[2][4] = {"t0", "t1"};
  // Both ways to ask for data at execution are mixed in one array. By the ODBC macro the first is
  // -(10) - 100 = -110, announcing 10 bytes, and the second is the plain constant -2.
  ZAPI_LEN lengths[2] = {SQL_LEN_DATA_AT_EXEC(10), SQL_DATA_AT_EXEC};
  int32_t numbers[2] = {7, 8};
  ZAPI_ULEN row = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ParamOptions(hstmt, 2, &row));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                             10, 0, tokens, 4, lengths));
  // Without a length array no row of this parameter can be NULL or wait for data, so both numbers
  // are taken as they stand.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER,
                                             0, 0, numbers, 4, nullptr));
  ASSERT_EQ(SQL_NEED_DATA, _ZAPI_Execute(hstmt));
  void *asked = nullptr;
  const char *pieces[] = {"first", "second"};
  for (int r = 0; r < 2; ++r) {
    ASSERT_EQ(SQL_NEED_DATA, _ZAPI_ParamData(hstmt, &asked));
    // ParamData hands back the binding's rgbValue, the application's token, for every row.
    EXPECT_EQ(static_cast<void *>(tokens), asked);
    // The row variable counts from 1 and is set when ParamData asks, so the application can tell
    // which row a question is for although the token is the same.
    EXPECT_EQ(static_cast<ZAPI_ULEN>(r + 1), row);
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>(pieces[r]), SQL_NTS));
  }
  // The third ParamData finds both rows filled and executes. The row variable then stays at 2, the
  // number of rows processed.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ParamData(hstmt, &asked));
  EXPECT_EQ(2u, row);
  // Width 6 + 1 for "second"; each row holds its own gathered value.
  EXPECT_EQ("1/7: 66697273740000 7365636F6E6400 ; 5/4: 07000000 08000000",
            script_.parameter_sets.at(0));
}

// The cell type follows the C type of the binding, not the declared SQL type, which is signed for
// all four parameters.
TEST_F(StatementTest, IntegerCTypesKeepTheirSignInTheDataSet) {
  Connect();
  ZAPI_HSTMT hstmt = Prepared("insert into t values (?, ?, ?, ?)",
                              {Desc("P1", SQL_INTEGER), Desc("P2", SQL_INTEGER),
                               Desc("P3", SQL_SMALLINT), Desc("P4", SQL_SMALLINT)});
  int32_t negative = -5;
  // Above 2147483647, so a signed cell would be read as -294967296. In hexadecimal it is EE6B2800,
  // which the little-endian set shows as 00286BEE.
  uint32_t large = 4000000000u;
  int16_t short_negative = -2;
  // Above 32767, so a signed 16-bit cell would be read as -25536. The value is 9C40 in hexadecimal
  // and appears as 409C.
  uint16_t short_large = 40000;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                             0, 0, &negative, 4, nullptr));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER,
                                             0, 0, &large, 4, nullptr));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 3, SQL_PARAM_INPUT, SQL_C_SSHORT,
                                             SQL_SMALLINT, 0, 0, &short_negative, 2, nullptr));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 4, SQL_PARAM_INPUT, SQL_C_USHORT,
                                             SQL_SMALLINT, 0, 0, &short_large, 2, nullptr));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  // Unsigned bindings arrive as unsigned cells (types 8 and 7), so an agent reads them by value.
  EXPECT_EQ("5/4: FBFFFFFF ; 8/4: 00286BEE ; 4/2: FEFF ; 7/2: 409C",
            script_.parameter_sets.at(0));
}

// All rows of a parameter share one cell width, taken from the longest value: "bbb" needs 3, plus
// 1 as the agent takes arrays, and the shorter texts are filled up with zeros.
TEST_F(StatementTest, CharacterArrayOfThreeRowsTakesTheWidestValue) {
  Connect();
  ZAPI_HSTMT hstmt = Prepared("insert into t values (?)", {Desc("P1", SQL_VARCHAR)});
  char values[3][4] = {"a", "bbb", "cc"};
  ZAPI_LEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  ZAPI_ULEN done = 0;
  // Row counts have to lie between 1 and 65535. 0 and 65536, which no longer fits the 16-bit row
  // count of a Dataset, are both refused.
  EXPECT_EQ(SQL_ERROR, _ZAPI_ParamOptions(hstmt, 0, &done));
  EXPECT_EQ("S1107", State(hstmt));
  EXPECT_EQ(SQL_ERROR, _ZAPI_ParamOptions(hstmt, 65536, &done));
  EXPECT_EQ("S1107", State(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ParamOptions(hstmt, 3, &done));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                             3, 0, values, 4, lengths));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  // After execution the variable given to ParamOptions holds the number of rows processed.
  EXPECT_EQ(3u, done);
  ASSERT_EQ(1u, script_.parameter_sets.size());
  EXPECT_EQ("1/4: 61000000 62626200 63630000", script_.parameter_sets[0]);
  // The recorded Bind gives the number of parameters, then for each one its SQL type, C type and
  // direction: 12/1/1 is SQL_VARCHAR, SQL_C_CHAR and SQL_PARAM_INPUT. The row count does not
  // appear in it.
  EXPECT_EQ(std::vector<std::string>{"1 12/1/1"}, script_.binds);
}

// An agent without array support gets one row whose cells are exactly as wide as their values,
// without the extra byte seen in the other tests: "bbb" travels as 3 bytes.
TEST_F(StatementTest, WithoutParameterArraysOneRowOfItsOwnWidth) {
  script_.integers[DP_CAP_PARAM_ARRAYS] = 0;
  Connect();
  ZAPI_HSTMT hstmt = Prepared("insert into t values (?, ?, ?)",
                              {Desc("P1", SQL_VARCHAR), Desc("P2", SQL_INTEGER),
                               Desc("P3", SQL_BINARY)});
  ZAPI_ULEN done = 0;
  // More than one row is refused when it is asked for, not at execution. A count of 1 asks for
  // nothing special and is accepted.
  EXPECT_EQ(SQL_ERROR, _ZAPI_ParamOptions(hstmt, 5, &done));
  EXPECT_EQ("IM001", State(hstmt));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_ParamOptions(hstmt, 1, &done));
  char text[8] = "bbb";
  int32_t number = -2;
  unsigned char bytes[2] = {0x01, 0xAB};
  ZAPI_LEN text_length = SQL_NTS, bytes_length = 2;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetParamValue(hstmt, 1, SQL_C_CHAR, SQL_VARCHAR, 8, 0, text,
                                             &text_length));
  // SQL_C_DEFAULT picks the C type that belongs to the SQL type, here the signed 32-bit integer
  // that shows as type 5 in the set.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetParamValue(hstmt, 2, SQL_C_DEFAULT, SQL_INTEGER, 0, 0, &number,
                                             nullptr));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY,
                                             2, 0, bytes, 2, &bytes_length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  EXPECT_EQ("1/3: 626262 ; 5/4: FEFFFFFF ; 14/2: 01AB", script_.parameter_sets.at(0));
  // Bad bindings.
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetParamValue(hstmt, 1, SQL_C_CHAR, SQL_VARCHAR, 8, 0, nullptr,
                                           nullptr));
  EXPECT_EQ("S1009", State(hstmt));
  // Each refused binding has its own state: a missing buffer S1009, a negative scale S1094, a C
  // type that cannot be converted 07006, and a parameter number out of range S1093.
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetParamValue(hstmt, 1, SQL_C_CHAR, SQL_VARCHAR, 8, -1, text,
                                           nullptr));
  EXPECT_EQ("S1094", State(hstmt));
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetParamValue(hstmt, 1, 3, SQL_VARCHAR, 8, 0, text, nullptr));
  EXPECT_EQ("07006", State(hstmt));
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetParamValue(hstmt, 256, SQL_C_CHAR, SQL_VARCHAR, 8, 0, text,
                                           nullptr));
  EXPECT_EQ("S1093", State(hstmt));
  ZAPI_SWORD count = 0, type = 0, scale = 0, nullable = 0;
  ZAPI_ULEN precision = 0;
  // The count comes from the prepared statement, so the refused bindings above, the one for number
  // 256 included, do not change it.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_NumParams(hstmt, &count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_DescribeParam(hstmt, 2, &type, &precision, &scale, &nullable));
  EXPECT_EQ(SQL_INTEGER, type);
  EXPECT_EQ(SQL_ERROR, _ZAPI_DescribeParam(hstmt, 4, &type, &precision, &scale, &nullable));
  EXPECT_EQ("S1093", State(hstmt));
}

// With the default script an Execute answered by 0 is followed by a fetch of zero rows, which is
// the request for output values. The row it returns goes into the bound buffers and is not counted
// as part of a result.
TEST_F(StatementTest, OutputParametersAreFetchedAndNeverComeBackAsRows) {
  Connect();
  ZAPI_HSTMT hstmt = Prepared("{call p(?, ?)}", {Desc("*O1", SQL_INTEGER), Desc("*B2", SQL_VARCHAR)});
  int32_t out = 0;
  char inout[10] = "in";
  ZAPI_LEN out_length = 0, inout_length = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER,
                                             0, 0, &out, 4, &out_length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
                                             SQL_VARCHAR, 9, 0, inout, sizeof inout,
                                             &inout_length));
  // Rows are supplied just for the zero-row request. An ordinary fetch gets 0 with an empty set,
  // which ends the result.
  script_.fetch = [](uns16 rows, Dataset *set) { return rows == 0 ? OutputRow(set, 42, "xyz") : 0; };
  // The output buffers are filled before Execute returns, so the application needs no further call
  // to read them.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  // Only the input/output value travels in the data set; both are described to the agent.
  EXPECT_EQ("1/3: 696E00", script_.parameter_sets.at(0));
  EXPECT_EQ(std::vector<std::string>{"2 4/4/4 12/1/2"}, script_.binds);
  EXPECT_TRUE(script_.Called("Fetch 0"));
  EXPECT_EQ(42, out);
  // The length variables are written as well: the size of the integer, and below 3 for "xyz",
  // without its terminator. For the second parameter this replaces the SQL_NTS given on input.
  EXPECT_EQ(4, out_length);
  EXPECT_STREQ("xyz", inout);
  EXPECT_EQ(3, inout_length);
  // A row here would mean that the output values had been left in place as a result block.
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(hstmt));
}

// Covers an agent that announces waiting output values through its answer, and a parameter whose
// kind the prepare left open. The SQL_PARAM_OUTPUT binding settles it, so no parameter set is
// sent.
TEST_F(StatementTest, OutputOnlySendsNoParametersAndUndeterminedKindsSettleAtExecute) {
  script_.integers[DP_CAP_OUTPUT_PARAMS] = 1;
  Connect();
  ZAPI_HSTMT hstmt = Prepared("{? = call f}", {Desc("*U1", SQL_INTEGER)});
  int32_t out = 0;
  ZAPI_LEN out_length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER,
                                             0, 0, &out, 4, &out_length));
  script_.fetch = [](uns16 rows, Dataset *set) { return rows == 0 ? OutputRow(set, 7, "") : 0; };
  // With the output capability an answer of 0 means no values wait.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  EXPECT_TRUE(script_.parameter_sets.empty());
  EXPECT_FALSE(script_.Called("Fetch 0"));
  // Still the starting value, although the script had a 7 ready.
  EXPECT_EQ(0, out);
  // 80 announces them.
  script_.answer_queue["Execute"] = {80};
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  EXPECT_TRUE(script_.parameter_sets.empty());
  EXPECT_TRUE(script_.Called("Fetch 0"));
  EXPECT_EQ(7, out);
  // 74 is a warning: success with information and the agent's text, no output fetch.
  script_.answer_queue["Execute"] = {74};
  // Reset so that the 7 of the execution before cannot pass for a value delivered by this one.
  out = 0;
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_Execute(hstmt));
  EXPECT_EQ("IM902", State(hstmt));
  EXPECT_EQ(0, out);
}

// Without the capability the library answers SQL_NO_DATA_FOUND by itself. With it, each answer of
// the agent decides whether a new result is described, output values are delivered, the results
// end or the call fails.
TEST_F(StatementTest, MoreResultsWithAndWithoutTheCapability) {
  Connect();
  ZAPI_HSTMT hstmt = Prepared("select 1; select 2");
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_MoreResults(hstmt));
  EXPECT_EQ(0, script_.Count("MoreResults"));
  _ZAPI_FreeStmt(hstmt, SQL_DROP);
  // The first half ends with its statement dropped and the connection closed, so that the second
  // Connect on the same handle starts with the changed capability.
  _ZAPI_Disconnect(hdbc_);

  script_.integers[DP_CAP_MORE_RESULTS] = 1;
  Connect();
  hstmt = Prepared("{call p(?)}", {Desc("*O1", SQL_INTEGER)});
  int32_t out = 0;
  ZAPI_LEN out_length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER,
                                             0, 0, &out, 4, &out_length));
  script_.columns = {Desc("A", SQL_INTEGER, QOR_C_SLONG, 4)};
  script_.fetch = [](uns16 rows, Dataset *set) { return rows == 0 ? OutputRow(set, 9, "") : 0; };
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  EXPECT_EQ(9, out);
  // Cleared so that the 9 expected further down has to come from a second delivery.
  out = 0;
  // Four answers serve three calls. The first call takes 0 and finds a result. The second takes
  // 80, fetches the output values, asks again at once and takes 73, the end. The third takes 54,
  // reported as a lost link.
  script_.answer_queue["MoreResults"] = {0, 80, 73, 54};
  int describes = script_.Count("DescribeColumns");
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_MoreResults(hstmt));
  // The next result may have other columns, so it is described anew.
  EXPECT_EQ(describes + 1, script_.Count("DescribeColumns"));
  // 80 delivers the output values, then the next result is asked for: none.
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_MoreResults(hstmt));
  EXPECT_EQ(9, out);
  EXPECT_EQ(SQL_ERROR, _ZAPI_MoreResults(hstmt));
  EXPECT_EQ("08S01", State(hstmt));
}

// Reads ten rows in blocks of four through bound columns, with failing calls mixed in, and then
// checks that a new execution does not hand out rows left from the one before.
TEST_F(StatementTest, BlocksBoundColumnsAndGetData) {
  Connect("DSN=db1;FBS=4");
  script_.columns = {Desc("ID", SQL_INTEGER, QOR_C_SLONG, 4), Desc("NAME", SQL_VARCHAR)};
  int next = 1;
  // Captures next by reference, so that the test can later set it to choose which rows a new
  // execution finds.
  script_.fetch = [&next](uns16 rows, Dataset *set) {
    // Cuts the last block short: with next at 9 and 4 rows asked, 9 + 4 - 1 = 12 is past 10, so 11
    // - 9 = 2 rows remain. Then next is 11, the count is 0 and the end is reported.
    int count = next + rows - 1 > 10 ? 11 - next : rows;
    if (count <= 0) return 82; // the agent's "no data found"
    int rc = Rows(set, next, count);
    next += count;
    return rc;
  };
  ZAPI_HSTMT hstmt = Statement();
  ZAPI_LEN length = 0;
  char text[8];
  // GetData before Prepare, and before the first Fetch.
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, text, sizeof text, &length));
  EXPECT_EQ("S1010", State(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select id, name from t", SQL_NTS));
  // The statement now has a result but no current row, which is a different state from having
  // nothing prepared.
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, text, sizeof text, &length));
  EXPECT_EQ("24000", State(hstmt));
  int32_t id = 0;
  ZAPI_LEN id_length = 0, name_length = 0;
  char name[8];
  EXPECT_EQ(SQL_ERROR, _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, name, -1, &name_length));
  EXPECT_EQ("S1090", State(hstmt));
  // A buffer length of 0 is accepted for a C type of fixed size, while the text column below needs
  // its real room.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_SLONG, &id, 0, &id_length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, name, sizeof name, &name_length));
  std::vector<int> ids;
  ZAPI_RETCODE rc;
  // Each call moves one row into the bound variables. The agent is asked again when the four rows
  // of a block are used up.
  while ((rc = _ZAPI_Fetch(hstmt)) == SQL_SUCCESS) {
    ids.push_back(id);
    if (id % 7 == 0) {
      // A NULL is told by the length variable. The text buffer is emptied as well, so the previous
      // row's name does not stay in it.
      EXPECT_EQ(SQL_NULL_DATA, name_length);
      EXPECT_STREQ("", name);
    } else {
      EXPECT_EQ("r" + std::to_string(id), std::string(name));
    }
    // A refused GetCol must not disturb the position: the loop still sees all ten rows in order.
    EXPECT_EQ(SQL_ERROR, _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, text, -1, &length));
    EXPECT_EQ("S1090", State(hstmt));
    EXPECT_EQ(SQL_ERROR, _ZAPI_GetCol(hstmt, 3, SQL_C_CHAR, text, sizeof text, &length));
    EXPECT_EQ("S1002", State(hstmt));
  }
  EXPECT_EQ(SQL_NO_DATA_FOUND, rc);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), ids);
  // Three blocks of at most 4 rows, then the end.
  EXPECT_EQ(4, script_.Count("Fetch 4"));
  // A new execution drops what was left of the old block.
  next = 1;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  EXPECT_EQ(1, id);
  // Two of the block's four rows are now used, so rows 3 and 4 are still held when the statement
  // is executed again.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  // Puts the script past its last row: 11 - 100 is negative, so the agent answers the end. If the
  // fetch returned row 3, it could come just from the old block.
  next = 100;
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(hstmt)) << "a row of the old block came back";
}

// Counted cells as the ODBC agent fills them: a value that fits, or one it cut, marked with the
// kept and the whole length behind its room (drv_rpc/cut_value.h).
void PutCounted(Coldata *column, unsigned row, const std::string &value, uint32_t transfer,
                bool cut = false, uint32_t whole = cutvalue::kCutWholeUnknown) {
  // A counted cell starts with a 4-byte length, and the value follows at offset 4.
  unsigned char *cell = Dataset_Cell(column, row);
  uint32_t count = static_cast<uint32_t>(value.size());
  memcpy(cell + 4, value.data(), value.size());
  if (cut) {
    // The trailer has to be written while count is still the kept length. Afterwards count becomes
    // the whole transfer length, so a cut cell looks completely full and its real length stands in
    // the trailer.
    cutvalue::WriteTrailer(cell + 4, cutvalue::Room(transfer), count, whole);
    count = transfer;
  }
  memcpy(cell, &count, 4);
  column->indicators[row] = 0;
}

// A numeric value cut before it reached the client: cut after its decimal point it lost only
// fraction digits (S1004, the digits held); cut before it, whole digits, and it is refused (22003)
// with nothing written, as is one whose whole part does not fit the application's buffer.
TEST_F(StatementTest, NumericTextLosingWholeDigitsIsOutOfRange) {
  Connect();
  // Room for 10 characters of the value, followed by the trailer that marks a cut.
  const uint32_t kTransfer = 10 + cutvalue::kCutTrailer;
  script_.columns = {Desc("N", SQL_NUMERIC, QOR_C_VCHAR32, kTransfer),
                     Desc("D", SQL_DECIMAL, QOR_C_VCHAR32, kTransfer),
                     Desc("V", SQL_VARCHAR, QOR_C_VCHAR32, kTransfer)};
  script_.fetch = [&](uns16, Dataset *set) {
    if (script_.Count("Fetch") > 1) return 82;
    if (AllocDataset(script_.columns.data(), 3, 1, set) != 0) return 16;
    // 10 of 14 characters are kept and the decimal point is among them, so what was lost is
    // fraction. The next column keeps 10 of 40 without a point, so its size is unknown. The third
    // holds the same text as character data, where a cut is harmless to the meaning.
    PutCounted(&set->columns[0], 0, "123456.789", kTransfer, true, 14);
    PutCounted(&set->columns[1], 0, "1234567890", kTransfer, true, 40);
    PutCounted(&set->columns[2], 0, "1234567890", kTransfer, true, 40);
    set->rows_in_use = 1;
    return 0;
  };
  ZAPI_HSTMT hstmt = Statement();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select n, d, v from t", SQL_NTS));
  // Plain success although all three values are cut: no column is bound, so the fetch hands
  // nothing out and the cut is reported by GetCol.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  // One read of a column with a given buffer size. For "123456.789" a buffer of 8 holds 7
  // characters and the terminator, which still covers the whole part. A buffer of 6 holds 5, which
  // would lose a digit of 123456.
  struct Case {
    uint32_t column;
    ZAPI_LEN buffer;
    ZAPI_RETCODE rc;
    const char *state;
    const char *text;  // none: nothing written
  } cases[] = {
      {1, 100, SQL_SUCCESS_WITH_INFO, "S1004", "123456.789"},
      {1, 8, SQL_SUCCESS_WITH_INFO, "S1004", "123456."},
      {1, 6, SQL_ERROR, "22003", nullptr},
      {2, 100, SQL_ERROR, "22003", nullptr},
      // Character data is cut as ever.
      {3, 100, SQL_SUCCESS_WITH_INFO, "S1004", "1234567890"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " buffer " + std::to_string(c.buffer));
    char scratch[100];
    ZAPI_LEN ignored = 0;
    // Reading another column in between makes the next GetCol start at the beginning of the value
    // instead of continuing it. Its own error is taken away in the next statement so that it does
    // not mix with the one under test.
    _ZAPI_GetCol(hstmt, c.column == 3 ? 1 : 3, SQL_C_CHAR, scratch, sizeof scratch, &ignored);
    State(hstmt);
    char out[100];
    // The marks show whether a refused value left the buffer untouched. A zeroed buffer could not
    // tell this from an empty string.
    memset(out, '#', sizeof out);
    ZAPI_LEN length = -99;
    EXPECT_EQ(c.rc, _ZAPI_GetCol(hstmt, c.column, SQL_C_CHAR, out, c.buffer, &length));
    EXPECT_EQ(c.state, State(hstmt));
    if (c.text != nullptr) {
      EXPECT_STREQ(c.text, out);
    } else {
      EXPECT_EQ('#', out[0]);
    }
  }
}

// A value cut before it reached the client: every fetch and GetData piece that hands out part of
// it answers S1004, the lengths count what the client lacks, and the pieces end where the value
// the client holds ends. An agent that does not mark cuts keeps its whole room.
TEST_F(StatementTest, ValuesCutUpstreamAreReportedOnFetchAndOnEveryPiece) {
  Connect();
  const uint32_t kTransfer = 10 + cutvalue::kCutTrailer;
  script_.columns = {Desc("T", SQL_VARCHAR, QOR_C_VCHAR32, kTransfer),
                     Desc("B", SQL_VARBINARY, QOR_C_VBIN32, kTransfer),
                     Desc("U", SQL_VARCHAR, QOR_C_VCHAR32, kTransfer)};
  // The length is given because the first byte is zero and would otherwise end the string at once.
  const std::string bytes("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
  // Fills the whole transfer length, the trailer's place included, so the cell's count is the same
  // as that of a cut value and just the missing mark tells them apart.
  const std::string unmarked(kTransfer, 'u');
  script_.fetch = [&](uns16 rows, Dataset *set) {
    if (script_.Count("Fetch") > 1) return 82;
    if (AllocDataset(script_.columns.data(), 3, 2, set) != 0) return 16;
    PutCounted(&set->columns[0], 0, "abcdefghij", kTransfer, true, 25);
    PutCounted(&set->columns[1], 0, bytes, kTransfer, true, 40);
    // The whole length is left unknown, so the application is later told SQL_NO_TOTAL instead of a
    // number.
    PutCounted(&set->columns[2], 0, "xyz", kTransfer, true);
    PutCounted(&set->columns[0], 1, "short", kTransfer);
    PutCounted(&set->columns[1], 1, bytes.substr(0, 3), kTransfer);
    PutCounted(&set->columns[2], 1, unmarked, kTransfer);
    set->rows_in_use = 2;
    (void)rows;
    return 0;
  };
  ZAPI_HSTMT hstmt = Statement();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select t, b, u from t", SQL_NTS));
  char t[100], b[100];
  ZAPI_LEN t_length = 0, b_length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_CHAR, t, sizeof t, &t_length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_BINARY, b, sizeof b, &b_length));
  // Both bound columns hold cut values, so the fetch itself reports the cut, although each buffer
  // of 100 is larger than what arrived.
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_Fetch(hstmt));
  EXPECT_EQ("S1004", State(hstmt));
  EXPECT_STREQ("abcdefghij", t);
  // The length is that of the value at its source, not the 10 characters delivered, so the
  // application can see that 15 are lacking.
  EXPECT_EQ(25, t_length);
  EXPECT_EQ(bytes, std::string(b, 10));
  EXPECT_EQ(10, b_length) << "a byte buffer the value ends short of says what it holds";

  // What one GetCol call has to return. The code 1 is SQL_SUCCESS_WITH_INFO, and the length is
  // what was left of the value before this piece.
  struct Piece {
    ZAPI_RETCODE rc;
    std::string value;
    ZAPI_LEN length;
  };
  // One column read to its end with a fixed buffer. Text of 25 in a buffer of 4 goes out by 3
  // characters, so the lengths fall 25, 22, 19, 16. Bytes need no terminator and go by 4: 40, 36,
  // and then 2, as the last piece does not fill the buffer. In hexadecimal a buffer of 9 holds 8
  // digits, that is 4 bytes.
  struct Case {
    uint32_t column;
    int32_t ctype;
    ZAPI_LEN buffer;
    std::vector<Piece> pieces;
  } cases[] = {
      {1, SQL_C_CHAR, 4,
       {{1, "abc", 25}, {1, "def", 22}, {1, "ghi", 19}, {1, "j", 16}, {SQL_NO_DATA_FOUND, "", 0}}},
      {1, SQL_C_CHAR, 100, {{1, "abcdefghij", 25}, {SQL_NO_DATA_FOUND, "", 0}}},
      {2, SQL_C_BINARY, 4,
       {{1, bytes.substr(0, 4), 40}, {1, bytes.substr(4, 4), 36}, {1, bytes.substr(8, 2), 2},
        {SQL_NO_DATA_FOUND, "", 0}}},
      // Hexadecimal text counts the digits written, as for any binary value.
      {2, SQL_C_CHAR, 100, {{1, "00010203040506070809", 20}, {SQL_NO_DATA_FOUND, "", 0}}},
      {2, SQL_C_CHAR, 9,
       {{1, "00010203", 8}, {1, "04050607", 8}, {1, "0809", 4}, {SQL_NO_DATA_FOUND, "", 0}}},
      {3, SQL_C_CHAR, 100, {{1, "xyz", SQL_NO_TOTAL}, {SQL_NO_DATA_FOUND, "", 0}}},
  };
  for (const Case &c : cases) {
    // A read of another column first, so this one starts afresh.
    char scratch[100];
    ZAPI_LEN ignored = 0;
    _ZAPI_GetCol(hstmt, c.column == 3 ? 1 : 3, SQL_C_CHAR, scratch, sizeof scratch, &ignored);
    State(hstmt);
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      SCOPED_TRACE("column " + std::to_string(c.column) + " buffer " + std::to_string(c.buffer) +
                   " piece " + std::to_string(i));
      char out[100] = {};
      ZAPI_LEN length = -99;
      ZAPI_RETCODE rc = _ZAPI_GetCol(hstmt, c.column, c.ctype, out, c.buffer, &length);
      EXPECT_EQ(c.pieces[i].rc, rc);
      // The end of the value has no text, length or state to compare.
      if (rc == SQL_NO_DATA_FOUND) break;
      EXPECT_EQ("S1004", State(hstmt));
      // Text is measured by its terminator, which also proves that one was written. Binary data
      // may contain zero bytes and has no terminator, so the expected size is used.
      size_t held = c.ctype == SQL_C_CHAR ? strlen(out) : c.pieces[i].value.size();
      EXPECT_EQ(c.pieces[i].value, std::string(out, held));
      EXPECT_EQ(c.pieces[i].length, length);
    }
  }
  // The next row's values are whole.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  // The bindings made before the first fetch still apply to the second row, and the GetCol reads
  // in between did not change them.
  EXPECT_STREQ("short", t);
  EXPECT_EQ(5, t_length);
  EXPECT_EQ(3, b_length);
  char u[100] = {};
  ZAPI_LEN u_length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetCol(hstmt, 3, SQL_C_CHAR, u, sizeof u, &u_length));
  EXPECT_EQ(unmarked, std::string(u)) << "no mark, no cut";
  EXPECT_EQ(static_cast<ZAPI_LEN>(kTransfer), u_length);
}

// Follows the description of a result from no statement at all, through a statement without
// columns and a failed describe, to a row too wide for a block, and then reads single column
// attributes.
TEST_F(StatementTest, ResultDescriptionsAndTheBlockFloor) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  // Starts at -1 so that the 0 expected further down must have been written by the call.
  ZAPI_SWORD count = -1;
  EXPECT_EQ(SQL_ERROR, _ZAPI_NumResultCols(hstmt, &count));
  EXPECT_EQ("S1010", State(hstmt));
  // A statement without a result has no columns.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "delete from t", SQL_NTS));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_NumResultCols(hstmt, &count));
  EXPECT_EQ(0, count);
  // A failed describe (here a lost link) is a failure, not zero columns.
  script_.answer_queue["DescribeColumns"] = {54};
  EXPECT_EQ(SQL_ERROR, _ZAPI_NumResultCols(hstmt, &count));
  EXPECT_EQ("08S01", State(hstmt));
  // One row wider than 64 KiB: blocks of one row, never of none.
  Coldesc wide = Desc("BLOB", SQL_LONGVARCHAR, QOR_C_CHAR, 70000);
  // With the precision cleared, the length of 70000 that is expected for this column has to come
  // from another field of the description.
  wide.precision = 0;
  script_.columns = {Desc("NAME", SQL_VARCHAR, QOR_C_STRING, 30), wide,
                     Desc("MEMO", SQL_LONGVARCHAR, QOR_C_LONGCHAR, 0)};
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select name, blob from t", SQL_NTS));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_NumResultCols(hstmt, &count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(hstmt));
  // A block size of 0 would be worse than a slow fetch: a fetch of zero rows is the request for
  // output values.
  EXPECT_TRUE(script_.Called("Fetch 1"));
  EXPECT_FALSE(script_.Called("Fetch 0"));
  char name[6];
  ZAPI_SWORD name_length = 0, type = 0, scale = 0, nullable = 0;
  ZAPI_ULEN precision = 0;
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_DescribeCol(hstmt, 1, name, sizeof name, &name_length, &type,
                                           &precision, &scale, &nullable));
  EXPECT_STREQ("NAME", name);
  EXPECT_EQ(SQL_VARCHAR, type);
  EXPECT_EQ(30u, precision);
  // Room for 3 bytes gives "BL" and the terminator, reported as a cut and not as an error.
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_DescribeCol(hstmt, 2, name, 3, &name_length, &type,
                                                     &precision, &scale, &nullable));
  EXPECT_STREQ("BL", name);
  EXPECT_EQ(SQL_ERROR, _ZAPI_DescribeCol(hstmt, 4, name, sizeof name, nullptr, nullptr, nullptr,
                                         nullptr, nullptr));
  EXPECT_EQ("S1002", State(hstmt));
  // Attribute number, expected value and column. Attribute 0 gives the number of columns of the
  // result. A column described with length 0, MEMO, reports 0x7FFFFFFE for attribute 3, and
  // attribute 13 differs between the long column (1) and the short one (3).
  struct {
    uint32_t type;
    ZAPI_LEN expected;
    uint32_t column;
  } numbers[] = {{0, 3, 2},     {2, SQL_LONGVARCHAR, 2}, {3, 70000, 2}, {3, 0x7FFFFFFE, 3},
                 {6, 70000, 2}, {7, 1, 2},  {8, 0, 2},  {10, 2, 2},     {13, 1, 2}, {13, 3, 1}};
  for (const auto &n : numbers) {
    // A value that the table does not expect, so an attribute that is not written is noticed.
    ZAPI_LEN value = -5;
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_ColAttribute(hstmt, n.column, n.type, nullptr, 0, nullptr, &value));
    EXPECT_EQ(n.expected, value) << n.type;
  }
  char text[8] = "x";
  ZAPI_SWORD text_length = -1;
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_ColAttribute(hstmt, 1, 1, text, sizeof text, &text_length, nullptr));
  EXPECT_STREQ("NAME", text);
  // The buffer still holds "NAME" from the call before, so the empty string shows that the
  // terminator was written.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_ColAttribute(hstmt, 1, 14, text, sizeof text, &text_length, nullptr));
  EXPECT_STREQ("", text);
  ZAPI_LEN number = 0;
  // An attribute number the library does not know and a text attribute without a buffer fail with
  // different states.
  EXPECT_EQ(SQL_ERROR, _ZAPI_ColAttribute(hstmt, 1, 19, text, sizeof text, nullptr, &number));
  EXPECT_EQ("S1092", State(hstmt));
  EXPECT_EQ(SQL_ERROR, _ZAPI_ColAttribute(hstmt, 1, 15, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ("S1090", State(hstmt));
  // Set after the statement was executed, so the 17 shows that the driver is asked for the count
  // at the time of the RowCount call.
  script_.integers[DP_ROW_COUNT] = 17;
  ZAPI_LEN rows = 0;
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_RowCount(hstmt, &rows));
  EXPECT_EQ(17, rows);
}

// Checks what reaches the agent for each catalogue call, with names cut to their given length,
// nulls kept apart from empty strings and type lists quoted, and then what state the statement is
// left in.
TEST_F(StatementTest, CatalogueRecordsAndTypeLists) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  // In the record a null argument is "-" and an empty one is nothing, so this gives "-||T%|":
  // "T%xyz" is cut to its length of 2. A type that already has quotes does not get a second pair.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Tables(hstmt, nullptr, 0, "", SQL_NTS, "T%xyz", 2,
                                      "TABLE,'VIEW'", SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Tables(hstmt, "", SQL_NTS, "", SQL_NTS, "", SQL_NTS, "%,x", -5));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Tables(hstmt, "", SQL_NTS, "", SQL_NTS, "", SQL_NTS, "", SQL_NTS));
  // A negative length that is not SQL_NTS is refused for a table name, and the call leaves no
  // record. The type list two calls earlier was accepted with the same -5.
  EXPECT_EQ(SQL_ERROR, _ZAPI_Columns(hstmt, "", SQL_NTS, "", SQL_NTS, "t", -5, "", SQL_NTS));
  EXPECT_EQ("S1009", State(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Columns(hstmt, nullptr, 0, nullptr, 0, "t", SQL_NTS, "c%", 1));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SpecialColumns(hstmt, 1, nullptr, 0, nullptr, 0, "t", SQL_NTS, 2, 1));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Statistics(hstmt, nullptr, 0, nullptr, 0, "t", SQL_NTS, 1, 0));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ForeignKeys(hstmt, nullptr, 0, nullptr, 0, "p", SQL_NTS, nullptr, 0,
                                           nullptr, 0, "f", SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetTypeInfo(hstmt, SQL_VARCHAR));
  // Eight calls succeeded, and the first had nothing before it to close, so seven Close calls
  // follow from these records.
  EXPECT_EQ((std::vector<std::string>{
                "Tables -||T%|'TABLE','VIEW'", "Tables |||%", "Tables |||", "Columns -|-|t|c",
                "SpecialColumns -|-|t 1/2/1", "Statistics -|-|t 1/0", "ForeignKeys -|-|p|-|-|f",
                "TypeInfo 12"}),
            script_.catalogue);
  // Each call closed the result of the one before.
  EXPECT_EQ(7, script_.Count("Close"));
  // A catalogue result is not a prepared statement.
  EXPECT_EQ(SQL_ERROR, _ZAPI_Execute(hstmt));
  EXPECT_EQ("S1010", State(hstmt));
  // The agent's refusal leaves the statement closed with its code.
  script_.answer_queue["DD"] = {21};
  EXPECT_EQ(SQL_ERROR, _ZAPI_PrimaryKeys(hstmt, nullptr, 0, nullptr, 0, "t", SQL_NTS));
  EXPECT_EQ("S1009", State(hstmt));
  // The earlier type list cannot be fetched any more either: the refused call had already given up
  // the result before it.
  EXPECT_EQ(SQL_ERROR, _ZAPI_Fetch(hstmt));
  EXPECT_EQ("S1010", State(hstmt));
  // Quotes are put around each item between commas and existing ones are not doubled. A blank
  // after a comma stays inside the quotes, a leading % shortens the list to "%", and an empty item
  // becomes ''.
  struct {
    const char *in, *out;
  } lists[] = {{"TABLE,VIEW", "'TABLE','VIEW'"}, {"TABLE, 'VIEW'", "'TABLE',' VIEW'"},
               {"%anything", "%"}, {"", ""}, {"'", "''"}, {",", "'',''"}};
  for (const auto &l : lists) {
    char *quoted = quotelist(l.in);
    EXPECT_STREQ(l.out, quoted) << l.in;
    // The list is allocated for the caller, who has to release it with free. A null input, checked
    // below, gives null and nothing to release.
    free(quoted);
  }
  EXPECT_EQ(nullptr, quotelist(nullptr));
}

// GetInfo has three sources: fixed answers of the library, values of the connection such as the
// data source name, and questions to the agent. The test also checks how each reports a buffer
// that is too small.
TEST_F(StatementTest, GetInfoLocalAgentAndCutAnswers) {
  char text[64];
  ZAPI_SWORD length = 0;
  // Local answers need no connection; the agent's do.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetInfo(hdbc_, SQL_DRIVER_ODBC_VER, text, sizeof text, &length));
  EXPECT_STREQ("02.10", text);
  // This answer has to come from the agent, so it fails while the handle is not connected.
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetInfo(hdbc_, 13, text, sizeof text, &length));
  EXPECT_EQ("08003", ConnState());
  script_.op_rows = {{SQL_C_DATE, 10, 0x200}, {SQL_C_TIME, 8, 0x1}};
  Connect();
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_GetInfo(hdbc_, SQL_DRIVER_NAME, text, 5, &length));
  EXPECT_STREQ("libz", text);
  // The length is that of the whole name, not of the 4 characters delivered, so the application
  // can call again with enough room.
  EXPECT_EQ(9, length);
  EXPECT_EQ("S1004", ConnState());
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetInfo(hdbc_, SQL_DATA_SOURCE_NAME, text, sizeof text, &length));
  EXPECT_STREQ("db1", text);
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetInfo(hdbc_, SQL_DRIVER_VER, text, sizeof text, &length));
  EXPECT_STREQ("01.15.0101", text);
  // Nothing is written for no room or no buffer; the length is still told.
  memset(text, 'Z', sizeof text);
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_GetInfo(hdbc_, SQL_DRIVER_NAME, text, 0, &length));
  EXPECT_EQ('Z', text[0]);
  EXPECT_EQ(9, length);
  // A missing buffer is a question for the length alone and succeeds, whereas a buffer with no
  // room, as just above, counts as a cut answer.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetInfo(hdbc_, SQL_DRIVER_NAME, nullptr, 64, &length));
  EXPECT_EQ(9, length);
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetInfo(hdbc_, SQL_DRIVER_NAME, text, -1, &length));
  EXPECT_EQ("S1090", ConnState());
  uint32_t word = 0;
  uint16_t half = 0;
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetInfo(hdbc_, SQL_ODBC_API_CONFORMANCE, &half, 2, &length));
  EXPECT_EQ(1, half);
  EXPECT_EQ(2, length);
  // A number is not delivered in part: a buffer of one byte for a 2-byte answer is an error,
  // unlike text, which is cut with a warning.
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetInfo(hdbc_, SQL_ODBC_API_CONFORMANCE, &half, 1, &length));
  EXPECT_EQ("S1009", ConnState());
  struct {
    uint32_t type;
    uint32_t value;
  } conversions[] = {{56, 0x73FF}, {57, 0x28301}, {66, 0}, {67, 0}, {54, 0}};
  for (const auto &c : conversions) {
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetInfo(hdbc_, c.type, &word, 4, &length));
    EXPECT_EQ(c.value, word) << c.type;
  }
  EXPECT_EQ(0, script_.Count("GetDrvParameter 2204"));
  // Asked of the agent, by the answer's size.
  script_.integers[DP_INFO_INTEGER(1)] = 0x12345;
  script_.integers[DP_INFO_INTEGER(8)] = 0x12345;
  script_.integers[DP_INFO_INTEGER(65003)] = 77;
  script_.texts[DP_INFO_STRING(13)] = "server name";
  // Types 1 and 8 are scripted with the same 0x12345. Type 1 has a 2-byte answer and keeps the low
  // half, 0x2345, while type 8 has 4 bytes and returns the whole number.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetInfo(hdbc_, 1, &half, 2, &length));
  EXPECT_EQ(0x2345, half);
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetInfo(hdbc_, 8, &word, 4, &length));
  EXPECT_EQ(0x12345u, word);
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetInfo(hdbc_, 65003, &word, 4, &length));
  EXPECT_EQ(77u, word);
  // Text from the agent is cut like the local answers: a buffer of 7 takes "server" and the
  // terminator, and the length gives all 11 characters.
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_GetInfo(hdbc_, 13, text, 7, &length));
  EXPECT_STREQ("server", text);
  EXPECT_EQ(11, length);
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetInfo(hdbc_, 14, text, sizeof text, &length)); // not scripted
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetInfo(hdbc_, 115, text, sizeof text, &length));
  EXPECT_EQ("S1096", ConnState());
}

// Checks that given lengths limit what is sent to the agent, and how its answers are turned into
// return codes: 19 becomes success with information, 54 an error.
TEST_F(StatementTest, CursorNamesAndNativeSql) {
  Connect();
  ZAPI_HSTMT hstmt = Statement();
  char name[32];
  ZAPI_SWORD length = 0;
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetCursorName(hstmt, name, sizeof name, &length));
  EXPECT_STREQ("SQL_CUR1", name);
  // The two answers are used by the next two calls in this order. The call with length -1 after
  // them is refused for its argument.
  script_.answer_queue["GetCursorName"] = {19, 54};
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_GetCursorName(hstmt, name, 4, &length));
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetCursorName(hstmt, name, sizeof name, &length));
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetCursorName(hstmt, name, -1, &length));
  EXPECT_EQ("S1090", State(hstmt));
  // The counted length wins over the terminator, so the agent receives "CURSOR" and not
  // "CURSORXY".
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetCursorName(hstmt, "CURSORXY", 6));
  EXPECT_TRUE(script_.Called("SetCursorName CURSOR"));
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetCursorName(hstmt, "C", -5));
  EXPECT_EQ("S1090", State(hstmt));
  char out[16];
  ZAPI_LEN out_length = 0;
  // Eight characters of the statement are "select {", and exactly these are passed on, though they
  // end in the middle of the escape.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_NativeSql(hdbc_, "select {fn x()}", 8, out, sizeof out, &out_length));
  EXPECT_TRUE(script_.Called("NativeSQL select {"));
  EXPECT_STREQ("NATIVE", out);
  EXPECT_EQ(6, out_length);
  script_.answer_queue["NativeSQL"] = {19, 54};
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_NativeSql(hdbc_, "x", SQL_NTS, out, 3, &out_length));
  EXPECT_EQ("S1004", ConnState());
  EXPECT_EQ(SQL_ERROR, _ZAPI_NativeSql(hdbc_, "x", SQL_NTS, out, sizeof out, &out_length));
  // SQL_NTS is the one negative length with a meaning, so -7 is refused. NativeSql works on a
  // connection, which is why the state is taken from there and not from the statement.
  EXPECT_EQ(SQL_ERROR, _ZAPI_NativeSql(hdbc_, "x", -7, out, sizeof out, &out_length));
  EXPECT_EQ("S1090", ConnState());
}

// Runs the same fixture with tracing on. The flag is set before the base SetUp, so that everything
// the base class prepares already finds it.
class StatementTraceTest : public StatementTest {
protected:
  void SetUp() override {
    tracing_ = true;
    StatementTest::SetUp();
  }
};

// Makes one call for each kind of trace line and searches for the lines at the end. Trace texts
// are compared exactly, so a change to a trace format has to be made here too.
TEST_F(StatementTraceTest, ParametersConversionsAndCatalogueCallsAreTraced) {
  Connect();
  ZAPI_HSTMT hstmt = Prepared("select ? from t", {Desc("P1", SQL_INTEGER)});
  int32_t value = 5;
  // The same parameter is bound through two functions with the same values. Their trace lines
  // differ just in the buffer size, cbValueMax, which SetParamValue does not take.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetParamValue(hstmt, 1, SQL_C_LONG, SQL_INTEGER, 10, 0, &value,
                                             nullptr));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER,
                                             10, 0, &value, 4, nullptr));
  script_.columns = {Desc("NAME", SQL_VARCHAR)};
  script_.fetch = [](uns16 rows, Dataset *set) {
    // The request for output values is answered with nothing, so that the row goes to the ordinary
    // fetch.
    if (rows == 0) return 0;
    Coldesc d = Desc("NAME", SQL_VARCHAR);
    if (AllocDataset(&d, 1, 1, set) != 0) return 16;
    snprintf(reinterpret_cast<char *>(Dataset_Cell(&set->columns[0], 0)), 21, "0.5");
    set->columns[0].indicators[0] = 0;
    set->rows_in_use = 1;
    return 0;
  };
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  char text[40];
  double number = 0;
  ZAPI_LEN length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, text, sizeof text, &length));
  // A value that fitted completely is handed out once. The second read reports its end instead of
  // starting over.
  ASSERT_EQ(SQL_NO_DATA_FOUND, _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, text, sizeof text, &length));
  // The cell is delivered: another type does not convert it again.
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_GetCol(hstmt, 1, SQL_C_DOUBLE, &number, 0, &length));
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetCol(hstmt, 2, SQL_C_CHAR, text, sizeof text, &length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Tables(hstmt, "q", SQL_NTS, "o", SQL_NTS, "n", SQL_NTS, "TABLE",
                                      SQL_NTS));
  // Read after the last traced call, so one text holds all the lines. They are searched one by
  // one, which leaves their order and the lines between them open.
  std::string trace = Trace();
  for (const char *line : {"  [select ? from t]\n",
                           "Par#1 c_type=4 sql_type=4 prec=10 scale=0 size=4\n",
                           "Par#1 c_type=4 sql_type=4 prec=10 scale=0 size=4 cbValueMax=4\n",
                           "ConvertCHAR: retBufferLength(40) to SQL_C_CHAR\n",
                           "GetColumn: col out of range (2,1)\n",
                           "Qualifier='q' Owner='o' Name='n' Type='TABLE'\n"})
    EXPECT_NE(std::string::npos, trace.find(line)) << line << trace;
}

} // namespace
