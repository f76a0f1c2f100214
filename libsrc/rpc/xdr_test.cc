// Tests of the XDR primitives and the memory stream, checked byte for byte against libtirpc.
#include "rpc/xdr.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tirpc_peer.h"

namespace {

using tirpc_peer::Bytes;
using tirpc_peer::Prim;

// Picks the routine for one Prim so that a single table can drive all the scalar types. The casts
// are unchecked: value must point at an object of exactly the type that prim names, or the routine
// reads or writes the wrong number of bytes.
bool_t our_routine(Prim prim, XDR *xdrs, void *value) {
  switch (prim) {
    case Prim::Int: return QORRPC_xdr_int(xdrs, static_cast<int *>(value));
    case Prim::UInt: return QORRPC_xdr_u_int(xdrs, static_cast<u_int *>(value));
    case Prim::Long: return QORRPC_xdr_long(xdrs, static_cast<long *>(value));
    case Prim::ULong: return QORRPC_xdr_u_long(xdrs, static_cast<u_long *>(value));
    case Prim::Short: return QORRPC_xdr_short(xdrs, static_cast<short *>(value));
    case Prim::UShort: return QORRPC_xdr_u_short(xdrs, static_cast<u_short *>(value));
    case Prim::Char: return QORRPC_xdr_char(xdrs, static_cast<char *>(value));
    case Prim::UChar: return QORRPC_xdr_u_char(xdrs, static_cast<u_char *>(value));
    case Prim::Bool: return QORRPC_xdr_bool(xdrs, static_cast<bool_t *>(value));
    case Prim::Enum: return QORRPC_xdr_enum(xdrs, static_cast<enum_t *>(value));
    case Prim::Float: return QORRPC_xdr_float(xdrs, static_cast<float *>(value));
    case Prim::Double: return QORRPC_xdr_double(xdrs, static_cast<double *>(value));
  }
  // Reached when prim matches no case. FALSE then makes the caller's ASSERT_TRUE fail. Leaving out
  // a default label lets compilers that warn about unhandled enumerators report a newly added
  // Prim.
  return FALSE;
}

// Runs an encoding routine over a fresh memory stream and returns the bytes it wrote.
template <typename Fn>
bool our_encode(Bytes *out, Fn fn, u_int capacity = 4096) {
  std::vector<char> buffer(capacity);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), capacity, XDR_ENCODE);
  // A refused encode returns before the assignment, so *out keeps whatever it held.
  if (!fn(&xdrs)) return false;
  // The stream position is the number of bytes written, which keeps the unused tail of the buffer
  // out of the comparison.
  out->assign(buffer.begin(), buffer.begin() + XDR_GETPOS(&xdrs));
  return true;
}

// Runs a decoding routine over a private, writable copy of the bytes. The stream is exactly as
// long as the input, so a routine that wants more must fail. The copy is gone on return, so
// decoded values may not point into it. A true result does not show that all the input was
// consumed.
template <typename Fn>
bool our_decode(const Bytes &in, Fn fn) {
  std::vector<char> buffer(in.begin(), in.end());
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(buffer.size()), XDR_DECODE);
  return fn(&xdrs);
}

// Turns hex text into bytes, two digits at a time. Spaces may separate pairs but not split one, so
// "00000005 6865" gives six bytes. The loop ends when fewer than two characters remain.
Bytes hex(const char *text) {
  Bytes out;
  for (const char *p = text; p[0] && p[1];) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // The two-character copy stops std::stoi from running on into the digits that follow.
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// One scalar as raw object bytes, with the wire form expected for it. Raw bytes let values of
// different types share one array.
struct PrimCase {
  const char *name;
  Prim prim;
  unsigned char value[8];
  // How many bytes of value are in use; the rest stay zero and are not compared after decoding.
  size_t size;
  const char *wire;
  bool tirpc_agrees;  // libtirpc widens a signed char with its sign
};

// T has to be the type that our_routine casts to for this Prim, which is why the callers write -2L
// or cast to short: a plain -2 would store four bytes where a long is read. T may not be larger
// than the eight bytes of value.
template <typename T>
PrimCase make(const char *name, Prim prim, T v, const char *wire, bool agrees = true) {
  PrimCase c{name, prim, {}, sizeof(T), wire, agrees};
  memcpy(c.value, &v, sizeof(T));
  return c;
}

// Each case is checked in four directions: our encoding against the table, libtirpc's encoding
// against the table, our decoding of the table's bytes, and libtirpc's decoding of our bytes.
TEST(XdrPrimitives, WireBytesMatchTableAndLibtirpcBothWays) {
  // The narrow types show how they widen to a four-byte unit: short -2 is sign-extended to
  // FFFFFFFE, u_short 0xFFFE is zero-extended to 0000FFFE, and char 0x80 goes out as 00000080. The
  // tiny double has only its lowest bit set, so swapping its two words would show.
  const PrimCase cases[] = {
      make("int 0", Prim::Int, 0, "00000000"),
      make("int -1", Prim::Int, -1, "FFFFFFFF"),
      make("int", Prim::Int, 0x12345678, "12345678"),
      make("u_int", Prim::UInt, 0xFFFFFFFEu, "FFFFFFFE"),
      make("long -2", Prim::Long, -2L, "FFFFFFFE"),
      make("long max", Prim::Long, 0x7FFFFFFFL, "7FFFFFFF"),
      make("u_long", Prim::ULong, 0xFFFFFFFFUL, "FFFFFFFF"),
      make("short -2", Prim::Short, static_cast<short>(-2), "FFFFFFFE"),
      make("u_short", Prim::UShort, static_cast<u_short>(0xFFFE), "0000FFFE"),
      make("char a", Prim::Char, 'a', "00000061"),
      make("char high", Prim::Char, static_cast<char>(0x80), "00000080", false),
      make("u_char", Prim::UChar, static_cast<u_char>(0xFF), "000000FF"),
      make("bool", Prim::Bool, bool_t{1}, "00000001"),
      make("enum", Prim::Enum, enum_t{7}, "00000007"),
      make("float 1.5", Prim::Float, 1.5f, "3FC00000"),
      make("float -0", Prim::Float, -0.0f, "80000000"),
      make("double 1", Prim::Double, 1.0, "3FF0000000000000"),
      make("double -2.5", Prim::Double, -2.5, "C004000000000000"),
      make("double tiny", Prim::Double, 5e-324, "0000000000000001"),
  };
  for (const PrimCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected = hex(c.wire);
    unsigned char value[8];
    // The routines take a non-const pointer because the same function also decodes, so they get a
    // copy and the table stays const.
    memcpy(value, c.value, sizeof value);
    Bytes ours;
    ASSERT_TRUE(our_encode(&ours, [&](XDR *x) { return our_routine(c.prim, x, value); }));
    EXPECT_EQ(ours, expected);
    if (c.tirpc_agrees) {
      Bytes theirs;
      ASSERT_TRUE(tirpc_peer::encode(c.prim, c.value, &theirs));
      EXPECT_EQ(theirs, expected);
    }
    unsigned char decoded[8] = {};
    // Decodes the table's bytes instead of our own output, so an encoding mistake cannot be
    // cancelled out by a matching decoding mistake.
    ASSERT_TRUE(our_decode(expected, [&](XDR *x) { return our_routine(c.prim, x, decoded); }));
    EXPECT_EQ(0, memcmp(decoded, c.value, c.size));
    unsigned char theirs_decoded[8] = {};
    ASSERT_TRUE(tirpc_peer::decode(c.prim, ours, theirs_decoded));
    // libtirpc widens a decoded long without its sign; the 32 bits that crossed must agree.
    size_t compared = c.prim == Prim::Long ? 4 : c.size;
    // For long -2 the two results differ in the upper half. On a little-endian host the first four
    // bytes are the low 32 bits, FFFFFFFE in both.
    EXPECT_EQ(0, memcmp(theirs_decoded, c.value, compared));
  }
}

// A bool_t is an integer, so it can hold values other than 0 and 1. Both directions must
// normalise: 5 is sent as 1, and 2 on the wire is read as 1.
TEST(XdrPrimitives, BoolSendsOneForAnyNonZeroAndDecodesNonZeroAsOne) {
  bool_t five = 5;
  Bytes ours;
  ASSERT_TRUE(our_encode(&ours, [&](XDR *x) { return QORRPC_xdr_bool(x, &five); }));
  EXPECT_EQ(ours, hex("00000001"));
  bool_t decoded = 0;
  ASSERT_TRUE(our_decode(hex("00000002"), [&](XDR *x) { return QORRPC_xdr_bool(x, &decoded); }));
  EXPECT_EQ(decoded, 1);
}

TEST(XdrPrimitives, LongTravelsAsThirtyTwoBitsAndRefusesWhatDoesNotFit) {
  // Only bit 32 is set, so an encoder that merely cut the value to 32 bits would send 0 and report
  // success. The constant needs a 64-bit long.
  long wide = 0x100000000L;
  Bytes ours;
  EXPECT_FALSE(our_encode(&ours, [&](XDR *x) { return QORRPC_xdr_long(x, &wide); }));
  // This is above the signed 32-bit maximum but still fits in 32 bits, so it is accepted. The
  // round trip does not preserve it: the decoder sign-extends FFFFFFFF and yields -1.
  long unsigned_in_long = 0xFFFFFFFFL;
  ASSERT_TRUE(our_encode(&ours, [&](XDR *x) { return QORRPC_xdr_long(x, &unsigned_in_long); }));
  EXPECT_EQ(ours, hex("FFFFFFFF"));
  long decoded = 0;
  ASSERT_TRUE(our_decode(ours, [&](XDR *x) { return QORRPC_xdr_long(x, &decoded); }));
  EXPECT_EQ(decoded, -1L);
  // The low 32 bits are all ones, so plain truncation would pass for 0xFFFFFFFF; the encoder has
  // to look at the upper half to refuse it.
  u_long too_wide = 0x1FFFFFFFFUL;
  EXPECT_FALSE(our_encode(&ours, [&](XDR *x) { return QORRPC_xdr_u_long(x, &too_wide); }));
  u_long decoded_unsigned = 0;
  // The same wire bytes that xdr_long reads as -1 are zero-extended here.
  ASSERT_TRUE(our_decode(hex("FFFFFFFF"), [&](XDR *x) { return QORRPC_xdr_u_long(x, &decoded_unsigned); }));
  EXPECT_EQ(decoded_unsigned, 0xFFFFFFFFUL);
}

TEST(XdrPrimitives, ScalarsDoNothingWhenFreeing) {
  int value = 3;
  // QORRPC_xdr_free calls the routine with a freeing stream. A scalar owns no memory, so the
  // routine must succeed without touching the value.
  QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_int), &value);
  EXPECT_EQ(value, 3);
}

// XDR_PUTLONG takes a long but uses four bytes of the stream, so an eight-byte buffer has room for
// exactly two.
TEST(XdrMemoryStream, EightBytesTakeTwoLongsAndRefuseTheThird) {
  char buffer[8];
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
  long value = 1;
  EXPECT_TRUE(XDR_PUTLONG(&xdrs, &value));
  EXPECT_TRUE(XDR_PUTLONG(&xdrs, &value));
  EXPECT_FALSE(XDR_PUTLONG(&xdrs, &value));
  // The refused third long must not move the position beyond the buffer.
  EXPECT_EQ(XDR_GETPOS(&xdrs), 8u);
  // A failed request leaves the stream spent: a smaller one fails as well.
  EXPECT_FALSE(XDR_PUTBYTES(&xdrs, "x", 1));
}

TEST(XdrMemoryStream, PositionInlineAndShortReads) {
  // The alignment makes the start of the buffer usable as words and guarantees that buffer + 1,
  // used at the end of the test, is not.
  char buffer[16] __attribute__((aligned(4))) = {};
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_DECODE);
  // XDR_INLINE hands out a pointer into the buffer itself and moves the position past the bytes
  // requested, here from 0 to 8.
  int32_t *words = XDR_INLINE(&xdrs, 8);
  ASSERT_EQ(words, reinterpret_cast<int32_t *>(buffer));
  EXPECT_EQ(XDR_GETPOS(&xdrs), 8u);
  // Eight of the sixteen bytes remain, so a request for twelve gives null and the position stays
  // at 8. A caller can then fall back to reading item by item.
  EXPECT_EQ(XDR_INLINE(&xdrs, 12), nullptr);
  EXPECT_EQ(XDR_GETPOS(&xdrs), 8u);
  // Position 16 is one past the last byte and still valid, as it means nothing is left; 17 lies
  // outside the buffer.
  EXPECT_TRUE(XDR_SETPOS(&xdrs, 16));
  EXPECT_FALSE(XDR_SETPOS(&xdrs, 17));
  EXPECT_TRUE(XDR_SETPOS(&xdrs, 4));
  // Moving back to 4 restores the bytes that follow: 16 - 4 = 12. The read of 13 below is one byte
  // too many.
  EXPECT_EQ(QORRPC_xdr_remaining(&xdrs), 12u);
  char out[13];
  EXPECT_FALSE(XDR_GETBYTES(&xdrs, out, 13));
  // Unaligned positions are not handed out as words.
  QORRPC_xdrmem_create(&xdrs, buffer + 1, 8, XDR_DECODE);
  EXPECT_EQ(XDR_INLINE(&xdrs, 4), nullptr);
}

// Opaque data carries no length on the wire. Five bytes are followed by three zero bytes to reach
// a multiple of four, eight in all, and the decoder has to be told the count.
TEST(XdrOpaque, PadsToFourAndCrossesWithLibtirpc) {
  const Bytes data = {1, 2, 3, 4, 5};
  Bytes ours;
  ASSERT_TRUE(our_encode(&ours, [&](XDR *x) {
    return QORRPC_xdr_opaque(x, const_cast<char *>(reinterpret_cast<const char *>(data.data())), 5);
  }));
  EXPECT_EQ(ours, hex("0102030405000000"));
  Bytes theirs;
  ASSERT_TRUE(tirpc_peer::encode_opaque(data, &theirs));
  EXPECT_EQ(ours, theirs);
  Bytes back;
  ASSERT_TRUE(tirpc_peer::decode_opaque(ours, 5, &back));
  EXPECT_EQ(back, data);
  Bytes nothing;
  // A count of zero writes neither data nor padding, so a null pointer is acceptable with it.
  ASSERT_TRUE(our_encode(&nothing, [&](XDR *x) { return QORRPC_xdr_opaque(x, nullptr, 0); }));
  EXPECT_TRUE(nothing.empty());
}

// The twelve bytes are a four-byte length, five characters and three bytes of padding. The
// terminating null is not sent.
TEST(XdrString, FiveBytesMakeTwelveAndCrossWithLibtirpc) {
  char text[] = "hello";
  char *p = text;
  Bytes ours;
  ASSERT_TRUE(our_encode(&ours, [&](XDR *x) { return QORRPC_xdr_string(x, &p, 100); }));
  EXPECT_EQ(ours, hex("00000005 68656C6C6F 000000"));
  Bytes theirs;
  ASSERT_TRUE(tirpc_peer::encode_string("hello", 100, &theirs));
  EXPECT_EQ(ours, theirs);
  std::string back;
  ASSERT_TRUE(tirpc_peer::decode_string(ours, 100, &back));
  EXPECT_EQ(back, "hello");

  // A null pointer asks the decoder to allocate the string, which the caller then has to release.
  char *decoded = nullptr;
  ASSERT_TRUE(our_decode(theirs, [&](XDR *x) { return QORRPC_xdr_string(x, &decoded, 100); }));
  ASSERT_NE(decoded, nullptr);
  EXPECT_STREQ(decoded, "hello");
  // QORRPC_xdr_free passes its routine just the stream and the object, while xdr_string also needs
  // a maximum, so the two-argument wrapper is used. Freeing also resets the pointer.
  QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &decoded);
  EXPECT_EQ(decoded, nullptr);
}

TEST(XdrString, LimitsAndMalformedInputFailCleanly) {
  char text[] = "hello";
  char *p = text;
  Bytes ours;
  // The limit applies when encoding too: five characters against a maximum of 4.
  EXPECT_FALSE(our_encode(&ours, [&](XDR *x) { return QORRPC_xdr_string(x, &p, 4); }));
  char *null_text = nullptr;
  EXPECT_FALSE(our_encode(&ours, [&](XDR *x) { return QORRPC_xdr_string(x, &null_text, 4); }));
  // Each row breaks a different rule. In the last one the maximum admits any length, so the limit
  // cannot be what refuses it; adding one to FFFFFFFF for the terminator would wrap to 0 in 32
  // bits.
  struct {
    const char *name;
    const char *wire;
    u_int maximum;
  } bad[] = {
      {"over maximum", "00000005 68656C6C6F 000000", 4},
      {"truncated body", "00000005 6865", 100},
      {"missing padding", "00000005 68656C6C6F", 100},
      {"huge length", "FFFFFFFF 61626364", LASTUNSIGNED},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.name);
    char *decoded = nullptr;
    EXPECT_FALSE(our_decode(hex(c.wire), [&](XDR *x) { return QORRPC_xdr_string(x, &decoded, c.maximum); }));
    // A failed decode must not leave an allocated string behind.
    EXPECT_EQ(decoded, nullptr);
  }
  // A non-null pointer means that the caller supplies the storage, and the decoder fills it in
  // place. The maximum of 7 leaves the eighth byte for the terminator.
  char caller_buffer[8];
  char *into = caller_buffer;
  ASSERT_TRUE(our_decode(hex("00000003 61626300"), [&](XDR *x) { return QORRPC_xdr_string(x, &into, 7); }));
  EXPECT_STREQ(caller_buffer, "abc");
}

TEST(XdrBytes, CountedBytesCrossWithLibtirpcAndRespectMaximum) {
  const Bytes data = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02};
  Bytes theirs;
  ASSERT_TRUE(tirpc_peer::encode_bytes(data, 10, &theirs));
  char *p = nullptr;
  u_int size = 0;
  // The count on the wire is stored in size and the bytes go into memory allocated by the decoder,
  // since p starts out null.
  ASSERT_TRUE(our_decode(theirs, [&](XDR *x) { return QORRPC_xdr_bytes(x, &p, &size, 10); }));
  ASSERT_EQ(size, data.size());
  EXPECT_EQ(Bytes(p, p + size), data);
  Bytes ours;
  ASSERT_TRUE(our_encode(&ours, [&](XDR *x) { return QORRPC_xdr_bytes(x, &p, &size, 10); }));
  EXPECT_EQ(ours, theirs);
  Bytes back;
  ASSERT_TRUE(tirpc_peer::decode_bytes(ours, 10, &back));
  EXPECT_EQ(back, data);
  // The decoded six bytes are over a maximum of 5, so encoding them is refused as well.
  EXPECT_FALSE(our_encode(&ours, [&](XDR *x) { return QORRPC_xdr_bytes(x, &p, &size, 5); }));
  // Freeing ignores the maximum.
  XDR release;
  // Freeing moves no bytes, so the stream needs no buffer.
  QORRPC_xdrmem_create(&release, nullptr, 0, XDR_FREE);
  EXPECT_TRUE(QORRPC_xdr_bytes(&release, &p, &size, 0));
  EXPECT_EQ(p, nullptr);
  char *q = nullptr;
  EXPECT_FALSE(our_decode(theirs, [&](XDR *x) { return QORRPC_xdr_bytes(x, &q, &size, 5); }));
  EXPECT_EQ(q, nullptr);
}

TEST(XdrArray, CrossesWithLibtirpcBothWays) {
  const std::vector<int> values = {1, -2, 3, 0x7FFFFFFF};
  Bytes theirs;
  ASSERT_TRUE(tirpc_peer::encode_int_array(values, 10, &theirs));
  // The count comes first, followed by the elements in four bytes each; -2 appears as FFFFFFFE.
  EXPECT_EQ(theirs, hex("00000004 00000001 FFFFFFFE 00000003 7FFFFFFF"));
  char *p = nullptr;
  u_int count = 0;
  // The array routine sees elements only as bytes, so it needs the element size to step through
  // memory and the element routine to decode each one.
  ASSERT_TRUE(our_decode(theirs, [&](XDR *x) {
    return QORRPC_xdr_array(x, &p, &count, 10, sizeof(int), QORRPC_XDRPROC(QORRPC_xdr_int));
  }));
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(std::vector<int>(reinterpret_cast<int *>(p), reinterpret_cast<int *>(p) + 4), values);
  Bytes ours;
  ASSERT_TRUE(our_encode(&ours, [&](XDR *x) {
    return QORRPC_xdr_array(x, &p, &count, 10, sizeof(int), QORRPC_XDRPROC(QORRPC_xdr_int));
  }));
  EXPECT_EQ(ours, theirs);
  std::vector<int> back;
  ASSERT_TRUE(tirpc_peer::decode_int_array(ours, 10, &back));
  EXPECT_EQ(back, values);
  XDR release;
  QORRPC_xdrmem_create(&release, nullptr, 0, XDR_FREE);
  // The maximum is 0 although count is 4: as with xdr_bytes, freeing does not apply the limit.
  EXPECT_TRUE(QORRPC_xdr_array(&release, &p, &count, 0, sizeof(int), QORRPC_XDRPROC(QORRPC_xdr_int)));
  EXPECT_EQ(p, nullptr);
  // Freeing an array that was never allocated succeeds.
  EXPECT_TRUE(QORRPC_xdr_array(&release, &p, &count, 0, sizeof(int), QORRPC_XDRPROC(QORRPC_xdr_int)));
}

TEST(XdrArray, BadCountsFailBeforeAllocatingAndPartialDecodesAreReleased) {
  // In the second row the count 0x40000000 times four bytes is 0x100000000, which is 0 in 32 bits,
  // and the maximum lets it through. The decoder must refuse it without relying on that product.
  struct {
    const char *name;
    const char *wire;
    u_int maximum;
  } bad[] = {
      {"over maximum", "00000003 00000001 00000002 00000003", 2},
      {"count beyond the bytes", "40000000 00000001", LASTUNSIGNED},
      {"truncated element", "00000002 00000001", 10},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.name);
    char *p = nullptr;
    u_int count = 0;
    EXPECT_FALSE(our_decode(hex(c.wire), [&](XDR *x) {
      return QORRPC_xdr_array(x, &p, &count, c.maximum, sizeof(int), QORRPC_XDRPROC(QORRPC_xdr_int));
    }));
    EXPECT_EQ(p, nullptr);
  }
  // Strings decoded before a failing element are freed (the leak checker sees any that are not).
  char *p = nullptr;
  u_int count = 0;
  // The count is 2. The first element decodes as "ab" with two bytes of padding; the second claims
  // nine characters but two bytes remain, so it fails after the first has been allocated.
  EXPECT_FALSE(our_decode(hex("00000002 00000002 61620000 00000009 6162"), [&](XDR *x) {
    return QORRPC_xdr_array(x, &p, &count, 10, sizeof(char *), QORRPC_XDRPROC(QORRPC_xdr_wrapstring));
  }));
  EXPECT_EQ(p, nullptr);
  // The count goes back to zero together with the pointer, so a later free or encode does not walk
  // elements that are gone.
  EXPECT_EQ(count, 0u);
}

TEST(XdrArray, ArrayOfStringsRoundTripsAndFreesEveryElement) {
  char *p = nullptr;
  u_int count = 0;
  // Three strings: "a" with three bytes of padding, an empty one that is just its zero length, and
  // "bc" with two bytes of padding.
  Bytes wire = hex("00000003 00000001 61000000 00000000 00000002 62630000");
  ASSERT_TRUE(our_decode(wire, [&](XDR *x) {
    return QORRPC_xdr_array(x, &p, &count, 10, sizeof(char *), QORRPC_XDRPROC(QORRPC_xdr_wrapstring));
  }));
  ASSERT_EQ(count, 3u);
  char **texts = reinterpret_cast<char **>(p);
  EXPECT_STREQ(texts[0], "a");
  // An empty string decodes to an allocated "" and not to a null pointer, which the encoder would
  // refuse below.
  EXPECT_STREQ(texts[1], "");
  EXPECT_STREQ(texts[2], "bc");
  Bytes again;
  ASSERT_TRUE(our_encode(&again, [&](XDR *x) {
    return QORRPC_xdr_array(x, &p, &count, 10, sizeof(char *), QORRPC_XDRPROC(QORRPC_xdr_wrapstring));
  }));
  EXPECT_EQ(again, wire);
  // The free call passes a single object pointer, so the array's pointer and count travel together
  // in one struct. After the free, p still has the old address and must not be used.
  struct Holder {
    char *items;
    u_int count;
  } holder{p, count};
  // The lambda captures nothing, so it converts to a plain function pointer. Its explicit bool_t
  // return type keeps the signature that of an XDR routine.
  auto free_holder = [](XDR *x, void *object) -> bool_t {
    Holder *h = static_cast<Holder *>(object);
    return QORRPC_xdr_array(x, &h->items, &h->count, 10, sizeof(char *),
                            QORRPC_XDRPROC(QORRPC_xdr_wrapstring));
  };
  QORRPC_xdr_free(free_holder, &holder);
  EXPECT_EQ(holder.items, nullptr);
}

// A vector has a count fixed by both sides, so nothing but the elements is sent: three ints make
// twelve bytes. The caller also provides the storage.
TEST(XdrVector, FixedCountCrossesWithLibtirpc) {
  std::vector<int> values = {5, 6, 7};
  Bytes ours;
  ASSERT_TRUE(our_encode(&ours, [&](XDR *x) {
    return QORRPC_xdr_vector(x, reinterpret_cast<char *>(values.data()), 3, sizeof(int),
                             QORRPC_XDRPROC(QORRPC_xdr_int));
  }));
  EXPECT_EQ(ours, hex("00000005 00000006 00000007"));
  Bytes theirs;
  ASSERT_TRUE(tirpc_peer::encode_int_vector(values, &theirs));
  EXPECT_EQ(ours, theirs);
  std::vector<int> back;
  ASSERT_TRUE(tirpc_peer::decode_int_vector(ours, 3, &back));
  EXPECT_EQ(back, values);
}

// An optional value is sent as a presence flag, followed by the value if there is one: 42 gives
// 00000001 0000002A and null gives 00000000.
TEST(XdrPointer, PresentAndAbsentCrossWithLibtirpc) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    Bytes theirs;
    ASSERT_TRUE(tirpc_peer::encode_int_pointer(present, 42, &theirs));
    int *p = nullptr;
    ASSERT_TRUE(our_decode(theirs, [&](XDR *x) {
      return QORRPC_xdr_pointer(x, reinterpret_cast<char **>(&p), sizeof(int), QORRPC_XDRPROC(QORRPC_xdr_int));
    }));
    EXPECT_EQ(p != nullptr, present);
    Bytes ours;
    ASSERT_TRUE(our_encode(&ours, [&](XDR *x) {
      return QORRPC_xdr_pointer(x, reinterpret_cast<char **>(&p), sizeof(int), QORRPC_XDRPROC(QORRPC_xdr_int));
    }));
    EXPECT_EQ(ours, theirs);
    bool back_present = false;
    int back = 0;
    ASSERT_TRUE(tirpc_peer::decode_int_pointer(ours, &back_present, &back));
    EXPECT_EQ(back_present, present);
    if (present) {
      EXPECT_EQ(*p, 42);
      EXPECT_EQ(back, 42);
    }
    XDR release;
    QORRPC_xdrmem_create(&release, nullptr, 0, XDR_FREE);
    // In the second pass p is already null, so this also shows that freeing an absent value
    // succeeds.
    EXPECT_TRUE(QORRPC_xdr_pointer(&release, reinterpret_cast<char **>(&p), sizeof(int),
                                   QORRPC_XDRPROC(QORRPC_xdr_int)));
    EXPECT_EQ(p, nullptr);
  }
  int *absent = nullptr;
  Bytes none;
  // A reference has no presence flag on the wire, so there is no way to send a null one and the
  // encode must fail.
  EXPECT_FALSE(our_encode(&none, [&](XDR *x) {
    return QORRPC_xdr_reference(x, reinterpret_cast<char **>(&absent), sizeof(int), QORRPC_XDRPROC(QORRPC_xdr_int));
  }));
}

// The arms share storage, and discriminant tells which one is valid. The union's address is what
// the chosen arm's routine receives.
struct UnionBody {
  int discriminant;
  union {
    int int_arm;
    double double_arm;
  } arms;
};

// The null routine ends the list, so the 0 beside it is not an arm. The int and double entries
// must match the members of UnionBody.
const struct xdr_discrim kArms[] = {
    {1, QORRPC_XDRPROC(QORRPC_xdr_int)},
    {2, QORRPC_XDRPROC(QORRPC_xdr_double)},
    {0, NULL_xdrproc_t},
};

TEST(XdrUnion, ArmsCrossWithLibtirpcAndUnknownArmsFail) {
  for (int discriminant : {1, 2}) {
    SCOPED_TRACE(discriminant);
    Bytes theirs;
    ASSERT_TRUE(tirpc_peer::encode_union(discriminant, -7, 0.25, &theirs));
    UnionBody body{};
    ASSERT_TRUE(our_decode(theirs, [&](XDR *x) {
      // The null last argument means there is no default arm, so a discriminant missing from kArms
      // makes the call fail.
      return QORRPC_xdr_union(x, &body.discriminant, reinterpret_cast<char *>(&body.arms), kArms, nullptr);
    }));
    EXPECT_EQ(body.discriminant, discriminant);
    if (discriminant == 1) {
      EXPECT_EQ(body.arms.int_arm, -7);
    }
    if (discriminant == 2) {
      EXPECT_EQ(body.arms.double_arm, 0.25);
    }
    Bytes ours;
    ASSERT_TRUE(our_encode(&ours, [&](XDR *x) {
      return QORRPC_xdr_union(x, &body.discriminant, reinterpret_cast<char *>(&body.arms), kArms, nullptr);
    }));
    EXPECT_EQ(ours, theirs);
    int d = 0, i = 0;
    double f = 0;
    ASSERT_TRUE(tirpc_peer::decode_union(ours, &d, &i, &f));
    EXPECT_EQ(d, discriminant);
  }
  UnionBody body{};
  // 3 is not listed in kArms and no default is given, so the decode fails even though four bytes
  // are left for an arm.
  EXPECT_FALSE(our_decode(hex("00000003 00000000"), [&](XDR *x) {
    return QORRPC_xdr_union(x, &body.discriminant, reinterpret_cast<char *>(&body.arms), kArms, nullptr);
  }));
  // With a default routine the same discriminant is accepted, and the following word is read as an
  // int, giving 9.
  EXPECT_TRUE(our_decode(hex("00000003 00000009"), [&](XDR *x) {
    return QORRPC_xdr_union(x, &body.discriminant, reinterpret_cast<char *>(&body.arms), kArms,
                            QORRPC_XDRPROC(QORRPC_xdr_int));
  }));
  EXPECT_EQ(body.arms.int_arm, 9);
}

TEST(XdrVoid, AlwaysSucceeds) {
  XDR xdrs;
  // The stream has no room at all, which proves that the void routine writes nothing.
  QORRPC_xdrmem_create(&xdrs, nullptr, 0, XDR_ENCODE);
  EXPECT_TRUE(QORRPC_xdr_void(&xdrs, nullptr));
}

}  // namespace
