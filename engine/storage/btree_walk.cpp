// The B-tree shape walk (btree_walk.h).
#include "engine/storage/btree_walk.h"

#include <cstring>
#include <set>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/storage/btree_key_path.h"
#include "engine/storage/btree_page_format.h"

namespace kvt {
namespace {

// One hold on a page, released on scope exit.
class held {
 public:
  // The hold is taken by GetIndexPage in the constructor and given back in the destructor, so the
  // page is released even when a page check throws partway through a visit.
  held(TKVTBTreePageAccess& a, std::int32_t no) : a_(a), p_(a.GetIndexPage(no)) {}
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  ~held() { a_.ReleaseIndexPage(p_); }
  TKVTPage* get() const noexcept { return p_; }

 private:
  TKVTBTreePageAccess& a_;
  TKVTPage* p_;
};

// Raises kErrIndexPageCorrupt with the reason and the page number, and never returns; -1 stands
// for a call with no page.
[[noreturn]] void refuse(std::int32_t PageNo, const char16_t* what) {
  RaiseKVTError(kErrIndexPageCorrupt, u"Index page is corrupt: %s. PageNo = %d",
                {std::u16string(what), PageNo});
}

}  // namespace

BTreeWalkResult walk_btree(TKVTBTreePageAccess& Access, TKVTBTreeKeyRef& KeyRef,
                           std::int32_t RootPageNo, const BTreeEntryCheck& CheckEntry,
                           std::size_t MaxFaults) {
  BTreeWalkResult r;
  if (RootPageNo == -1) return r;
  // Once MaxFaults faults are recorded, every loop below stops at its next test and any further
  // fault is dropped.
  const auto full = [&] { return r.faults.size() >= MaxFaults; };
  const auto fault = [&](const std::string& what) {
    if (!full()) r.faults.push_back(what);
  };
  // met holds pages already visited; queued holds children already listed for the next level by
  // some parent.
  std::set<std::int32_t> met, queued;
  std::vector<std::int32_t> level{RootPageNo};
  for (int depth = 0; !level.empty() && !full(); ++depth) {
    if (depth >= TKVTKeyPath::kMaxLevels) {
      fault("tree deeper than " + std::to_string(TKVTKeyPath::kMaxLevels) + " levels");
      break;
    }
    std::vector<std::int32_t> next;
    int leaves = 0, nodes = 0;
    for (std::size_t i = 0; i < level.size() && !full(); ++i) {
      const std::int32_t no = level[i];
      const std::string where =
          "page " + std::to_string(no) + " (level " + std::to_string(depth) + ")";
      // A page number seen again means a cycle or a page shared by two parents.
      if (!met.insert(no).second) {
        fault(where + ": met twice");
        continue;
      }
      r.pages.push_back(no);
      try {
        held h(Access, no);
        TKVTBTreePage page(h.get(), KeyRef);
        page.CheckPage();
        // Each level keeps its parents' child order, so page i must link to its vector neighbours
        // and to -1 at either end. For level {7, 9, 12}, page 9 needs left 7 and right 12, and
        // page 12 needs right -1.
        const std::int32_t left = i == 0 ? -1 : level[i - 1];
        const std::int32_t right = i + 1 == level.size() ? -1 : level[i + 1];
        if (page.LeftPageNo() != left) fault(where + ": left link does not name its neighbour");
        if (page.RightPageNo() != right) fault(where + ": right link does not name its neighbour");
        if (page.IsRoot() != (depth == 0)) fault(where + ": wrong root flag");
        if (page.IsLeaf()) {
          ++leaves;
          for (std::int32_t e = 0; e < page.EntryCount() && !full(); ++e) {
            ++r.entries;
            const std::string bad =
                CheckEntry ? CheckEntry(LoadRecordID(page.GetPReference(e)), page.GetPKey(e)) : "";
            if (!bad.empty()) fault(where + ": " + bad);
          }
        } else {
          ++nodes;
          if (page.EntryCount() == 0) fault(where + ": node without entries");
          // Each child once, and readable, before its level's links are
          // looked at: the fault then names the pointer that is wrong.
          for (std::int32_t e = 0; e < page.EntryCount() && !full(); ++e) {
            const std::int32_t child = page.ChildPageNo(e);
            const std::string which = where + ": child page " + std::to_string(child);
            // A child already visited on a shallower level, or already queued by another parent on
            // this level, is refused and not walked again.
            if (met.count(child) != 0 || !queued.insert(child).second) {
              fault(which + " met twice");
              continue;
            }
            try {
              // The hold only proves the child is readable and is released at once; the child is
              // read again when the next level is walked.
              held c(Access, child);
            } catch (const Exception& x) {
              fault(which + " cannot be read: " + utf16_to_utf8(x.message()));
              continue;
            }
            next.push_back(child);
          }
        }
      } catch (const Exception& e) {
        // The page stays in r.pages even when reading or checking it failed.
        fault(where + ": cannot be read: " + utf16_to_utf8(e.message()));
      }
    }
    if (leaves > 0 && nodes > 0) fault("level " + std::to_string(depth) + " mixes leaves and nodes");
    level = std::move(next);
  }
  // The recursive check runs only when no fault was found, because a cycle or a shared page would
  // send it round again.
  if (r.ok()) {
    // A sound shape: the recursive key-order check meets every page once.
    try {
      TKVTBTree(Access, KeyRef).CheckIntegrity(RootPageNo);
    } catch (const Exception& e) {
      fault("integrity check: " + utf16_to_utf8(e.message()));
    }
  }
  return r;
}

MemoryStorePageAccess::~MemoryStorePageAccess() = default;

TKVTPage* MemoryStorePageAccess::NewIndexPage() { refuse(-1, u"read-only walk"); }

TKVTPage* MemoryStorePageAccess::GetIndexPage(std::int32_t PageNo) {
  // Every page number gets one copy, shared by all its holds and counted in holds.
  auto it = held_.find(PageNo);
  if (it == held_.end()) {
    const std::byte* slot = store_.IsPageAllocated(PageNo) ? store_.slot_buffer(PageNo) : nullptr;
    if (slot == nullptr) refuse(PageNo, u"page not in use");
    auto page = std::make_unique<TKVTPage>(&store_, nullptr);
    page->SetPageNo(PageNo);
    page->AllocPageBuffer();
    // The copy is taken once per run of holds, so store changes made while a page is held do not
    // reach it.
    std::memcpy(page->PageBuffer(), slot, TKVTMemoryPageManager::kPageSize);
    it = held_.emplace(PageNo, Held{std::move(page), 0}).first;
  }
  ++it->second.holds;
  return it->second.page.get();
}

void MemoryStorePageAccess::ReleaseIndexPage(TKVTPage* Page) noexcept {
  if (Page == nullptr) return;
  const auto it = held_.find(Page->PageNo());
  // The copy is dropped at its last release; releasing a page this access does not hold does
  // nothing.
  if (it != held_.end() && --it->second.holds <= 0) held_.erase(it);
}

// Freeing and updating are refused like NewIndexPage, naming the page when one is given.
void MemoryStorePageAccess::FreeIndexPage(TKVTPage* Page) {
  refuse(Page != nullptr ? Page->PageNo() : -1, u"read-only walk");
}

void MemoryStorePageAccess::UpdatePage(TKVTPage* Page) {
  refuse(Page != nullptr ? Page->PageNo() : -1, u"read-only walk");
}

}  // namespace kvt
