#pragma once
// Injected read failures for the tests: while a ReadFailures is alive it
// wraps every file the storage layer opens (set_file_io_wrapper), and once
// armed with fail_read(n) the n-th read from then on fails with EIO; the
// count disarms itself after firing.
//
// Ownership: one at a time per process (it owns the process-wide hook).
// Thread safety: the count is plain state; arm and read it from the thread
// that drives the storage calls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "engine/storage/posix_file.h"
#include "engine/storage/tests/forwarding_file_io.h"

namespace kvt::test {

class ReadFailures {
 public:
  ReadFailures() {
    set_file_io_wrapper([this](std::unique_ptr<FileIo> inner, const std::string&) {
      return std::make_unique<File>(std::move(inner), *this);
    });
  }
  ~ReadFailures() { set_file_io_wrapper(nullptr); }
  ReadFailures(const ReadFailures&) = delete;
  ReadFailures& operator=(const ReadFailures&) = delete;

  void fail_read(std::int64_t n) { countdown_ = n, fired_ = false; }
  void disarm() { countdown_ = 0; }
  bool fired() const { return fired_; }

 private:
  class File final : public ForwardingFileIo {
   public:
    File(std::unique_ptr<FileIo> inner, ReadFailures& owner)
        : ForwardingFileIo(std::move(inner)), owner_(owner) {}
    std::error_code read_at(std::int64_t pos, void* buffer, std::size_t count) override {
      if (owner_.countdown_ > 0 && --owner_.countdown_ == 0) {
        owner_.fired_ = true;
        return std::make_error_code(std::errc::io_error);
      }
      return ForwardingFileIo::read_at(pos, buffer, count);
    }

   private:
    ReadFailures& owner_;
  };
  std::int64_t countdown_ = 0;
  bool fired_ = false;
};

}  // namespace kvt::test
