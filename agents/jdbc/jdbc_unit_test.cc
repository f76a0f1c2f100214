// The JDBC agent's pieces in-process: the scrambler and its String, records, the mask lists, the
// secure filter, type numbers, and the dispatcher's decoding of hostile argument bytes.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agents/jdbc/jdbc.h"
#include "rpc/xdr.h"

namespace {

// The output takes the input's length before the call, because _encrypt writes through a bare
// pointer and cannot make the string grow.
std::string Scramble(const std::string &text) {
  std::string out(text.size(), 0);
  _encrypt(text.data(), &out[0], text.size());
  return out;
}

TEST(Scrambler, ReversesMasksAndIsItsOwnInverse) {
  unsigned char mask = jdbc_scramble_mask;
  std::string abc = Scramble("abc");
  ASSERT_EQ(3u, abc.size());
  // The text comes back to front with each byte XORed: "abc" becomes c, b, a under the mask, so
  // index 2 holds the scrambled 'a'.
  EXPECT_EQ(static_cast<char>('a' ^ mask), abc[2]);
  EXPECT_EQ(static_cast<char>('c' ^ mask), abc[0]);
  EXPECT_EQ("abc", Scramble(abc));
  // The mask byte itself stays, in the mirrored place; no zero byte appears.
  std::string with_mask = std::string("x") + static_cast<char>(mask) + "yz";
  // The mask byte sits at index 1 of 4 and lands at index 2. XORed with itself it would become
  // zero, which is why it must pass unchanged.
  std::string scrambled = Scramble(with_mask);
  EXPECT_EQ(static_cast<char>(mask), scrambled[2]);
  EXPECT_EQ(std::string::npos, scrambled.find('\0'));
  EXPECT_EQ(with_mask, Scramble(scrambled));
  // With an odd length the middle byte is its own mirror: the second 'l' of "hello" stays at index
  // 2 and must still be masked exactly once.
  std::string odd = Scramble("hello");
  EXPECT_EQ("hello", Scramble(odd));
}

// Bytes of one String encoded by xdr_idl_String.
std::vector<unsigned char> Encode(const char *text) {
  std::vector<unsigned char> buffer(70000 + 16, 0);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, reinterpret_cast<char *>(buffer.data()), static_cast<u_int>(buffer.size()), XDR_ENCODE);
  char *t = const_cast<char *>(text);
  // A refused text gives an empty vector, which cannot be mistaken for a null String, since that
  // encodes to four zero bytes.
  if (!xdr_idl_String(&xdrs, &t)) return {};
  // x_handy counts the bytes still free, so the difference is what was written. For "abc" 70008 of
  // 70016 bytes are left, which makes 8.
  buffer.resize(buffer.size() - xdrs.x_handy);
  return buffer;
}

TEST(ProtocolString, NullAndEmptyTravelAsNullAndLengthOneIsEmpty) {
  EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0}), Encode(nullptr));
  EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0}), Encode(""));
  std::vector<unsigned char> abc = Encode("abc");
  ASSERT_EQ(8u, abc.size());
  // The length on the wire is one more than the text's: 4 for "abc". Four length bytes and four
  // body bytes give the 8 checked above.
  EXPECT_EQ(4, abc[3]);
  EXPECT_EQ(static_cast<unsigned char>('c' ^ jdbc_scramble_mask), abc[4]);
  std::string longest(JDBC_STRING_MAX, 'q');
  EXPECT_FALSE(Encode(longest.c_str()).empty());
  std::string too_long(JDBC_STRING_MAX + 1, 'q');
  EXPECT_TRUE(Encode(too_long.c_str()).empty());

  // As the wire length counts one extra, 1 means a text that is present but empty, while 0 means
  // null. The encoder sends 0 for both, so this form is built by hand.
  unsigned char length_one[] = {0, 0, 0, 1};
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, reinterpret_cast<char *>(length_one), 4, XDR_DECODE);
  char *text = nullptr;
  ASSERT_TRUE(xdr_idl_String(&xdrs, &text));
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("", text);
  free(text);
  std::vector<unsigned char> round = Encode("round trip");
  QORRPC_xdrmem_create(&xdrs, reinterpret_cast<char *>(round.data()), static_cast<u_int>(round.size()), XDR_DECODE);
  ASSERT_TRUE(xdr_idl_String(&xdrs, &text));
  EXPECT_STREQ("round trip", text);
  free(text);
}

TEST(MaskLists, NamesOfTheSetBitsJoinedByCommas) {
  char buffer[2048];
  const char *const strings[] = {"concat", "insert", "left", "ltrim"};
  // 11 is 8 + 2 + 1, so bits 0, 1 and 3 pick concat, insert and ltrim; bit 2, left, is clear and
  // leaves no stray comma.
  MasktoList(buffer, 11, strings, 4);
  EXPECT_STREQ("concat,insert,ltrim", buffer);
  MasktoList(buffer, 0, strings, 4);
  EXPECT_STREQ("", buffer);
  // Bit 20 has no name among the four strings and must add nothing, rather than read beyond the
  // array.
  MasktoList(buffer, 1u << 20, strings, 4);
  EXPECT_STREQ("", buffer);
}

TEST(SecureUrl, KeepsOnlyTheDataSourceWhenSecure) {
  struct Case {
    int secure;
    const char *in, *out;
  } cases[] = {
      {0, "UID=u;PWD=p;DSN=sales;OPT=1", "UID=u;PWD=p;DSN=sales;OPT=1"},
      {0, nullptr, ""},
      {1, "UID=u;PWD=p;DSN=sales;OPT=1", "DSN=sales"},
      {1, ";;DSN=x;", "DSN=x"},
      {1, "dsn=sales;UID=u", "DSN=Default"},
      {1, nullptr, "DSN=Default"},
  };
  for (const Case &c : cases) {
    // f_secure is a global that SecureURL reads, so it is set before each call and put back to 0
    // after the loop for the tests that follow.
    f_secure = c.secure;
    char *got = SecureURL(c.in);
    EXPECT_STREQ(c.out, got) << (c.in ? c.in : "(null)");
    // The result is heap memory owned by the caller, even when the input was null.
    free(got);
  }
  f_secure = 0;
}

TEST(TypeNumbers, DatesAndTimesAreRenumberedOthersPassOrBecomeOther) {
  EXPECT_EQ(91, Convert2JdbcSqlType(9));
  EXPECT_EQ(92, Convert2JdbcSqlType(10));
  EXPECT_EQ(93, Convert2JdbcSqlType(11));
  EXPECT_EQ(12, Convert2JdbcSqlType(12));
  EXPECT_EQ(-7, Convert2JdbcSqlType(-7));
  // Type numbers without a JDBC counterpart in the mapping become 1111, the JDBC number for OTHER.
  EXPECT_EQ(1111, Convert2JdbcSqlType(-9));
  EXPECT_EQ(1111, Convert2JdbcSqlType(99));
  EXPECT_EQ(11, Convert2ODBCSqlType(93));
  EXPECT_EQ(9, Convert2ODBCSqlType(91));
  EXPECT_EQ(4, Convert2ODBCSqlType(4));
}

// Argument bytes from nowhere: counts far beyond the bytes, rows cut short, unknown handles.
TEST(Decoding, HostileArgumentsSizeNothingAndFailQuietly) {
  // The field decoded is the expected answer: 1 when the bytes parse as the procedure's arguments,
  // even if their handles are unknown, and 0 when they do not.
  struct Case {
    u_long procedure;
    std::vector<unsigned char> bytes;
    int decoded;
  } cases[] = {
      {10, {0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF}, 0},                   // huge parameter count
      {22, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {44, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0}, 0},  // row cut short
      {45, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 1},        // two absent rows
      {37, {0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0}, 1},
      {33, {}, 0},
      {50, {0, 0, 0, 1}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.procedure);
    EXPECT_EQ(c.decoded, jdbc_decode_call(c.procedure, reinterpret_cast<const char *>(c.bytes.data()), c.bytes.size()));
  }
  // The numbers just outside the protocol's range must be refused before the null argument pointer
  // matters.
  EXPECT_EQ(0, jdbc_decode_call(0, nullptr, 0));
  EXPECT_EQ(0, jdbc_decode_call(51, nullptr, 0));
}

}  // namespace

namespace {

// The mask is a setting: [JDBC] ScrambleMask of the configuration file, the default otherwise.
TEST(ScrambleMask, ComesFromTheSettingsFile) {
  // mkstemp writes the chosen name over the X characters, so the path has to be a writable array.
  char path[] = "/tmp/jdbc_mask_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "[JDBC]\nScrambleMask = 0x21\n";
  ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), write(fd, text, sizeof text - 1));
  close(fd);
  // The mask is shared by the whole process; without restoring it the later tests would scramble
  // with 0x21.
  unsigned char saved = jdbc_scramble_mask;
  jdbc_load_settings(path);
  EXPECT_EQ(0x21, jdbc_scramble_mask);
  EXPECT_EQ(std::string(1, static_cast<char>('a' ^ 0x21)), Scramble("a"));
  jdbc_scramble_mask = saved;
  // With no file to read, the mask must come out as it was; the last check pins that value to the
  // default.
  jdbc_load_settings("/nonexistent/settings.ini");
  EXPECT_EQ(saved, jdbc_scramble_mask);
  unlink(path);
  EXPECT_EQ(JDBC_DEFAULT_SCRAMBLE_MASK, saved);
}

}  // namespace
