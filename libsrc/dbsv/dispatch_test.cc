// Tests of the dbsv dispatcher: every procedure reaches its driver slot with its decoded argument,
// through the real dispatch routine on a transport that keeps its bytes in memory.
#include "dbsv/dispatch.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbsv/agent.h"
#include "dbsv/memory_transport.h"
#include "dbsv/record_free.h"
#include "dbsv/test_driver.h"

namespace {

template <typename T>
std::vector<char> Encode(bool_t (*routine)(XDR *, T *), T *record) {
  std::vector<char> buffer(1 << 16);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
  EXPECT_TRUE(routine(&xdrs, record));
  buffer.resize(XDR_GETPOS(&xdrs));
  return buffer;
}

// Decodes a reply into a zeroed record; the caller frees it with Free.
template <typename T>
bool Decode(bool_t (*routine)(XDR *, T *), std::vector<char> &bytes, T *record) {
  memset(record, 0, sizeof *record);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
  return routine(&xdrs, record);
}

using dbsv_test::Free;

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    testdriver::Reset();
    testdriver::SetScrollSlots(true);
    ASSERT_EQ(0, DRV_Init(&drv));
    Server server = {const_cast<char *>("so"), const_cast<char *>("test")};
    handleres *s = dbsv_server_2_svc(&server, nullptr);
    ASSERT_EQ(0, s->result);
    server_ = s->handle;
    Connect connect = {};
    call_connect cc = {server_, &connect};
    connectres *c = dbsv_connect_2_svc(&cc, nullptr);
    ASSERT_EQ(0, c->result);
    connection_ = c->connection;
    handleres *k = dbsv_cursor_2_svc(&connection_, nullptr);
    ASSERT_EQ(0, k->result);
    cursor_ = k->handle;
    testdriver::ClearCalls();
  }

  void TearDown() override {
    dbsv_release_results();
    testdriver::Reset();
  }

  // Sends one request with the given argument bytes through dbsvprog_2.
  MemoryTransport &Serve(u_long procedure, const std::vector<char> &arguments) {
    transport_.fail_send = false;
    transport_.Serve(dbsvprog_2, procedure, arguments);
    return transport_;
  }

  // Serves a procedure whose result is a bare code and answers that code.
  int ServeForCode(u_long procedure, const std::vector<char> &arguments) {
    MemoryTransport &t = Serve(procedure, arguments);
    EXPECT_EQ(SUCCESS, t.status);
    errcode_t code = -1;
    EXPECT_TRUE(Decode(QORXDR_errcode_t, t.result, &code));
    return code;
  }

  std::vector<char> HandleArg(handle_t h) { return Encode(QORXDR_handle_t, &h); }

  // The texts ErrInfo hands out for the handle, joined by line feeds.
  std::string ErrInfoTexts(handle_t h) {
    MemoryTransport &t = Serve(3, HandleArg(h));
    errinfores info;
    EXPECT_TRUE(Decode(QORXDR_errinfores, t.result, &info));
    std::string texts;
    for (uns32 i = 0; i < info.info.count; ++i) texts += std::string(info.info.texts[i]) + "\n";
    Free(QORXDR_errinfores, &info);
    return texts;
  }

  // Parameters for the cursor: one integer column of `rows` rows, encoded.
  std::vector<char> IntParameters(uns16 rows) {
    Coldesc desc = {};
    desc.ctype = 5;
    Dataset set = {};
    EXPECT_EQ(0, AllocDataset(&desc, 1, rows, &set));
    set.rows_in_use = rows;
    call_parameters a = {cursor_, &set};
    std::vector<char> bytes = Encode(QORXDR_call_parameters, &a);
    Dataset_Done(&set);
    return bytes;
  }

  handle_t server_ = 0, connection_ = 0, cursor_ = 0;
  MemoryTransport transport_;
};

char *Text(const char *s) { return const_cast<char *>(s); }

// One procedure: how to build its argument, and the call the driver must see.
struct Route {
  u_long procedure;
  int slot;
  char object;  // 's' server, 'c' connection, 'k' cursor, '0' none
  std::string args;
};

TEST_F(Dispatcher, RoutesEveryProcedureToItsSlotWithItsDecodedArgument) {
  const std::vector<Route> routes = {
      {1, 0, 'k', "id=0x32030009 size=256 length=none"},
      {2, 1, 'k', "id=0x32030009 int=5"},
      {3, 2, 'c', ""},
      {4, 3, '0', "options=opts type=test"},
      {5, 4, 's', ""},
      {6, 5, 's',
       "host=h type=t db=d dsn=Default options=o ro=1 user=u password=5 chars protocol=TCP"},
      {7, 6, 'c', ""},
      {8, 7, 'c', ""},
      {9, 8, 'k', ""},
      {10, 9, 'k', "size=64"},
      {11, 10, 'k', "name=C1"},
      {12, 11, 'k', "sql=SELECT 1"},
      {13, 12, 'k', "columns=2 rows=1"},
      {14, 13, 'k', ""},
      {15, 14, 'k', "first=7 second=9"},
      {16, 15, 'k', ""},
      {17, 16, 'k', ""},
      {18, 17, 'c', "sql=x size=65535"},
      {19, 18, 'k', "count=1 first=4/5"},
      {20, 19, 'k', "rows=7"},
      {21, 20, 'k', ""},
      {22, 21, 'c', ""},
      {23, 22, 'c', ""},
      {24, 23, 'c', "kind=1"},
      {25, 24, 'k', ""},
      {26, 36, 'k', "first=5"},
      {27, 37, 'k', "row=2 op=1 lock=0 values=1 columns=1"},
      {30, 25, 'k', "q|o|t|c"},
      {31, 26, 'k', "q|o|t|-"},
      {32, 27, 'k', "a|b|c|d|e|f"},
      {33, 28, 'k', "q|-|t"},
      {34, 29, 'k', "q|o|p|c"},
      {35, 30, 'k', "q|o|p"},
      {36, 31, 'k', "q|o|t 1/2/0"},
      {37, 32, 'k', "q|o|t 1/0"},
      {38, 33, 'k', "q|o|t"},
      {39, 34, 'k', "q|o|t|TABLE,VIEW"},
      {40, 35, 'k', "type=-7"},
  };
  for (const Route &r : routes) {
    SCOPED_TRACE("procedure " + std::to_string(r.procedure));
    TearDown();
    SetUp();
    handle_t h = r.object == 's' ? server_ : r.object == 'c' ? connection_ : r.object == 'k' ? cursor_ : 0;
    std::vector<char> bytes;
    switch (r.procedure) {
      case 1: {
        call_getdrvparameter a = {h, 0x32030009};
        bytes = Encode(QORXDR_call_getdrvparameter, &a);
        break;
      }
      case 2: {
        call_setdrvparameter a = {};
        a.handle = h;
        a.parameter = 0x32030009;
        a.value.kind = PARAMVAL_INTEGER;
        a.value.value.integer = 5;
        bytes = Encode(QORXDR_call_setdrvparameter, &a);
        break;
      }
      case 4: {
        Server a = {Text("opts"), Text("test")};
        bytes = Encode(QORXDR_Server, &a);
        break;
      }
      case 6: {
        Connect c = {Text("h"), Text("so"), Text("t"), Text("d"), Text("Default"), Text("o"),
                     1,         Text("u"),  Text("tiger"), 0,   Text("TCP"),     0};
        call_connect a = {h, &c};
        bytes = Encode(QORXDR_call_connect, &a);
        break;
      }
      case 11: {
        call_setcursorname a = {h, Text("C1")};
        bytes = Encode(QORXDR_call_setcursorname, &a);
        break;
      }
      case 12: {
        call_prepare a = {h, Text("SELECT 1")};
        bytes = Encode(QORXDR_call_prepare, &a);
        break;
      }
      case 13:
      case 27: {
        Coldesc descs[2] = {};
        descs[0].ctype = 5;
        descs[1].ctype = 17;
        descs[1].transfer_length = 4;
        Dataset set = {};
        ASSERT_EQ(0, AllocDataset(descs, r.procedure == 13 ? 2 : 1, 1, &set));
        set.columns[0].indicators[0] = 0;
        set.rows_in_use = 1;
        if (r.procedure == 13) {
          call_parameters a = {h, &set};
          bytes = Encode(QORXDR_call_parameters, &a);
        } else {
          uns16 columns[1] = {3};
          call_setpos a = {h, 2, 1, 0, &set, 1, columns};
          bytes = Encode(QORXDR_call_setpos, &a);
        }
        Dataset_Done(&set);
        break;
      }
      case 15: {
        call_executen a = {h, 7, 9};
        bytes = Encode(QORXDR_call_executen, &a);
        break;
      }
      case 18: {
        call_nativesql a = {h, Text("x")};
        bytes = Encode(QORXDR_call_nativesql, &a);
        break;
      }
      case 19: {
        Bindesc b = {4, 5, 10, 0, 1};
        call_bind a = {h, 1, &b};
        bytes = Encode(QORXDR_call_bind, &a);
        break;
      }
      case 20: {
        call_fetch a = {h, 7};
        bytes = Encode(QORXDR_call_fetch, &a);
        break;
      }
      case 24: {
        call_getoptable a = {h, 1};
        bytes = Encode(QORXDR_call_getoptable, &a);
        break;
      }
      case 26: {
        call_extendedfetch a = {h, 5};
        bytes = Encode(QORXDR_call_extendedfetch, &a);
        break;
      }
      case 30: {
        DDColumnPrivileges d = {Text("q"), Text("o"), Text("t"), Text("c")};
        call_columnprivileges a = {h, &d};
        bytes = Encode(QORXDR_call_columnprivileges, &a);
        break;
      }
      case 31: {
        DDColumns d = {Text("q"), Text("o"), Text("t"), nullptr};
        call_columns a = {h, &d};
        bytes = Encode(QORXDR_call_columns, &a);
        break;
      }
      case 32: {
        DDForeignKeys d = {Text("a"), Text("b"), Text("c"), Text("d"), Text("e"), Text("f")};
        call_foreignkeys a = {h, &d};
        bytes = Encode(QORXDR_call_foreignkeys, &a);
        break;
      }
      case 33: {
        DDPrimaryKeys d = {Text("q"), nullptr, Text("t")};
        call_primarykeys a = {h, &d};
        bytes = Encode(QORXDR_call_primarykeys, &a);
        break;
      }
      case 34: {
        DDProcedureColumns d = {Text("q"), Text("o"), Text("p"), Text("c")};
        call_procedurecolumns a = {h, &d};
        bytes = Encode(QORXDR_call_procedurecolumns, &a);
        break;
      }
      case 35: {
        DDProcedures d = {Text("q"), Text("o"), Text("p")};
        call_procedures a = {h, &d};
        bytes = Encode(QORXDR_call_procedures, &a);
        break;
      }
      case 36: {
        DDSpecialColumns d = {Text("q"), Text("o"), Text("t"), 1, 2, 0};
        call_specialcolumns a = {h, &d};
        bytes = Encode(QORXDR_call_specialcolumns, &a);
        break;
      }
      case 37: {
        DDStatistics d = {Text("q"), Text("o"), Text("t"), 1, 0};
        call_statistics a = {h, &d};
        bytes = Encode(QORXDR_call_statistics, &a);
        break;
      }
      case 38: {
        DDTablePrivileges d = {Text("q"), Text("o"), Text("t")};
        call_tableprivileges a = {h, &d};
        bytes = Encode(QORXDR_call_tableprivileges, &a);
        break;
      }
      case 39: {
        DDTables d = {Text("q"), Text("o"), Text("t"), Text("TABLE,VIEW")};
        call_tables a = {h, &d};
        bytes = Encode(QORXDR_call_tables, &a);
        break;
      }
      case 40: {
        call_typeinfo a = {h, -7};
        bytes = Encode(QORXDR_call_typeinfo, &a);
        break;
      }
      default:
        bytes = HandleArg(h);
        break;
    }
    MemoryTransport &t = Serve(r.procedure, bytes);
    EXPECT_EQ(SUCCESS, t.status);
    EXPECT_EQ(1, t.reply_count);
    const auto &calls = testdriver::Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(r.slot, calls[0].slot);
    EXPECT_EQ(h, calls[0].handle);
    EXPECT_EQ(r.args, calls[0].args);
    // The reply is the procedure's result record and decodes as such.
    const DbsvProcedure *entry = dbsv_procedure(r.procedure);
    ASSERT_NE(nullptr, entry);
    alignas(16) unsigned char record[256];
    memset(record, 0, sizeof record);
    XDR xdrs;
    QORRPC_xdrmem_create(&xdrs, t.result.data(), static_cast<u_int>(t.result.size()), XDR_DECODE);
    EXPECT_TRUE(entry->result_routine(&xdrs, record));
    EXPECT_EQ(t.result.size(), XDR_GETPOS(&xdrs)) << "the whole reply is the result record";
    QORRPC_xdr_free(entry->result_routine, record);
  }
}

TEST_F(Dispatcher, AnswersUnassignedProceduresUnavailable) {
  for (u_long procedure : {0ul, 28ul, 29ul, 41ul, 1000ul}) {
    MemoryTransport &t = Serve(procedure, HandleArg(cursor_));
    EXPECT_EQ(PROC_UNAVAIL, t.status) << procedure;
  }
  EXPECT_TRUE(testdriver::Calls().empty());
}

TEST_F(Dispatcher, AnswersGarbageArgumentsAndReleasesWhatWasDecoded) {
  // A prepare whose text is cut off, and a parameter data set whose second column is missing:
  // the first column's buffers were allocated before decoding failed (ASan checks they go).
  std::vector<char> prepare = HandleArg(cursor_);
  for (char c : {'\0', '\0', '\0', '\x10', 'S'}) prepare.push_back(c);
  EXPECT_EQ(GARBAGE_ARGS, Serve(12, prepare).status);

  Coldesc descs[2] = {};
  descs[0].ctype = 5;
  descs[1].ctype = 5;
  Dataset set = {};
  ASSERT_EQ(0, AllocDataset(descs, 2, 3, &set));
  set.rows_in_use = 3;
  call_parameters a = {cursor_, &set};
  std::vector<char> bytes = Encode(QORXDR_call_parameters, &a);
  Dataset_Done(&set);
  bytes.resize(bytes.size() - 8);
  EXPECT_EQ(GARBAGE_ARGS, Serve(13, bytes).status);

  EXPECT_EQ(GARBAGE_ARGS, Serve(20, {}).status);
  EXPECT_TRUE(testdriver::Calls().empty());
}

TEST_F(Dispatcher, FailedConnectAnswersTheServersTextsJoinedByLineFeeds) {
  Connect c = {};
  call_connect a = {server_, &c};
  testdriver::FailNext(5, 53, {"first", "second", "third"});
  MemoryTransport &t = Serve(6, Encode(QORXDR_call_connect, &a));
  connectres result;
  ASSERT_TRUE(Decode(QORXDR_connectres, t.result, &result));
  EXPECT_EQ(53, result.result);
  ASSERT_NE(nullptr, result.errors);
  EXPECT_STREQ("first\nsecond\nthird", result.errors);
  Free(QORXDR_connectres, &result);

  // No queued text: no message. Success: no message either.
  testdriver::FailNext(5, 53);
  t = Serve(6, Encode(QORXDR_call_connect, &a));
  ASSERT_TRUE(Decode(QORXDR_connectres, t.result, &result));
  EXPECT_EQ(53, result.result);
  EXPECT_EQ(nullptr, result.errors);
  Free(QORXDR_connectres, &result);
  t = Serve(6, Encode(QORXDR_call_connect, &a));
  ASSERT_TRUE(Decode(QORXDR_connectres, t.result, &result));
  EXPECT_EQ(0, result.result);
  EXPECT_NE(0u, result.connection);
  EXPECT_EQ(nullptr, result.errors);
  Free(QORXDR_connectres, &result);
}

TEST_F(Dispatcher, ErrInfoSendsTenTextsAndKeepsTheRestForTheNextCall) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 12; ++i) texts.push_back("error " + std::to_string(i));
  testdriver::QueueErrors(cursor_, texts, 942);
  std::vector<std::vector<std::string>> batches;
  std::vector<int32_t> natives;
  for (int call = 0; call < 3; ++call) {
    MemoryTransport &t = Serve(3, HandleArg(cursor_));
    errinfores result;
    ASSERT_TRUE(Decode(QORXDR_errinfores, t.result, &result));
    EXPECT_EQ(0, result.result);
    std::vector<std::string> batch;
    for (uns32 i = 0; i < result.info.count; ++i) batch.push_back(result.info.texts[i]);
    batches.push_back(batch);
    natives.push_back(result.info.native_error);
    Free(QORXDR_errinfores, &result);
  }
  ASSERT_EQ(10u, batches[0].size());
  EXPECT_EQ("error 1", batches[0][0]);
  EXPECT_EQ("error 10", batches[0][9]);
  EXPECT_EQ((std::vector<std::string>{"error 11", "error 12"}), batches[1]);
  EXPECT_TRUE(batches[2].empty());
  EXPECT_EQ(942, natives[0]);

  // An invalid handle with nothing kept answers the driver's code.
  MemoryTransport &t = Serve(3, HandleArg(0x12345678));
  errinfores result;
  ASSERT_TRUE(Decode(QORXDR_errinfores, t.result, &result));
  EXPECT_EQ(21, result.result);
  EXPECT_EQ(0u, result.info.count);
  Free(QORXDR_errinfores, &result);
}

TEST_F(Dispatcher, KeptTextsGoWithTheirObject) {
  std::vector<std::string> texts(11, "x");
  testdriver::QueueErrors(cursor_, texts);
  Serve(3, HandleArg(cursor_));
  EXPECT_EQ(0, ServeForCode(9, HandleArg(cursor_)));  // endcursor drops the eleventh text
  MemoryTransport &t = Serve(3, HandleArg(cursor_));
  errinfores result;
  ASSERT_TRUE(Decode(QORXDR_errinfores, t.result, &result));
  EXPECT_EQ(21, result.result);
  EXPECT_EQ(0u, result.info.count);
  Free(QORXDR_errinfores, &result);
}

TEST_F(Dispatcher, GetDrvParameterSendsTheIdsKindAndNeverAnOldValue) {
  testdriver::SetStringParameter(0x21040006, "DRIVER.NAME");
  testdriver::SetIntParameter(0x22010002, 1);
  call_getdrvparameter a = {connection_, 0x21040006};
  MemoryTransport &t = Serve(1, Encode(QORXDR_call_getdrvparameter, &a));
  getdrvparameterres result;
  ASSERT_TRUE(Decode(QORXDR_getdrvparameterres, t.result, &result));
  EXPECT_EQ(0, result.result);
  EXPECT_EQ(PARAMVAL_STRING, result.value.kind);
  EXPECT_STREQ("DRIVER.NAME", result.value.value.text);
  Free(QORXDR_getdrvparameterres, &result);

  // The same string id on a handle the driver does not know: an error, and an empty text.
  a.handle = 0x0DBDFFFF;
  t = Serve(1, Encode(QORXDR_call_getdrvparameter, &a));
  ASSERT_TRUE(Decode(QORXDR_getdrvparameterres, t.result, &result));
  EXPECT_EQ(21, result.result);
  EXPECT_EQ(PARAMVAL_STRING, result.value.kind);
  EXPECT_STREQ("", result.value.value.text);
  Free(QORXDR_getdrvparameterres, &result);

  a = {connection_, 0x22010002};
  t = Serve(1, Encode(QORXDR_call_getdrvparameter, &a));
  ASSERT_TRUE(Decode(QORXDR_getdrvparameterres, t.result, &result));
  EXPECT_EQ(0, result.result);
  EXPECT_EQ(PARAMVAL_INTEGER, result.value.kind);
  EXPECT_EQ(1, result.value.value.integer);

  // Unknown kind bits: no value, whatever the driver says.
  a = {connection_, 0x23010002};
  t = Serve(1, Encode(QORXDR_call_getdrvparameter, &a));
  ASSERT_TRUE(Decode(QORXDR_getdrvparameterres, t.result, &result));
  EXPECT_EQ(PARAMVAL_NONE, result.value.kind);
}

TEST_F(Dispatcher, SetDrvParameterTakesTheKindFromTheId) {
  call_setdrvparameter a = {};
  a.handle = connection_;
  a.parameter = 0x2103006D;
  a.value.kind = PARAMVAL_STRING;
  a.value.value.text = Text("CATALOG1");
  EXPECT_EQ(0, ServeForCode(2, Encode(QORXDR_call_setdrvparameter, &a)));
  ASSERT_EQ(1u, testdriver::Calls().size());
  EXPECT_EQ("id=0x2103006d str=CATALOG1", testdriver::Calls()[0].args);
  for (uns32 id : {0x20030001u, 0x23030001u}) {
    a.parameter = id;
    a.value.kind = PARAMVAL_INTEGER;
    a.value.value.integer = 1;
    EXPECT_EQ(1, ServeForCode(2, Encode(QORXDR_call_setdrvparameter, &a)));
  }
  EXPECT_EQ(1u, testdriver::Calls().size()) << "kinds 0 and 3 never reach the driver";

  // A value of the other kind than the id names is refused before the driver sees it.
  a.parameter = 0x2103006D;
  a.value.kind = PARAMVAL_INTEGER;
  a.value.value.integer = 0x1234;
  EXPECT_EQ(21, ServeForCode(2, Encode(QORXDR_call_setdrvparameter, &a)));
  a.parameter = 0x22030000;
  a.value.kind = PARAMVAL_STRING;
  a.value.value.text = Text("1");
  EXPECT_EQ(21, ServeForCode(2, Encode(QORXDR_call_setdrvparameter, &a)));
  a.value.kind = PARAMVAL_NONE;
  EXPECT_EQ(21, ServeForCode(2, Encode(QORXDR_call_setdrvparameter, &a)));
  EXPECT_EQ(1u, testdriver::Calls().size());
}

TEST_F(Dispatcher, ResultsLiveUntilTheNextCallOfTheSameProcedure) {
  testdriver::SetResult({{"NAME", 17, 12, 10}, {"N", 5, 4, 4}},
                        {{std::string("alpha"), std::string("1")},
                         {std::string("beta"), std::nullopt},
                         {std::string("gamma"), std::string("3")}});
  call_prepare p = {cursor_, Text("SELECT NAME, N FROM T")};
  ASSERT_EQ(0, ServeForCode(12, Encode(QORXDR_call_prepare, &p)));
  ASSERT_EQ(0, ServeForCode(14, HandleArg(cursor_)));
  call_fetch f = {cursor_, 2};
  datasetres *first = dbsv_fetch_2_svc(&f, nullptr);
  ASSERT_EQ(0, first->result);
  ASSERT_EQ(2, first->data.rows_in_use);
  // The reply has been built, yet the data set is still there until fetch runs again.
  MemoryTransport &t = Serve(16, HandleArg(cursor_));
  EXPECT_EQ(SUCCESS, t.status);
  ASSERT_NE(nullptr, first->data.columns);
  EXPECT_STREQ("alpha", reinterpret_cast<char *>(Dataset_Cell(&first->data.columns[0], 0)));

  t = Serve(20, Encode(QORXDR_call_fetch, &f));
  datasetres second;
  ASSERT_TRUE(Decode(QORXDR_datasetres, t.result, &second));
  EXPECT_EQ(0, second.result);
  ASSERT_EQ(1, second.data.rows_in_use);
  EXPECT_EQ(15, second.data.columns[0].ctype);  // texts cross as long values
  Free(QORXDR_datasetres, &second);
  t = Serve(20, Encode(QORXDR_call_fetch, &f));
  ASSERT_TRUE(Decode(QORXDR_datasetres, t.result, &second));
  EXPECT_EQ(82, second.result);
  EXPECT_EQ(0, second.data.rows_in_use);
  Free(QORXDR_datasetres, &second);

  // Describe twice: the first array goes when the second call comes (ASan watches).
  Serve(16, HandleArg(cursor_));
  coldescres describe;
  ASSERT_TRUE(Decode(QORXDR_coldescres, transport_.result, &describe));
  ASSERT_EQ(2u, describe.count);
  EXPECT_STREQ("NAME", describe.columns[0].name);
  Free(QORXDR_coldescres, &describe);
}

// A peer's row count alone does not size a block: a driver that does not size its blocks itself
// is asked for no more rows than the described cells of the reply limit hold (at least one),
// and a short block is no end of the result: the next Fetch goes on from there.
TEST_F(Dispatcher, AFetchAsksTheDriverForTheRowsThatFitTheReplyLimit) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (int i = 0; i < 100; ++i) rows.push_back({std::string("row") + std::to_string(i)});
  testdriver::SetResult({{"BODY", 20, 12, 60012}}, rows);
  call_prepare p = {cursor_, Text("SELECT BODY FROM T")};
  ASSERT_EQ(0, ServeForCode(12, Encode(QORXDR_call_prepare, &p)));
  ASSERT_EQ(0, ServeForCode(14, HandleArg(cursor_)));
  unsigned long kept = agent_reply_limit;
  struct Case {
    unsigned long limit;
    uint16_t asked;
    const char *driver_asked;
  } cases[] = {
      {1ul << 20, 65535, "rows=17"},  // 60,016-byte cells and their indicators: 17 in a MiB
      {1ul << 20, 10, "rows=10"},     // a usual block is served as asked
      {65536, 65535, "rows=1"},       // one row that alone exceeds the limit still goes
      {0, 65535, "rows=65535"},       // no limit
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.driver_asked);
    agent_reply_limit = c.limit;
    testdriver::ClearCalls();
    call_fetch f = {cursor_, c.asked};
    MemoryTransport &t = Serve(20, Encode(QORXDR_call_fetch, &f));
    datasetres reply;
    ASSERT_TRUE(Decode(QORXDR_datasetres, t.result, &reply));
    EXPECT_EQ(0, reply.result);
    std::string asked;
    for (const testdriver::Call &call : testdriver::Calls())
      if (call.slot == 19) asked = call.args;
    EXPECT_EQ(c.driver_asked, asked);
    Free(QORXDR_datasetres, &reply);
    ASSERT_EQ(0, ServeForCode(14, HandleArg(cursor_)));  // the result again from its start
  }
  agent_reply_limit = kept;
}

TEST_F(Dispatcher, DataSetsOfParametersAndSetPosPassToTheDriver) {
  std::vector<char> bytes = IntParameters(2);
  EXPECT_EQ(0, ServeForCode(13, bytes));
  EXPECT_EQ(0, ServeForCode(13, bytes));  // the driver frees the first set when replaced
  EXPECT_EQ(4, testdriver::OpenObjects());  // server, connection, cursor, one parameter set

  Coldesc desc = {};
  desc.ctype = 5;
  Dataset set = {};
  ASSERT_EQ(0, AllocDataset(&desc, 1, 1, &set));
  set.rows_in_use = 1;
  uns16 columns[2] = {1, 2};
  call_setpos sp = {cursor_, 1, 2, 0, &set, 2, columns};
  MemoryTransport &t = Serve(27, Encode(QORXDR_call_setpos, &sp));
  Dataset_Done(&set);
  setposres result;
  ASSERT_TRUE(Decode(QORXDR_setposres, t.result, &result));
  EXPECT_EQ(0, result.result);
  EXPECT_EQ(2u, result.count);
  Free(QORXDR_setposres, &result);
}

// Clients send an Execute right behind its Parameters without waiting for their answer: when
// the parameters were refused, or could not even be decoded, that Execute must not run with the
// values of an earlier execution. It answers the refusal and leaves the driver alone, so the
// refusal's texts are still there for ErrInfo.
TEST_F(Dispatcher, AnExecuteBehindParametersNotTakenDoesNotRun) {
  std::vector<char> parameters = IntParameters(1);
  std::vector<char> undecodable(parameters.begin(), parameters.end() - 4);
  call_executen en = {cursor_, 1, 1};
  std::vector<char> executen = Encode(QORXDR_call_executen, &en);
  auto executions = [] {
    int n = 0;
    for (const auto &call : testdriver::Calls()) n += call.slot == 13 || call.slot == 14;
    return n;
  };

  call_prepare pr = {cursor_, Text("select 1")};
  ASSERT_EQ(0, ServeForCode(12, Encode(QORXDR_call_prepare, &pr)));
  testdriver::FailNext(12, 49, {"value of the wrong type[SQLSTATE:07006]"});
  EXPECT_EQ(49, ServeForCode(13, parameters));
  EXPECT_EQ(49, ServeForCode(14, HandleArg(cursor_)));
  EXPECT_EQ(0, executions());
  EXPECT_NE(std::string::npos, ErrInfoTexts(cursor_).find("value of the wrong type"));
  // The refusal answers once; taken parameters, or a new statement, let the next one run.
  EXPECT_EQ(0, ServeForCode(14, HandleArg(cursor_)));
  EXPECT_EQ(1, executions());
  testdriver::FailNext(12, 49);
  EXPECT_EQ(49, ServeForCode(13, parameters));
  EXPECT_EQ(0, ServeForCode(12, Encode(QORXDR_call_prepare, &pr)));
  EXPECT_EQ(0, ServeForCode(14, HandleArg(cursor_)));
  EXPECT_EQ(2, executions());
  testdriver::FailNext(12, 49);
  EXPECT_EQ(49, ServeForCode(13, parameters));
  EXPECT_EQ(0, ServeForCode(13, parameters));
  EXPECT_EQ(0, ServeForCode(14, HandleArg(cursor_)));
  EXPECT_EQ(3, executions());

  // Parameters that do not decode: the next call on the link, if an Execute, does not run.
  for (bool many : {false, true}) {
    EXPECT_EQ(GARBAGE_ARGS, Serve(13, undecodable).status);
    if (many) {
      MemoryTransport &r = Serve(15, executen);
      executenres result;
      ASSERT_TRUE(Decode(QORXDR_executenres, r.result, &result));
      EXPECT_EQ(15, result.result);
    } else {
      EXPECT_EQ(15, ServeForCode(14, HandleArg(cursor_)));
    }
    EXPECT_EQ(3, executions());
  }
  EXPECT_EQ(GARBAGE_ARGS, Serve(13, undecodable).status);
  EXPECT_EQ(0, ServeForCode(13, parameters));
  EXPECT_EQ(0, ServeForCode(14, HandleArg(cursor_)));
  EXPECT_EQ(4, executions());
}

// The first Fetch goes out right behind its Execute, and later ones before the block before them
// arrived. Behind a failed Execute or Fetch they answer its code and leave the driver alone, so
// ErrInfo still has the failure's texts; once those were asked for, a Fetch reaches the driver
// as always.
TEST_F(Dispatcher, FetchesBehindAFailureLeaveTheDriverAlone) {
  call_prepare pr = {cursor_, Text("select 1")};
  ASSERT_EQ(0, ServeForCode(12, Encode(QORXDR_call_prepare, &pr)));
  call_fetch fe = {cursor_, 60};
  std::vector<char> fetch = Encode(QORXDR_call_fetch, &fe);
  auto fetch_code = [&] {
    MemoryTransport &t = Serve(20, fetch);
    datasetres result;
    EXPECT_TRUE(Decode(QORXDR_datasetres, t.result, &result));
    errcode_t code = result.result;
    Free(QORXDR_datasetres, &result);
    return code;
  };
  auto fetches = [] {
    int n = 0;
    for (const auto &call : testdriver::Calls()) n += call.slot == 19;
    return n;
  };

  testdriver::FailNext(13, 40, {"deadlock, try again[SQLSTATE:40001]"});
  EXPECT_EQ(40, ServeForCode(14, HandleArg(cursor_)));
  EXPECT_EQ(40, fetch_code());
  EXPECT_EQ(0, fetches());
  EXPECT_NE(std::string::npos, ErrInfoTexts(cursor_).find("deadlock, try again"));
  EXPECT_NE(40, fetch_code());
  EXPECT_EQ(1, fetches());

  EXPECT_EQ(0, ServeForCode(14, HandleArg(cursor_)));
  EXPECT_EQ(82, fetch_code());  // the driver's own answer: the result has no rows
  EXPECT_EQ(2, fetches());

  // Fetches sent ahead behind a Fetch that failed leave the driver alone as well.
  EXPECT_EQ(0, ServeForCode(14, HandleArg(cursor_)));
  testdriver::FailNext(19, 15, {"disk I/O error[SQLSTATE:S1000]"});
  EXPECT_EQ(15, fetch_code());
  EXPECT_EQ(15, fetch_code());
  EXPECT_EQ(15, fetch_code());
  EXPECT_EQ(3, fetches());
  EXPECT_NE(std::string::npos, ErrInfoTexts(cursor_).find("disk I/O error"));
  EXPECT_EQ(82, fetch_code());
  EXPECT_EQ(4, fetches());
}

TEST_F(Dispatcher, EmptySlotsAnswerNotSupported) {
  testdriver::SetScrollSlots(false);
  ASSERT_EQ(0, DRV_Init(&drv));
  call_extendedfetch x = {cursor_, 1};
  MemoryTransport &t = Serve(26, Encode(QORXDR_call_extendedfetch, &x));
  xfetchres result;
  ASSERT_TRUE(Decode(QORXDR_xfetchres, t.result, &result));
  EXPECT_EQ(1, result.result);
  EXPECT_EQ(nullptr, result.rowset);
  Free(QORXDR_xfetchres, &result);

  Coldesc desc = {};
  desc.ctype = 5;
  Dataset set = {};
  ASSERT_EQ(0, AllocDataset(&desc, 1, 1, &set));
  set.rows_in_use = 1;
  call_setpos sp = {cursor_, 1, 2, 0, &set, 0, nullptr};
  EXPECT_EQ(SUCCESS, Serve(27, Encode(QORXDR_call_setpos, &sp)).status);
  Dataset_Done(&set);  // the agent released its decoded copy itself
  EXPECT_TRUE(testdriver::Calls().empty());
}

TEST_F(Dispatcher, RefusedOpTableCarriesNoTable) {
  call_getoptable a = {connection_, 2};
  MemoryTransport &t = Serve(24, Encode(QORXDR_call_getoptable, &a));
  ASSERT_EQ(SUCCESS, t.status);
  getoptableres result;
  ASSERT_TRUE(Decode(QORXDR_getoptableres, t.result, &result));
  EXPECT_EQ(43, result.result);
  EXPECT_EQ(nullptr, result.table);
  Free(QORXDR_getoptableres, &result);

  a.kind = 1;
  t = Serve(24, Encode(QORXDR_call_getoptable, &a));
  ASSERT_TRUE(Decode(QORXDR_getoptableres, t.result, &result));
  EXPECT_EQ(0, result.result);
  ASSERT_NE(nullptr, result.table);
  EXPECT_EQ(2u, result.table->count);
  Free(QORXDR_getoptableres, &result);
}

TEST_F(Dispatcher, UnencodableResultAnswersSystemError) {
  // A column type the wire cannot carry: the client hears SYSTEM_ERR instead of waiting.
  testdriver::SetResult({{"X", 30, 1, 8}}, {{std::string("abc")}});
  call_prepare p = {cursor_, Text("SELECT X FROM T")};
  ASSERT_EQ(0, ServeForCode(12, Encode(QORXDR_call_prepare, &p)));
  ASSERT_EQ(0, ServeForCode(14, HandleArg(cursor_)));
  call_fetch f = {cursor_, 1};
  MemoryTransport &t = Serve(20, Encode(QORXDR_call_fetch, &f));
  EXPECT_EQ(SYSTEM_ERR, t.status);
  EXPECT_EQ(1, t.reply_count);

  // A reply the transport cannot send also answers SYSTEM_ERR.
  transport_.fail_send = true;
  transport_.Serve(dbsvprog_2, 16, HandleArg(cursor_));
  EXPECT_EQ(SYSTEM_ERR, transport_.status);
  EXPECT_EQ(2, transport_.reply_count);
}

}  // namespace
