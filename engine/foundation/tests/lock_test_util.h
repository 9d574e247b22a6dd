#pragma once
// Helpers of the lock tests: a thread that performs lock operations on
// request, and a bounded wait for a condition that another thread brings
// about. Tests look at the lock's waiter counts to know that a thread is
// blocked, so nothing here sleeps or measures time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt::test {

// Spins (yielding) until cond() holds. The bound only keeps a broken lock
// from hanging the test run: reaching it fails the test. It counts checks,
// not time: a thread that gets little CPU checks less often, so a slow,
// busy machine stretches the bound as much as it slows the awaited thread.
inline bool wait_until(const std::function<bool()>& cond) {
  constexpr std::uint64_t kMaxChecks = std::uint64_t{1} << 28;
  for (std::uint64_t checks = 0; !cond(); ++checks) {
    if (checks == kMaxChecks) {
      ADD_FAILURE() << "condition not reached";
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

// A thread that runs lock operations one at a time, in the order posted.
// Each operation's outcome is 0 or the native code of the EKVTException it
// threw. Destroy it only when its last operation can finish.
class LockThread {
 public:
  explicit LockThread(TKVTReadWriteThreadSync& lock) : lock_(lock), thread_([this] { run(); }) {}
  ~LockThread() {
    {
      const std::lock_guard<std::mutex> guard(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  LockThread(const LockThread&) = delete;
  LockThread& operator=(const LockThread&) = delete;

  void read() {
    post([this] { lock_.WaitAndLockForRead(); });
  }
  void write() {
    post([this] { lock_.WaitAndLockForWrite(); });
  }
  void unlock() {
    post([this] { lock_.Unlock(); });
  }
  void post(std::function<void()> op) {
    {
      const std::lock_guard<std::mutex> guard(m_);
      ops_.push_back(std::move(op));
      ++posted_;
    }
    cv_.notify_all();
  }

  // Whether every posted operation has finished.
  bool idle() {
    const std::lock_guard<std::mutex> guard(m_);
    return finished_ == posted_;
  }
  // Waits until every posted operation has finished; returns the outcome
  // of the last one.
  std::int32_t finish() {
    wait_until([this] { return idle(); });
    const std::lock_guard<std::mutex> guard(m_);
    return last_code_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> guard(m_);
    for (;;) {
      cv_.wait(guard, [this] { return stop_ || !ops_.empty(); });
      if (ops_.empty()) return;
      auto op = std::move(ops_.front());
      ops_.pop_front();
      guard.unlock();
      std::int32_t code = 0;
      try {
        op();
      } catch (const EKVTException& e) {
        code = e.NativeError();
      }
      guard.lock();
      last_code_ = code;
      ++finished_;
    }
  }

  TKVTReadWriteThreadSync& lock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> ops_;
  std::uint64_t posted_ = 0;
  std::uint64_t finished_ = 0;
  std::int32_t last_code_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: starts after the members above exist
};

}  // namespace kvt::test
