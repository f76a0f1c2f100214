// Tests of the XDR forms of scalars, String, data sets, descriptions and rowsets: the byte vectors
// the protocol fixes, libtirpc as an independent peer both ways, and hostile input.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "rpc/xdr_rec.h"
#include "share/dbsv.h"
#include "share/wire.h"
#include "tirpc_reference.h"
#include "wire_test_util.h"

namespace {

using wire_test::Bytes;
using wire_test::Decode;
using wire_test::Encode;
using wire_test::Free;
using wire_test::Hex;
using wire_test::ToHex;

// Releases the set at scope exit. A failing ASSERT returns from the test at once, so without the
// destructor the set built for it would leak. Sets filled by a decoder are mostly plain Dataset
// objects released through Free instead, which exercises the XDR_FREE direction as well.
struct OwnedSet {
  Dataset set{};
  ~OwnedSet() { Dataset_Done(&set); }
};

// ---- Byte vectors ----

TEST(WireBytes, ScalarsAndStrings) {
  // The routines under test take pointers to different types, so each case hides its typed Encode
  // call behind a std::function and the loop needs to know only the name and the expected bytes.
  struct Case {
    const char *name;
    std::function<bool(Bytes *)> encode;
    const char *hex;
  };
  sgn8 minus_one_8 = -1;
  sgn16 minus_one_16 = -1;
  uns16 port = 60001;
  flt64 one = 1.0;
  // These arrays and pointers are locals because QORXDR_String takes a char ** and the lambdas
  // capture by reference; they have to stay alive until the loop has run the cases.
  char abc[] = "abc", empty[] = "", five[] = "hello";
  char *abc_p = abc, *empty_p = empty, *null_p = nullptr, *five_p = five;
  // A String's first word is its length plus 1, so "abc" gives 4 and "hello" gives 6. The bytes
  // follow without a terminator and are zero-padded to a multiple of 4: 3 become 4, 5 become 8.
  // The empty text is the word 1 alone and NULL is the word 0, which keeps the two apart.
  const Case cases[] = {
      {"abc", [&](Bytes *o) { return Encode(QORXDR_String, &abc_p, o); }, "00000004 61626300"},
      {"empty", [&](Bytes *o) { return Encode(QORXDR_String, &empty_p, o); }, "00000001"},
      {"null", [&](Bytes *o) { return Encode(QORXDR_String, &null_p, o); }, "00000000"},
      {"hello", [&](Bytes *o) { return Encode(QORXDR_String, &five_p, o); },
       "00000006 68656C6C 6F000000"},
      {"sgn8 -1", [&](Bytes *o) { return Encode(QORXDR_sgn8, &minus_one_8, o); }, "000000FF"},
      {"sgn16 -1", [&](Bytes *o) { return Encode(QORXDR_sgn16, &minus_one_16, o); }, "FFFFFFFF"},
      {"uns16", [&](Bytes *o) { return Encode(QORXDR_uns16, &port, o); }, "0000EA61"},
      {"flt64 1", [&](Bytes *o) { return Encode(QORXDR_flt64, &one, o); }, "3FF00000 00000000"},
  };
  for (const Case &c : cases) {
    Bytes out;
    ASSERT_TRUE(c.encode(&out)) << c.name;
    // Passing the literal through Hex and ToHex puts both sides in the same format, so the spacing
    // of the literal does not matter.
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.hex))) << c.name;
  }
  // Narrow types keep only the low bits of the received unit and do not refuse the rest:
  // 0x00010005 read as uns16 gives 5.
  uns16 decoded = 0;
  ASSERT_TRUE(Decode(QORXDR_uns16, Hex("00010005"), &decoded));
  EXPECT_EQ(decoded, 5);
  sgn8 narrow = 0;
  ASSERT_TRUE(Decode(QORXDR_sgn8, Hex("000000FF"), &narrow));
  EXPECT_EQ(narrow, -1);
}

TEST(WireBytes, DataSets) {
  // Three columns and no rows: the two counts only.
  {
    OwnedSet owned;
    wire_test::MakeMixedDataset(&owned.set, 0, {QOR_C_SLONG, QOR_C_DOUBLE, QOR_C_CHAR});
    Bytes out;
    ASSERT_TRUE(Encode(QORXDR_Dataset, &owned.set, &out));
    EXPECT_EQ(ToHex(out), "00000003 00000000");
    Dataset decoded{};
    ASSERT_TRUE(Decode(QORXDR_Dataset, out, &decoded));
    EXPECT_EQ(decoded.columns_in_use, 3);
    EXPECT_EQ(decoded.rows_in_use, 0);
    // The counts survive as read, 3 and 0, but there is no column array. Code that walks
    // columns_in_use has to look at the rows or at this pointer first.
    EXPECT_EQ(decoded.columns, nullptr);
    Free(QORXDR_Dataset, &decoded);
  }
  // One 32-bit column, two rows, the second NULL: 28 bytes.
  {
    OwnedSet owned;
    Coldesc desc{};
    desc.ctype = QOR_C_SLONG;
    ASSERT_EQ(AllocDataset(&desc, 1, 2, &owned.set), 0);
    int32_t value = 0x01020304;
    memcpy(Dataset_Cell(&owned.set.columns[0], 0), &value, 4);
    owned.set.columns[0].indicators[0] = 0;
    // AllocDataset gets the row capacity, while rows_in_use says how many rows are sent. Row 1 is
    // never touched, yet it goes out as FFFFFFFF, so a freshly allocated indicator means NULL
    // until a value is stored and the indicator set to 0.
    owned.set.rows_in_use = 2;
    Bytes out;
    ASSERT_TRUE(Encode(QORXDR_Dataset, &owned.set, &out));
    // In order: 1 column, 2 rows, type 5, element length 4, then row by row an indicator and, when
    // it is 0, the value. The NULL row ends after its indicator, which makes 7 words or 28 bytes.
    EXPECT_EQ(ToHex(out), "00000001 00000002 00000005 00000004 00000000 01020304 FFFFFFFF");
  }
  // A terminated text of element length 11 goes out as a long text and comes back as one.
  {
    OwnedSet owned;
    Coldesc desc{};
    desc.ctype = QOR_C_STRING;
    // A transfer length of 10 gives cells of 11 bytes, one more for the terminator, and that 11 is
    // the 0000000B in the expected record.
    desc.transfer_length = 10;
    ASSERT_EQ(AllocDataset(&desc, 1, 1, &owned.set), 0);
    strcpy(reinterpret_cast<char *>(Dataset_Cell(&owned.set.columns[0], 0)), "abc");
    owned.set.columns[0].indicators[0] = 0;
    owned.set.rows_in_use = 1;
    Bytes out;
    ASSERT_TRUE(Encode(QORXDR_Dataset, &owned.set, &out));
    EXPECT_EQ(ToHex(out), "00000001 00000001 0000000F 0000000B 00000000 00000003 61626300");
    Dataset decoded{};
    ASSERT_TRUE(Decode(QORXDR_Dataset, out, &decoded));
    ASSERT_EQ(decoded.columns[0].ctype, QOR_C_LONGCHAR);
    // The 11 on the wire is not used as the cell size. The receiver holds a long text as a
    // LongValue, so its cells take the size of that struct on this machine.
    EXPECT_EQ(decoded.columns[0].element_length, sizeof(LongValue));
    LongValue cell;
    memcpy(&cell, Dataset_Cell(&decoded.columns[0], 0), sizeof cell);
    EXPECT_EQ(cell.length, 3u);
    // Four bytes are compared, so the terminator the decoder adds after the 3 received bytes is
    // checked too.
    EXPECT_EQ(memcmp(cell.data, "abc", 4), 0);
    Free(QORXDR_Dataset, &decoded);
  }
  // An indicator other than 0 and -1 carries no value.
  {
    Dataset decoded{};
    // The record ends right after the indicator 7. Decoding can succeed only if no value is read
    // for that row, since there are no bytes left for one.
    ASSERT_TRUE(Decode(QORXDR_Dataset, Hex("00000001 00000001 00000005 00000004 00000007"),
                       &decoded));
    EXPECT_EQ(decoded.columns[0].indicators[0], 7);
    Free(QORXDR_Dataset, &decoded);
  }
  // A rowset of no rows is its count alone.
  {
    RowSet rowset{};
    Bytes out;
    ASSERT_TRUE(Encode(QORXDR_RowSet, &rowset, &out));
    EXPECT_EQ(ToHex(out), "00000000");
  }
}

// Builds the same two rows once as cells with a 2-byte prefix and once as LongValue cells, then
// compares the encodings. The first four words are the counts, type and element length, so the
// rows themselves start at byte 16.
TEST(WireBytes, VariableTypesShareTheLongForm) {
  // Type 19 and type 15 of the same bytes give the same value on the wire.
  OwnedSet prefixed, long_text;
  wire_test::MakeMixedDataset(&prefixed.set, 2, {QOR_C_VCHAR16});
  Coldesc desc{};
  desc.ctype = QOR_C_LONGCHAR;
  ASSERT_EQ(AllocDataset(&desc, 1, 2, &long_text.set), 0);
  long_text.set.rows_in_use = 2;
  for (unsigned r = 0; r < 2; r++) {
    const unsigned char *cell = Dataset_Cell(&prefixed.set.columns[0], r);
    uint16_t length;
    memcpy(&length, cell, 2);
    // One byte more than the length leaves room for the terminator, and a length of 0 still gets a
    // real block. The pointer is copied into the cell below and the test keeps no other, so from
    // then on the block belongs to the set.
    LongValue v{length, static_cast<unsigned char *>(malloc(length + 1u))};
    memcpy(v.data, cell + 2, length);
    v.data[length] = 0;
    memcpy(Dataset_Cell(&long_text.set.columns[0], r), &v, sizeof v);
    long_text.set.columns[0].indicators[r] = prefixed.set.columns[0].indicators[r];
  }
  Bytes a, b;
  ASSERT_TRUE(Encode(QORXDR_Dataset, &prefixed.set, &a));
  ASSERT_TRUE(Encode(QORXDR_Dataset, &long_text.set, &b));
  // Only the element length (word 4) differs: 10 for the prefixed column, 8 for the long one.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(ToHex(Bytes(a.begin() + 16, a.end())), ToHex(Bytes(b.begin() + 16, b.end())));
  // Bytes 8 to 15 hold the type and the element length. The type has become 15 although the column
  // was built as type 19, while the element length is still the prefixed column's own 10.
  EXPECT_EQ(ToHex(Bytes(a.begin() + 8, a.begin() + 16)), "0000000F 0000000A");
}

// ---- libtirpc as the independent peer ----

struct ScalarCase {
  // One scalar checked against the peer. kind chooses the peer's routine and the width of the host
  // value, the two functions wrap our routine behind void pointers, and either integer or real
  // supplies the value, depending on kind.
  tirpc_ref::Scalar kind;
  std::function<bool(void *, Bytes *)> encode;
  std::function<bool(const Bytes &, void *)> decode;
  int64_t integer;
  double real;
};

// T is deduced from the routine, so the casts back from void * match what it expects. The caller's
// buffer must be aligned for T and already hold a T. The routine pointer is captured by value, so
// the case can outlive this call.
template <typename T>
ScalarCase MakeScalarCase(tirpc_ref::Scalar kind, bool_t (*fn)(XDR *, T *), int64_t integer,
                          double real = 0) {
  return {kind, [fn](void *v, Bytes *o) { return Encode(fn, static_cast<T *>(v), o); },
          [fn](const Bytes &in, void *v) { return Decode(fn, in, static_cast<T *>(v)); }, integer,
          real};
}

TEST(WirePeer, ScalarsBothWays) {
  using tirpc_ref::Scalar;
  // The named types run against the peer's plain scalar of the same width and sign: indicator_t as
  // Sgn16, handle_t as Uns32, errcode_t as Sgn32. Changing one of those typedefs in types.h means
  // changing its case here. The limits -128, 255, -32768 and 65535 tell sign extension from zero
  // extension.
  const ScalarCase cases[] = {
      MakeScalarCase(Scalar::Sgn8, QORXDR_sgn8, -128), MakeScalarCase(Scalar::Sgn8, QORXDR_sgn8, 127),
      MakeScalarCase(Scalar::Uns8, QORXDR_uns8, 255),
      MakeScalarCase(Scalar::Sgn16, QORXDR_sgn16, -32768),
      MakeScalarCase(Scalar::Uns16, QORXDR_uns16, 65535),
      MakeScalarCase(Scalar::Sgn32, QORXDR_sgn32, -5),
      MakeScalarCase(Scalar::Uns32, QORXDR_uns32, 0xDEADBEEF),
      MakeScalarCase(Scalar::Sgn16, QORXDR_indicator_t, -1),
      MakeScalarCase(Scalar::Uns32, QORXDR_handle_t, 0x0DBD0001),
      MakeScalarCase(Scalar::Sgn32, QORXDR_errcode_t, 97),
      MakeScalarCase(Scalar::Flt32, QORXDR_flt32, 0, -3.5),
      MakeScalarCase(Scalar::Flt64, QORXDR_flt64, 0, 6.02e23),
  };
  for (const ScalarCase &c : cases) {
    // Eight zeroed bytes, aligned for a double, serve each width. Because the comparisons below
    // cover all 8 bytes, a decoder that writes past its own type fails: for -128 as sgn8 only the
    // first byte may differ from zero.
    alignas(8) unsigned char value[8] = {};
    switch (c.kind) {
      case Scalar::Sgn8: case Scalar::Uns8: value[0] = static_cast<unsigned char>(c.integer); break;
      // Signed and unsigned types of one width share a branch because only the bits matter: 65535
      // becomes -1 as int16_t, and both are stored as FFFF.
      case Scalar::Sgn16: case Scalar::Uns16: { int16_t v = static_cast<int16_t>(c.integer); memcpy(value, &v, 2); break; }
      case Scalar::Sgn32: case Scalar::Uns32: { int32_t v = static_cast<int32_t>(c.integer); memcpy(value, &v, 4); break; }
      case Scalar::Flt32: { float f = static_cast<float>(c.real); memcpy(value, &f, 4); break; }
      case Scalar::Flt64: memcpy(value, &c.real, 8); break;
    }
    Bytes ours, theirs;
    ASSERT_TRUE(c.encode(value, &ours));
    ASSERT_TRUE(tirpc_ref::encode_scalar(c.kind, value, &theirs));
    EXPECT_EQ(ToHex(ours), ToHex(theirs)) << static_cast<int>(c.kind) << " " << c.integer;
    alignas(8) unsigned char back[8] = {};
    // Each side decodes the other side's bytes, so an error that our encoder and decoder share,
    // and that would cancel out in a round trip of our own, still shows.
    ASSERT_TRUE(c.decode(theirs, back));
    EXPECT_EQ(memcmp(back, value, 8), 0);
    alignas(8) unsigned char peer_back[8] = {};
    ASSERT_TRUE(tirpc_ref::decode_scalar(c.kind, ours, peer_back));
    EXPECT_EQ(memcmp(peer_back, value, 8), 0);
  }
}

TEST(WirePeer, StringsBothWays) {
  // The lengths cover NULL, empty, padding (1 byte becomes 4), no padding (4 bytes), and the
  // longest text a String carries, whose count of 65535 just fits in an uns16.
  const tirpc_ref::Text texts[] = {std::nullopt, std::string(""), std::string("a"),
                                   std::string("abcd"), std::string(1000, 'q'),
                                   std::string(65534, 'z')};
  for (const tirpc_ref::Text &text : texts) {
    char *ours_in = text ? const_cast<char *>(text->c_str()) : nullptr;
    Bytes ours, theirs;
    ASSERT_TRUE(Encode(QORXDR_String, &ours_in, &ours));
    ASSERT_TRUE(tirpc_ref::encode_string(text, &theirs));
    EXPECT_EQ(ours, theirs);
    tirpc_ref::Text peer;
    ASSERT_TRUE(tirpc_ref::decode_string(ours, &peer));
    EXPECT_EQ(peer, text);
    // Starts as a pointer that is neither NULL nor usable, so the NULL case passes only if the
    // decoder really stores nullptr, and the other cases only if it allocates without looking at
    // the old value.
    char *back = reinterpret_cast<char *>(1);
    ASSERT_TRUE(Decode(QORXDR_String, theirs, &back));
    if (text) {
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(std::string(back), *text);
    } else {
      EXPECT_EQ(back, nullptr);
    }
    Free(QORXDR_String, &back);
  }
}

TEST(WirePeer, MixedDataSetBothWays) {
  for (unsigned rows : {1u, 2u, 7u, 40u}) {
    OwnedSet owned;
    wire_test::MakeMixedDataset(&owned.set, rows);
    // The expected wire form is derived from the host set once and then serves as the peer's input
    // and as the reference for each comparison below.
    tirpc_ref::WireDataset expected = wire_test::ToWire(owned.set);
    Bytes ours, theirs;
    ASSERT_TRUE(Encode(QORXDR_Dataset, &owned.set, &ours));
    ASSERT_TRUE(tirpc_ref::encode_dataset(expected, &theirs));
    EXPECT_EQ(ours, theirs) << "rows " << rows;

    tirpc_ref::WireDataset peer;
    ASSERT_TRUE(tirpc_ref::decode_dataset(ours, &peer));
    std::string why;
    EXPECT_TRUE(wire_test::SameWire(peer, expected, &why)) << why;

    Dataset back{};
    ASSERT_TRUE(Decode(QORXDR_Dataset, theirs, &back));
    EXPECT_TRUE(wire_test::SameWire(wire_test::ToWire(back), expected, &why)) << why;
    // Re-encoding what was received gives the same bytes, except for variable types' lengths.
    Bytes again;
    ASSERT_TRUE(Encode(QORXDR_Dataset, &back, &again));
    // The second encoding is read back by the peer and compared as values, not bytes, because
    // element lengths can change on the way: a text column sent with 11 is held as long values,
    // and those go out with 8.
    tirpc_ref::WireDataset reread;
    ASSERT_TRUE(tirpc_ref::decode_dataset(again, &reread));
    EXPECT_TRUE(wire_test::SameWire(reread, expected, &why)) << why;
    Free(QORXDR_Dataset, &back);
  }
}

// The accepted cells are chosen around their limits. Type 19 with element length 6 is filled
// exactly by a 2-byte prefix and 4 characters, and type 21 with length 4 by a 1-byte prefix and 3
// bytes. Type 17 needs room for a terminator, so "hi" takes 3 of its 6 bytes.
TEST(WirePeer, ReceivedPrefixedAndTextTypesKeepTheirPrefix) {
  // Our encoder never sends 17 to 23, but a peer may: they land in their cells with prefix.
  tirpc_ref::WireDataset wire;
  wire.columns = 3;
  wire.rows = 1;
  tirpc_ref::WireColumn text{17, 6, {0}, {tirpc_ref::WireValue{0, {}, {'h', 'i'}}}};
  tirpc_ref::WireColumn vchar16{19, 6, {0}, {tirpc_ref::WireValue{0, {}, {'a', 'b', 'c', 'd'}}}};
  tirpc_ref::WireColumn vbin8{21, 4, {0}, {tirpc_ref::WireValue{0, {}, {1, 2, 3}}}};
  wire.cols = {text, vchar16, vbin8};
  Bytes theirs;
  ASSERT_TRUE(tirpc_ref::encode_dataset(wire, &theirs));
  Dataset back{};
  ASSERT_TRUE(Decode(QORXDR_Dataset, theirs, &back));
  EXPECT_STREQ(reinterpret_cast<char *>(Dataset_Cell(&back.columns[0], 0)), "hi");
  uint16_t length;
  // In the cell the prefix is a host-order uint16_t, not an XDR unit. It is copied out with memcpy
  // so that the read does not depend on the cell's alignment.
  memcpy(&length, Dataset_Cell(&back.columns[1], 0), 2);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(memcmp(Dataset_Cell(&back.columns[1], 0) + 2, "abcd", 4), 0);
  EXPECT_EQ(Dataset_Cell(&back.columns[2], 0)[0], 3);
  Free(QORXDR_Dataset, &back);

  // A prefix larger than its cell is refused.
  wire.cols = {tirpc_ref::WireColumn{19, 4, {0}, {tirpc_ref::WireValue{0, {}, {'a', 'b', 'c'}}}}};
  // The column count has to follow the shortened cols. The prefix of 2 and the 3 characters need 5
  // bytes, one more than the cell's 4.
  wire.columns = 1;
  ASSERT_TRUE(tirpc_ref::encode_dataset(wire, &theirs));
  Dataset refused{};
  EXPECT_FALSE(Decode(QORXDR_Dataset, theirs, &refused));
  Free(QORXDR_Dataset, &refused);
  // Here the 3 characters would fit the 3-byte cell, but the terminator would not, so this is
  // refused too. The set is used again after Free, which therefore has to leave it as empty as the
  // decoder expects.
  wire.cols = {tirpc_ref::WireColumn{17, 3, {0}, {tirpc_ref::WireValue{0, {}, {'a', 'b', 'c'}}}}};
  ASSERT_TRUE(tirpc_ref::encode_dataset(wire, &theirs));
  EXPECT_FALSE(Decode(QORXDR_Dataset, theirs, &refused));
  Free(QORXDR_Dataset, &refused);
}

TEST(WirePeer, DescriptionsBothWays) {
  Coldesc coldesc{};
  strcpy(coldesc.name, "A_COLUMN_NAME_OF_FORTY_THREE_CHARACTERS_XYZ");
  ASSERT_EQ(strlen(coldesc.name), 43u);
  char label[] = "label";
  char empty[] = "";
  // The three aux texts cover a text, a NULL and an empty one, which must stay distinct. They
  // point at local arrays, so coldesc itself must never go through Free; only the decoded copy
  // does.
  coldesc.aux_text[0] = label;
  coldesc.aux_text[2] = empty;
  // A negative dbtype has to be sign-extended and a scale of 65535 zero-extended, so -7 travels as
  // FFFFFFF9 and the scale as 0000FFFF.
  coldesc.dbtype = -7;
  coldesc.sqltype = -1;
  coldesc.nullable = 1;
  coldesc.precision = 4000;
  coldesc.scale = 65535;
  coldesc.display_size = 12;
  coldesc.ctype = QOR_C_LONGCHAR;
  coldesc.transfer_length = 0;
  Bytes ours, theirs;
  ASSERT_TRUE(Encode(QORXDR_Coldesc, &coldesc, &ours));
  ASSERT_TRUE(tirpc_ref::encode_coldesc(coldesc, &theirs));
  EXPECT_EQ(ToHex(ours), ToHex(theirs));
  Coldesc back{};
  ASSERT_TRUE(Decode(QORXDR_Coldesc, theirs, &back));
  EXPECT_STREQ(back.name, coldesc.name);
  EXPECT_STREQ(back.aux_text[0], "label");
  EXPECT_EQ(back.aux_text[1], nullptr);
  EXPECT_STREQ(back.aux_text[2], "");
  EXPECT_EQ(back.dbtype, -7);
  EXPECT_EQ(back.scale, 65535);
  EXPECT_EQ(back.precision, 4000u);
  Free(QORXDR_Coldesc, &back);
  // The free direction clears the pointers it releases, so the struct holds no dangling text
  // afterwards.
  EXPECT_EQ(back.aux_text[0], nullptr);
  Coldesc peer{};
  ASSERT_TRUE(tirpc_ref::decode_coldesc(ours, &peer));
  EXPECT_STREQ(peer.name, coldesc.name);
  EXPECT_EQ(peer.display_size, 12u);
  // The peer's decoder allocates these with malloc and leaves them to the caller. free accepts the
  // NULL of the middle one.
  for (char *text : peer.aux_text) free(text);

  // A name of 44 bytes (no terminator in the array) cannot be sent.
  memset(coldesc.name, 'n', sizeof coldesc.name);
  EXPECT_FALSE(Encode(QORXDR_Coldesc, &coldesc, &ours));

  Bindesc bindesc{12, QOR_C_VCHAR16, 255, 3, 1};
  ASSERT_TRUE(Encode(QORXDR_Bindesc, &bindesc, &ours));
  ASSERT_TRUE(tirpc_ref::encode_bindesc(bindesc, &theirs));
  EXPECT_EQ(ours, theirs);
  Bindesc bind_back{};
  ASSERT_TRUE(Decode(QORXDR_Bindesc, theirs, &bind_back));
  EXPECT_EQ(memcmp(&bind_back, &bindesc, sizeof bindesc), 0);
}

TEST(WirePeer, RowSetBothWays) {
  RowSet *rowset = nullptr;
  ASSERT_EQ(RS_Create(&rowset, 3), 0);
  wire_test::MakeMixedDataset(rowset->data, 3, {QOR_C_SLONG, QOR_C_LONGBIN, QOR_C_TIMESTAMP});
  rowset->row_status[0] = 0;
  rowset->row_status[1] = 1;
  // The third status is not set above. The expected 3 is what RS_Create leaves in a status nobody
  // has written.
  tirpc_ref::WireRowSet expected{3, wire_test::ToWire(*rowset->data), {0, 1, 3}};
  Bytes ours, theirs;
  ASSERT_TRUE(Encode(QORXDR_RowSet, rowset, &ours));
  ASSERT_TRUE(tirpc_ref::encode_rowset(expected, &theirs));
  EXPECT_EQ(ours, theirs);
  RowSet back{};
  ASSERT_TRUE(Decode(QORXDR_RowSet, theirs, &back));
  EXPECT_EQ(back.row_count, 3);
  EXPECT_EQ(back.row_status[1], 1);
  EXPECT_EQ(back.row_status[2], 3);
  std::string why;
  EXPECT_TRUE(wire_test::SameWire(wire_test::ToWire(*back.data), expected.data, &why)) << why;
  // back lives on the stack and only what the decoder attached to it is released here, while
  // rowset came from RS_Create and goes back whole through RS_Destroy.
  Free(QORXDR_RowSet, &back);
  RS_Destroy(&rowset);
}

// ---- Record streams (the transports' streams, which hand out no inline window) ----

struct Pipe {
  // An in-memory transport for the record streams: Write appends to wire and Read takes from
  // read_at onward. Encoding and decoding streams can share one Pipe in turn, since the bytes stay
  // in wire after being read and can still be inspected.
  Bytes wire;
  size_t read_at = 0;
  static int Write(void *handle, char *buffer, int length) {
    auto *pipe = static_cast<Pipe *>(handle);
    pipe->wire.insert(pipe->wire.end(), buffer, buffer + length);
    return length;
  }
  static int Read(void *handle, char *buffer, int length) {
    auto *pipe = static_cast<Pipe *>(handle);
    size_t left = pipe->wire.size() - pipe->read_at;
    // Running dry is reported as an error, so a stream that wants more than was written fails
    // instead of waiting for data.
    if (left == 0) return -1;
    size_t n = std::min(left, static_cast<size_t>(length));
    memcpy(buffer, pipe->wire.data() + pipe->read_at, n);
    pipe->read_at += n;
    return static_cast<int>(n);
  }
};

// Strips the 4-byte fragment headers and returns the record's bytes.
Bytes Unmark(const Bytes &wire) {
  Bytes out;
  size_t at = 0;
  while (at + 4 <= wire.size()) {
    // Each of the upper bytes is widened to uint32_t before its shift; as a plain int, a first
    // byte of 0x80 or more would be shifted into the sign bit.
    uint32_t header = uint32_t{wire[at]} << 24 | uint32_t{wire[at + 1]} << 16 |
                      uint32_t{wire[at + 2]} << 8 | wire[at + 3];
    // The top bit of the header marks the last fragment and must not count as length: 80000010 is
    // a final fragment of 16 bytes. The input must end on a fragment boundary, as it does after
    // xdrrec_endofrecord.
    size_t length = header & 0x3FFFFFFFu;
    out.insert(out.end(), wire.begin() + at + 4, wire.begin() + at + 4 + length);
    at += 4 + length;
  }
  return out;
}

TEST(WireRecordStream, DataSetCrossesFragmentsBothWays) {
  OwnedSet owned;
  wire_test::MakeMixedDataset(&owned.set, 40);
  // One long value far larger than a fragment, so it arrives in many pieces.
  Coldesc desc{};
  desc.ctype = QOR_C_LONGBIN;
  OwnedSet big;
  ASSERT_EQ(AllocDataset(&desc, 1, 1, &big.set), 0);
  LongValue value{300000, static_cast<unsigned char *>(malloc(300000))};
  // The low byte of i * 7 runs through all 256 values before it repeats, so pieces that are lost,
  // doubled or swapped show up in the comparison unless they are shifted by a multiple of 256.
  for (uns32 i = 0; i < value.length; i++) value.data[i] = static_cast<unsigned char>(i * 7);
  memcpy(Dataset_Cell(&big.set.columns[0], 0), &value, sizeof value);
  big.set.columns[0].indicators[0] = 0;
  big.set.rows_in_use = 1;

  for (Dataset *set : {&owned.set, &big.set}) {
    Bytes memory;
    ASSERT_TRUE(Encode(QORXDR_Dataset, set, &memory));
    Pipe pipe;
    XDR out;
    QORRPC_xdrrec_create(&out, 128, 128, &pipe, Pipe::Read, Pipe::Write);
    // Unlike the memory stream, the record stream's create call takes no direction, so x_op has to
    // be set before the first routine runs.
    out.x_op = XDR_ENCODE;
    ASSERT_TRUE(QORXDR_Dataset(&out, set));
    // Closes the record with its last-fragment mark and, with TRUE, sends it at once. Otherwise
    // the tail would still sit in the stream's buffer when the stream is destroyed.
    ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&out, TRUE));
    XDR_DESTROY(&out);
    EXPECT_EQ(Unmark(pipe.wire), memory);

    XDR in;
    QORRPC_xdrrec_create(&in, 128, 128, &pipe, Pipe::Read, Pipe::Write);
    in.x_op = XDR_DECODE;
    // A fresh record stream stands before the first record; this call moves it to the start of the
    // record's data and has to come before any decoding.
    ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
    Dataset back{};
    ASSERT_TRUE(QORXDR_Dataset(&in, &back));
    XDR_DESTROY(&in);
    std::string why;
    EXPECT_TRUE(wire_test::SameWire(wire_test::ToWire(back), wire_test::ToWire(*set), &why)) << why;
    Free(QORXDR_Dataset, &back);
  }
}

TEST(WireRecordStream, LyingLengthInAShortRecordFails) {
  // A long value claiming 2 GB in a record that ends after a few bytes: refused without a huge
  // allocation, whether or not the stream knows how much is left.
  Bytes record = Hex("00000001 00000001 00000010 00000008 00000000 7FFFFFF0 41424344");
  for (bool last_fragment : {true, false}) {
    Pipe pipe;
    // The record is 7 words or 28 bytes, so the header is 8000001C or 0000001C. Without the top
    // bit the stream must expect another fragment and cannot know how much is left; the refusal
    // then has to come from the data running out in Pipe::Read.
    uint32_t header = static_cast<uint32_t>(record.size()) | (last_fragment ? 0x80000000u : 0);
    for (int shift = 24; shift >= 0; shift -= 8)
      pipe.wire.push_back(static_cast<unsigned char>(header >> shift));
    for (unsigned char byte : record) pipe.wire.push_back(byte);
    XDR in;
    QORRPC_xdrrec_create(&in, 0, 0, &pipe, Pipe::Read, Pipe::Write);
    in.x_op = XDR_DECODE;
    ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
    Dataset set{};
    EXPECT_FALSE(QORXDR_Dataset(&in, &set));
    XDR_DESTROY(&in);
    Free(QORXDR_Dataset, &set);
  }
}

TEST(WireMemoryStream, UnalignedBufferTakesTheUnitPath) {
  // A memory stream over an odd address hands out no inline window; the bytes must not change.
  OwnedSet owned;
  wire_test::MakeMixedDataset(&owned.set, 5);
  Bytes aligned;
  ASSERT_TRUE(Encode(QORXDR_Dataset, &owned.set, &aligned));
  // Starting at offset 1 makes the address odd, and the 8 spare bytes keep the shifted record
  // inside the buffer. The stream itself is given exactly the record's size, so writing one byte
  // more would already fail.
  std::vector<char> buffer(aligned.size() + 8);
  XDR out;
  QORRPC_xdrmem_create(&out, buffer.data() + 1, static_cast<u_int>(aligned.size()), XDR_ENCODE);
  ASSERT_TRUE(QORXDR_Dataset(&out, &owned.set));
  EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 1 + aligned.size()), aligned);
  XDR in;
  QORRPC_xdrmem_create(&in, buffer.data() + 1, static_cast<u_int>(aligned.size()), XDR_DECODE);
  Dataset back{};
  ASSERT_TRUE(QORXDR_Dataset(&in, &back));
  // The decoder must have consumed the record exactly; equal values alone would not show bytes
  // left unread at the end.
  EXPECT_EQ(XDR_GETPOS(&in), aligned.size());
  std::string why;
  EXPECT_TRUE(wire_test::SameWire(wire_test::ToWire(back), wire_test::ToWire(owned.set), &why))
      << why;
  Free(QORXDR_Dataset, &back);
  // One byte short of room fails on this path too.
  QORRPC_xdrmem_create(&out, buffer.data() + 1, static_cast<u_int>(aligned.size() - 1),
                       XDR_ENCODE);
  EXPECT_FALSE(QORXDR_Dataset(&out, &owned.set));
}

// ---- Hostile and faulty input ----

TEST(WireSafety, StringOfSixtyFourKibibytesFailsToEncode) {
  std::string big(65535, 'x');
  char *text = big.data();
  Bytes out;
  EXPECT_FALSE(Encode(QORXDR_String, &text, &out));
  big.resize(65534);
  text = big.data();
  EXPECT_TRUE(Encode(QORXDR_String, &text, &out));
  // The 65534 bytes are padded to 65536 and follow the 4-byte count. One byte more of text would
  // need a count of 65536, which an uns16 cannot hold.
  EXPECT_EQ(out.size(), 4u + 65536u);
}

TEST(WireSafety, EveryTruncationOfValidRecordsFails) {
  OwnedSet owned;
  wire_test::MakeMixedDataset(&owned.set, 4);
  Bytes full;
  ASSERT_TRUE(Encode(QORXDR_Dataset, &owned.set, &full));
  // The counts at the front fix how much must follow, so no shorter prefix is a complete record.
  // The cuts fall in the counts, column headers, indicators and values in turn, and Free has to
  // cope with whatever had been allocated by then.
  for (size_t cut = 0; cut < full.size(); cut++) {
    Dataset partial{};
    EXPECT_FALSE(Decode(QORXDR_Dataset, Bytes(full.begin(), full.begin() + cut), &partial)) << cut;
    Free(QORXDR_Dataset, &partial); // LeakSanitizer checks nothing stays behind
  }
}

TEST(WireSafety, CountsThatCannotBeBackedAreRefusedBeforeAllocating) {
  // Each record claims more than it brings or names a type or size that cannot be right. The
  // second asks for 65535 cells of 7FFFFFFF bytes, far beyond the 64 MiB of
  // QOR_DATASET_DECODE_BUDGET. In the last, type 20 needs a 4-byte prefix but its cell has 2
  // bytes.
  const char *records[] = {
      "0000FFFF 0000FFFF",                                       // 65535 x 65535, nothing follows
      "00000001 0000FFFF 00000001 7FFFFFFF",                     // 65535 rows of 2 GB cells
      "00000002 00000001 00000001 FFFFFFF0 FFFFFFFF 00000001 FFFFFFF0 FFFFFFFF", // budget overflow
      "00000001 00000001 00000010 00000008 00000000 7FFFFFFF",   // a 2 GB long value, no bytes
      "00000001 00000001 00000018 00000004 00000000",            // C type 24
      "00000001 00000001 FFFFFFFF 00000004 00000000",            // C type -1
      "00000001 00000001 00000014 00000002 00000000 00000001 41000000", // prefix wider than cell
  };
  for (const char *hex : records) {
    Dataset set{};
    EXPECT_FALSE(Decode(QORXDR_Dataset, Hex(hex), &set)) << hex;
    Free(QORXDR_Dataset, &set);
  }
  RowSet rowset{};
  // The first count is the largest positive one with a single word behind it, the second is -1.
  // Both decodes use the same rowset with one Free at the end, so a refused count must leave it
  // usable.
  EXPECT_FALSE(Decode(QORXDR_RowSet, Hex("7FFFFFFF 00000000"), &rowset));
  EXPECT_FALSE(Decode(QORXDR_RowSet, Hex("FFFFFFFF"), &rowset));
  Free(QORXDR_RowSet, &rowset);
  char *text = nullptr;
  EXPECT_FALSE(Decode(QORXDR_String, Hex("0000FFFF 41424344"), &text));
  Free(QORXDR_String, &text);
  Coldesc coldesc{};
  EXPECT_FALSE(Decode(QORXDR_Coldesc, Hex("0000002C"), &coldesc));
}

TEST(WireSafety, FixedTypesTakeTheirSizeFromTheTypeTable) {
  // A 32-bit column that claims an element length of 1000 still gets 4-byte cells.
  Dataset set{};
  ASSERT_TRUE(Decode(QORXDR_Dataset, Hex("00000001 00000001 00000005 000003E8 00000000 0000002A"),
                     &set));
  // The claimed 000003E8 is dropped in favour of the 4 bytes that type 5 has here, and the value
  // is still read as the one unit that follows, 0000002A or 42.
  EXPECT_EQ(set.columns[0].element_length, 4u);
  int32_t value;
  memcpy(&value, Dataset_Cell(&set.columns[0], 0), 4);
  EXPECT_EQ(value, 42);
  Free(QORXDR_Dataset, &set);
}

// Bytes the sizing stream counts for object, or -1 when proc refuses it there.
template <typename T>
long Sized(bool_t (*proc)(XDR *, T *), T *object) {
  // The sizing stream stores nothing and only adds up lengths, so its position afterwards is the
  // encoded size. A size cannot be negative, which leaves -1 free to mean refusal.
  XDR xdrs;
  QORRPC_xdrsizing_create(&xdrs);
  return proc(&xdrs, object) ? static_cast<long>(XDR_GETPOS(&xdrs)) : -1;
}

// A data set answers the sizing stream from its size check alone: what it counts must be what
// encoding writes, and a set that cannot be encoded must fail there as well.
TEST(WireSizing, DataSetsCountWhatTheyEncode) {
  for (unsigned rows : {0u, 1u, 2u, 7u, 40u}) {
    OwnedSet owned;
    wire_test::MakeMixedDataset(&owned.set, rows);
    Bytes out;
    ASSERT_TRUE(Encode(QORXDR_Dataset, &owned.set, &out));
    EXPECT_EQ(Sized(QORXDR_Dataset, &owned.set), static_cast<long>(out.size())) << "rows " << rows;
    datasetres result{};
    // This copies the struct only, so both sets share one column array. owned stays its sole
    // owner, and result must not be freed.
    result.data = owned.set;
    ASSERT_TRUE(Encode(QORXDR_datasetres, &result, &out));
    EXPECT_EQ(Sized(QORXDR_datasetres, &result), static_cast<long>(out.size())) << "rows " << rows;
  }
  OwnedSet prefixed;
  wire_test::MakeMixedDataset(&prefixed.set, 2, {QOR_C_VCHAR32, QOR_C_SLONG});
  uint32_t too_long = 1000;
  memcpy(Dataset_Cell(&prefixed.set.columns[0], 1), &too_long, 4);
  // The row has to count as present; with a NULL indicator its value would not be sent and the
  // oversized prefix would go unnoticed.
  prefixed.set.columns[0].indicators[1] = 0;
  EXPECT_EQ(Sized(QORXDR_Dataset, &prefixed.set), -1);
  OwnedSet unknown;
  Coldesc desc{};
  // AllocDataset accepts type 24 with a 4-byte transfer length, so the refusal must come from the
  // XDR routine. The one row keeps its initial NULL indicator, so the type is refused even where
  // no value would be sent.
  desc.ctype = 24;
  desc.transfer_length = 4;
  ASSERT_EQ(AllocDataset(&desc, 1, 1, &unknown.set), 0);
  unknown.set.rows_in_use = 1;
  EXPECT_EQ(Sized(QORXDR_Dataset, &unknown.set), -1);
}

TEST(WireSafety, UnencodableCellsFailTheRecord) {
  OwnedSet text;
  wire_test::MakeMixedDataset(&text.set, 1, {QOR_C_STRING});
  // A text filling its whole cell without terminator.
  memset(Dataset_Cell(&text.set.columns[0], 0), 'x', text.set.columns[0].element_length);
  // This is the case that must succeed: the search for a terminator ends with the cell, so the
  // text counts as its full 11 bytes.
  text.set.columns[0].indicators[0] = 0;
  Bytes out;
  EXPECT_TRUE(Encode(QORXDR_Dataset, &text.set, &out)); // 11 bytes fit the low 16 bits of 11
  OwnedSet prefixed;
  wire_test::MakeMixedDataset(&prefixed.set, 1, {QOR_C_VCHAR32});
  uint32_t too_long = 1000;
  memcpy(Dataset_Cell(&prefixed.set.columns[0], 0), &too_long, 4);
  prefixed.set.columns[0].indicators[0] = 0;
  EXPECT_FALSE(Encode(QORXDR_Dataset, &prefixed.set, &out));
  OwnedSet unknown;
  Coldesc desc{};
  desc.ctype = 24;
  desc.transfer_length = 4;
  ASSERT_EQ(AllocDataset(&desc, 1, 1, &unknown.set), 0);
  unknown.set.rows_in_use = 1;
  EXPECT_FALSE(Encode(QORXDR_Dataset, &unknown.set, &out));
  // Not enough room in the stream.
  OwnedSet small;
  wire_test::MakeMixedDataset(&small.set, 3, {QOR_C_DOUBLE});
  // The stream gets only 20 bytes. Counts, type and element length take 16 and the first indicator
  // the last 4, so nothing is left for the rest of the three rows.
  EXPECT_FALSE(Encode(QORXDR_Dataset, &small.set, &out, 20));
}

}  // namespace
