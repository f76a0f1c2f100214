// What the agents' process tests expect of zapi_roundtrip_app's run: its summary line, and the
// stand-in's file holding exactly the rows the application said it sent.
#ifndef AGENTS_COMMON_ZAPI_ROUNDTRIP_EXPECT_H
#define AGENTS_COMMON_ZAPI_ROUNDTRIP_EXPECT_H

// Header-only, like agent_text_support.h: compiled into test objects built with different RPC
// headers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "agents/common/agent_text_support.h"
#include "process_util.h"

namespace agenttest {

// What the application sent, as its "sent:" lines, against the stand-in's file read by sqlite3.
inline void ExpectFileHoldsWhatWasSent(const std::string &out, const std::string &file, const std::string &dir) {
  std::string sent;
  for (const std::string &line : SplitLines(out)) {
    if (line.rfind("sent: ", 0) == 0) sent += line + "\n";
  }
  std::ofstream(dir + "/sent.sql") << "SELECT 'sent: ' || k || '|' || sl || '|' || ul || '|' || ss || '|' || us || "
                                      "'|' || ti || '|[' || tx || ']|' || substr(dt, 1, 10) FROM rt ORDER BY k;\n";
  std::string stored;
  ASSERT_EQ(proc::Run("sqlite3 '" + file + "' < '" + dir + "/sent.sql' 2>&1", &stored), 0) << stored;
  EXPECT_EQ(stored, sent);
}

// The summary line: every stored row read back as sent, refusals exactly where values do not fit.
inline void ExpectRoundTrip(const std::string &out) {
  int stored = 0, refused = 0, wrongly_refused = -1, wrongly_stored = -1, read = 0, mismatches = -1;
  size_t at = out.find("stored ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "stored %d refused %d wrongly refused %d wrongly stored %d read %d mismatches %d",
                        &stored, &refused, &wrongly_refused, &wrongly_stored, &read, &mismatches),
            6)
      << out.substr(at);
  EXPECT_EQ(mismatches, 0) << out.substr(0, 4000);
  EXPECT_EQ(wrongly_refused, 0) << out.substr(0, 4000);
  EXPECT_EQ(wrongly_stored, 0) << out.substr(0, 4000);
  EXPECT_EQ(read, stored);
  EXPECT_EQ(stored + refused, 2000);
  EXPECT_GT(refused, 100);
  EXPECT_GT(stored, 1500);
}

}  // namespace agenttest

#endif
