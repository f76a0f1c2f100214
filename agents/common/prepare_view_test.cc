// Tests of running a catalogue template through a driver's Prepare and Execute.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "agents/common/agent_common.h"

namespace {

// What the fake driver saw: each call in order, the text prepared, and whether that text was
// still readable (and unchanged) when Execute came.
struct Calls {
  std::vector<std::string> log;
  const char *kept = nullptr;
  std::string prepared;
  std::string at_execute;
  errcode_t prepare_answer = QOR_OK;
  errcode_t execute_answer = QOR_OK;
};
Calls *g_calls = nullptr;

errcode_t FakePrepare(handle_t cursor, const char *text) {
  g_calls->log.push_back("prepare " + std::to_string(cursor));
  g_calls->prepared = text;
  g_calls->kept = text;  // a driver that keeps pointing at the statement text
  return g_calls->prepare_answer;
}
errcode_t FakeExecute(handle_t cursor) {
  g_calls->log.push_back("execute " + std::to_string(cursor));
  g_calls->at_execute = g_calls->kept != nullptr ? g_calls->kept : "";
  return g_calls->execute_answer;
}

class PrepareViewTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = &calls_; }
  void TearDown() override { g_calls = nullptr; }
  Calls calls_;
};

// "SELECT x FROM t WHERE [name LIKE 'a1' ESCAPE '\' AND ]1=1" with the filter kept only when
// argument 1 is not blank, plus argument 2 inserted bare.
const std::string kTemplate = std::string("SELECT ") + SQLT_MARK + '\x01' + '\x02' +
                              " FROM t WHERE " + SQLT_MARK + '\x02' + '\x01' + '\x02' + '\x01' +
                              "name LIKE '" + SQLT_MARK + '\x01' + '\x01' + "' AND " + SQLT_MARK +
                              '\x05' + '\x01' + "1=1";

TEST_F(PrepareViewTest, ExpandsPreparesThenExecutesWithTheTextAlive) {
  char a1[] = "EMP%";
  char a2[] = "col";
  char *args[] = {a1, a2};
  ASSERT_EQ(PrepareView(7, kTemplate.c_str(), args, 2, FakePrepare, FakeExecute), QOR_OK);
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"prepare 7", "execute 7"}));
  EXPECT_EQ(calls_.prepared, "SELECT col FROM t WHERE name LIKE 'EMP%' AND 1=1");
  // The expanded text must outlive the driver's Execute (ASan reports a use after free here).
  EXPECT_EQ(calls_.at_execute, calls_.prepared);
}

TEST_F(PrepareViewTest, BlankArgumentDropsItsStretch) {
  char a1[] = "  ";
  char a2[] = "*";
  char *args[] = {a1, a2};
  ASSERT_EQ(PrepareView(1, kTemplate.c_str(), args, 2, FakePrepare, FakeExecute), QOR_OK);
  EXPECT_EQ(calls_.prepared, "SELECT * FROM t WHERE 1=1");
}

TEST_F(PrepareViewTest, FirstFailureIsTheAnswer) {
  struct Case {
    errcode_t prepare, execute, answer;
    size_t calls;
  } cases[] = {
      {QOR_OK, QOR_OK, QOR_OK, 2},
      {53, QOR_OK, 53, 1},  // a failed prepare never executes
      {QOR_OK, 74, 74, 2},
      {53, 74, 53, 1},
  };
  for (const Case &c : cases) {
    calls_ = Calls{};
    calls_.prepare_answer = c.prepare;
    calls_.execute_answer = c.execute;
    EXPECT_EQ(PrepareView(3, "SELECT 1", nullptr, 0, FakePrepare, FakeExecute), c.answer)
        << c.prepare << "/" << c.execute;
    EXPECT_EQ(calls_.log.size(), c.calls) << c.prepare << "/" << c.execute;
  }
}

TEST_F(PrepareViewTest, MissingTemplateOrFunctionIsAGeneralError) {
  EXPECT_EQ(PrepareView(1, nullptr, nullptr, 0, FakePrepare, FakeExecute), QOR_ERR_GENERAL);
  EXPECT_EQ(PrepareView(1, "SELECT 1", nullptr, 0, nullptr, FakeExecute), QOR_ERR_GENERAL);
  EXPECT_EQ(PrepareView(1, "SELECT 1", nullptr, 0, FakePrepare, nullptr), QOR_ERR_GENERAL);
  EXPECT_TRUE(calls_.log.empty());
}

}  // namespace
