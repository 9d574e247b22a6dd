#include "engine/storage/tests/index_verifier.h"

#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/btree_page_format.h"

namespace kvt::test {
namespace {

// One hold on a page, released on scope exit.
class held {
 public:
  held(TKVTBTreePageAccess& a, std::int32_t no) : a_(a), p_(a.GetIndexPage(no)) {}
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  ~held() { a_.ReleaseIndexPage(p_); }
  TKVTPage* get() const noexcept { return p_; }

 private:
  TKVTBTreePageAccess& a_;
  TKVTPage* p_;
};

std::string rid_text(const TKVTRecordID& r) {
  std::ostringstream s;
  s << "(" << r.PageNo << ", " << r.PageItemNo << ")";
  return s.str();
}

using RidKey = std::pair<std::int32_t, std::uint16_t>;

}  // namespace

IndexWalkReport walk_index(TKVTBTreePageAccess& Access, TKVTBTreeKeyRef& KeyRef,
                           std::int32_t RootPageNo, const RowIsLive& is_live,
                           const std::vector<TKVTRecordID>& live_rows) {
  IndexWalkReport r;
  const auto fault = [&](const std::string& what) { r.faults.push_back(what); };
  std::map<RidKey, int> entries;
  if (RootPageNo != -1) {
    try {
      TKVTBTree(Access, KeyRef).CheckIntegrity(RootPageNo);
    } catch (const Exception& e) {
      fault("integrity check: " + utf16_to_utf8(e.message()));
    }
    // Level by level: the pages the parents list, in their order. Each
    // page's links must name its neighbours in that order, which also
    // makes the leaf chain run through every leaf once.
    std::set<std::int32_t> met;
    std::vector<std::int32_t> level{RootPageNo};
    for (int depth = 0; !level.empty(); ++depth) {
      if (depth >= TKVTKeyPath::kMaxLevels) {
        fault("tree deeper than 32 levels");
        break;
      }
      std::vector<std::int32_t> next;
      int leaves = 0, nodes = 0;
      for (std::size_t i = 0; i < level.size(); ++i) {
        const std::int32_t no = level[i];
        std::ostringstream where;
        where << "page " << no << " (level " << depth << ")";
        if (!met.insert(no).second) {
          fault(where.str() + ": met twice");
          continue;
        }
        r.pages.push_back(no);
        try {
          held h(Access, no);
          TKVTBTreePage page(h.get(), KeyRef);
          page.CheckPage();
          const std::int32_t left = i == 0 ? -1 : level[i - 1];
          const std::int32_t right = i + 1 == level.size() ? -1 : level[i + 1];
          if (page.LeftPageNo() != left) fault(where.str() + ": left link does not name its neighbour");
          if (page.RightPageNo() != right)
            fault(where.str() + ": right link does not name its neighbour");
          if (page.IsRoot() != (depth == 0)) fault(where.str() + ": wrong root flag");
          if (page.IsLeaf()) {
            ++leaves;
            for (std::int32_t e = 0; e < page.EntryCount(); ++e) {
              const TKVTRecordID id = LoadRecordID(page.GetPReference(e));
              if (!is_live(id)) fault(where.str() + ": entry names no live row " + rid_text(id));
              ++entries[{id.PageNo, id.PageItemNo}];
            }
          } else {
            ++nodes;
            if (page.EntryCount() == 0) fault(where.str() + ": node without entries");
            for (std::int32_t e = 0; e < page.EntryCount(); ++e) next.push_back(page.ChildPageNo(e));
          }
        } catch (const Exception& e) {
          fault(where.str() + ": cannot be read: " + utf16_to_utf8(e.message()));
        }
      }
      if (leaves > 0 && nodes > 0) fault("level " + std::to_string(depth) + " mixes leaves and nodes");
      level = std::move(next);
    }
  }
  for (const TKVTRecordID& row : live_rows) {
    const auto it = entries.find({row.PageNo, row.PageItemNo});
    const int n = it == entries.end() ? 0 : it->second;
    if (n != 1)
      fault("row " + rid_text(row) + " has " + std::to_string(n) + " entries in the index");
  }
  return r;
}

IndexWalkReport walk_index(TKVTBTreeIndex& Index, std::int32_t SessionID,
                           const RowIsLive& is_live, const std::vector<TKVTRecordID>& live_rows) {
  TKVTBTreeKeyRef key_ref = Index.KeyRef();
  return walk_index(Index.PageAccess(SessionID), key_ref, Index.RootPageNo(), is_live, live_rows);
}

}  // namespace kvt::test
