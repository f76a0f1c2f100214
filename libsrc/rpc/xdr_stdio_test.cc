// The standard I/O stream: big-endian units on disk, bytes as they are, positions, round trips.
#include "rpc/xdr_stdio.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Contents(FILE *file) {
  std::vector<unsigned char> bytes;
  rewind(file);
  int c;
  while ((c = fgetc(file)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

TEST(XdrStdio, WritesBigEndianAndReadsBack) {
  FILE *file = tmpfile();
  ASSERT_NE(nullptr, file);
  XDR out;
  QORRPC_xdrstdio_create(&out, file, XDR_ENCODE);
  int number = 0x01020304;
  u_int unsigned_number = 0xFFFFFFFEu;
  short small = -2;
  char text[] = "abcde";
  char *text_pointer = text;
  double real = 1.5;
  EXPECT_EQ(0u, XDR_GETPOS(&out));
  ASSERT_TRUE(QORRPC_xdr_int(&out, &number));
  ASSERT_TRUE(QORRPC_xdr_u_int(&out, &unsigned_number));
  ASSERT_TRUE(QORRPC_xdr_short(&out, &small));
  ASSERT_TRUE(QORRPC_xdr_string(&out, &text_pointer, 100));
  ASSERT_TRUE(QORRPC_xdr_double(&out, &real));
  EXPECT_EQ(32u, XDR_GETPOS(&out));
  EXPECT_EQ(nullptr, XDR_INLINE(&out, 4));
  XDR_DESTROY(&out);

  const std::vector<unsigned char> expected = {
      0x01, 0x02, 0x03, 0x04,  // the high byte first, whatever the host
      0xFF, 0xFF, 0xFF, 0xFE,  //
      0xFF, 0xFF, 0xFF, 0xFE,  // -2 sign-extended
      0x00, 0x00, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 0, 0, 0,
      0x3F, 0xF8, 0, 0, 0, 0, 0, 0,  // 1.5
  };
  ASSERT_EQ(expected, Contents(file));

  XDR in;
  rewind(file);
  QORRPC_xdrstdio_create(&in, file, XDR_DECODE);
  int number_back = 0;
  u_int unsigned_back = 0;
  short small_back = 0;
  char *text_back = nullptr;
  double real_back = 0;
  ASSERT_TRUE(QORRPC_xdr_int(&in, &number_back));
  ASSERT_TRUE(QORRPC_xdr_u_int(&in, &unsigned_back));
  ASSERT_TRUE(QORRPC_xdr_short(&in, &small_back));
  ASSERT_TRUE(QORRPC_xdr_string(&in, &text_back, 100));
  ASSERT_TRUE(QORRPC_xdr_double(&in, &real_back));
  EXPECT_EQ(number, number_back);
  EXPECT_EQ(unsigned_number, unsigned_back);
  EXPECT_EQ(small, small_back);
  EXPECT_EQ(std::string("abcde"), text_back);
  EXPECT_EQ(1.5, real_back);
  QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &text_back);
  // At the end of the file a further unit fails instead of inventing one.
  EXPECT_FALSE(QORRPC_xdr_int(&in, &number_back));

  // Positions are offsets from the start.
  ASSERT_TRUE(XDR_SETPOS(&in, 4));
  ASSERT_TRUE(QORRPC_xdr_u_int(&in, &unsigned_back));
  EXPECT_EQ(0xFFFFFFFEu, unsigned_back);
  EXPECT_EQ(8u, XDR_GETPOS(&in));
  XDR_DESTROY(&in);
  fclose(file);
}

TEST(XdrStdio, DestroyFlushesAndFailedWritesAreReported) {
  char path[] = "/tmp/xdrstdioXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE *file = fdopen(fd, "w+");
  ASSERT_NE(nullptr, file);
  XDR out;
  QORRPC_xdrstdio_create(&out, file, XDR_ENCODE);
  int value = 7;
  ASSERT_TRUE(QORRPC_xdr_int(&out, &value));
  XDR_DESTROY(&out);
  // Another reader sees the unit once the stream is gone, while the file is still open.
  FILE *reader = fopen(path, "rb");
  ASSERT_NE(nullptr, reader);
  unsigned char bytes[4] = {0, 0, 0, 0};
  EXPECT_EQ(1u, fread(bytes, 4, 1, reader));
  EXPECT_EQ(7, bytes[3]);
  fclose(reader);
  fclose(file);

  // A stream opened for reading only cannot take writes.
  file = fopen(path, "rb");
  ASSERT_NE(nullptr, file);
  setvbuf(file, nullptr, _IONBF, 0);
  QORRPC_xdrstdio_create(&out, file, XDR_ENCODE);
  EXPECT_FALSE(QORRPC_xdr_int(&out, &value));
  XDR_DESTROY(&out);
  fclose(file);
  unlink(path);
}

}  // namespace
