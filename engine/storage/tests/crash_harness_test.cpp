// The crash harness itself: a child counts as ended by the fault only when
// the plan ended it (SIGKILL for a kill, exit 0 for the others), never when
// its body returned or threw; the reports sent before the fault all arrive,
// in order.
#include "engine/storage/tests/crash_harness.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/posix_file.h"

namespace kvt {
namespace crash_harness_test {
namespace {

// Writes one byte per step to a storage file (so the fault-injecting file
// counts it) and reports the step.
void write_steps(test::CrashChild& child, const std::string& path, int steps) {
  std::error_code ec;
  auto f = open_storage_file(path, OpenKind::CreateKeep, ec);
  if (!f) throw std::runtime_error("open failed");
  for (int i = 0; i < steps; ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(i);
    if (f->write_at(i, &b, 1)) throw std::runtime_error("write failed");
    child.report(i);
  }
}

TEST(CrashHarnessTest, TellsAFaultFromABodyThatEndedOtherwise) {
  test::TempDir dir(test::crash_test_base());
  const std::string path = dir.file("steps");
  struct Case {
    const char* what;
    test::FaultAction action;
    std::int64_t arm_after;  // -1: never armed
    bool throws;
    bool by_fault;
    std::vector<std::int64_t> reports;
  } cases[] = {
      {"killed at the fourth write", test::FaultAction::Kill, 4, false, true, {0, 1, 2}},
      {"killed at the first write", test::FaultAction::Kill, 1, false, true, {}},
      {"ended at the third write", test::FaultAction::Exit, 3, false, true, {0, 1}},
      {"torn at the second write", test::FaultAction::TornExit, 2, false, true, {0}},
      {"the body returns first", test::FaultAction::Kill, 50, false, false, {0, 1, 2, 3, 4}},
      {"the body throws first", test::FaultAction::Exit, -1, true, false, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path.c_str());
    test::FaultPlan plan;
    plan.action = c.action;
    const test::CrashRun run = test::run_crashing_child(plan, [&](test::CrashChild& child) {
      if (c.arm_after > 0) child.arm(c.arm_after);
      write_steps(child, path, 5);
      if (c.throws) throw std::runtime_error("body failed");
    });
    EXPECT_EQ(run.ended_by_fault(), c.by_fault) << run.how();
    EXPECT_FALSE(run.stalled);
    EXPECT_EQ(run.reports, c.reports);
  }
}

}  // namespace
}  // namespace crash_harness_test
}  // namespace kvt
