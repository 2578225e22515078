/*
 * Checks the process-wide log routines, the kind texts and the wrong-case assertion. A capturing
 * target is installed between messages, and its records show which of them arrived.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/rtl/log_base.h"
#include "foundation/rtl/exception.h"

namespace zel {
namespace {

struct Capture : ILogTarget {
  std::vector<std::pair<TLog_Kind, std::string>> records;
  void AddLog(TLog_Kind k, const std::string& t) override { records.emplace_back(k, t); }
  // Stored as LK_ERROR, so messages and exceptions share one list and their order can be checked.
  void AddException(const std::exception& e) override { records.emplace_back(LK_ERROR, e.what()); }
};

TEST(LogBase, GlobalRoutinesAreSilentWithoutALogAndForwardWithOne) {
  AddLogMessage(LK_INFO, "dropped");  // no log yet: nothing happens
  Capture log;
  SetProcessLog(&log);
  AddLogMessage(LK_WARNING, "kept");
  AddLogException(EZelException("boom"));
  Capture other;
  ClearProcessLog(&other);  // not installed: no effect
  AddLogMessage(LK_INFO, "still kept");
  // The installed log is a local object, so it has to be cleared before the test ends, or later
  // messages would go to a destroyed target.
  ClearProcessLog(&log);
  AddLogMessage(LK_INFO, "dropped again");
  ASSERT_EQ(log.records.size(), 3u);
  EXPECT_EQ(log.records[0], std::make_pair(LK_WARNING, std::string("kept")));
  EXPECT_EQ(log.records[1].second, "boom");
  EXPECT_EQ(log.records[2].second, "still kept");
}

TEST(LogBase, KindTextsAreTwelveCharacters) {
  for (int k = 0; k < LOG_KIND_COUNT; ++k) EXPECT_EQ(LogKindText(TLog_Kind(k)).size(), 12u);
  EXPECT_EQ(LogKindText(LK_WARNING), "Warning     ");
  EXPECT_EQ(LogKindText(LK_DBG_3), "DEBUG LVL 3 ");
}

TEST(Assertion, WrongCaseNamesFileAndLine) {
  try {
    ZEL_WRONG_CASE();
    // Reached only if the macro does not throw.
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Wrong case value ("), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("rtl_log_base_test.cpp, line"), std::string::npos);
  }
}

}  // namespace
}  // namespace zel
