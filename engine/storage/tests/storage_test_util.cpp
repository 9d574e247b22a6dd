/*
 * Test helpers for the storage tests: a temporary folder, whole-file reads and writes, header
 * edits through their codecs, an error-code probe, and a fault-injecting file. Once
 * install_fault_files sets the wrapper hook, each storage file opened is wrapped in a FaultFile
 * that joins a shared registry. Every write, truncate and sync increments the counter of one
 * shared FaultPlan. Writes and truncates stay pending until a sync folds them into the file's
 * durable image. When the counter reaches fail_at, the process ends, and a power cut first
 * rewrites every registered file.
 */
#include "engine/storage/tests/storage_test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/cache_manager.h"
#include "engine/storage/tests/forwarding_file_io.h"

namespace kvt::test {

TempDir::TempDir(const std::string& base) {
  std::string tmpl = base + "/kvt_storage_XXXXXX";
  const char* p = ::mkdtemp(tmpl.data());
  // Throwing here means a TempDir never exists with an unset path.
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  const std::string cmd = "rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) {
    // Leaves the folder behind; nothing else to do in a destructor.
  }
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::int32_t> page_numbers(const TKVTPageArray& pages) {
  std::vector<std::int32_t> v;
  for (std::int32_t i = 0; i < pages.Count(); ++i) v.push_back(pages.GetItem(i));
  return v;
}

TKVTPageArray page_array(const std::vector<std::int32_t>& numbers) {
  TKVTPageArray pages;
  for (const std::int32_t n : numbers) pages.Insert(n, false);
  return pages;
}

void edit_db_header(std::vector<std::uint8_t>& file, const std::function<void(TKVTDBHeader&)>& edit,
                    std::size_t at) {
  // The header must lie whole inside the image, e.g. at 0 needs at least kDBHeaderSize bytes.
  if (file.size() < at + kDBHeaderSize) throw std::runtime_error("no database header to edit");
  TKVTDBHeader h =
      decode_db_header(std::span<const std::uint8_t, kDBHeaderSize>(file.data() + at, kDBHeaderSize));
  edit(h);
  const auto b = encode_db_header(h);
  // Fields the edit left alone are re-encoded as well, so the written range is the codec's
  // encoding of the whole record.
  std::copy(b.begin(), b.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

void edit_fsm_header(std::vector<std::uint8_t>& file,
                     const std::function<void(TKVTFSMHeader&)>& edit, std::size_t at) {
  // The free-space header sits directly behind the database header.
  const std::size_t fsm = at + kDBHeaderSize;
  if (file.size() < fsm + kFSMHeaderSize) throw std::runtime_error("no free-space header to edit");
  TKVTFSMHeader h =
      decode_fsm_header(std::span<const std::uint8_t, kFSMHeaderSize>(file.data() + fsm, kFSMHeaderSize));
  edit(h);
  const auto b = encode_fsm_header(h);
  std::copy(b.begin(), b.end(), file.begin() + static_cast<std::ptrdiff_t>(fsm));
}

std::int32_t native_code(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKVTException& e) {
    // Only EKVTException is caught; any other exception propagates to the caller.
    return e.NativeError();
  }
  return 0;
}

namespace {

// One write or truncate that a sync has not yet made durable.
struct Pending {
  bool truncate = false;
  std::int64_t pos = 0;
  std::vector<std::uint8_t> bytes;  // write data, or empty for truncate
  std::int64_t length = 0;          // truncate length
};

class FaultFile;
// Function-local static registry of live wrapped files, so a power cut can reach files other than
// the one that fired.
std::vector<FaultFile*>& live_files() {
  static std::vector<FaultFile*> files;
  return files;
}

class FaultFile final : public ForwardingFileIo {
 public:
  FaultFile(std::unique_ptr<FileIo> inner, std::string path, FaultPlan& plan)
      : ForwardingFileIo(std::move(inner)), path_(std::move(path)), plan_(plan) {
    // The durable image starts as the file's contents at open and stands for what survives a power
    // cut.
    durable_ = read_file(path_);
    live_files().push_back(this);
  }
  ~FaultFile() override {
    auto& v = live_files();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }

  std::error_code write_at(std::int64_t pos, const void* buffer, std::size_t count) override {
    if (tick()) {
      // A torn write sends only the first half, e.g. 512 of 1024 bytes; fire() never returns, so
      // the operation itself is not recorded.
      if (plan_.action == FaultAction::TornExit && count > 1) {
        (void)inner().write_at(pos, buffer, count / 2);
      }
      fire();
    }
    Pending p;
    p.pos = pos;
    p.bytes.assign(static_cast<const std::uint8_t*>(buffer),
                   static_cast<const std::uint8_t*>(buffer) + count);
    pending_.push_back(std::move(p));
    return inner().write_at(pos, buffer, count);
  }
  std::error_code truncate(std::int64_t length) override {
    if (tick()) fire();
    Pending p;
    p.truncate = true;
    p.length = length;
    pending_.push_back(std::move(p));
    return inner().truncate(length);
  }
  std::error_code sync() override {
    // Firing before the fold leaves pending writes unsynced when the crash lands on a sync.
    if (tick()) fire();
    for (const auto& p : pending_) apply(durable_, p, p.bytes.size());
    pending_.clear();
    return inner().sync();
  }

  // The power cut: synced image plus a random subset of later writes, in
  // order, some of them torn at a 512-byte boundary.
  void power_cut(std::mt19937& rng) {
    std::vector<std::uint8_t> image = durable_;
    for (const auto& p : pending_) {
      // A quarter of writes are lost; r == 1 may tear; r of 2 or 3 keeps the write whole.
      const unsigned r = rng() % 4;
      if (r == 0) continue;  // lost
      std::size_t n = p.bytes.size();
      // For n = 1500, n/512 is 2, so 512 or 1024 bytes survive; for n = 1024 a torn result can
      // still be the whole write.
      if (r == 1 && n > 512) n = 512 * (1 + rng() % (n / 512));  // torn
      apply(image, p, std::min(n, p.bytes.size()));
    }
    // The image is written directly, without going through the wrapper.
    write_file(path_, image);
  }

 private:
  static void apply(std::vector<std::uint8_t>& image, const Pending& p, std::size_t n) {
    if (p.truncate) {
      image.resize(static_cast<std::size_t>(p.length), 0);
      return;
    }
    const auto end = static_cast<std::size_t>(p.pos) + n;
    // A write past the end zero-fills the gap: image 100 bytes, pos 200, n 50 gives 250 bytes with
    // 100..199 zero.
    if (image.size() < end) image.resize(end, 0);
    std::memcpy(image.data() + p.pos, p.bytes.data(), n);
  }
  // Pre-increment makes the first operation number 1; a fail_at of -1 is never reached.
  bool tick() { return ++plan_.count == plan_.fail_at; }
  [[noreturn]] void fire() {
    if (plan_.action == FaultAction::Kill) ::raise(SIGKILL);
    if (plan_.action == FaultAction::PowerCut) {
      // One generator seeded from the plan serves all files in registry order, so a seed replays
      // the same cut.
      std::mt19937 rng(plan_.seed);
      for (FaultFile* f : live_files()) f->power_cut(rng);
    }
    ::_exit(0);
  }

  std::string path_;
  FaultPlan& plan_;
  std::vector<std::uint8_t> durable_;
  std::vector<Pending> pending_;
};

}  // namespace

void isolate_forked_child() { use_own_cache_manager_after_fork(); }

void install_fault_files(FaultPlan& plan) {
  // The plan is captured by reference, so it must outlive every file opened under the hook.
  set_file_io_wrapper([&plan](std::unique_ptr<FileIo> inner, const std::string& path) {
    return std::unique_ptr<FileIo>(new FaultFile(std::move(inner), path, plan));
  });
}

void uninstall_fault_files() { set_file_io_wrapper(nullptr); }

}  // namespace kvt::test
