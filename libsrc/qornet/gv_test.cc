// Tests of the global settings table read from temporary INI files.
#include "qornet/gv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Writes INI files into a temporary directory, loads them with gv_init and reads the settings back
// through two helpers, one for integers and one for text. The settings table belongs to the whole
// process, so TearDown calls gv_done to give the next test the defaults again. Both helpers also
// expect the read itself to succeed, so refused requests are tested by calling gv_get_value
// directly.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gv_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    gv_done();
    std::string command = "rm -rf " + dir_;
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string write(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    // The unnamed stream closes when the statement ends, so the path returned names a finished
    // file.
    std::ofstream(path) << text;
    return path;
  }
  static int integer(int id) {
    // A start value that no test expects shows up a call that answers 0 without storing anything.
    int32_t value = -99;
    EXPECT_EQ(gv_get_value(id, &value, GV_RESULT_INTEGER, 4), 0);
    return value;
  }
  static std::string text(int id) {
    char *value = nullptr;
    EXPECT_EQ(gv_get_value(id, &value, GV_RESULT_TEXT, 0), 0);
    // The marker keeps a null result distinct from an empty text.
    std::string out = value != nullptr ? value : "<none>";
    // A text request hands over a new copy, so it is freed here once out holds the characters.
    free(value);
    return out;
  }

  std::string dir_;
};

TEST_F(Settings, DefaultsWithoutAFile) {
  EXPECT_EQ(gv_init((dir_ + "/missing.ini").c_str()), 0);
  EXPECT_EQ(integer(GV_BROKER_PORT), 60001);
  EXPECT_EQ(integer(GV_RECEIVE_TIMEOUT), 120);
  EXPECT_EQ(integer(GV_RETRY_TIMEOUT), 5);
  EXPECT_EQ(integer(GV_BROKER_TIMEOUT), 30);
  EXPECT_EQ(integer(GV_PORT_HIGH), 60000);
  EXPECT_EQ(integer(GV_DATA_ENCRYPTION), 0);
  EXPECT_EQ(integer(GV_SHOW_ERRORS), 1);
  EXPECT_EQ(text(GV_INI_FILE), "/etc/zapi.ini");
  EXPECT_EQ(text(GV_TCP_DEVICE), "<none>");
  // This default is written in hexadecimal, so the check also covers the conversion of default
  // texts and not just loaded ones.
  EXPECT_EQ(static_cast<uint32_t>(integer(GV_SCRAMBLE_MASK)), 0x5A3C96E1u);
  int rows = 0;
  for (const cfgent *row = cfgents; row->gv_id != 0; ++row) ++rows;
  // The closing row is not counted, and the 4 are the scrambler rows. Adding a row to the table
  // means changing this number.
  EXPECT_EQ(rows, 17 + 4);
}

TEST_F(Settings, FileValuesHexNumbersAndBooleans) {
  gv_init(write("a.ini",
                "[Communications]\n"
                "SendSize=0x2000\n"
                "ReceiveTimeout=0x10\n"
                "DataEncryption=yes\n"
                "ShowErrors=true\n"
                "RetryTimeout=7 seconds\n"
                "[protocol tcp]\n"
                "brokerport=61000\n"
                "IPAddress=10.1.2.3\n")
              .c_str());
  EXPECT_EQ(integer(GV_SEND_SIZE), 8192);
  // Hexadecimal is converted before the result type is looked at, so the text is decimal too.
  EXPECT_EQ(text(GV_SEND_SIZE), "8192");
  EXPECT_EQ(integer(GV_RECEIVE_TIMEOUT), 0);  // a string setting reads decimal only
  EXPECT_EQ(integer(GV_DATA_ENCRYPTION), 1);
  EXPECT_EQ(integer(GV_SHOW_ERRORS), 0);  // only Y, y or 1 mean yes
  // Reading stops at the first character that is not a digit, so "7 seconds" gives 7.
  EXPECT_EQ(integer(GV_RETRY_TIMEOUT), 7);
  // The file spells section and key in lower case, so the lookup must ignore case.
  EXPECT_EQ(integer(GV_BROKER_PORT), 61000);
  EXPECT_EQ(text(GV_IP_ADDRESS), "10.1.2.3");
  int16_t port = 0;
  ASSERT_EQ(gv_get_value(GV_BROKER_PORT, &port, GV_RESULT_INTEGER, 2), 0);
  // 61000 does not fit a signed 16-bit integer and is stored as -4536; the cast brings the port
  // back.
  EXPECT_EQ(static_cast<uint16_t>(port), 61000);
  char small[4];
  ASSERT_EQ(gv_get_value(GV_IP_ADDRESS, small, GV_RESULT_BUFFER, sizeof small), 0);
  // Four bytes hold three characters and the terminator.
  EXPECT_STREQ(small, "10.");

  // A second load forgets what the new file lacks; an unreadable file changes nothing.
  gv_init(write("b.ini", "[Communications]\nDataEncryption=1\n").c_str());
  // The default "0" is back, because the second file has no SendSize.
  EXPECT_EQ(integer(GV_SEND_SIZE), 0);
  EXPECT_EQ(text(GV_IP_ADDRESS), "<none>");
  EXPECT_EQ(integer(GV_DATA_ENCRYPTION), 1);
  gv_init((dir_ + "/missing.ini").c_str());
  EXPECT_EQ(integer(GV_DATA_ENCRYPTION), 1);
}

TEST_F(Settings, BadRequestsAndUnknownIds) {
  int32_t value = 5;
  EXPECT_EQ(gv_get_value(GV_BROKER_PORT, &value, GV_RESULT_INTEGER, 3), -1);
  EXPECT_EQ(gv_get_value(GV_BROKER_PORT, nullptr, GV_RESULT_INTEGER, 4), -1);
  // Result types are 1, 2 and 4, so 3 falls in the gap and is refused.
  EXPECT_EQ(gv_get_value(GV_BROKER_PORT, &value, 3, 4), -1);
  char buffer[8];
  EXPECT_EQ(gv_get_value(GV_BROKER_PORT, buffer, GV_RESULT_BUFFER, 0), -1);
  EXPECT_EQ(text(0x0999), "<none>");
  // An unknown id is no error: it has no text, which reads as 0 here and as an empty string in a
  // buffer.
  EXPECT_EQ(integer(0x0999), 0);
  ASSERT_EQ(gv_get_value(0x0999, buffer, GV_RESULT_BUFFER, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  int8_t tiny = 0;
  // The one-byte width writes tiny alone, and the default 5 fits it.
  ASSERT_EQ(gv_get_value(GV_RETRY_TIMEOUT, &tiny, GV_RESULT_INTEGER, 1), 0);
  EXPECT_EQ(tiny, 5);
}

}  // namespace
