#pragma once
// Test helper of the B-tree tests: TKVTBTreePageAccess over a map of page
// images. A page object exists only while it is held; the image changes
// only through UpdatePage, so a change the tree forgets to record is lost
// (as it would be in the page cache). Counts holds and page reads.
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTBTree.h"
#include "engine/storage/tests/page_store_test_util.h"

namespace kvt::test {

// Thread safety: one thread at a time.
class BTreeTestStore final : public TKVTBTreePageAccess {
 public:
  explicit BTreeTestStore(std::uint16_t page_size) : manager_(page_size) {}
  ~BTreeTestStore() override = default;

  TKVTPage* NewIndexPage() override {
    const std::int32_t no = next_++;
    images_[no].assign(manager_.PageSize(), std::byte{0});
    return hold(no);
  }
  TKVTPage* GetIndexPage(std::int32_t PageNo) override {
    if (images_.count(PageNo) == 0 || freed_.count(PageNo) != 0)
      RaiseKVTError(99010, u"no such index page");
    ++reads_;
    return hold(PageNo);
  }
  void ReleaseIndexPage(TKVTPage* Page) noexcept override {
    const std::int32_t no = Page->PageNo();
    auto it = held_.find(no);
    if (it == held_.end()) {
      ++bad_releases_;
      return;
    }
    if (--it->second.count == 0) {
      held_.erase(it);  // deletes the page object
      if (freed_.count(no) != 0) {
        freed_.erase(no);
        images_.erase(no);
      }
    }
  }
  void FreeIndexPage(TKVTPage* Page) override {
    if (images_.count(Page->PageNo()) == 0) RaiseKVTError(99011, u"freeing a missing page");
    freed_.insert(Page->PageNo());
  }
  void UpdatePage(TKVTPage* Page) override {
    auto& image = images_.at(Page->PageNo());
    std::memcpy(image.data(), Page->PageBuffer(), image.size());
    ++updates_;
  }

  // Test verbs.
  std::size_t page_count() const { return images_.size() - freed_.size(); }
  std::size_t held_count() const { return held_.size(); }
  int bad_releases() const { return bad_releases_; }
  long reads() const { return reads_; }
  long updates() const { return updates_; }
  std::vector<std::byte>& image(std::int32_t no) { return images_.at(no); }
  std::uint16_t page_size() const { return manager_.PageSize(); }

 private:
  struct held {
    std::unique_ptr<TKVTPage> page;
    int count = 0;
  };
  TKVTPage* hold(std::int32_t no) {
    auto& h = held_[no];
    if (!h.page) {
      h.page = std::make_unique<TKVTPage>(&manager_, nullptr);
      h.page->AllocPageBuffer();
      h.page->SetPageNo(no);
      std::memcpy(h.page->PageBuffer(), images_.at(no).data(), manager_.PageSize());
    }
    ++h.count;
    return h.page.get();
  }

  CopyingPageStore manager_;  // only gives the pages their size
  std::map<std::int32_t, std::vector<std::byte>> images_;
  std::map<std::int32_t, held> held_;
  std::set<std::int32_t> freed_;
  std::int32_t next_ = 1;
  int bad_releases_ = 0;
  long reads_ = 0;
  long updates_ = 0;
};

}  // namespace kvt::test
