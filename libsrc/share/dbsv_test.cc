// Tests of the dbsv and mapsv records: every record round-trips, the shapes the protocol fixes,
// libtirpc/rpcgen as the independent encoder both ways, and passwords kept out of descriptions.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/dbsv.h"
#include "share/mapsv.h"
#include "tirpc_reference.h"
#include "wire_test_util.h"

namespace {

using wire_test::Bytes;
using wire_test::Decode;
using wire_test::Encode;
using wire_test::Free;
using wire_test::Hex;
using wire_test::ToHex;

// Encodes value, decodes the bytes, encodes the decoded record again: both encodings must agree.
// The decoded record is released, so LeakSanitizer sees whatever the free direction misses.
template <typename T>
void ExpectRoundTrip(const std::string &name, bool_t (*proc)(XDR *, T *), T *value) {
  // Comparing encodings rather than fields lets one template serve every record type, nested
  // pointers included. What it cannot notice is a field that both directions leave out, since the
  // two encodings would still agree.
  Bytes first, second;
  ASSERT_TRUE(Encode(proc, value, &first)) << name;
  // The record starts zeroed because XDR decoders by convention take a NULL pointer as the request
  // to allocate; a stray value would be used as a buffer.
  T decoded{};
  ASSERT_TRUE(Decode(proc, first, &decoded)) << name;
  // Encoding the decoded copy, not the original, is what shows that the decoder stored everything
  // the encoder reads.
  ASSERT_TRUE(Encode(proc, &decoded, &second)) << name;
  EXPECT_EQ(ToHex(first), ToHex(second)) << name;
  // Only the decoded copy is released. The caller's value usually points to static texts and stack
  // arrays, which must never reach the free direction.
  Free(proc, &decoded);
}

// These are writable arrays because the record fields are plain char pointers, which string
// literals do not convert to in C++.
char kA[] = "alpha", kB[] = "beta", kC[] = "", kD[] = "SELECT * FROM t WHERE a = ?";
// The description test searches for this text, so it must not occur inside any of the other sample
// values.
char kSecret[] = "s3cr3t-pa55";

// Owns the two larger structures the records below borrow. Records copy the Dataset struct or the
// RowSet pointer but not the data behind it, so a Fixture must outlive them and must not be copied
// itself, or its destructor would release the same data twice.
struct Fixture {
  Dataset set{};
  RowSet *rowset = nullptr;
  Fixture() {
    // Types 0 to 16 only: 17 to 23 arrive as long values, so their records would not re-encode
    // to the same bytes after one hop.
    std::vector<ctype_t> types;
    // The bound is inclusive, which gives 17 entries, one for each type from 0 to QOR_C_LONGBIN.
    for (ctype_t t = 0; t <= QOR_C_LONGBIN; t++) types.push_back(t);
    wire_test::MakeMixedDataset(&set, 3, types);
    // The row set has to exist first, because the next line fills the data set that it points to.
    RS_Create(&rowset, 2);
    wire_test::MakeMixedDataset(rowset->data, 2, {QOR_C_SLONG, QOR_C_LONGCHAR});
  }
  // This is the one place where the sample data is released; no test frees a record that borrows
  // it.
  ~Fixture() {
    Dataset_Done(&set);
    RS_Destroy(&rowset);
  }
};

// The records built here own nothing: their pointers lead to the static texts, to local arrays or
// to the fixture. Several records come in two forms, with and without their optional part, because
// the two take different paths through the same routine.
TEST(DbsvRecords, EveryRecordRoundTrips) {
  Fixture f;
  // Initialisers follow the declaration order in the header. Many neighbouring fields share a
  // type, so reordering the struct would still compile and silently move the values.
  Connect connect{kA, kB, kC, kA, kB, nullptr, TRUE, kA, kSecret, 99, kB, 0};
  Server server{kA, nullptr};
  Bindesc binds[2] = {{12, QOR_C_VCHAR16, 30, 0, 1}, {4, QOR_C_SLONG, 10, 0, 1}};
  // Zeroing the array makes every aux_text entry that is not set below a NULL text instead of a
  // stray pointer.
  Coldesc columns[2] = {};
  strcpy(columns[0].name, "ID");
  columns[0].ctype = QOR_C_SLONG;
  strcpy(columns[1].name, "NAME");
  columns[1].aux_text[1] = kA;
  columns[1].ctype = QOR_C_STRING;
  columns[1].transfer_length = 30;
  // The NULL in the middle must keep its place in the list: the count stays 3 and the entry
  // travels as a text without content.
  char *texts[3] = {kA, nullptr, kB};
  // Serves twice, as the column numbers of call_setpos and as the row statuses of setposres; both
  // are counted arrays of uns16.
  uns16 statuses[3] = {0, 1, 4};
  ParameterConversion conversions[2] = {{1, 254, 0xFFFF}, {5, 4, 0x10}};
  OpTable optable{OPTABLE_CONVERSIONS, 2, conversions};
  // The catalogue records mix given and NULL texts in different positions, since the protocol has
  // to keep an argument the application left out apart from one it supplied.
  DDColumnPrivileges cp{kA, nullptr, kB, kC};
  DDColumns cols{nullptr, nullptr, kB, nullptr};
  DDForeignKeys fk{kA, kB, kC, nullptr, kA, kB};
  DDPrimaryKeys pk{kA, kB, kC};
  DDProcedureColumns pc{kA, kB, kC, nullptr};
  DDProcedures pr{nullptr, nullptr, kA};
  DDSpecialColumns sc{kA, kB, kC, 1, 2, 1};
  DDStatistics st{kA, kB, kC, 0, 1};
  DDTablePrivileges tp{kA, kB, kC};
  DDTables tb{nullptr, kA, kB, kC};

  // The numbers in these names are the procedure numbers of the header, a for arguments and r for
  // results: a12 belongs to DBSV_PREPARE and r26 to DBSV_EXTENDEDFETCH. A trailing n marks the
  // form with a NULL or absent part.
  call_getdrvparameter a1{0x0DBDCCCC, 0x32030009};
  call_setdrvparameter a2s{0x0DBDBBBB, 0x2103006D, {PARAMVAL_STRING, {}}};
  a2s.value.value.text = kA;
  call_setdrvparameter a2i{0x0DBDBBBB, 0x22030000, {PARAMVAL_INTEGER, {}}};
  // The union is filled by assignment because plain braces can only initialise its first member,
  // the text pointer.
  a2i.value.value.integer = -7;
  call_setdrvparameter a2n{1, 2, {PARAMVAL_NONE, {}}};
  call_connect a6{0x0DBDAAAA, &connect};
  call_connect a6n{0x0DBDAAAA, nullptr};
  call_setcursorname a11{5, kA};
  call_prepare a12{5, kD};
  call_parameters a13{5, &f.set};
  call_parameters a13n{5, nullptr};
  // 65535 is the largest uns16, so a routine that treated the field as signed would show up here.
  call_executen a15{5, 3, 65535};
  call_nativesql a18{6, kD};
  call_bind a19{5, 2, binds};
  call_fetch a20{5, 100};
  call_getoptable a24{6, 1};
  // The row number is signed, and a negative one has to survive the trip.
  call_extendedfetch a26{5, -3};
  call_setpos a27{5, 2, 2, 1, &f.set, 3, statuses};
  call_columnprivileges a30{5, &cp};
  call_columns a31{5, &cols};
  call_foreignkeys a32{5, &fk};
  call_primarykeys a33{5, &pk};
  call_procedurecolumns a34{5, &pc};
  call_procedures a35{5, &pr};
  call_specialcolumns a36{5, &sc};
  call_statistics a37{5, &st};
  call_tableprivileges a38{5, &tp};
  call_tables a39{5, &tb};
  call_tables a39n{5, nullptr};
  call_typeinfo a40{5, -4};
  Request request{kD, kA, 2, 1, 0, 3, REQUEST_HAS_PARAMS};

  getdrvparameterres r1{0, {PARAMVAL_STRING, {}}};
  r1.value.value.text = kB;
  errinfores r3{0, {-1017, 3, texts}};
  handleres r4{0, 0x0DBDCCCC};
  connectres r6{53, 0, kA};
  cursorname r10{0, kA};
  executenres r15{43, 0};
  coldescres r16{0, 2, columns};
  nativesqlres r18{0, kD};
  // This copies the Dataset struct only; its contents stay shared with the fixture, which remains
  // the owner.
  datasetres r20{0, f.set};
  getoptableres r24{0, &optable};
  getoptableres r24n{43, nullptr};
  xfetchres r26{0, f.rowset, 2, -1};
  xfetchres r26n{86, nullptr, 0, 17};
  setposres r27{81, 3, statuses};

  // A failed ASSERT inside the helper leaves only the helper, so the remaining records are still
  // checked. The name passed in is what tells the failures apart.
  ExpectRoundTrip("call_getdrvparameter", QORXDR_call_getdrvparameter, &a1);
  ExpectRoundTrip("call_setdrvparameter string", QORXDR_call_setdrvparameter, &a2s);
  ExpectRoundTrip("call_setdrvparameter integer", QORXDR_call_setdrvparameter, &a2i);
  ExpectRoundTrip("call_setdrvparameter none", QORXDR_call_setdrvparameter, &a2n);
  ExpectRoundTrip("Server", QORXDR_Server, &server);
  ExpectRoundTrip("call_connect", QORXDR_call_connect, &a6);
  ExpectRoundTrip("call_connect without record", QORXDR_call_connect, &a6n);
  ExpectRoundTrip("call_setcursorname", QORXDR_call_setcursorname, &a11);
  ExpectRoundTrip("call_prepare", QORXDR_call_prepare, &a12);
  ExpectRoundTrip("call_parameters", QORXDR_call_parameters, &a13);
  ExpectRoundTrip("call_parameters without set", QORXDR_call_parameters, &a13n);
  ExpectRoundTrip("call_executen", QORXDR_call_executen, &a15);
  ExpectRoundTrip("call_nativesql", QORXDR_call_nativesql, &a18);
  ExpectRoundTrip("call_bind", QORXDR_call_bind, &a19);
  ExpectRoundTrip("call_fetch", QORXDR_call_fetch, &a20);
  ExpectRoundTrip("call_getoptable", QORXDR_call_getoptable, &a24);
  ExpectRoundTrip("call_extendedfetch", QORXDR_call_extendedfetch, &a26);
  ExpectRoundTrip("call_setpos", QORXDR_call_setpos, &a27);
  ExpectRoundTrip("call_columnprivileges", QORXDR_call_columnprivileges, &a30);
  ExpectRoundTrip("call_columns", QORXDR_call_columns, &a31);
  ExpectRoundTrip("call_foreignkeys", QORXDR_call_foreignkeys, &a32);
  ExpectRoundTrip("call_primarykeys", QORXDR_call_primarykeys, &a33);
  ExpectRoundTrip("call_procedurecolumns", QORXDR_call_procedurecolumns, &a34);
  ExpectRoundTrip("call_procedures", QORXDR_call_procedures, &a35);
  ExpectRoundTrip("call_specialcolumns", QORXDR_call_specialcolumns, &a36);
  ExpectRoundTrip("call_statistics", QORXDR_call_statistics, &a37);
  ExpectRoundTrip("call_tableprivileges", QORXDR_call_tableprivileges, &a38);
  ExpectRoundTrip("call_tables", QORXDR_call_tables, &a39);
  ExpectRoundTrip("call_tables without record", QORXDR_call_tables, &a39n);
  ExpectRoundTrip("call_typeinfo", QORXDR_call_typeinfo, &a40);
  ExpectRoundTrip("Request", QORXDR_Request, &request);
  ExpectRoundTrip("getdrvparameterres", QORXDR_getdrvparameterres, &r1);
  ExpectRoundTrip("errinfores", QORXDR_errinfores, &r3);
  ExpectRoundTrip("handleres", QORXDR_handleres, &r4);
  ExpectRoundTrip("connectres", QORXDR_connectres, &r6);
  ExpectRoundTrip("cursorname", QORXDR_cursorname, &r10);
  ExpectRoundTrip("executenres", QORXDR_executenres, &r15);
  ExpectRoundTrip("coldescres", QORXDR_coldescres, &r16);
  ExpectRoundTrip("nativesqlres", QORXDR_nativesqlres, &r18);
  ExpectRoundTrip("datasetres", QORXDR_datasetres, &r20);
  ExpectRoundTrip("getoptableres", QORXDR_getoptableres, &r24);
  ExpectRoundTrip("getoptableres without table", QORXDR_getoptableres, &r24n);
  ExpectRoundTrip("xfetchres", QORXDR_xfetchres, &r26);
  ExpectRoundTrip("xfetchres without rowset", QORXDR_xfetchres, &r26n);
  ExpectRoundTrip("setposres", QORXDR_setposres, &r27);
}

// Fixes the smallest messages byte by byte. An absent optional record is one zero word with
// nothing after it, and a bare code or handle is a single big-endian word without any wrapping.
TEST(DbsvRecords, ShapesTheProtocolFixes) {
  struct Case {
    const char *name;
    // The function object hides the record type, which lets records of different types share one
    // table. The lambdas capture by reference, so the records must stay alive until the loop has
    // run.
    std::function<bool(Bytes *)> encode;
    const char *hex;
  };
  // The result code does not decide whether the optional part travels; the pointer does. Code 43
  // becomes 0000002B and the NULL table becomes the zero word behind it.
  getoptableres no_table{43, nullptr};
  xfetchres no_rowset{86, nullptr, 0, -1};
  call_connect no_connect{0x0DBDAAAA, nullptr};
  errcode_t code = 22;
  handle_t handle = 0x0DBDCCCC;
  const Case cases[] = {
      {"getoptableres without table",
       [&](Bytes *o) { return Encode(QORXDR_getoptableres, &no_table, o); }, "0000002B 00000000"},
      {"xfetchres without rowset", [&](Bytes *o) { return Encode(QORXDR_xfetchres, &no_rowset, o); },
       "00000056 00000000 00000000 FFFFFFFF"},
      {"call_connect without record",
       [&](Bytes *o) { return Encode(QORXDR_call_connect, &no_connect, o); }, "0DBDAAAA 00000000"},
      {"bare result code", [&](Bytes *o) { return Encode(QORXDR_errcode_t, &code, o); }, "00000016"},
      {"bare handle", [&](Bytes *o) { return Encode(QORXDR_handle_t, &handle, o); }, "0DBDCCCC"},
  };
  for (const Case &c : cases) {
    Bytes out;
    ASSERT_TRUE(c.encode(&out)) << c.name;
    // Sending the expected text through Hex and ToHex gives both sides the same grouping, and a
    // mismatch is then printed as readable words.
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.hex))) << c.name;
  }
  // The record deliberately starts with a meaningless pointer. The decoder has to overwrite it
  // with NULL when the presence word is 0; if it left the field alone, a caller would follow an
  // old pointer as if a record had arrived.
  call_connect decoded{7, reinterpret_cast<Connect *>(8)};
  ASSERT_TRUE(Decode(QORXDR_call_connect, Hex("0DBDAAAA 00000000"), &decoded));
  EXPECT_EQ(decoded.connect, nullptr);
}

// Most numbers in one record differ from each other, so two exchanged fields would put different
// words on the wire.
TEST(DbsvRecords, FieldOrderOfRecordsWithoutAPeerCheck) {
  // Round trips cannot see two fields swapped; these vectors are written from the record tables.
  char ab[] = "ab", o[] = "o", t[] = "t", x[] = "x", a[] = "a", hi[] = "hi", opts[] = "opts",
       oracle[] = "oracle", c1[] = "C1";
  // A String is sent with its length plus one: "ab" gives 00000003, then 6162 and two zero bytes
  // to fill the word. A NULL String is the length 0 alone, which keeps it distinct from a text
  // that is present.
  call_setdrvparameter text_value{0x0DBDBBBB, 0x2103006D, {PARAMVAL_STRING, {}}};
  text_value.value.value.text = ab;
  // The kind word comes before the value and tells the decoder which union member follows; here
  // kind 2 is followed by -7 as FFFFFFF9.
  call_setdrvparameter integer_value{1, 0x22030000, {PARAMVAL_INTEGER, {}}};
  integer_value.value.value.integer = -7;
  // With PARAMVAL_NONE the message ends after the kind word, so the whole result is two words.
  getdrvparameterres no_value{0, {PARAMVAL_NONE, {}}};
  uns16 columns[2] = {3, 65535};
  // The missing values cost one zero word, and the column list after it still carries its own
  // count. Each uns16 fills a whole word, hence 0000FFFF for 65535.
  call_setpos setpos{5, -1, 2, 1, nullptr, 2, columns};
  DDSpecialColumns special{nullptr, o, kC, 1, 2, 1};
  // The 00000001 behind the cursor is the presence word of args, not part of the record; the NULL
  // qualifier follows as 00000000.
  call_specialcolumns special_call{5, &special};
  DDStatistics statistics{kC, nullptr, t, 0, 1};
  call_statistics statistics_call{5, &statistics};
  ParameterConversion row{5, 4, 0x10};
  OpTable table{OPTABLE_CONVERSIONS, 1, &row};
  // Three words of value 1 follow each other in this vector: the table is present, its kind is
  // OPTABLE_CONVERSIONS, and it has one row. The row's own three fields come last.
  getoptableres optable{0, &table};
  connectres connect{53, 0x0DBDBBBB, x};
  executenres executen{43, 7};
  call_typeinfo typeinfo{5, -4};
  // The five numbers run from 1 to 5, so each position in the vector names its field. The NULL
  // translated text is the zero word in front of them.
  Request request{a, nullptr, 1, 2, 3, 4, 5};
  // The two leading threes have different origins: the first is the number field, the second is
  // the length of "hi" plus one.
  MapLog log{3, hi};
  call_executen executen_call{5, 3, 65535};
  handleres handle{0, 0x0DBDCCCC};
  // Shows that the terminator is counted but not sent. "opts" has length 5 yet takes exactly one
  // word, and "oracle" has length 7 with six bytes and two of padding.
  Server server{opts, oracle};
  // A cursor name is a plain XDR string, not a String: "C1" is sent with its true length 2, where
  // connectres sends its one-letter text with length 2.
  cursorname name{0, c1};
  call_getoptable getoptable{6, 1};
  struct Case {
    const char *name;
    std::function<bool(Bytes *)> encode;
    const char *hex;
  };
  const Case cases[] = {
      {"setdrvparameter string",
       [&](Bytes *out) { return Encode(QORXDR_call_setdrvparameter, &text_value, out); },
       "0DBDBBBB 2103006D 00000001 00000003 61620000"},
      {"setdrvparameter integer",
       [&](Bytes *out) { return Encode(QORXDR_call_setdrvparameter, &integer_value, out); },
       "00000001 22030000 00000002 FFFFFFF9"},
      {"getdrvparameterres none",
       [&](Bytes *out) { return Encode(QORXDR_getdrvparameterres, &no_value, out); },
       "00000000 00000000"},
      {"call_setpos without values",
       [&](Bytes *out) { return Encode(QORXDR_call_setpos, &setpos, out); },
       "00000005 FFFFFFFF 00000002 00000001 00000000 00000002 00000003 0000FFFF"},
      {"call_specialcolumns",
       [&](Bytes *out) { return Encode(QORXDR_call_specialcolumns, &special_call, out); },
       "00000005 00000001 00000000 00000002 6F000000 00000001 00000001 00000002 00000001"},
      {"call_statistics",
       [&](Bytes *out) { return Encode(QORXDR_call_statistics, &statistics_call, out); },
       "00000005 00000001 00000001 00000000 00000002 74000000 00000000 00000001"},
      {"getoptableres", [&](Bytes *out) { return Encode(QORXDR_getoptableres, &optable, out); },
       "00000000 00000001 00000001 00000001 00000005 00000004 00000010"},
      {"connectres", [&](Bytes *out) { return Encode(QORXDR_connectres, &connect, out); },
       "00000035 0DBDBBBB 00000002 78000000"},
      {"executenres", [&](Bytes *out) { return Encode(QORXDR_executenres, &executen, out); },
       "0000002B 00000007"},
      {"call_typeinfo", [&](Bytes *out) { return Encode(QORXDR_call_typeinfo, &typeinfo, out); },
       "00000005 FFFFFFFC"},
      {"Request", [&](Bytes *out) { return Encode(QORXDR_Request, &request, out); },
       "00000002 61000000 00000000 00000001 00000002 00000003 00000004 00000005"},
      {"MapLog", [&](Bytes *out) { return Encode(QORXDR_MapLog, &log, out); },
       "00000003 00000003 68690000"},
      {"call_executen",
       [&](Bytes *out) { return Encode(QORXDR_call_executen, &executen_call, out); },
       "00000005 00000003 0000FFFF"},
      {"handleres", [&](Bytes *out) { return Encode(QORXDR_handleres, &handle, out); },
       "00000000 0DBDCCCC"},
      {"Server", [&](Bytes *out) { return Encode(QORXDR_Server, &server, out); },
       "00000005 6F707473 00000007 6F726163 6C650000"},
      {"cursorname", [&](Bytes *out) { return Encode(QORXDR_cursorname, &name, out); },
       "00000000 00000002 43310000"},
      {"call_getoptable",
       [&](Bytes *out) { return Encode(QORXDR_call_getoptable, &getoptable, out); },
       "00000006 00000001"},
  };
  for (const Case &c : cases) {
    Bytes out;
    ASSERT_TRUE(c.encode(&out)) << c.name;
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.hex))) << c.name;
  }
}

// An unknown kind leaves the routine no way to tell what follows, so both directions must refuse
// it instead of guessing a layout.
TEST(DbsvRecords, ValueKindsOutsideTheirSetFail) {
  Bytes out;
  // Kind 3 is the first value above PARAMVAL_INTEGER.
  call_setdrvparameter bad{1, 2, {3, {}}};
  EXPECT_FALSE(Encode(QORXDR_call_setdrvparameter, &bad, &out));
  call_setdrvparameter decoded{};
  EXPECT_FALSE(Decode(QORXDR_call_setdrvparameter, Hex("00000001 00000002 00000003"), &decoded));
  // The table has no rows, so nothing but the kind can be the reason for the refusal. The same
  // holds for the bytes below, which would be a complete table if the kind were 1.
  OpTable table{2, 0, nullptr};
  EXPECT_FALSE(Encode(QORXDR_OpTable, &table, &out));
  OpTable decoded_table{};
  EXPECT_FALSE(Decode(QORXDR_OpTable, Hex("00000002 00000000"), &decoded_table));
}

// The bound works differently in each direction: the encoder cuts a longer list down, while the
// decoder rejects a count above ten. A driver with many messages therefore still gets its reply
// out.
TEST(DbsvRecords, ErrorTextsAreBoundedToTen) {
  std::vector<std::string> owned;
  std::vector<char *> texts;
  for (int i = 0; i < 11; i++) owned.push_back("[Oracle Server]ORA-0" + std::to_string(i));
  // The pointers are collected in a second loop because growing the vector may move the strings
  // and leave earlier pointers dangling.
  for (std::string &t : owned) texts.push_back(t.data());
  // Ten texts round-trip.
  errinfores ten{0, {-1, 10, texts.data()}};
  ExpectRoundTrip("ten texts", QORXDR_errinfores, &ten);
  // Eleven: the reply carries the first ten rather than failing.
  errinfores eleven{0, {-1, 11, texts.data()}};
  Bytes eleven_bytes, ten_bytes;
  ASSERT_TRUE(Encode(QORXDR_errinfores, &eleven, &eleven_bytes));
  ASSERT_TRUE(Encode(QORXDR_errinfores, &ten, &ten_bytes));
  // Equal bytes mean that the count word was reduced to ten as well, not just the list of texts.
  // Otherwise the reader would wait for an eleventh text.
  EXPECT_EQ(eleven_bytes, ten_bytes);
  // A peer that sends eleven is refused.
  std::vector<tirpc_ref::Text> peer_texts(owned.begin(), owned.end());
  Bytes peer;
  ASSERT_FALSE(tirpc_ref::encode_errinfores(0, -1, peer_texts, &peer)); // rpcgen's bound too
  Bytes forged = ten_bytes;
  // The result code fills bytes 0 to 3 and the native error 4 to 7. The count takes 8 to 11, and
  // being big-endian has its low byte at 11, which changes from 10 to 11.
  forged[11] = 11; // the count word
  tirpc_ref::Text last = owned[10];
  Bytes extra;
  // Appending a real eleventh text makes the forged message complete, so the decoder has to fail
  // on the count and not because the input ran out.
  ASSERT_TRUE(tirpc_ref::encode_string(last, &extra));
  forged.insert(forged.end(), extra.begin(), extra.end());
  errinfores decoded{};
  EXPECT_FALSE(Decode(QORXDR_errinfores, forged, &decoded));
  // The free direction also has to cope with a record whose decoding stopped halfway.
  Free(QORXDR_errinfores, &decoded);
}

// Every text here comes from strdup, since the release functions must be given heap memory; the
// shared static samples would not do.
TEST(DbsvRecords, ReleaseFunctionsFreeAndClear) {
  Connect connect{};
  // Working through the addresses of the fields lets the same list fill them and check them. A new
  // text field of Connect needs an entry here.
  char **fields[] = {&connect.host, &connect.server_options, &connect.server_type,
                     &connect.database, &connect.dsn, &connect.options, &connect.user,
                     &connect.password, &connect.protocol};
  for (char **field : fields) *field = strdup("x");
  Connect_Done(&connect);
  for (char **field : fields) EXPECT_EQ(*field, nullptr);
  Server server{strdup("a"), strdup("b")};
  Server_Done(&server);
  EXPECT_EQ(server.server_options, nullptr);
  EXPECT_EQ(server.server_type, nullptr);
  Request request{strdup("a"), strdup("b"), 1, 2, 3, 4, 5};
  Request_Done(&request);
  EXPECT_EQ(request.text, nullptr);
  // Only pointers are cleared. The plain numbers of the record keep their values.
  EXPECT_EQ(request.flags, 5);
  // The second entry stays NULL from calloc while the count says 2, so the release has to get past
  // a missing text.
  ErrInfo info{1, 2, static_cast<char **>(calloc(2, sizeof(char *)))};
  info.texts[0] = strdup("a");
  ErrInfo_Done(&info);
  // The count must fall to 0 together with the array, or a later walk over the record would follow
  // a NULL array.
  EXPECT_EQ(info.count, 0u);
  EXPECT_EQ(info.texts, nullptr);
}

TEST(DbsvRecords, DescriptionsNeverShowThePassword) {
  Connect connect{kA, kB, kC, kA, kB, nullptr, TRUE, kA, kSecret, 99, kB, 0};
  char buffer[512];
  // The string copies the description, so the buffer can be used again for the second record.
  std::string described = Connect_Describe(&connect, buffer, sizeof buffer);
  EXPECT_EQ(described.find(kSecret), std::string::npos) << described;
  // Finding the user name shows that the description has real content; an empty one would pass the
  // password check as well.
  EXPECT_NE(described.find("user=alpha"), std::string::npos) << described;
  MapCall call{kA, kB, kC, kA, kB, kSecret, FALSE, 0, kA, kC, kC, 42};
  described = MapCall_Describe(&call, buffer, sizeof buffer);
  EXPECT_EQ(described.find(kSecret), std::string::npos) << described;
  EXPECT_NE(described.find("pid=42"), std::string::npos) << described;
}

// ---- The independent encoder ----

TEST(DbsvPeer, PrepareExecuteFetch) {
  // Both sides build the message from the same values and must agree byte for byte; the peer then
  // reads our bytes back.
  call_prepare prepare{0x0DBDCCCC, kD};
  Bytes ours, theirs;
  ASSERT_TRUE(Encode(QORXDR_call_prepare, &prepare, &ours));
  ASSERT_TRUE(tirpc_ref::encode_call_prepare(0x0DBDCCCC, kD, &theirs));
  EXPECT_EQ(ours, theirs);
  uint32_t cursor = 0;
  std::string text;
  ASSERT_TRUE(tirpc_ref::decode_call_prepare(ours, &cursor, &text));
  EXPECT_EQ(text, kD);

  // Execute takes the bare handle.
  handle_t handle = 0x0DBDCCCC;
  // The byte buffers are used again from step to step; each encoding replaces what was there.
  ASSERT_TRUE(Encode(QORXDR_handle_t, &handle, &ours));
  EXPECT_EQ(ToHex(ours), "0DBDCCCC");

  call_fetch fetch{0x0DBDCCCC, 655};
  ASSERT_TRUE(Encode(QORXDR_call_fetch, &fetch, &ours));
  ASSERT_TRUE(tirpc_ref::encode_call_fetch(0x0DBDCCCC, 655, &theirs));
  EXPECT_EQ(ours, theirs);

  Fixture f;
  datasetres result{0, f.set};
  // The reference encoder has its own data set type, so the fixture's set is converted once and
  // the result serves every comparison below.
  tirpc_ref::WireDataset wire = wire_test::ToWire(f.set);
  ASSERT_TRUE(Encode(QORXDR_datasetres, &result, &ours));
  ASSERT_TRUE(tirpc_ref::encode_datasetres(0, wire, &theirs));
  EXPECT_EQ(ours, theirs);
  int32_t code = -1;
  tirpc_ref::WireDataset peer;
  ASSERT_TRUE(tirpc_ref::decode_datasetres(ours, &code, &peer));
  std::string why;
  EXPECT_TRUE(wire_test::SameWire(peer, wire, &why)) << why;
  datasetres back{};
  // Decoding the peer's bytes, not our own, is the second half of the check: it shows that our
  // reader accepts what another implementation writes.
  ASSERT_TRUE(Decode(QORXDR_datasetres, theirs, &back));
  // The decoded set is compared in wire form, and SameWire leaves the difference in why for the
  // failure message.
  EXPECT_TRUE(wire_test::SameWire(wire_test::ToWire(back.data), wire, &why)) << why;
  Free(QORXDR_datasetres, &back);

  call_parameters parameters{0x0DBDCCCC, &f.set};
  ASSERT_TRUE(Encode(QORXDR_call_parameters, &parameters, &ours));
  ASSERT_TRUE(tirpc_ref::encode_call_parameters(0x0DBDCCCC, &wire, &theirs));
  EXPECT_EQ(ours, theirs);
  std::optional<tirpc_ref::WireDataset> values;
  ASSERT_TRUE(tirpc_ref::decode_call_parameters(ours, &cursor, &values));
  ASSERT_TRUE(values.has_value());
  // Without values the message must shrink to the cursor and a zero word on both sides.
  call_parameters none{0x0DBDCCCC, nullptr};
  ASSERT_TRUE(Encode(QORXDR_call_parameters, &none, &ours));
  ASSERT_TRUE(tirpc_ref::encode_call_parameters(0x0DBDCCCC, nullptr, &theirs));
  EXPECT_EQ(ours, theirs);
}

TEST(DbsvPeer, ExtendedFetchWithRowset) {
  Fixture f;
  call_extendedfetch call{0x0DBDCCCC, 21};
  Bytes ours, theirs;
  ASSERT_TRUE(Encode(QORXDR_call_extendedfetch, &call, &ours));
  ASSERT_TRUE(tirpc_ref::encode_call_extendedfetch(0x0DBDCCCC, 21, &theirs));
  EXPECT_EQ(ours, theirs);

  // Just the first status is set. The second keeps what the fixture's row set came with, which the
  // peer record and the checks below expect to be 3.
  f.rowset->row_status[0] = 0;
  tirpc_ref::WireRowSet wire{2, wire_test::ToWire(*f.rowset->data), {0, 3}};
  xfetchres result{0, f.rowset, 2, 500};
  ASSERT_TRUE(Encode(QORXDR_xfetchres, &result, &ours));
  ASSERT_TRUE(tirpc_ref::encode_xfetchres(0, &wire, 2, 500, &theirs));
  EXPECT_EQ(ours, theirs);
  xfetchres back{};
  ASSERT_TRUE(Decode(QORXDR_xfetchres, theirs, &back));
  // This has to be an ASSERT because the next line follows the pointer.
  ASSERT_NE(back.rowset, nullptr);
  EXPECT_EQ(back.rowset->row_status[1], 3);
  EXPECT_EQ(back.total, 500);
  Free(QORXDR_xfetchres, &back);
  int32_t code;
  std::optional<tirpc_ref::WireRowSet> peer;
  uint32_t rows;
  int32_t total;
  ASSERT_TRUE(tirpc_ref::decode_xfetchres(ours, &code, &peer, &rows, &total));
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->statuses, (std::vector<uint16_t>{0, 3}));
}

TEST(DbsvPeer, CatalogueBindDescribeSetpos) {
  DDTables tables{nullptr, kA, kB, kC};
  call_tables call{0x0DBDCCCC, &tables};
  // An absent optional stands for a NULL text, so the first entry matches the NULL qualifier.
  std::vector<tirpc_ref::Text> args = {std::nullopt, std::string(kA), std::string(kB),
                                       std::string(kC)};
  Bytes ours, theirs;
  ASSERT_TRUE(Encode(QORXDR_call_tables, &call, &ours));
  ASSERT_TRUE(tirpc_ref::encode_call_tables(0x0DBDCCCC, &args, &theirs));
  EXPECT_EQ(ours, theirs);
  call_tables back{};
  ASSERT_TRUE(Decode(QORXDR_call_tables, theirs, &back));
  ASSERT_NE(back.args, nullptr);
  EXPECT_EQ(back.args->qualifier, nullptr);
  EXPECT_STREQ(back.args->table_types, "");
  Free(QORXDR_call_tables, &back);
  // The free direction also sets the optional pointer back to NULL, so the record can be decoded
  // into again.
  EXPECT_EQ(back.args, nullptr);

  Bindesc binds[2] = {{12, QOR_C_VCHAR16, 30, 0, 1}, {4, QOR_C_SLONG, 10, 0, 4}};
  call_bind bind{0x0DBDCCCC, 2, binds};
  ASSERT_TRUE(Encode(QORXDR_call_bind, &bind, &ours));
  ASSERT_TRUE(tirpc_ref::encode_call_bind(0x0DBDCCCC, {binds[0], binds[1]}, &theirs));
  EXPECT_EQ(ours, theirs);

  Coldesc columns[2] = {};
  strcpy(columns[0].name, "ID");
  columns[0].ctype = QOR_C_SLONG;
  strcpy(columns[1].name, "NAME");
  // A different aux_text slot is used than in the round-trip test, and here the peer confirms its
  // position.
  columns[1].aux_text[3] = kA;
  columns[1].transfer_length = 30;
  coldescres described{0, 2, columns};
  ASSERT_TRUE(Encode(QORXDR_coldescres, &described, &ours));
  ASSERT_TRUE(tirpc_ref::encode_coldescres(0, {columns[0], columns[1]}, &theirs));
  EXPECT_EQ(ours, theirs);

  uns16 statuses[3] = {0, 2, 1};
  setposres setpos{81, 3, statuses};
  ASSERT_TRUE(Encode(QORXDR_setposres, &setpos, &ours));
  ASSERT_TRUE(tirpc_ref::encode_setposres(81, {0, 2, 1}, &theirs));
  EXPECT_EQ(ours, theirs);
}

TEST(DbsvPeer, ErrorInfoWithTenTexts) {
  std::vector<std::string> owned;
  std::vector<char *> texts;
  std::vector<tirpc_ref::Text> peer_texts;
  // Ten texts are the most that may travel, so this is the largest list on which both
  // implementations can agree.
  for (int i = 0; i < 10; i++) {
    owned.push_back("[Oracle Server]ORA-0094" + std::to_string(i) + "[SQLSTATE:S0022]");
  }
  for (std::string &t : owned) {
    texts.push_back(t.data());
    peer_texts.push_back(t);
  }
  errinfores result{0, {-904, 10, texts.data()}};
  Bytes ours, theirs;
  ASSERT_TRUE(Encode(QORXDR_errinfores, &result, &ours));
  ASSERT_TRUE(tirpc_ref::encode_errinfores(0, -904, peer_texts, &theirs));
  EXPECT_EQ(ours, theirs);
  int32_t code, native;
  std::vector<tirpc_ref::Text> decoded;
  ASSERT_TRUE(tirpc_ref::decode_errinfores(ours, &code, &native, &decoded));
  // Comparing the whole vector checks the order of the texts as well as their content; the native
  // error has to keep its negative sign.
  EXPECT_EQ(decoded, peer_texts);
  EXPECT_EQ(native, -904);
}

TEST(DbsvPeer, ConnectRecord) {
  // The second field, server_options, is NULL here and is left unset in the peer's fields. A shift
  // among the neighbouring texts would therefore change the bytes.
  Connect connect{kA, nullptr, kB, kA, kB, kC, TRUE, kA, kSecret, 99, kB, 0};
  call_connect call{0x0DBDAAAA, &connect};
  tirpc_ref::ConnectFields fields;
  fields.host = kA;
  fields.server_type = kB;
  fields.database = kA;
  fields.dsn = kB;
  fields.options = kC;
  fields.read_only = true;
  fields.user = kA;
  fields.password = kSecret;
  fields.login_timeout = 99;
  fields.protocol = kB;
  Bytes ours, theirs;
  ASSERT_TRUE(Encode(QORXDR_call_connect, &call, &ours));
  ASSERT_TRUE(tirpc_ref::encode_call_connect(0x0DBDAAAA, &fields, &theirs));
  EXPECT_EQ(ours, theirs);
  uint32_t server;
  std::optional<tirpc_ref::ConnectFields> peer;
  ASSERT_TRUE(tirpc_ref::decode_call_connect(ours, &server, &peer));
  ASSERT_TRUE(peer.has_value());
  // The password has to arrive unchanged: masking belongs to the descriptions, not to the wire.
  EXPECT_EQ(peer->password, std::string(kSecret));
  EXPECT_FALSE(peer->server_options.has_value());
}

// ---- mapsv ----

TEST(MapsvRecords, MapCallAndReplyAgainstThePeer) {
  // The system text is the one heap string in this record, which is why it alone is freed below.
  MapCall call{kA, kB, kC, nullptr, nullptr, kSecret, TRUE, 99, strdup("unix"), kC, kC, 4242};
  tirpc_ref::MapCallFields fields;
  fields.server_type = kA;
  fields.database = kB;
  fields.options = kC;
  fields.user = std::string(""); // no user: an empty text, not a NULL one
  fields.password = kSecret;
  fields.read_only = true;
  fields.login_timeout = 99;
  fields.system = "unix";
  fields.spare1 = kC;
  fields.spare2 = kC;
  fields.pid = 4242;
  Bytes ours, theirs;
  ASSERT_TRUE(Encode(QORXDR_MapCall, &call, &ours));
  ASSERT_TRUE(tirpc_ref::encode_mapcall(fields, &theirs));
  EXPECT_EQ(ToHex(ours), ToHex(theirs));
  // Encoding only reads the record, so the text still belongs to the test. From here on call holds
  // a dangling pointer and must not be encoded again.
  free(call.system);
  MapCall back{};
  ASSERT_TRUE(Decode(QORXDR_MapCall, theirs, &back));
  // The user was NULL in our record but comes back as a text, while the equally NULL
  // server_options comes back as NULL. A receiver can therefore not rely on a NULL user.
  EXPECT_STREQ(back.user, "");
  EXPECT_EQ(back.server_options, nullptr);
  EXPECT_EQ(back.pid, 4242u);
  Free(QORXDR_MapCall, &back);

  MapReply reply{0, kA, 40123, 0x0DBDBBBB, 0x00010001, FALSE};
  tirpc_ref::MapReplyFields reply_fields{0, std::string(kA), 40123, 0x0DBDBBBB, 0x00010001, false};
  ASSERT_TRUE(Encode(QORXDR_MapReply, &reply, &ours));
  ASSERT_TRUE(tirpc_ref::encode_mapreply(reply_fields, &theirs));
  EXPECT_EQ(ours, theirs);
  MapReply reply_back{};
  ASSERT_TRUE(Decode(QORXDR_MapReply, theirs, &reply_back));
  EXPECT_STREQ(reply_back.message, kA); // a message with success still reaches the caller
  EXPECT_EQ(reply_back.port, 40123);
  Free(QORXDR_MapReply, &reply_back);
  tirpc_ref::MapReplyFields peer;
  ASSERT_TRUE(tirpc_ref::decode_mapreply(ours, &peer));
  EXPECT_EQ(peer.mapping, 0x00010001u);
}

TEST(MapsvRecords, ControlRecords) {
  // A request of unknown type is carried as raw bytes, so a program that does not know the type
  // can still pass it on whole.
  mapsv_control_request unknown{};
  unknown.type = 9;
  // The byte pattern repeats after 256 values, which is enough to reveal shifted or swapped bytes.
  for (int i = 0; i < MAPSVCTL_RAW_SIZE; i++) unknown.u.raw[i] = static_cast<char>(i);
  Bytes out;
  ASSERT_TRUE(Encode(QORXDR_mapsv_control_request, &unknown, &out));
  // The size is the type word plus 2048 raw bytes.
  EXPECT_EQ(out.size(), 2052u);
  ExpectRoundTrip("unknown control request", QORXDR_mapsv_control_request, &unknown);

  mapsv_control_request getinfo{};
  getinfo.type = MAPSVCTL_GETINFO;
  getinfo.u.getinfo = {0, 7};
  ASSERT_TRUE(Encode(QORXDR_mapsv_control_request, &getinfo, &out));
  // A known type sends only its own union member: three words here, where the raw form takes 2052
  // bytes.
  EXPECT_EQ(ToHex(out), "00000001 00000000 00000007");
  mapsv_control_request shutdown{};
  shutdown.type = MAPSVCTL_SHUTDOWN;
  shutdown.u.shutdown = {0, 4, strdup("configurator")};
  ASSERT_TRUE(Encode(QORXDR_mapsv_control_request, &shutdown, &out));
  // "configurator" has twelve letters, so its length word is 13 (0D) and the text fills three
  // words without padding.
  EXPECT_EQ(ToHex(out), "00000002 00000000 00000004 0000000D 636F6E66 69677572 61746F72");
  ExpectRoundTrip("shutdown request", QORXDR_mapsv_control_request, &shutdown);
  // The round trip released its decoded copy; the original requester is still the test's own.
  free(shutdown.u.shutdown.requester);

  dbconn_info connections[2] = {};
  connections[0] = {1, {kA, kB, nullptr, kC, kA, kB, kA}, 3, -1, 1700000000};
  // The second connection has only NULL texts and zeros, so the list mixes a full and an empty
  // element.
  connections[1] = {2, {}, 0, 0, 0};
  dbserv_info servers[1] = {};
  // The nesting is three deep: the reply lists servers and each server lists its connections. The
  // free direction has to walk all levels to release the decoded copy.
  servers[0] = {1, kA, 60010, {1, 2, 3, 4}, {2, connections}};
  mapsv_control_reply reply{};
  reply.type = MAPSVCTL_GETINFO;
  reply.u.getinfo = {0, {1, servers}, nullptr, 5};
  ExpectRoundTrip("getinfo reply", QORXDR_mapsv_control_reply, &reply);
  mapsv_control_reply shut{};
  shut.type = MAPSVCTL_SHUTDOWN;
  shut.u.shutdown = {15, -2, kA};
  ExpectRoundTrip("shutdown reply", QORXDR_mapsv_control_reply, &shut);
  MapLog log{3, kA};
  ExpectRoundTrip("log", QORXDR_MapLog, &log);
}

}  // namespace
