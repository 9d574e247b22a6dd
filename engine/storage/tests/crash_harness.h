#pragma once
// The crash harness shared by the storage and tables crash tests: runs a
// body in a forked child whose storage files are the fault-injecting files
// of storage_test_util.h, lets the child report its committed progress
// through a pipe, and waits for the child to end.
//
// The fault plan picks the crash point by operation count (writes,
// truncates and syncs of every file the child opens), never by time, so a
// run stops at the same point however fast the machine is. The plan's
// fail_at counts from the child's start; a body that first sets up its
// files can instead arm() the plan, counting from that moment. A test that
// tries every crash point first counts a clean run (count_operations).
//
// The parent reads reports until the child closes the pipe (it ends). A
// child that sends nothing for a minute has hung (a fork taken while
// another thread held a lock), not slowed: it is killed, and the run says
// so, so that the test fails instead of hanging.
//
// Ownership: the run owns its pipe and reaps its child before returning.
// Thread safety: call from the test's thread; the child runs single-threaded.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/tests/storage_test_util.h"

namespace kvt::test {

// What the body sees in the child.
class CrashChild {
 public:
  explicit CrashChild(FaultPlan& plan, int report_fd) : plan_(plan), fd_(report_fd) {}
  // The plan fires at the `after`-th operation from now (1: the next one).
  void arm(std::int64_t after) { plan_.fail_at = plan_.count + after; }
  // Tells the parent one step is done (a committed group, a reported row).
  void report(std::int64_t value);
  FaultPlan& plan() { return plan_; }

 private:
  FaultPlan& plan_;
  int fd_;
};

struct CrashRun {
  std::vector<std::int64_t> reports;  // what the child reported, in order
  int status = 0;                     // the child's wait status
  bool stalled = false;               // killed after a minute without a report
  FaultAction action = FaultAction::None;

  // The plan ended the child: SIGKILL for FaultAction::Kill, exit status 0
  // for the others (a body that returns or throws exits otherwise).
  bool ended_by_fault() const;
  // How the child ended, for failure messages.
  std::string how() const;
};

// Exit codes of a child that the plan did not end.
inline constexpr int kChildBodyReturned = 3;
inline constexpr int kChildBodyThrew = 2;
inline constexpr int kChildReportFailed = 4;

// Forks a child that isolates itself from the parent's cache thread,
// installs the fault-injecting files with `plan` and runs `body`; returns
// the child's reports and how it ended.
CrashRun run_crashing_child(const FaultPlan& plan, const std::function<void(CrashChild&)>& body);

// Runs `body` in this process over fault-injecting files whose plan only
// counts, and returns how many operations it made: the crash points a test
// then tries one by one. The body may read the count as it goes, to learn
// where one of its steps starts. The files are unwrapped again also when
// the body throws (the exception passes on).
std::int64_t count_operations(const std::function<void(const FaultPlan& counting)>& body);

// The plan that ends a child at its `n`-th operation (counted from its
// start) with `action`; `seed` drives a power cut's choice of writes.
FaultPlan fault_at(std::int64_t n, FaultAction action, std::uint32_t seed = 1);

// The action's name, for failure messages.
const char* fault_name(FaultAction action);

// A folder for crash tests: on a memory file system when there is one, so
// the many real syncs of a child per crash point cost nothing (the faults
// themselves are simulated).
std::string crash_test_base();

}  // namespace kvt::test
