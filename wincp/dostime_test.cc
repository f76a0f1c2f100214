// DOS date and time conversion against glibc's calendar (timegm, gmtime_r).
#include "wincp/dostime.h"

#include <ctime>
#include <random>

#include <gtest/gtest.h>

namespace {

// Checks the conversions both ways, first on random times across the DOS range against gmtime_r,
// then on chosen edges. The generator has a fixed seed, so a failing value comes up again on the
// next run. Odd seconds are expected to come back one lower, since DOS time counts in steps of
// two.
TEST(DosTime, RoundTripsAgainstGlibcCalendar) {
  std::mt19937_64 random(11);
  const std::int64_t last = 4354819198;  // 2107-12-31 23:59:58
  for (int i = 0; i < 20000; ++i) {
    // The added 1 lets the remainder reach the last DOS second itself.
    std::int64_t seconds = wincp::kDosEpochSeconds + static_cast<std::int64_t>(random() % (last - wincp::kDosEpochSeconds + 1));
    wincp::DosDateTime dos = wincp::seconds_to_dos(seconds);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    ASSERT_EQ((dos.date >> 9) + 1980, tm.tm_year + 1900) << seconds;
    ASSERT_EQ((dos.date >> 5) & 15, tm.tm_mon + 1) << seconds;
    ASSERT_EQ(dos.date & 31, tm.tm_mday) << seconds;
    ASSERT_EQ(dos.time >> 11, tm.tm_hour) << seconds;
    ASSERT_EQ((dos.time >> 5) & 63, tm.tm_min) << seconds;
    ASSERT_EQ((dos.time & 31) * 2, tm.tm_sec & ~1) << seconds;
    ASSERT_EQ(wincp::dos_to_seconds(dos), seconds & ~std::int64_t{1}) << "two-second resolution";
  }
}

TEST(DosTime, Limits) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 10;
  tm.tm_min = 0;
  tm.tm_sec = 1;
  std::int64_t ten_oh_one = timegm(&tm);
  EXPECT_EQ(wincp::dos_to_seconds(wincp::seconds_to_dos(ten_oh_one)), ten_oh_one - 1) << "10:00:01 reads 10:00:00";
  EXPECT_EQ(wincp::dos_to_seconds(wincp::seconds_to_dos(0)), wincp::kDosEpochSeconds);
  // Negative seconds are raised to the 1980 epoch before the division into days, so no negative
  // remainder reaches the time fields.
  EXPECT_EQ(wincp::dos_to_seconds(wincp::seconds_to_dos(-5)), wincp::kDosEpochSeconds);
  EXPECT_EQ(wincp::dos_to_seconds(wincp::seconds_to_dos(9999999999LL)), 4354819198LL);
  wincp::DosDateTime epoch = wincp::seconds_to_dos(wincp::kDosEpochSeconds);
  // Year offset 0, month 1 from bit 5 up and day 1 make 33.
  EXPECT_EQ(epoch.date, (1 << 5) | 1);
  EXPECT_EQ(epoch.time, 0);
  // 2100 is no leap year: 2100-03-01 follows 2100-02-28.
  tm = std::tm{};
  tm.tm_year = 2100 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 1;
  wincp::DosDateTime march = wincp::seconds_to_dos(timegm(&tm));
  EXPECT_EQ((march.date >> 5) & 15, 3);
  EXPECT_EQ(march.date & 31, 1);
}

}  // namespace
