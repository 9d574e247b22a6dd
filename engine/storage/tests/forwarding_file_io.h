#pragma once
// Base of the test wrappers that the storage layer's file hook puts around
// its files (set_file_io_wrapper): every call goes to the wrapped file
// unchanged, so a wrapper overrides only the calls it watches or fails.
//
// Ownership: owns the wrapped file.
// Thread safety: as the wrapped file; a derived wrapper says what its own
// state allows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

#include "engine/storage/posix_file.h"

namespace kvt::test {

class ForwardingFileIo : public FileIo {
 public:
  explicit ForwardingFileIo(std::unique_ptr<FileIo> inner) : inner_(std::move(inner)) {}

  std::error_code read_at(std::int64_t pos, void* buffer, std::size_t count) override {
    return inner_->read_at(pos, buffer, count);
  }
  std::error_code write_at(std::int64_t pos, const void* buffer, std::size_t count) override {
    return inner_->write_at(pos, buffer, count);
  }
  std::error_code truncate(std::int64_t length) override { return inner_->truncate(length); }
  std::error_code size(std::int64_t& length) override { return inner_->size(length); }
  std::error_code sync() override { return inner_->sync(); }
  std::error_code try_lock(bool exclusive) override { return inner_->try_lock(exclusive); }
  std::error_code unlock() override { return inner_->unlock(); }

 protected:
  FileIo& inner() { return *inner_; }

 private:
  std::unique_ptr<FileIo> inner_;
};

}  // namespace kvt::test
