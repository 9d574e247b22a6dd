/*
 * Forks a child that runs a test body over fault-injecting files, collects the 8-byte progress
 * values the child writes to a pipe, and classifies how the child ended. The parent polls the pipe
 * with a no-progress timeout, rebuilds reports that arrive split across reads, kills a silent
 * child, and reaps the child before returning. count_operations runs a body in this process to
 * learn how many crash points there are. fault_at builds the plan for one of those points.
 */
#include "engine/storage/tests/crash_harness.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvt::test {

namespace {

// A child that reports nothing for this long has hung.
constexpr int kNoProgressMs = 60'000;

}  // namespace

void CrashChild::report(std::int64_t value) {
  // 8 bytes: below PIPE_BUF, so each report arrives whole.
  if (::write(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
    ::_exit(kChildReportFailed);
  }
}

bool CrashRun::ended_by_fault() const {
  if (stalled) return false;
  // A Kill plan ends the child with SIGKILL. Every other action ends it with exit status 0, which
  // differs from the kChildBody* and kChildReportFailed codes.
  if (action == FaultAction::Kill) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string CrashRun::how() const {
  std::ostringstream out;
  if (stalled) out << "no progress for " << kNoProgressMs / 1000 << " s, killed; ";
  if (WIFSIGNALED(status)) {
    out << "killed by signal " << WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case 0: out << "ended by the fault"; break;
      case kChildBodyReturned: out << "body returned before the fault"; break;
      case kChildBodyThrew: out << "body threw"; break;
      case kChildReportFailed: out << "report to the parent failed"; break;
      default: out << "exit status " << WEXITSTATUS(status);
    }
  } else {
    out << "wait status " << status;
  }
  out << " after " << reports.size() << " reports";
  return out.str();
}

CrashRun run_crashing_child(const FaultPlan& plan, const std::function<void(CrashChild&)>& body) {
  CrashRun run;
  run.action = plan.action;
  int fds[2];
  if (::pipe(fds) != 0) {
    // A failed pipe gives a stalled run with status -1, so ended_by_fault is false and the test
    // fails without forking a child that could not report.
    run.status = -1;
    run.stalled = true;
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    isolate_forked_child();
    ::close(fds[0]);
    // Never freed: the child ends with _exit.
    auto* child_plan = new FaultPlan(plan);
    install_fault_files(*child_plan);
    CrashChild child(*child_plan, fds[1]);
    try {
      body(child);
    } catch (...) {
      ::_exit(kChildBodyThrew);
    }
    ::_exit(kChildBodyReturned);
  }
  ::close(fds[1]);
  // Reports may arrive split across reads; keep the bytes of a partial one.
  std::vector<char> pending;
  for (;;) {
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, kNoProgressMs);
    if (ready < 0 && errno == EINTR) continue;
    // ready 0 is the timeout, and a poll error other than EINTR is treated the same way: the child
    // is killed and the run is marked stalled.
    if (ready != 1) {
      run.stalled = true;
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // Zero means the child's write end is closed (the child ended). A read error also stops the
    // loop.
    if (n <= 0) break;
    pending.insert(pending.end(), buf, buf + n);
    std::size_t used = 0;
    // For example, 20 buffered bytes give two reports (used becomes 16), and the remaining 4 bytes
    // stay in pending for the next read.
    for (; pending.size() - used >= sizeof(std::int64_t); used += sizeof(std::int64_t)) {
      std::int64_t v = 0;
      std::memcpy(&v, pending.data() + used, sizeof v);
      run.reports.push_back(v);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
  ::close(fds[0]);
  // The child is reaped after the pipe loop, including a child just killed as stalled; the wait is
  // retried when a signal interrupts it.
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

std::int64_t count_operations(const std::function<void(const FaultPlan& counting)>& body) {
  FaultPlan counting;
  install_fault_files(counting);
  struct Unwrap {
    ~Unwrap() { uninstall_fault_files(); }
  } unwrap;
  body(counting);
  // Unwrap's destructor uninstalls the fault files on this return and also when body throws.
  return counting.count;
}

FaultPlan fault_at(std::int64_t n, FaultAction action, std::uint32_t seed) {
  FaultPlan plan;
  plan.fail_at = n;
  plan.action = action;
  plan.seed = seed;
  return plan;
}

const char* fault_name(FaultAction action) {
  switch (action) {
    case FaultAction::None: return "none";
    case FaultAction::Exit: return "exit";
    case FaultAction::TornExit: return "torn write, exit";
    case FaultAction::Kill: return "kill";
    case FaultAction::PowerCut: return "power cut";
  }
  return "?";
}

std::string crash_test_base() { return file_exists("/dev/shm") ? "/dev/shm" : "/tmp"; }

}  // namespace kvt::test
