// Tests of the ODBC driver in-process over unixODBC and the SQLite3 ODBC driver: connect, probe,
// both fetch paths, parameters, catalogue calls, driver parameters, errors and initial SQL.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "agents/odbc/odbc_test_env.h"
#include "scrs/scs.h"
#include "dbsv/agent.h"
#include "dbsv/dispatch.h"
#include "drv_rpc/cut_value.h"
#include "odc/sqltemplate.h"
#include "share/wire.h"
#include "testing/qor_files.h"
#include "util/log.h"

namespace odbctest {
namespace {

const char kSchema[] =
    "DROP TABLE IF EXISTS t;\n"
    "CREATE TABLE t (id INTEGER, name VARCHAR(10), price DECIMAL(8,2), note TEXT);\n"
    "INSERT INTO t VALUES (1, 'alpha', 1.50, 'first');\n"
    "INSERT INTO t VALUES (2, NULL, 20.25, NULL);\n"
    "INSERT INTO t VALUES (3, 'gamma', NULL, 'third');\n";

class Sqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    f_maxrows = 0;
    f_noautocommit = 0;
    f_initSQL = nullptr;
    Sqlite3(kSchema);
    ASSERT_EQ(session_.Open("sqlite"), 0);
  }
  void TearDown() override {
    f_maxrows = 0;
    dbsv_reply_fetch = 0;
  }
  // The row path instead of the rowset path, as for a driver without SQLExtendedFetch.
  void UseRowPath() { session_.Record()->caps[0] = 0; }
  // The fetch of a client's block, which the dispatcher runs: long columns are read value by
  // value into cells of the long types.
  void UseReplyPath() { dbsv_reply_fetch = 1; }
  // Paths: 0 the rowset path, 1 the row path, 2 a client's block.
  void UsePath(int path) {
    if (path == 1) UseRowPath();
    if (path == 2) UseReplyPath();
  }

  Session session_;
};

// Both fetch paths give what sqlite3 gives, whatever the block size.
TEST_F(Sqlite, BothFetchPathsDeliverTheRowsSqlite3Gives) {
  std::vector<std::string> expected = Sqlite3("SELECT id, name, price, note FROM t ORDER BY id;");
  ASSERT_EQ(expected.size(), 3u);
  for (int row_path : {0, 1, 2}) {
    for (uns16 block : {1, 2, 100}) {
      UsePath(row_path);
      handle_t cursor = session_.NewCursor();
      ASSERT_EQ(session_.Exec(cursor, "SELECT id, name, price, note FROM t ORDER BY id"), 0);
      Rows rows = session_.FetchAll(cursor, block);
      // DECIMAL arrives as text; sqlite3 prints 1.5 for 1.50.
      std::vector<std::string> got = Lines(rows);
      EXPECT_EQ(got, expected) << "row path " << row_path << " block " << block;
      EXPECT_EQ(drv.ops->EndCursor(cursor), 0);
    }
  }
}

// Columns of no declared size (TEXT, expressions, aggregates) on every path, a client's block
// reading them value by value.
TEST_F(Sqlite, UnsizedColumnsAndExpressionsOnEveryPath) {
  const char select[] = "SELECT name, id * 2, note || '!', count(*) OVER (), price FROM t ORDER BY id";
  std::vector<std::string> expected = Sqlite3(std::string(select) + ";");
  ASSERT_EQ(expected.size(), 3u);
  for (int path : {0, 1, 2}) {
    for (uns16 block : {1, 2, 100}) {
      UsePath(path);
      SCOPED_TRACE("path " + std::to_string(path) + " block " + std::to_string(block));
      // A result of sized columns first, on the same statement.
      handle_t cursor = session_.NewCursor();
      ASSERT_EQ(session_.Exec(cursor, "SELECT id, name FROM t ORDER BY id"), 0);
      EXPECT_EQ(session_.FetchAll(cursor, block).size(), 3u);
      ASSERT_EQ(session_.Exec(cursor, select), 0);
      EXPECT_EQ(Lines(session_.FetchAll(cursor, block)), expected);
      ASSERT_EQ(session_.Exec(cursor, "SELECT count(*), sum(id) FROM t"), 0);
      EXPECT_EQ(Lines(session_.FetchAll(cursor, block)), std::vector<std::string>{"3|6"});
      EXPECT_EQ(drv.ops->EndCursor(cursor), 0);
    }
  }
}

// Columns are read as their own C type: TINYINT into the 16-bit cell the description promises.
TEST_F(Sqlite, TinyintValuesArriveWhole) {
  Sqlite3("CREATE TABLE ti (v TINYINT, w SMALLINT); INSERT INTO ti VALUES (-3, -300), (1, 1), (2, 2);");
  for (bool row_path : {false, true}) {
    if (row_path) UseRowPath();
    handle_t cursor = session_.NewCursor();
    ASSERT_EQ(session_.Exec(cursor, "SELECT v, w FROM ti ORDER BY rowid"), 0);
    EXPECT_EQ(Lines(session_.FetchAll(cursor, 10)),
              (std::vector<std::string>{"-3|-300", "1|1", "2|2"}))
        << "row path " << row_path;
    drv.ops->EndCursor(cursor);
  }
}

TEST_F(Sqlite, ColumnDescriptionsFollowTheSqlTypeTable) {
  handle_t cursor = session_.NewCursor();
  ASSERT_EQ(drv.ops->Prepare(cursor, "SELECT id, name, price FROM t"), 0);
  uns16 count = 0;
  Coldesc *columns = nullptr;
  ASSERT_EQ(drv.ops->DescribeColumns(cursor, &count, &columns), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(columns[0].name, "id");
  EXPECT_EQ(columns[0].sqltype, SQL_INTEGER);
  EXPECT_EQ(columns[0].ctype, QOR_C_SLONG);
  EXPECT_EQ(columns[0].transfer_length, 4u);
  // Characters are counted cells with room in bytes for the longest characters, and the marked
  // cut behind it.
  EXPECT_EQ(columns[1].sqltype, SQL_VARCHAR);
  EXPECT_EQ(columns[1].precision, 10u);
  EXPECT_EQ(columns[1].display_size, 10u);
  EXPECT_EQ(columns[1].ctype, QOR_C_VCHAR32);
  EXPECT_EQ(columns[1].transfer_length, 40u + cutvalue::kCutTrailer);
  // The SQLite driver reports DECIMAL columns as text of their precision.
  EXPECT_EQ(columns[2].ctype, QOR_C_VCHAR32);
  EXPECT_TRUE(columns[2].sqltype == SQL_VARCHAR || columns[2].sqltype == SQL_DECIMAL);
  free(columns);
  // A statement without result columns prepares with a count of 0 and executes.
  ASSERT_EQ(drv.ops->Prepare(cursor, "UPDATE t SET id = id WHERE id = 0"), 0);
  ASSERT_EQ(drv.ops->DescribeColumns(cursor, &count, nullptr), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(drv.ops->Execute(cursor), 0);
}

// VARCHAR(10) has room for ten four-byte characters. SQLite keeps longer values: a value beyond
// the room arrives cut at a whole character and marked with its whole length, on both paths; its
// row stays in place (row status 6 on the rowset path) and so do the rows after it.
TEST_F(Sqlite, CutValuesAreMarkedAndKeepTheirRowsInPlaceOnBothPaths) {
  std::string e_acute = "\xc3\xa9";
  std::string five, many;
  for (int i = 0; i < 5; i++) five += e_acute;
  for (int i = 0; i < 25; i++) many += e_acute;  // 50 bytes
  Sqlite3("UPDATE t SET name = '" + five + "' WHERE id = 1;"
          "UPDATE t SET name = 'x" + many + "' WHERE id = 2;");
  for (int row_path : {0, 1, 2}) {
    UsePath(row_path);
    handle_t cursor = session_.NewCursor();
    ASSERT_EQ(session_.Exec(cursor, "SELECT id, name FROM t ORDER BY id"), 0);
    int code = -1;
    Rows rows = session_.Fetch(cursor, 10, &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(rows.size(), 3u) << "row path " << row_path;
    EXPECT_EQ(rows[0][1], five);  // five characters, ten bytes, whole
    EXPECT_EQ(rows[1][0], "2");
    // 40 bytes of room: "x" and 19 whole characters, never half of the 20th.
    EXPECT_EQ(rows[1][1], "x" + many.substr(0, 38) + "[cut:51]");
    EXPECT_EQ(rows[2][0], "3");
    EXPECT_EQ(rows[2][1], "gamma");
    drv.ops->EndCursor(cursor);
  }
}

// Binary values travel with their own length: a short one unpadded, an empty one empty, one
// filling its room whole even in a row the driver warned about for another column's cut.
TEST_F(Sqlite, BinaryValuesCarryTheirLength) {
  Sqlite3("CREATE TABLE bin (id INTEGER, tag VARCHAR(2), b VARBINARY(4));"
          "INSERT INTO bin VALUES (1, 'ok', X'0102');"
          "INSERT INTO bin VALUES (2, 'ok', X'');"
          "INSERT INTO bin VALUES (3, 'much-longer-than-eight', X'0A0B0C0D');"
          "INSERT INTO bin VALUES (4, 'ok', X'0A0B0C0D0E');"
          "CREATE TABLE blobs (id INTEGER, b BLOB);"
          "INSERT INTO blobs VALUES (1, X'01'), (2, zeroblob(1000));");
  for (int row_path : {0, 1, 2}) {
    UsePath(row_path);
    handle_t cursor = session_.NewCursor();
    ASSERT_EQ(session_.Exec(cursor, "SELECT tag, b FROM bin ORDER BY id"), 0);
    int code = -1;
    EXPECT_EQ(Lines(session_.Fetch(cursor, 10, &code)),
              (std::vector<std::string>{"ok|0102", "ok|", "much-lon[cut:22]|0a0b0c0d",
                                        "ok|0a0b0c0d[cut:5]"}))
        << "row path " << row_path;
    EXPECT_EQ(code, 0);
    drv.ops->EndCursor(cursor);
    // SQLite's BLOB says 255 bytes but bounds nothing: it gets the whole cap.
    cursor = session_.NewCursor();
    ASSERT_EQ(session_.Exec(cursor, "SELECT b FROM blobs ORDER BY id"), 0);
    Rows rows = session_.Fetch(cursor, 10, &code);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "01");
    EXPECT_EQ(rows[1][0], std::string(2000, '0')) << "row path " << row_path;
    drv.ops->EndCursor(cursor);
  }
}

// The wire bytes of a data set (empty when it cannot be encoded).
std::vector<char> WireBytes(Dataset *set) {
  std::vector<char> buffer(1 << 20);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
  if (!QORXDR_Dataset(&xdrs, set)) return {};
  buffer.resize(XDR_GETPOS(&xdrs));
  return buffer;
}

// The rowset path keeps its arrays from block to block of a cursor and the agent hands each
// block the buffers of the last one: blocks of changing sizes over a table of every kind of
// column (NULLs, cut text, bytes, dates, numerics, long text) must put on the wire byte for byte
// what the row path puts there, block by block.
TEST_F(Sqlite, BlocksOfChangingSizesPutTheRowPathsBytesOnTheWire) {
  std::string long_text = "printf('%.*c', 61000, 'L')";
  Sqlite3(
      "CREATE TABLE kinds (id INTEGER, small SMALLINT, d DOUBLE, r REAL, n DECIMAL(8,2), "
      "day DATE, at TIME, stamp TIMESTAMP, name VARCHAR(4), b VARBINARY(3), note TEXT);"
      "INSERT INTO kinds VALUES (1, -7, 0.25, 1.5, 12.34, '2024-02-29', '23:59:58', "
      "'2024-02-29 23:59:58.5', 'abcd', X'010203', 'first');"
      "INSERT INTO kinds VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO kinds VALUES (3, 32767, -1e300, -0.0, -999999.99, '1900-01-01', '00:00:00', "
      "'1970-01-01 00:00:00', 'abcdefghijklmnopqrstuvwxyz', X'0A0B0C0D', " + long_text + ");"
      "INSERT INTO kinds VALUES (4, 0, 1e-300, 3.25, 0, '2000-12-31', '12:00:00', "
      "'2000-12-31 12:00:00', '', X'', '');"
      "INSERT INTO kinds SELECT id + 4, small, d, r, n, day, at, stamp, name, b, note FROM kinds;"
      "INSERT INTO kinds SELECT id + 8, small, d, r, n, day, at, stamp, name, b, note FROM kinds;");
  const uns16 blocks[] = {1, 3, 2, 5, 1, 4, 7};
  // Fresh zeroed buffers for every block on the rowset path first: what the others must match.
  struct Way {
    bool row_path;
    bool recycle;
  };
  const Way ways[] = {{false, false}, {false, true}, {true, true}};
  std::vector<std::vector<std::vector<char>>> wire;
  for (const Way &way : ways) {
    if (way.row_path) UseRowPath();
    handle_t cursor = session_.NewCursor();
    ASSERT_EQ(session_.Exec(cursor, "SELECT * FROM kinds ORDER BY id"), 0);
    wire.emplace_back();
    Dataset set{};
    unsigned rows = 0;
    for (uns16 block : blocks) {
      // As the dispatcher does: the last block's buffers go back for this one, holding the
      // bytes of other rows.
      if (way.recycle)
        Dataset_Recycle(&set);
      else
        Dataset_Done(&set);
      ASSERT_EQ(drv.ops->Fetch(cursor, block, &set), 0);
      rows += set.rows_in_use;
      wire.back().push_back(WireBytes(&set));
      ASSERT_FALSE(wire.back().back().empty()) << "block " << block << " way " << wire.size();
    }
    EXPECT_EQ(rows, 16u) << "way " << wire.size();
    Dataset_Done(&set);
    Dataset_Recycle(nullptr);
    drv.ops->EndCursor(cursor);
  }
  for (size_t way = 1; way < wire.size(); way++) {
    ASSERT_EQ(wire[way].size(), wire[0].size());
    for (size_t i = 0; i < wire[0].size(); i++)
      EXPECT_EQ(wire[way][i], wire[0][i]) << "way " << way << " block " << i;
  }
  // The values themselves, on one path: cut text marked, long text cut to the cap, NULLs.
  handle_t cursor = session_.NewCursor();
  ASSERT_EQ(session_.Exec(cursor, "SELECT * FROM kinds WHERE id <= 4 ORDER BY id"), 0);
  int code = -1;
  Rows rows = session_.Fetch(cursor, 10, &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][1], "-7");
  EXPECT_EQ(rows[0][2], "0.25");
  EXPECT_EQ(rows[0][4], "12.34");
  EXPECT_EQ(rows[0][5], "2024-02-29");
  EXPECT_EQ(rows[0][7], "2024-02-29 23:59:58");
  EXPECT_EQ(rows[0][8], "abcd");
  EXPECT_EQ(rows[0][9], "010203");
  EXPECT_EQ(rows[0][10], "first");
  for (size_t c = 1; c < rows[1].size(); c++) EXPECT_FALSE(rows[1][c].has_value()) << c;
  EXPECT_EQ(rows[2][8], "abcdefghijklmnop[cut:26]");
  EXPECT_EQ(rows[2][9], "0a0b0c[cut:4]");
  EXPECT_EQ(rows[2][10], std::string(60000, 'L') + "[cut:61000]");
  EXPECT_EQ(rows[3][8], "");
  drv.ops->EndCursor(cursor);
}

// Long text beyond the cap arrives cut to the cap and marked with its whole length, its length
// word within the cell; shorter values come whole.
TEST_F(Sqlite, LongTextIsCutToTheCapVisiblyOnBothPaths) {
  Sqlite3("UPDATE t SET note = printf('%.*c', 70000, 'x') || 'END' WHERE id = 1;"
          "UPDATE t SET note = printf('%.*c', 59999, 'y') WHERE id = 2;");
  for (bool row_path : {false, true}) {
    if (row_path) UseRowPath();
    handle_t cursor = session_.NewCursor();
    ASSERT_EQ(session_.Exec(cursor, "SELECT note FROM t ORDER BY id"), 0);
    int code = -1;
    Dataset set{};
    Rows rows = session_.Fetch(cursor, 3, &code, &set);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(set.columns[0].ctype, QOR_C_VCHAR32);
    uint32_t length;
    memcpy(&length, Dataset_Cell(&set.columns[0], 0), 4);
    EXPECT_LE(length, set.columns[0].element_length - 4);
    EXPECT_EQ(rows[0][0], std::string(60000, 'x') + "[cut:70003]");
    EXPECT_EQ(rows[1][0], std::string(59999, 'y'));
    EXPECT_EQ(rows[2][0], "third");
    Dataset_Done(&set);
    drv.ops->EndCursor(cursor);
  }
}

TEST_F(Sqlite, RowLimitsOfTheAgentAndTheCursor) {
  std::string inserts;
  for (int i = 10; i < 30; i++) inserts += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'n', 1, 'x');";
  Sqlite3(inserts);
  for (bool row_path : {false, true}) {
    if (row_path) UseRowPath();
    f_maxrows = 10;
    handle_t cursor = session_.NewCursor();
    ASSERT_EQ(session_.Exec(cursor, "SELECT id FROM t"), 0);
    int code = -1;
    EXPECT_EQ(session_.Fetch(cursor, 8, &code).size(), 8u);
    EXPECT_EQ(session_.Fetch(cursor, 8, &code).size(), 2u);
    EXPECT_EQ(session_.Fetch(cursor, 8, &code).size(), 0u);
    EXPECT_EQ(code, 0);
    // The cursor's own limit under no agent limit.
    f_maxrows = 0;
    sgn32 five = 5;
    ASSERT_EQ(drv.ops->SetDrvParameter(cursor, DP_STMT_OPTION(SQL_MAX_ROWS), &five), 0);
    ASSERT_EQ(session_.Exec(cursor, "SELECT id FROM t"), 0);
    EXPECT_EQ(session_.FetchAll(cursor, 3).size(), 5u);
    drv.ops->EndCursor(cursor);
  }
}

TEST_F(Sqlite, FetchOutOfSequenceAndExecuteWithoutPrepare) {
  handle_t cursor = session_.NewCursor();
  Dataset set{};
  EXPECT_EQ(drv.ops->Fetch(cursor, 5, &set), 22);
  EXPECT_EQ(drv.ops->Execute(cursor), 22);
  EXPECT_EQ(drv.ops->Fetch(cursor + 1, 5, &set), 21);
  EXPECT_EQ(drv.ops->Execute(0), 21);
}

// ---- Parameters ----

Dataset *OneParameter(ctype_t ctype, uns32 element_length, const void *value, size_t size,
                      unsigned rows = 1) {
  auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  EXPECT_EQ(Dataset_Init(set, 1), 0);
  set->columns_in_use = 1;
  set->columns[0].ctype = ctype;
  set->columns[0].element_length = element_length;
  EXPECT_EQ(Dataset_AllocColumns(set, rows), 0);
  set->rows_in_use = static_cast<uns16>(rows);
  if (value != nullptr) {
    memcpy(Dataset_Cell(&set->columns[0], 0), value, size);
    set->columns[0].indicators[0] = 0;
  }
  return set;
}

struct ParamCase {
  const char *what;
  ctype_t ctype;
  uns32 element_length;
  std::string bytes;
  std::string expected;  // sqlite3's "value|typeof(value)"
};

std::string Bytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

TEST_F(Sqlite, ParametersAreBoundByTheirCType) {
  int32_t i32 = -42;
  int16_t i16 = -7;
  uint16_t u16 = 65000;
  uint32_t u32 = 2000000000u;
  float f = 1.5f;
  double d = 2.25;
  unsigned char vchar[8] = {3, 0, 0, 0, 'a', 'b', 'c', 0};
  DateCell date{2024, 2, 29};
  std::vector<ParamCase> cases = {
      {"terminated text", QOR_C_STRING, 8, Bytes("hello\0\0", 8), "hello|text"},
      {"fixed text without terminator", QOR_C_CHAR, 4, "abcd", "abcd|text"},
      {"32-bit", QOR_C_SLONG, 4, Bytes(&i32, 4), "-42|integer"},
      {"16-bit", QOR_C_SSHORT, 2, Bytes(&i16, 2), "-7|integer"},
      {"unsigned 16-bit", QOR_C_USHORT, 2, Bytes(&u16, 2), "65000|integer"},
      {"unsigned 32-bit", QOR_C_ULONG, 4, Bytes(&u32, 4), "2000000000|integer"},
      {"signed 8-bit", QOR_C_STINYINT, 1, std::string(1, static_cast<char>(-5)), "-5|integer"},
      {"unsigned 8-bit", QOR_C_UTINYINT, 1, std::string(1, static_cast<char>(200)), "200|integer"},
      {"float", QOR_C_FLOAT, 4, Bytes(&f, 4), "1.5|real"},
      {"double", QOR_C_DOUBLE, 8, Bytes(&d, 8), "2.25|real"},
      {"text behind a 32-bit length", QOR_C_VCHAR32, 8, Bytes(vchar, 8), "abc|text"},
      {"date", QOR_C_DATE, 6, Bytes(&date, 6), "2024-02-29|text"},
  };
  Sqlite3("DROP TABLE IF EXISTS p; CREATE TABLE p (v);");
  handle_t cursor = session_.NewCursor();
  for (const ParamCase &c : cases) {
    Sqlite3("DELETE FROM p;");
    ASSERT_EQ(drv.ops->Prepare(cursor, "INSERT INTO p VALUES (?)"), 0) << c.what;
    uns16 count = 0;
    ASSERT_EQ(drv.ops->DescribeParams(cursor, &count, nullptr), 0);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(drv.ops->Parameters(cursor, OneParameter(c.ctype, c.element_length, c.bytes.data(),
                                                       c.bytes.size())),
              0);
    ASSERT_EQ(drv.ops->Execute(cursor), 0) << c.what;
    EXPECT_EQ(Sqlite3("SELECT v || '|' || typeof(v) FROM p;"), std::vector<std::string>{c.expected})
        << c.what;
  }
  // NULL, and a long value {length, pointer}; a set of several rows binds its first row only.
  Sqlite3("DELETE FROM p;");
  ASSERT_EQ(drv.ops->Prepare(cursor, "INSERT INTO p VALUES (?)"), 0);
  ASSERT_EQ(drv.ops->Parameters(cursor, OneParameter(QOR_C_SLONG, 4, nullptr, 0)), 0);
  ASSERT_EQ(drv.ops->Execute(cursor), 0);
  Dataset *set = OneParameter(QOR_C_LONGCHAR, sizeof(LongValue), nullptr, 0, 2);
  auto *cell = reinterpret_cast<LongValue *>(Dataset_Cell(&set->columns[0], 0));
  cell->length = 4;
  cell->data = static_cast<unsigned char *>(malloc(5));
  memcpy(cell->data, "long", 5);
  set->columns[0].indicators[0] = 0;
  ASSERT_EQ(drv.ops->Parameters(cursor, set), 0);
  ASSERT_EQ(drv.ops->Execute(cursor), 0);
  EXPECT_EQ(Sqlite3("SELECT coalesce(v, 'NULL') FROM p ORDER BY rowid;"),
            (std::vector<std::string>{"NULL", "long"}));
  // A type that cannot be bound.
  ASSERT_EQ(drv.ops->Parameters(cursor, OneParameter(99, 4, &i32, 4)), 0);
  EXPECT_EQ(drv.ops->Execute(cursor), 43);
}

// ---- Catalogue ----

TEST_F(Sqlite, TablesWithAllArgumentsEmptyListsEveryTable) {
  Sqlite3("CREATE TABLE other (x INTEGER);");
  handle_t cursor = session_.NewCursor();
  DDTables args{strdup(""), strdup(""), strdup(""), strdup("")};
  ASSERT_EQ(drv.ops->DDTables(cursor, &args), 0);
  EXPECT_EQ(args.qualifier, nullptr);
  EXPECT_EQ(args.table_types, nullptr);
  Rows rows = session_.FetchAll(cursor);
  std::vector<std::string> names;
  for (const auto &row : rows) {
    ASSERT_GE(row.size(), 5u);
    names.push_back(row[2].value_or("?"));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, Sqlite3("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"));
}

TEST_F(Sqlite, ColumnsAndCapabilityChecks) {
  handle_t cursor = session_.NewCursor();
  DDColumns columns{strdup(""), nullptr, strdup("t"), strdup("")};
  ASSERT_EQ(drv.ops->DDColumns(cursor, &columns), 0);
  Rows rows = session_.FetchAll(cursor);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][3], "id");
  EXPECT_EQ(rows[3][3], "note");
  free(columns.table);
  // The probe found no SQLColumnPrivileges: 43, and the cursor is left unprepared.
  EXPECT_EQ(session_.Record()->caps[7], 0);
  DDColumnPrivileges privileges{nullptr, nullptr, strdup("t"), strdup("id")};
  EXPECT_EQ(drv.ops->DDColumnPrivileges(cursor, &privileges), 43);
  free(privileges.table);
  free(privileges.column);
  Dataset set{};
  EXPECT_EQ(drv.ops->Fetch(cursor, 1, &set), 22);
  // Type information through the driver manager.
  ASSERT_EQ(drv.ops->DDTypeInfo(cursor, SQL_ALL_TYPES), 0);
  uns16 count = 0;
  ASSERT_EQ(drv.ops->DescribeColumns(cursor, &count, nullptr), 0);
  EXPECT_GE(count, 15);
  EXPECT_FALSE(session_.FetchAll(cursor).empty());
}

// ---- Driver parameters ----

TEST_F(Sqlite, CursorOptionsKeptInTheScrollState) {
  handle_t cursor = session_.NewCursor();
  struct Case {
    uns32 item;
    sgn32 set;
    int answer;
    sgn32 reads;
  } cases[] = {
      {SQL_ROWSET_SIZE, 500, 75, 100}, {SQL_ROWSET_SIZE, 20, 0, 20},
      {SQL_KEYSET_SIZE, 10, 75, 0},    {SQL_SIMULATE_CURSOR, 1, 0, 1},
      {SQL_USE_BOOKMARKS, 1, 0, 1},    {SQL_RETRIEVE_DATA, 0, 0, 0},
      {SQL_ASYNC_ENABLE, 1, 75, 0},
  };
  for (const Case &c : cases) {
    sgn32 value = c.set;
    EXPECT_EQ(drv.ops->SetDrvParameter(cursor, DP_STMT_OPTION(c.item), &value), c.answer) << c.item;
    sgn32 read = -1;
    uns16 length = 0;
    ASSERT_EQ(drv.ops->GetDrvParameter(cursor, DP_STMT_OPTION(c.item), &read, 4, &length), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(read, c.reads) << c.item;
  }
  sgn32 value = 0;
  EXPECT_EQ(drv.ops->SetDrvParameter(cursor, DP_STMT_OPTION(SQL_BIND_TYPE), &value), 43);
  EXPECT_EQ(drv.ops->GetDrvParameter(cursor, DP_STMT_OPTION(SQL_BIND_TYPE), &value, 4, nullptr), 1);
  EXPECT_EQ(drv.ops->GetDrvParameter(cursor, DP_STMT_OPTION(SQL_GET_BOOKMARK), &value, 4, nullptr), 43);
  EXPECT_EQ(drv.ops->GetDrvParameter(cursor, DP_STMT_OPTION(15), &value, 4, nullptr), 1);
  // Maximum rows under the agent's limit.
  f_maxrows = 1000;
  EXPECT_EQ(drv.ops->SetDrvParameter(cursor, DP_STMT_OPTION(SQL_MAX_ROWS), &value), 75);
  ASSERT_EQ(drv.ops->GetDrvParameter(cursor, DP_STMT_OPTION(SQL_MAX_ROWS), &value, 4, nullptr), 0);
  EXPECT_EQ(value, 1000);
  value = 50;
  EXPECT_EQ(drv.ops->SetDrvParameter(cursor, DP_STMT_OPTION(SQL_MAX_ROWS), &value), 0);
  ASSERT_EQ(drv.ops->GetDrvParameter(cursor, DP_STMT_OPTION(SQL_MAX_ROWS), &value, 4, nullptr), 0);
  EXPECT_EQ(value, 50);
  // Cursor types settle on what the agent offers (forward-only and keyset-driven).
  value = SQL_CURSOR_STATIC;
  int answer = drv.ops->SetDrvParameter(cursor, DP_STMT_OPTION(SQL_CURSOR_TYPE), &value);
  EXPECT_TRUE(answer == 0 || answer == 75) << answer;
}

// Concurrency by locks or by row versions is not offered: each comes back replaced, with 01S02.
TEST_F(Sqlite, LockAndRowVersionConcurrencyComeBackReplaced) {
  handle_t cursor = session_.NewCursor();
  sgn32 keyset = SQL_CURSOR_KEYSET_DRIVEN;
  ASSERT_EQ(drv.ops->SetDrvParameter(cursor, DP_STMT_OPTION(SQL_CURSOR_TYPE), &keyset), 0);
  for (sgn32 asked : {SQL_CONCUR_LOCK, SQL_CONCUR_ROWVER}) {
    sgn32 value = asked;
    EXPECT_EQ(drv.ops->SetDrvParameter(cursor, DP_STMT_OPTION(SQL_CONCURRENCY), &value), 75) << asked;
    sgn32 read = 0;
    ASSERT_EQ(drv.ops->GetDrvParameter(cursor, DP_STMT_OPTION(SQL_CONCURRENCY), &read, 4, nullptr), 0);
    EXPECT_NE(read, asked);
    EXPECT_TRUE(read == SQL_CONCUR_READ_ONLY || read == SQL_CONCUR_VALUES) << read;
  }
  sgn32 values = SQL_CONCUR_VALUES;
  EXPECT_EQ(drv.ops->SetDrvParameter(cursor, DP_STMT_OPTION(SQL_CONCURRENCY), &values), 0);
}

TEST_F(Sqlite, RowCountOfAStatementComesFromTheDriver) {
  handle_t cursor = session_.NewCursor();
  sgn32 count = -1;
  ASSERT_EQ(session_.Exec(cursor, "DELETE FROM t WHERE id >= 2"), 0);
  ASSERT_EQ(drv.ops->GetDrvParameter(cursor, DP_ROW_COUNT, &count, 4, nullptr), 0);
  EXPECT_EQ(count, 2);
}

TEST_F(Sqlite, ConnectionAndServerParameters) {
  handle_t c = session_.connection;
  sgn32 value = -1;
  struct {
    uns32 id;
    int answer;
    sgn32 value;
  } integers[] = {
      {DP_CAP_EXTENDED_FETCH, 0, 1}, {DP_CAP_BIND_DESCRIPTIONS, 0, 1}, {DP_CAP_PARAM_ARRAYS, 0, 0},
      {DP_CAP_OUTPUT_PARAMS, 0, 0},  {DP_CAP_LOCK_BY_UPDATE, 1, -1},   {DP_INFO_INTEGER(8), 0, 191},
      {DP_INFO_INTEGER(43), 0, 9},   {DP_INFO_INTEGER(44), 0, 3},      {DP_INFO_INTEGER(79), 0, 31},
      {DP_OPT_AUTOCOMMIT, 0, 1},
  };
  for (const auto &c2 : integers) {
    value = -1;
    EXPECT_EQ(drv.ops->GetDrvParameter(c, c2.id, &value, 4, nullptr), c2.answer) << std::hex << c2.id;
    if (c2.answer == 0) {
      EXPECT_EQ(value, c2.value) << std::hex << c2.id;
    }
  }
  // Information straight from the driver manager: as a text, and a 16-bit number exactly as given.
  char text[256] = {0};
  uns16 length = 0;
  ASSERT_EQ(drv.ops->GetDrvParameter(c, DP_INFO_STRING(SQL_DBMS_NAME), text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "SQLite");
  EXPECT_EQ(length, 6);
  SQLUSMALLINT active = 0;
  ASSERT_EQ(SQLGetInfo(session_.Record()->hdbc, SQL_ACTIVE_STATEMENTS, &active, sizeof active, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(drv.ops->GetDrvParameter(c, DP_INFO_INTEGER(SQL_ACTIVE_STATEMENTS), &value, 4, nullptr), 0);
  EXPECT_EQ(value, active);
  // Autocommit off and on again.
  sgn32 off = 0;
  ASSERT_EQ(drv.ops->SetDrvParameter(c, DP_OPT_AUTOCOMMIT, &off), 0);
  ASSERT_EQ(drv.ops->GetDrvParameter(c, DP_OPT_AUTOCOMMIT, &value, 4, nullptr), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(drv.ops->SetDrvParameter(c, DP_INFO_INTEGER(8), &off), 43);
  // The server record answers nothing.
  EXPECT_EQ(drv.ops->GetDrvParameter(session_.server, 0x12010001u, &value, 4, nullptr), 1);
  EXPECT_EQ(drv.ops->SetDrvParameter(session_.server, 0x12030001u, &value), 43);
  EXPECT_EQ(drv.ops->GetDrvParameter(12345, 0x12010001u, &value, 4, nullptr), 21);
  // The conversion table.
  OpTable table{};
  table.kind = 2;
  EXPECT_EQ(drv.ops->GetOpTable(c, &table), 43);
  table.kind = 1;
  ASSERT_EQ(drv.ops->GetOpTable(c, &table), 0);
  ASSERT_EQ(table.count, 8u);
  EXPECT_EQ(table.rows[0].ctype, 1);
  EXPECT_EQ(table.rows[0].max_length, 32767u);
  EXPECT_EQ(table.rows[7].ctype, -2);
  EXPECT_EQ(table.rows[7].conversion_mask, 0x2a3000u);
}

// ---- Connect and errors ----

TEST(SqliteConnect, NoDatabaseConnectsToTheDataSourceDefault) {
  Session session;
  ASSERT_EQ(session.Open(nullptr), 0);
  handle_t cursor = session.NewCursor();
  EXPECT_EQ(session.Exec(cursor, "SELECT 1"), 0);
}

// The driver manager reports a driver it cannot load with SQLSTATE 01000, which the table does not
// know: the connect answers 53 and the manager's own text waits on the server handle. (An unknown
// data source name falls back to the one named "default".)
TEST(SqliteConnect, DriverThatCannotLoadGivesTheDriverManagersTextOnTheServer) {
  Session session;
  EXPECT_EQ(session.Open("nodriver"), 53);
  EXPECT_EQ(session.connection, 0u);
  int code = -1;
  std::vector<std::string> texts = session.Errors(session.server, &code);
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("[unixODBC][Driver Manager]Can't open lib"),
            std::string::npos)
      << texts.back();
  EXPECT_TRUE(session.Errors(session.server).empty());
}

TEST(SqliteConnect, RejectedConnectAnswers53WithTheDriversText) {
  Session session;
  EXPECT_EQ(session.Open("badpath"), 53);
  std::vector<std::string> texts = session.Errors(session.server);
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("[SQLite]"), std::string::npos) << texts.back();
}

TEST_F(Sqlite, PrepareFailuresMapAndTheirTextsReachErrInfoOnce) {
  handle_t cursor = session_.NewCursor();
  EXPECT_EQ(drv.ops->Prepare(cursor, "SELECT * FROM no_such_table"), 68);
  int code = -1;
  std::vector<std::string> texts = session_.Errors(cursor, &code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("no such table"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[0].find("[SQLSTATE:"), std::string::npos);
  EXPECT_TRUE(session_.Errors(cursor).empty());
  EXPECT_EQ(session_.Errors(0xdeadbeef, &code).size(), 0u);
  EXPECT_EQ(code, 21);
}

// A driver text longer than a 512-byte buffer (a table name of 470 to 500 characters) reaches
// ErrInfo with the driver's native error, instead of a general error without either: whole, or
// as far as the driver manager passes it on and then visibly cut.
TEST_F(Sqlite, LongDriverDiagnosticsKeepTheirTextAndNativeError) {
  for (size_t size : {470u, 490u, 500u}) {
    std::string name(size, 'n');
    handle_t cursor = session_.NewCursor();
    EXPECT_NE(drv.ops->Prepare(cursor, ("SELECT * FROM " + name).c_str()), 0);
    int code = -1;
    int32_t native = 0;
    std::vector<std::string> texts = session_.Errors(cursor, &code, &native);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(texts.size(), 1u) << size;
    std::string whole = "[SQLite]no such table: " + name + " (1)";
    if (whole.size() < SQL_MAX_MESSAGE_LENGTH) {
      EXPECT_EQ(texts[0], whole);
    } else {
      EXPECT_EQ(texts[0], whole.substr(0, SQL_MAX_MESSAGE_LENGTH) + ODBC_MESSAGE_CUT_MARK);
    }
    EXPECT_EQ(native, 1);
    drv.ops->EndCursor(cursor);
  }
}

// EndConnect releases the connection's cursors and rolls back what a manual-commit session left.
TEST_F(Sqlite, EndConnectRollsBackAndReleasesTheCursors) {
  Session manual;
  f_noautocommit = 1;
  ASSERT_EQ(manual.Open("sqlite"), 0);
  f_noautocommit = 0;
  handle_t cursor = manual.NewCursor();
  ASSERT_EQ(manual.Exec(cursor, "INSERT INTO t VALUES (99, 'x', 1, 'x')"), 0);
  handle_t reader = manual.NewCursor();
  ASSERT_EQ(manual.Exec(reader, "SELECT id FROM t"), 0);
  ASSERT_EQ(drv.ops->EndConnect(manual.connection), 0);
  manual.connection = 0;
  EXPECT_EQ(drv.ops->Execute(cursor), 21);
  EXPECT_EQ(drv.ops->EndCursor(reader), 21);
  EXPECT_EQ(Sqlite3("SELECT count(*) FROM t WHERE id = 99;"), std::vector<std::string>{"0"});
  // Commit keeps what it commits.
  f_noautocommit = 1;
  Session other;
  ASSERT_EQ(other.Open("sqlite"), 0);
  f_noautocommit = 0;
  handle_t writer = other.NewCursor();
  ASSERT_EQ(other.Exec(writer, "INSERT INTO t VALUES (98, 'y', 1, 'y')"), 0);
  ASSERT_EQ(drv.ops->Commit(other.connection), 0);
  EXPECT_EQ(Sqlite3("SELECT count(*) FROM t WHERE id = 98;"), std::vector<std::string>{"1"});
  EXPECT_EQ(drv.ops->Commit(12345), 21);
}

TEST_F(Sqlite, TwoServersAreIndependent) {
  handle_t a = 0, b = 0;
  ASSERT_EQ(drv.ops->Server(nullptr, &a), 0);
  ASSERT_EQ(drv.ops->Server(nullptr, &b), 0);
  EXPECT_NE(a, b);
  ASSERT_EQ(drv.ops->EndServer(a), 0);
  EXPECT_EQ(drv.ops->EndServer(a), 21);
  Connect record{};
  record.database = const_cast<char *>("sqlite");
  handle_t connection = 0;
  EXPECT_EQ(drv.ops->Connect(a, &record, &connection), 21);
  ASSERT_EQ(drv.ops->Connect(b, &record, &connection), 0);
  EXPECT_EQ(drv.ops->EndConnect(connection), 0);
  EXPECT_EQ(drv.ops->EndServer(b), 0);
}

// ---- Initial SQL ----

class InitialSql : public Sqlite {
 protected:
  void SetUp() override {
    Sqlite::SetUp();
    log_path_ = TheEnv().dir + "/init.log";
    log_file_ = fopen(log_path_.c_str(), "w");
    log_ = log_open_fp(log_file_, LEVEL_DEBUG, LOG_CLASS_ALL, 0);
  }
  void TearDown() override {
    log_close(log_);
    fclose(log_file_);
    f_initSQL = nullptr;
    Sqlite::TearDown();
  }
  std::string Log() {
    fflush(log_file_);
    return qor_read_file(log_path_);
  }
  int Connect() {
    Session session;
    int code = session.Open("sqlite");
    return code;
  }
  std::string log_path_;
  FILE *log_file_ = nullptr;
  log_dest *log_ = nullptr;
};

TEST_F(InitialSql, StatementsRunWithContinuationsCommentsAndLongLines) {
  std::string long_value(700, 'v');
  std::string base = TheEnv().dir + "/init";
  qor_write_file(base + ".sql",
                 "# a comment line\n"
                 "   \n"
                 "INSERT INTO t (id, name)\n"
                 "   VALUES (50, 'joined')  ;\n"
                 "INSERT INTO t (id, note) VALUES (51, '" + long_value + "');\n"
                 "INSERT INTO nowhere VALUES (1);\n"
                 "INSERT INTO t (id) VALUES (52);");  // last line without a newline
  f_initSQL = const_cast<char *>(base.c_str());  // no extension: ".sql" is added
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(Sqlite3("SELECT id, coalesce(name, length(note)) FROM t WHERE id >= 50 ORDER BY id;"),
            (std::vector<std::string>{"50|joined", "51|700", "52|\\N"}));
  std::string log = Log();
  EXPECT_NE(log.find("execute 'INSERT INTO t (id, name) VALUES (50, 'joined')  '"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Error while processing initial SQL statement:"), std::string::npos);
}

TEST_F(InitialSql, UnterminatedLastStatementAndMissingFile) {
  std::string path = TheEnv().dir + "/init.txt";
  qor_write_file(path, "INSERT INTO t (id) VALUES (60);\nINSERT INTO t (id)\nVALUES (61)\n");
  f_initSQL = const_cast<char *>(path.c_str());  // has an extension: used as it is
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(Sqlite3("SELECT id FROM t WHERE id >= 60;"), std::vector<std::string>{"60"});
  EXPECT_NE(Log().find("Unterminated SQL request (line 3)"), std::string::npos) << Log();
  std::string missing = TheEnv().dir + "/missing";
  f_initSQL = const_cast<char *>(missing.c_str());
  EXPECT_EQ(Connect(), 0);  // the connect still succeeds
  EXPECT_NE(Log().find("unable to read from initial SQL file " + missing + ".sql"),
            std::string::npos)
      << Log();
}

// ---- The engine's hooks ----

TEST_F(Sqlite, TemplateArgumentsAreUpperCasedOutsideIdentifierQuotes) {
  mpl_pool pool;
  mpl_init(&pool);
  char a[] = "name", b[] = "\"id\"", c[] = "Mixed\"Keep\"x";
  char *args[] = {a, b, c, nullptr};
  const char tmpl[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', SQLT_MARK, 1, 1, ',', SQLT_MARK, 1, 2,
                       ' ', 'F', 'R', 'O', 'M', ' ', SQLT_MARK, 1, 3, SQLT_MARK, 1, 4, 0};
  ASSERT_EQ(SCs_BuildSQL(&pool, tmpl, args, 4), 0);
  EXPECT_STREQ(static_cast<char *>(mpl_finish(&pool)), "SELECT NAME,\"id\" FROM MIXED\"Keep\"X");
  mpl_destroy(&pool);
  // The scrollable-cursor engine wraps the table: its own extended fetch and SetPos fill slots
  // 36 and 37, which the driver leaves empty.
  EXPECT_EQ(drv.ops, &nw_ops);
  EXPECT_EQ(odbc_ops.ExtendedFetch, nullptr);
  EXPECT_EQ(odbc_ops.SetPos, nullptr);
  EXPECT_EQ(drv.ops->ExtendedFetch, SCs_ExtendedFetch);
  EXPECT_EQ(drv.ops->SetPos, SCs_SetPos);
  handle_t cursor = session_.NewCursor();
  EXPECT_EQ(drv.ops->ExecuteN(cursor, 1, 1, nullptr), 43);
  EXPECT_EQ(drv.ops->MoreResults(cursor), 73);
  EXPECT_EQ(drv.ops->MoreResults(0), 21);
}

TEST_F(Sqlite, CursorNamesAndNativeSql) {
  handle_t cursor = session_.NewCursor();
  // The SQLite driver keeps no cursor names (IM001, mapped to 1).
  EXPECT_EQ(drv.ops->SetCursorName(cursor, "MYCURSOR"), 1);
  uns16 length = 0;
  char native[256] = {0};
  ASSERT_EQ(drv.ops->NativeSQL(session_.connection,
                               "SELECT --(* vendor(Microsoft), product(ODBC) fn ucase(name) *)-- FROM t",
                               native, sizeof native, &length),
            0);
  EXPECT_EQ(std::string(native).find("--(*"), std::string::npos) << native;
  EXPECT_NE(std::string(native).find("FROM t"), std::string::npos) << native;
  EXPECT_EQ(drv.ops->NativeSQL(4711, "SELECT 1", native, sizeof native, &length), 21);
}

// Every output size up to the whole text: a cut answers S1004 with the whole length, and the
// driver writing into its input at the output's size lands in the agent's private copy (the
// sanitizer build reports any write outside it). Buffers are exactly as large as announced.
TEST_F(Sqlite, NativeSqlOfEverySizeIsCutVisiblyAndInBounds) {
  std::string text = "SELECT id, name FROM t WHERE name <> '" + std::string(300, 'q') + "'";
  const uns16 whole = static_cast<uns16>(text.size());
  for (uns16 size = 0; size <= whole + 1; ++size) {
    std::vector<char> buffer(size > 0 ? size : 1, '#');
    uns16 length = 0;
    int code = drv.ops->NativeSQL(session_.connection, text.c_str(), buffer.data(), size, &length);
    if (size > whole) {
      ASSERT_EQ(code, 0) << size;
      EXPECT_EQ(std::string(buffer.data()), text);
    } else {
      ASSERT_EQ(code, 19) << size;
      if (size > 0) {
        EXPECT_EQ(std::string(buffer.data()), text.substr(0, size - 1)) << size;
      }
    }
    EXPECT_EQ(length, whole) << size;
  }
  // The agent core's own buffer: a longer translation is cut with S1004, never silently.
  std::string longer = "SELECT '" + std::string(5000, 'w') + "'";
  std::vector<char> buffer(4096);
  uns16 length = 0;
  EXPECT_EQ(drv.ops->NativeSQL(session_.connection, longer.c_str(), buffer.data(), 4096, &length),
            19);
  EXPECT_EQ(std::string(buffer.data()), longer.substr(0, 4095));
  EXPECT_EQ(length, longer.size());
}

}  // namespace
}  // namespace odbctest
