/*
 * Keeps each page's bytes in a map keyed by page number, guarded by one mutex. New numbers come
 * from the lowest freed number, or else from a counter. Reads and writes copy a whole image
 * between that map and the page object's own buffer. Every read or write is counted before the
 * failure switches are checked, so failed calls count too. Failures and unknown numbers raise KVT
 * errors with the 990xx codes.
 */
#pragma once
// Test helpers of the page and cache tests: a page store that keeps copies
// of its pages (as a file does: a page object has its own buffer, reads and
// writes copy), counts its reads and writes and can be told to fail them.
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/KVTPageArray.h"
#include "engine/storage/KVTPageManager.h"

namespace kvt::test {

// Thread safety: internally synchronized.
class CopyingPageStore final : public TKVTPageManager {
 public:
  explicit CopyingPageStore(std::uint16_t page_size = 256) : TKVTPageManager(page_size, 0) {}
  ~CopyingPageStore() override { destroy_cache(); }

  std::int32_t DirectAddPage() override {
    std::lock_guard<std::mutex> g(m_);
    std::int32_t no;
    // std::set is ordered, so the lowest freed number is reused first: after removing pages 1 and
    // 3, the next add gets 1.
    if (!free_.empty()) {
      no = *free_.begin();
      free_.erase(free_.begin());
    } else {
      no = next_++;
    }
    // The image is zeroed even for a reused number, so a page added again never shows the bytes it
    // had before it was removed.
    pages_[no].assign(PageSize(), std::byte{0});
    FPageCount.fetch_add(1);
    return no;
  }
  void InitPage(TKVTPage* aPage) override { aPage->AllocPageBuffer(); }
  void InternalAddPage(TKVTPage* aPage) override {
    aPage->SetPageNo(DirectAddPage());
    if (!aPage->PageBuffer()) aPage->AllocPageBuffer();
  }
  void InternalRemovePage(std::int32_t PageNo) override {
    std::lock_guard<std::mutex> g(m_);
    // An unknown number raises before the free set or the page count is touched.
    if (pages_.erase(PageNo) == 0) RaiseKVTError(99001, u"no such page");
    free_.insert(PageNo);
    FPageCount.fetch_sub(1);
  }
  void InternalReadPage(TKVTPage* aPage) override {
    std::lock_guard<std::mutex> g(m_);
    ++reads_;
    if (fail_reads_) RaiseKVTError(99002, u"read failure");
    const auto it = pages_.find(aPage->PageNo());
    if (it == pages_.end()) RaiseKVTError(99003, u"no such page");
    // Copies the stored image's length, which is the page size at the time of the add, so the page
    // buffer must be at least that long.
    std::memcpy(aPage->PageBuffer(), it->second.data(), it->second.size());
  }
  void InternalWritePage(TKVTPage* aPage) override {
    std::lock_guard<std::mutex> g(m_);
    ++writes_;
    // With writes_ at 5, fail_writes_after(2) sets the limit to 7: writes 6 and 7 succeed, and the
    // 8th and every later write fails.
    if (fail_writes_after_ >= 0 && writes_ > fail_writes_after_) {
      RaiseKVTError(99004, u"write failure");
    }
    const auto it = pages_.find(aPage->PageNo());
    if (it == pages_.end()) RaiseKVTError(99005, u"no such page");
    std::memcpy(it->second.data(), aPage->PageBuffer(), it->second.size());
  }

  // Test verbs.
  std::vector<std::byte> image(std::int32_t no) {
    std::lock_guard<std::mutex> g(m_);
    // at() throws std::out_of_range for a number the store does not hold.
    return pages_.at(no);
  }
  void set_byte(std::int32_t no, std::size_t at, std::uint8_t v) {
    std::lock_guard<std::mutex> g(m_);
    pages_.at(no)[at] = std::byte{v};
  }
  bool has_page(std::int32_t no) {
    std::lock_guard<std::mutex> g(m_);
    return pages_.count(no) != 0;
  }
  int reads() {
    std::lock_guard<std::mutex> g(m_);
    return reads_;
  }
  int writes() {
    std::lock_guard<std::mutex> g(m_);
    return writes_;
  }
  void fail_reads(bool on) {
    std::lock_guard<std::mutex> g(m_);
    fail_reads_ = on;
  }
  // The writes after the next n fail (-1: none fails).
  void fail_writes_after(int n) {
    std::lock_guard<std::mutex> g(m_);
    fail_writes_after_ = n < 0 ? -1 : writes_ + n;
  }

 private:
  std::mutex m_;
  std::map<std::int32_t, std::vector<std::byte>> pages_;
  std::set<std::int32_t> free_;
  std::int32_t next_ = 0;
  int reads_ = 0, writes_ = 0;
  bool fail_reads_ = false;
  int fail_writes_after_ = -1;
};

inline std::uint8_t byte_at(const TKVTPage* p, std::size_t at) {
  return std::to_integer<std::uint8_t>(p->PageBuffer()[at]);
}

}  // namespace kvt::test
