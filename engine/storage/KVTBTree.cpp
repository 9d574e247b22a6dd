#include "engine/storage/KVTBTree.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/le_bytes.h"

namespace kvt {
namespace {

constexpr std::int32_t kMaxDepth = TKVTKeyPath::kMaxLevels;

[[noreturn]] void raise_integrity(std::int32_t code, std::int32_t page_no, std::int32_t entry_no) {
  const std::size_t text = code == kErrIndexCircularLinks ? 112
                           : (code == kErrIndexLeafLinkLeft || code == kErrIndexLeafLinkRight)
                               ? 113
                               : 143;
  RaiseKVTError(code, kMessageTable[text], {page_no, entry_no});
}

[[noreturn]] void raise_bad_node(std::int32_t page_no) {
  RaiseKVTError(kErrIndexPageCorrupt, u"Index page is corrupt: %s. PageNo = %d",
                {u"node without entries", page_no});
}

std::vector<std::byte> copy_key(const TKVTBTreePage& Page, std::int32_t Position) {
  const std::byte* k = Page.GetPKey(Position);
  return {k, k + Page.KeyPrefixSize()};
}

}  // namespace

// One hold on an index page, released when it goes out of scope. The tree
// keeps its live holds in a list, so that make_writable can move every hold
// on a page object to the session's copy.
class TKVTBTree::held_page {
 public:
  held_page(TKVTBTree& t, TKVTPage* p) noexcept : tree_(&t), view_(p, t.LKeyRef) { link(); }
  held_page(held_page&& o) noexcept : tree_(o.tree_), view_(o.view_) {
    o.unlink();
    o.tree_ = nullptr;
    link();
  }
  held_page(const held_page&) = delete;
  held_page& operator=(const held_page&) = delete;
  held_page& operator=(held_page&&) = delete;
  ~held_page() {
    if (tree_ == nullptr) return;
    unlink();
    if (view_.Page() != nullptr) tree_->LAccess.ReleaseIndexPage(view_.Page());
  }
  TKVTBTreePage& operator*() noexcept { return view_; }
  TKVTBTreePage* operator->() noexcept { return &view_; }

  // The next live hold (older).
  held_page* next() const noexcept { return next_; }
  // Points the view at Page, whose hold this object takes over, and gives
  // up the hold on the page it showed before. The view is rebuilt in place
  // (its key reference cannot be reseated), so references to it that the
  // tree's functions hold show the new page.
  void rebind(TKVTPage* Page) noexcept {
    TKVTPage* old = view_.Page();
    show(Page);
    if (old != nullptr) tree_->LAccess.ReleaseIndexPage(old);
  }
  // Gives up the hold; the view shows no page until rebind.
  void detach() noexcept {
    TKVTPage* old = view_.Page();
    show(nullptr);
    if (old != nullptr) tree_->LAccess.ReleaseIndexPage(old);
  }

 private:
  void link() noexcept {
    next_ = tree_->held_;
    if (next_ != nullptr) next_->prev_ = this;
    tree_->held_ = this;
  }
  void show(TKVTPage* Page) noexcept {
    const TKVTBTreeKeyRef& key_ref = view_.KeyRef();
    std::destroy_at(&view_);
    std::construct_at(&view_, Page, key_ref);
  }
  void unlink() noexcept {
    if (prev_ != nullptr)
      prev_->next_ = next_;
    else
      tree_->held_ = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
    prev_ = next_ = nullptr;
  }

  TKVTBTree* tree_;
  held_page* prev_ = nullptr;
  held_page* next_ = nullptr;
  TKVTBTreePage view_;
};

TKVTBTree::held_page TKVTBTree::get(std::int32_t PageNo) {
  TKVTPage* p = LAccess.GetIndexPage(PageNo);
  held_page h(*this, p);
  h->CheckPage();
  return h;
}

TKVTBTree::held_page TKVTBTree::make_new() {
  TKVTPage* p = LAccess.NewIndexPage();
  held_page h(*this, p);
  return h;
}

void TKVTBTree::make_writable(TKVTBTreePage& Page) {
  TKVTPage* const old = Page.Page();
  const std::int32_t no = old->PageNo();
  // Page is one of the operation's holds on `old`; its other holds (pages
  // of the descent that a split or a merge got again by number) move too,
  // so no part of the operation goes on reading the shared object or
  // changes it. They are given up before the page is asked for update, so
  // that a shared page nobody else holds moves into the change set instead
  // of being copied; then each takes a hold on the session's page (a get of
  // the number now gives that page). Should a get fail, the holds not yet
  // taken show no page and release nothing.
  // Only a page that a cache lists (its shared or its changed pages) is
  // given up first: the list keeps it, or it holds nothing but committed
  // bytes. A page of a store without a cache keeps its changes only in the
  // object, so its holds stay.
  // A page the session changed already (an insert into the leaf the last
  // one changed) is its own page: every hold stays as it is.
  if (LAccess.IsOwnChangedPage(old)) return;
  std::vector<held_page*>& holders = holders_;
  holders.clear();
  for (held_page* h = held_; h != nullptr; h = h->next()) {
    if ((**h).Page() == old) holders.push_back(h);
  }
  const bool listed = old->Parent() != nullptr;
  if (listed) {
    for (held_page* h : holders) h->detach();
  }
  TKVTPage* own = LAccess.GetIndexPageForUpdate(no);
  if (!listed && own == old) {
    LAccess.ReleaseIndexPage(own);
    return;
  }
  if (holders.empty()) {
    LAccess.ReleaseIndexPage(own);
    return;
  }
  holders.front()->rebind(own);
  for (std::size_t i = 1; i < holders.size(); ++i) holders[i]->rebind(LAccess.GetIndexPage(no));
}

std::int32_t TKVTBTree::CreateRoot() {
  held_page root = make_new();
  root->InitAsRoot();
  LAccess.UpdatePage(root->Page());
  return root->PageNo();
}

// ---------------------------------------------------------------------------
// Search within one page.

int TKVTBTree::compare_at(const TKVTBTreePage& Page, const std::byte* Key,
                          std::int32_t Position) const {
  return LKeyRef.CompareKeys(Key, Page.GetPKey(Position));
}

namespace {

// Entries low .. high of a page and, when an entry equal to the key was
// met, its place (else -1).
struct integer_window {
  std::int32_t low;
  std::int32_t high;
  std::int32_t probe;
};

// Where a key of one ascending integer column lies among entries low ..
// high (each a NULL flag byte, then the value; a NULL entry lies before
// every value). A binary search over a page of a few hundred entries
// touches a new cache line at most of its steps; keys such as counters
// and dates spread about evenly over a page, so the entry at the key's
// share of the way between the ends is usually the one sought or beside
// it. A few such guesses narrow the window; what stays of it goes to the
// binary search, so an uneven page costs a few compares more, never a
// wrong answer: every entry cut off before the window lies below Key and
// every one cut off after it above Key.
//
// ceiling, when not nullptr, is a key (NULL flag and value) the node above
// says no entry passes: the first guess takes it for the value one past
// the last entry, so that it need not wait for the last entry's line (that
// line is asked for meanwhile, for the guesses after).
template <typename T>
integer_window narrow_integer_window(const std::byte* first, std::ptrdiff_t stride, T key,
                                     std::int32_t low, std::int32_t high,
                                     const std::byte* ceiling) noexcept {
  // A window this small fits a cache line or two: halving is as cheap.
  constexpr std::int32_t kSmallWindow = 8;
  constexpr int kGuesses = 3;
  const auto value_at = [&](std::int32_t i, T& v) {
    const std::byte* e = first + i * stride;
    if (e[0] != std::byte{0}) return false;  // NULL
    std::memcpy(&v, e + 1, sizeof v);
    return true;
  };
  if (high - low <= kSmallWindow) return {low, high, -1};
  __builtin_prefetch(first + high * stride);
  T ceiling_value{};
  bool use_ceiling = ceiling != nullptr && ceiling[0] == std::byte{0};
  if (use_ceiling) std::memcpy(&ceiling_value, ceiling + 1, sizeof ceiling_value);
  for (int round = 0; round < kGuesses && high - low > kSmallWindow; ++round) {
    T a, b;
    // The value at `end`, the window's last entry or the ceiling one past
    // it.
    std::int32_t end = high;
    if (use_ceiling) {
      use_ceiling = false;
      b = ceiling_value;
      end = high + 1;
      if (!value_at(low, a) || !(a < key && key < b)) continue;
    } else if (!value_at(low, a) || !value_at(high, b) || !(a < key && key < b)) {
      // Only strictly inside (a, b) is a guess well placed; the ends' own
      // cases are the binary search's.
      break;
    }
    // The distances as unsigned: b - a may pass the signed range.
    const auto span =
        static_cast<double>(static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a));
    const auto part =
        static_cast<double>(static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(a));
    auto guess = low + static_cast<std::int32_t>(part / span * (end - low));
    // Strictly inside the window: its first entry lies below Key, and its
    // last (read or not) is left to the guesses after or to the halving.
    guess = std::clamp(guess, low + 1, high - 1);
    T v;
    if (!value_at(guess, v) || v < key) {
      low = guess + 1;
    } else if (v > key) {
      high = guess - 1;
    } else {
      return {low, high, guess};
    }
  }
  return {low, high, -1};
}

}  // namespace

std::int32_t TKVTBTree::find_key_position(const TKVTBTreePage& Page, const std::byte* Key,
                                          std::int32_t StartNo, find_mode Mode,
                                          find_status& Status, const std::byte* Ceiling) const {
  const std::int32_t n = Page.EntryCount();
  if (n == 0) {
    Status = find_status::Empty;
    return 0;
  }
  // The entries lie at one stride from the first: their places are worked
  // out once here, not from the page header at every compare.
  const std::byte* const first = Page.GetPKey(0);
  const std::ptrdiff_t stride = Page.EntrySize();
  // The search over a comparison c(i) of Key with entry i, within entries
  // low .. high (every entry before low lies below Key, every one after
  // high above it); the first compare is at Probe when it lies in there.
  const auto search = [&](const auto& c, std::int32_t low, std::int32_t high,
                          std::int32_t Probe) -> std::int32_t {
    bool first_round = Probe >= low && Probe <= high;
    while (low <= high) {
      const std::int32_t mid = first_round ? Probe : low + (high - low) / 2;
      first_round = false;
      const int r = c(mid);
      if (r < 0) {
        high = mid - 1;
      } else if (r > 0) {
        low = mid + 1;
      } else {
        Status = find_status::Found;
        // The entries are in key order, so the equal ones form one run
        // around mid: find its edge by halving too (a page full of one key
        // costs log n compares, not n). Most runs are one entry long (a
        // unique key), so the neighbour is looked at first: one compare
        // then settles it.
        if (Mode == find_mode::FirstEqual) {
          if (mid == low || c(mid - 1) != 0) return mid;
          std::int32_t lo = low, hi = mid - 1;  // entry hi equals Key
          while (lo < hi) {
            const std::int32_t m = lo + (hi - lo) / 2;
            if (c(m) == 0)
              hi = m;
            else
              lo = m + 1;
          }
          return hi;
        }
        if (Mode == find_mode::LastEqual) {
          if (mid == high || c(mid + 1) != 0) return mid;
          std::int32_t lo = mid + 1, hi = high;  // entry lo equals Key
          while (lo < hi) {
            const std::int32_t m = lo + (hi - lo + 1) / 2;
            if (c(m) == 0)
              lo = m;
            else
              hi = m - 1;
          }
          return lo;
        }
        return mid;
      }
    }
    Status = find_status::NotFound;
    return low;
  };
  const auto entry = [first, stride](std::int32_t i) { return first + i * stride; };
  // A key of one ascending integer column that is not NULL: its value is
  // read once, and each entry's compared as CompareKeys does (a NULL entry
  // lies before every value).
  const auto by_integer = [&](auto value) {
    using T = decltype(value);
    std::memcpy(&value, Key + 1, sizeof value);
    const auto compare = [&](std::int32_t i) {
      const std::byte* e = entry(i);
      if (e[0] != std::byte{0}) return 1;
      T v;
      std::memcpy(&v, e + 1, sizeof v);
      return (value > v) - (value < v);
    };
    const integer_window w =
        narrow_integer_window<T>(first, stride, value, StartNo, n - 1, Ceiling);
    return search(compare, w.low, w.high, w.probe);
  };
  if (Key != nullptr && Key[0] == std::byte{0}) {
    if (LKeyRef.IntegerKeyBytes() == 8) return by_integer(std::int64_t{0});
    if (LKeyRef.IntegerKeyBytes() == 4) return by_integer(std::int32_t{0});
  }
  return search([&](std::int32_t i) { return LKeyRef.CompareKeys(Key, entry(i)); }, StartNo,
                n - 1, -1);
}

void TKVTBTree::child_range(const TKVTBTreePage& Node, const std::byte* Key,
                            TKVTSearchCondition Op, std::int32_t& First, std::int32_t& Last,
                            const std::byte* Ceiling) const {
  const std::int32_t n = Node.EntryCount();
  First = 0;
  Last = n - 1;
  if (Key == nullptr || Op == scNone) return;
  find_status st;
  const auto pos = [&](find_mode m) { return find_key_position(Node, Key, 1, m, st, Ceiling); };
  switch (Op) {
    case scEqual: {
      const std::int32_t p = pos(find_mode::FirstEqual);
      if (st == find_status::Found) {
        First = p - 1;
        Last = pos(find_mode::LastEqual);
      } else {
        First = p - 1;
        Last = First;
      }
      break;
    }
    case scLower:
      Last = pos(find_mode::FirstEqual) - 1;
      break;
    case scGreater: {
      const std::int32_t p = pos(find_mode::LastEqual);
      First = st == find_status::Found ? p : p - 1;
      break;
    }
    case scLowerEqual: {
      const std::int32_t p = pos(find_mode::LastEqual);
      Last = st == find_status::Found ? p : p - 1;
      break;
    }
    case scGreaterEqual:
      First = pos(find_mode::FirstEqual) - 1;
      break;
    default:
      break;
  }
  if (First < 0) First = 0;
  if (Last > n - 1) Last = n - 1;
}

std::int32_t TKVTBTree::find_reference(const TKVTBTreePage& Leaf, const std::byte* Key,
                                       const std::byte* Reference, bool Ordered) const {
  const std::int32_t n = Leaf.EntryCount();
  const std::int32_t rs = Leaf.ReferenceSize();
  if (Ordered && Key != nullptr) {
    const std::int32_t pos = ordered_leaf_position(Leaf, Key, Reference);
    return pos > 0 && compare_entry(Leaf, Key, Reference, pos - 1) == 0 ? pos - 1 : -1;
  }
  std::int32_t pos = 0;
  if (Key != nullptr) {
    find_status st;
    pos = find_key_position(Leaf, Key, 0, find_mode::FirstEqual, st);
    if (st != find_status::Found) return -1;
  }
  for (; pos < n; ++pos) {
    if (Key != nullptr && compare_at(Leaf, Key, pos) != 0) break;
    if (TKVTBTreeKeyRef::CompareReferences(Leaf.GetPReference(pos), Reference, rs)) return pos;
  }
  return -1;
}

// (Key, Reference) against entry Position: the key order, then among equal
// keys the record-id order.
int TKVTBTree::compare_entry(const TKVTBTreePage& Page, const std::byte* Key,
                             const std::byte* Reference, std::int32_t Position) const {
  const int c = compare_at(Page, Key, Position);
  if (c != 0) return c;
  const TKVTRecordID a = LoadRecordID(Reference);
  const TKVTRecordID b = LoadRecordID(Page.GetPReference(Position));
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.PageItemNo != b.PageItemNo) return a.PageItemNo < b.PageItemNo ? -1 : 1;
  return 0;
}

// The first leaf position whose entry is above (Key, Reference).
std::int32_t TKVTBTree::ordered_leaf_position(const TKVTBTreePage& Leaf, const std::byte* Key,
                                              const std::byte* Reference) const {
  std::int32_t low = 0, high = Leaf.EntryCount();
  while (low < high) {
    const std::int32_t mid = low + (high - low) / 2;
    if (compare_entry(Leaf, Key, Reference, mid) < 0)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

// Whether the first entry below page PageNo is at most (Key, Reference).
bool TKVTBTree::first_entry_at_most(std::int32_t PageNo, const std::byte* Key,
                                    const std::byte* Reference) {
  for (std::int32_t depth = 0; depth <= kMaxDepth; ++depth) {
    held_page page = get(PageNo);
    if (page->EntryCount() == 0) return false;
    if (page->IsLeaf()) return compare_entry(*page, Key, Reference, 0) >= 0;
    PageNo = page->ChildPageNo(0);
  }
  raise_integrity(kErrIndexCircularLinks, PageNo, 0);
}

// The child of a node under which (Key, Reference) belongs in key and
// record-id order: among the children that may hold Key, the last whose
// first entry is not above it.
std::int32_t TKVTBTree::ordered_child(const TKVTBTreePage& Node, const std::byte* Key,
                                      const std::byte* Reference) {
  find_status st;
  std::int32_t pos = find_key_position(Node, Key, 1, find_mode::FirstEqual, st);
  if (st != find_status::Found) return pos - 1;
  std::int32_t low = pos - 1;
  std::int32_t high = find_key_position(Node, Key, 1, find_mode::LastEqual, st);
  // Entries mostly arrive with record ids above every stored one (rows
  // appended to a table): the last candidate is then the answer, found
  // with one descent instead of one per halving among equal keys.
  if (low < high && first_entry_at_most(Node.ChildPageNo(high), Key, Reference)) return high;
  // Invariant: child low may hold it; children above high do not.
  while (low < high) {
    const std::int32_t mid = low + (high - low + 1) / 2;
    if (first_entry_at_most(Node.ChildPageNo(mid), Key, Reference))
      low = mid;
    else
      high = mid - 1;
  }
  return low;
}

// ---------------------------------------------------------------------------
// Insertion.

void TKVTBTree::InsertLeafEntry(std::int32_t RootPageNo, const std::byte* Key,
                                const TKVTRecordID& Reference, TKVTBTreeInsertPlace* Placed) {
  if (Placed != nullptr) Placed->LeafPageNo = -1;
  std::byte ref[kRecordIDSize];
  StoreRecordID(Reference, ref);
  held_page root = get(RootPageNo);
  TKVTKeyPath path;
  insert_leaf_entry(*root, Key, ref, path, Placed);
}

bool TKVTBTree::AppendPlace(const TKVTBTreeInsertPlace& Last, const std::byte* Key,
                            TKVTBTreeInsertPlace& Place) {
  if (Last.LeafPageNo == -1 || Last.LeafEntryCount <= 0) return false;
  for (std::int32_t i = 0; i < Last.Path.Count; ++i) {
    const TKVTKeyPathItem& item = Last.Path.Items[static_cast<std::size_t>(i)];
    if (item.EntryNo != item.EntryCount - 1) return false;
  }
  held_page leaf = get(Last.LeafPageNo);
  const std::int32_t n = leaf->EntryCount();
  if (!leaf->IsLeaf() || n != Last.LeafEntryCount || compare_at(*leaf, Key, n - 1) <= 0)
    return false;
  Place = Last;
  Place.LeafPosition = n;
  return true;
}

TKVTBTree::unique_probe TKVTBTree::ProbeUniqueKey(std::int32_t RootPageNo, const std::byte* Key,
                                                  TKVTBTreeInsertPlace& Place) {
  Place.Path.Clear();
  held_page root = get(RootPageNo);
  return probe_unique(*root, Key, Place);
}

TKVTBTree::unique_probe TKVTBTree::probe_unique(TKVTBTreePage& Page, const std::byte* Key,
                                                TKVTBTreeInsertPlace& Place) {
  find_status st;
  if (!Page.IsLeaf()) {
    if (Page.EntryCount() == 0) raise_bad_node(Page.PageNo());
    const std::int32_t pos = find_key_position(Page, Key, 1, find_mode::FirstEqual, st);
    if (st == find_status::Found) return unique_probe::Unsure;
    Place.Path.AddItem(Page.PageNo(), pos - 1, Page.EntryCount());
    held_page child = get(Page.ChildPageNo(pos - 1));
    return probe_unique(*child, Key, Place);
  }
  const std::int32_t pos = find_key_position(Page, Key, 0, find_mode::FirstEqual, st);
  if (st == find_status::Found) return unique_probe::Found;
  Place.LeafPageNo = Page.PageNo();
  Place.LeafPosition = pos;
  Place.LeafEntryCount = Page.EntryCount();
  return unique_probe::Missing;
}

bool TKVTBTree::InsertLeafEntryAt(const TKVTBTreeInsertPlace& Place, const std::byte* Key,
                                  const TKVTRecordID& Reference, TKVTBTreeInsertPlace* Placed) {
  if (Placed != nullptr) Placed->LeafPageNo = -1;
  held_page leaf = get(Place.LeafPageNo);
  const std::int32_t n = leaf->EntryCount();
  const std::int32_t pos = Place.LeafPosition;
  if (!leaf->IsLeaf() || n != Place.LeafEntryCount || pos < 0 || pos > n ||
      leaf->IsRoot() != (Place.Path.Count == 0)) {
    return false;
  }
  // The key still falls between the entries around its place.
  if ((pos > 0 && compare_at(*leaf, Key, pos - 1) <= 0) ||
      (pos < n && compare_at(*leaf, Key, pos) >= 0)) {
    return false;
  }
  std::byte ref[kRecordIDSize];
  StoreRecordID(Reference, ref);
  TKVTKeyPath path = Place.Path;
  make_writable(*leaf);
  leaf->InsertEntryAt(Key, ref, pos);
  if (leaf->IsOverflow()) {
    split(*leaf, path, pos);
    return true;
  }
  LAccess.UpdatePage(leaf->Page());
  if (Placed != nullptr) {
    *Placed = Place;
    Placed->LeafEntryCount = n + 1;
  }
  return true;
}

void TKVTBTree::insert_leaf_entry(TKVTBTreePage& Page, const std::byte* Key,
                                  const std::byte* Reference, TKVTKeyPath& Path,
                                  TKVTBTreeInsertPlace* Placed) {
  if (!Page.IsLeaf()) {
    if (Page.EntryCount() == 0) raise_bad_node(Page.PageNo());
    const std::int32_t pos = ordered_child(Page, Key, Reference);
    Path.AddItem(Page.PageNo(), pos, Page.EntryCount());
    held_page child = get(Page.ChildPageNo(pos));
    insert_leaf_entry(*child, Key, Reference, Path, Placed);
    return;
  }
  const std::int32_t pos = ordered_leaf_position(Page, Key, Reference);
  make_writable(Page);
  Page.InsertEntryAt(Key, Reference, pos);
  if (Page.IsOverflow()) {
    split(Page, Path, pos);
    return;
  }
  LAccess.UpdatePage(Page.Page());
  if (Placed != nullptr) {
    Placed->Path = Path;
    Placed->LeafPageNo = Page.PageNo();
    Placed->LeafPosition = pos;
    Placed->LeafEntryCount = Page.EntryCount();
  }
}

void TKVTBTree::insert_node_entry(TKVTBTreePage& Node, const std::byte* Key,
                                  std::int32_t ChildPageNo, TKVTKeyPath& Path) {
  if (Node.IsLeaf()) RaiseKVTError(kErrInsertNodeEntry, kMessageTable[134]);
  const std::int32_t n = Node.EntryCount();
  std::int32_t pos = n;
  if (n > 1) {
    pos = Path.Items[static_cast<std::size_t>(Path.ItemNo)].EntryNo + 1;
    if (pos < 1 || pos > n) RaiseKVTError(kErrInsertNodeEntry, kMessageTable[134]);
  }
  std::byte ref[4];
  le_put<std::int32_t>(ref, ChildPageNo);
  make_writable(Node);
  Node.InsertEntryAt(Key, ref, pos);
  if (Node.IsOverflow())
    split(Node, Path, pos);
  else
    LAccess.UpdatePage(Node.Page());
}

void TKVTBTree::split(TKVTBTreePage& Page, TKVTKeyPath& Path, std::int32_t Position) {
  // The root splits in halves: that happens once per level of the tree.
  if (Page.IsRoot()) {
    split_root(Page, Path);
    return;
  }
  // An entry appended to the last page of its level is what ascending keys
  // (counters, dates) do on every insert: the new page starts with the new
  // entry and the one before it, so the pages left behind stay full but
  // for one free place, where a key that comes a little out of order still
  // fits without halving the page. Any other split halves the page,
  // leaving room on both sides for the keys still to come between them.
  const std::int32_t n = Page.EntryCount();
  const bool appended = Position == n - 1 && Page.RightPageNo() == -1 && n > 3;
  split_page(Page, Path, appended ? n - 2 : n / 2);
}

void TKVTBTree::split_root(TKVTBTreePage& Root, TKVTKeyPath& Path) {
  const std::int32_t n = Root.EntryCount();
  const std::int32_t half = n / 2;
  held_page left = make_new();
  held_page right = make_new();
  left->CopyFrom(Root, 0, half);
  right->CopyFrom(Root, half, n - half);
  left->SetIsRoot(false);
  right->SetIsRoot(false);
  left->SetRightPageNo(right->PageNo());
  right->SetLeftPageNo(left->PageNo());
  LAccess.UpdatePage(left->Page());
  LAccess.UpdatePage(right->Page());
  make_writable(Root);
  Root.SetIsLeaf(false);
  Root.SetEntryCount(0);
  insert_node_entry(Root, nullptr, left->PageNo(), Path);
  const std::vector<std::byte> first = copy_key(*right, 0);
  insert_node_entry(Root, first.data(), right->PageNo(), Path);
  Root.ClearUnusedTail();
  LAccess.UpdatePage(Root.Page());
}

void TKVTBTree::split_page(TKVTBTreePage& Page, TKVTKeyPath& Path, std::int32_t Keep) {
  const std::int32_t n = Page.EntryCount();
  held_page fresh = make_new();
  fresh->CopyFrom(Page, Keep, n - Keep);
  fresh->SetRightPageNo(Page.RightPageNo());
  fresh->SetLeftPageNo(Page.PageNo());
  LAccess.UpdatePage(fresh->Page());
  if (fresh->RightPageNo() != -1) {
    held_page right = get(fresh->RightPageNo());
    make_writable(*right);
    right->SetLeftPageNo(fresh->PageNo());
    LAccess.UpdatePage(right->Page());
  }
  make_writable(Page);
  Page.SetRightPageNo(fresh->PageNo());
  Page.SetEntryCount(Keep);
  Page.ClearUnusedTail();
  LAccess.UpdatePage(Page.Page());
  Path.DecLevel();
  held_page parent = get(Path.CurrentPageNo());
  const std::vector<std::byte> first = copy_key(*fresh, 0);
  insert_node_entry(*parent, first.data(), fresh->PageNo(), Path);
  Path.IncLevel();
}

// ---------------------------------------------------------------------------
// Deletion.

bool TKVTBTree::DeleteLeafEntry(std::int32_t RootPageNo, const std::byte* Key,
                                const TKVTRecordID& Reference) {
  std::byte ref[kRecordIDSize];
  StoreRecordID(Reference, ref);
  held_page root = get(RootPageNo);
  TKVTKeyPath path;
  if (delete_leaf_entry(*root, Key, ref, path, true)) return true;
  path.Clear();
  return delete_leaf_entry(*root, Key, ref, path, false);
}

bool TKVTBTree::delete_leaf_entry(TKVTBTreePage& Page, const std::byte* Key,
                                  const std::byte* Reference, TKVTKeyPath& Path, bool Ordered) {
  if (!Page.IsLeaf()) return visit_children(Page, Key, Reference, Path, Ordered, &TKVTBTree::delete_leaf_entry);
  const std::int32_t pos = find_reference(Page, Key, Reference, Ordered);
  if (pos < 0) return false;
  make_writable(Page);
  Page.DeleteEntryAt(pos);
  if (!(Page.IsUnderflow() && try_merge(Page, Path))) LAccess.UpdatePage(Page.Page());
  return true;
}

bool TKVTBTree::try_merge(TKVTBTreePage& Page, TKVTKeyPath& Path) {
  if (Page.IsRoot()) return false;
  if (Page.LeftPageNo() != -1 && merge_with_sibling(Page, Page.LeftPageNo(), Path)) return true;
  if (Page.RightPageNo() != -1 && merge_with_sibling(Page, Page.RightPageNo(), Path)) return true;
  return false;
}

bool TKVTBTree::merge_with_sibling(TKVTBTreePage& Page, std::int32_t SiblingPageNo,
                                   TKVTKeyPath& Path) {
  held_page sibling = get(SiblingPageNo);
  // A page without entries always goes: nothing moves, and an empty node
  // must not stay in the tree.
  if (Page.EntryCount() > 0 && !Page.CanMergeWith(*sibling)) return false;
  merge_into(Page, *sibling, SiblingPageNo == Page.LeftPageNo(), Path);
  LAccess.FreeIndexPage(Page.Page());
  return true;
}

// Moves all entries of Page into its left (IntoLeft) or right neighbour
// Sibling, unlinks Page from its level and removes its entry from the
// parent.
void TKVTBTree::merge_into(TKVTBTreePage& Page, TKVTBTreePage& Sibling, bool IntoLeft,
                           TKVTKeyPath& Path) {
  const std::int32_t other_no = IntoLeft ? Page.RightPageNo() : Page.LeftPageNo();
  if (other_no != -1) {
    held_page other = get(other_no);
    make_writable(*other);
    if (IntoLeft)
      other->SetLeftPageNo(Page.LeftPageNo());
    else
      other->SetRightPageNo(Page.RightPageNo());
    LAccess.UpdatePage(other->Page());
  }
  Path.DecLevel();
  held_page parent = get(Path.CurrentPageNo());
  // The entry that becomes a separator inside the merged node gets the
  // smallest key below it (a node's entry 0 carries no separator).
  TKVTBTreePage& first_side = IntoLeft ? Page : Sibling;
  if (!first_side.IsLeaf() && first_side.EntryCount() > 0) {
    std::vector<std::byte> first(static_cast<std::size_t>(LKeyRef.KeySize()));
    edge_key(first_side.PageNo(), true, first.data());
    make_writable(first_side);
    first_side.UpdateKey(0, first.data());
  }
  make_writable(Sibling);
  if (IntoLeft) {
    Sibling.AppendFrom(Page, 0, Page.EntryCount());
    Sibling.SetRightPageNo(Page.RightPageNo());
  } else {
    Sibling.InsertFrom(Page, 0, Page.EntryCount());
    Sibling.SetLeftPageNo(Page.LeftPageNo());
  }
  LAccess.UpdatePage(Sibling.Page());
  delete_node_entry(*parent, Path, IntoLeft);
}

void TKVTBTree::delete_node_entry(TKVTBTreePage& Node, TKVTKeyPath& Path, bool MergeWithLeft) {
  if (Node.IsLeaf()) RaiseKVTError(kErrDeleteNodeEntry, kMessageTable[134]);
  if (Path.ItemNo < 0 || Path.ItemNo >= Path.Count)
    RaiseKVTError(kErrIndexPathPosition, kMessageTable[138]);
  const std::int32_t d = Path.Items[static_cast<std::size_t>(Path.ItemNo)].EntryNo;
  if (d < 0 || d >= Node.EntryCount()) RaiseKVTError(kErrDeleteNodeEntry, kMessageTable[134]);
  // Separator repair: the key that leads to the merged entries' new place
  // must not exceed them.
  if (MergeWithLeft) {
    if (d == 0 && Node.EntryCount() > 1) {
      for (std::int32_t lvl = Path.ItemNo - 1; lvl >= 0; --lvl) {
        const TKVTKeyPathItem& item = Path.Items[static_cast<std::size_t>(lvl)];
        if (item.EntryNo > 0) {
          held_page p = get(item.PageNo);
          const std::vector<std::byte> key = copy_key(Node, 1);
          make_writable(*p);
          p->UpdateKey(item.EntryNo, key.data());
          LAccess.UpdatePage(p->Page());
          break;
        }
      }
    }
  } else {
    // Entry 0's key of a node is not a separator (it may be all zeros):
    // for the first child use the smallest key below it instead.
    std::vector<std::byte> key;
    if (d > 0) {
      key = copy_key(Node, d);
    } else {
      key.resize(static_cast<std::size_t>(LKeyRef.KeySize()));
      edge_key(Node.ChildPageNo(d), true, key.data());
    }
    for (std::int32_t lvl = Path.ItemNo; lvl >= 0; --lvl) {
      const TKVTKeyPathItem& item = Path.Items[static_cast<std::size_t>(lvl)];
      if (item.EntryNo >= item.EntryCount - 1) continue;
      held_page p = get(item.PageNo);
      if (item.EntryNo + 1 < p->EntryCount()) {
        make_writable(*p);
        p->UpdateKey(item.EntryNo + 1, key.data());
        LAccess.UpdatePage(p->Page());
      }
      break;
    }
  }
  make_writable(Node);
  Node.DeleteEntryAt(d);
  if (!(Node.IsUnderflow() && try_merge(Node, Path))) LAccess.UpdatePage(Node.Page());
}

// ---------------------------------------------------------------------------
// Positioning.

bool TKVTBTree::FindEntry(std::int32_t RootPageNo, const std::byte* Key,
                          const TKVTRecordID& Reference, TKVTKeyPath& Position) {
  std::byte ref[kRecordIDSize];
  StoreRecordID(Reference, ref);
  Position.Clear();
  held_page root = get(RootPageNo);
  if (find_entry(*root, Key, ref, Position, true)) return true;
  Position.Clear();
  return find_entry(*root, Key, ref, Position, false);
}

bool TKVTBTree::find_entry(TKVTBTreePage& Page, const std::byte* Key, const std::byte* Reference,
                           TKVTKeyPath& Path, bool Ordered) {
  if (Page.IsLeaf()) {
    const std::int32_t pos = find_reference(Page, Key, Reference, Ordered);
    if (pos < 0) return false;
    Path.AddItem(Page.PageNo(), pos, Page.EntryCount());
    return true;
  }
  return visit_children(Page, Key, Reference, Path, Ordered, &TKVTBTree::find_entry);
}

bool TKVTBTree::visit_children(TKVTBTreePage& Node, const std::byte* Key, const std::byte* Reference,
                               TKVTKeyPath& Path, bool Ordered, EntryVisit visit) {
  if (Node.EntryCount() == 0) raise_bad_node(Node.PageNo());
  std::int32_t first, last;
  if (Ordered)
    first = last = ordered_child(Node, Key, Reference);
  else
    child_range(Node, Key, scEqual, first, last);
  for (std::int32_t i = first; i <= last; ++i) {
    Path.AddItem(Node.PageNo(), i, Node.EntryCount());
    held_page child = get(Node.ChildPageNo(i));
    if ((this->*visit)(*child, Key, Reference, Path, Ordered)) return true;
    Path.DeleteLastItem();
  }
  return false;
}

bool TKVTBTree::GetFirstPosition(std::int32_t RootPageNo, TKVTKeyPath& Position) {
  Position.Clear();
  held_page root = get(RootPageNo);
  return edge_position(*root, true, Position);
}

bool TKVTBTree::GetLastPosition(std::int32_t RootPageNo, TKVTKeyPath& Position) {
  Position.Clear();
  held_page root = get(RootPageNo);
  return edge_position(*root, false, Position);
}

bool TKVTBTree::edge_position(TKVTBTreePage& Page, bool First, TKVTKeyPath& Path) {
  const std::int32_t n = Page.EntryCount();
  if (Page.IsLeaf()) {
    if (n == 0) return false;
    Path.AddItem(Page.PageNo(), First ? 0 : n - 1, n);
    return true;
  }
  if (n == 0) raise_bad_node(Page.PageNo());
  const std::int32_t i = First ? 0 : n - 1;
  Path.AddItem(Page.PageNo(), i, n);
  held_page child = get(Page.ChildPageNo(i));
  return edge_position(*child, First, Path);
}

bool TKVTBTree::FindByCondition(std::int32_t RootPageNo, bool First, const std::byte* Key,
                                TKVTSearchCondition Operator, TKVTKeyPath& Position,
                                BTreeLeafCopy* Leaf) {
  Position.Clear();
  if (Leaf != nullptr) Leaf->taken = false;
  held_page root = get(RootPageNo);
  return find_by_condition(*root, First, Key, Operator, Position, Leaf);
}

bool TKVTBTree::find_by_condition(TKVTBTreePage& Page, bool First, const std::byte* Key,
                                  TKVTSearchCondition Op, TKVTKeyPath& Path, BTreeLeafCopy* Leaf,
                                  const std::byte* Ceiling) {
  if (Page.EntryCount() == 0) return false;
  if (Page.IsLeaf()) {
    std::int32_t pos;
    if (!leaf_condition(Page, First, Key, Op, pos, Ceiling)) return false;
    const std::int32_t n = Page.EntryCount();
    Path.AddItem(Page.PageNo(), pos, n);
    if (Leaf != nullptr && pos >= 0 && pos < n) {
      const std::size_t size = static_cast<std::size_t>(Page.EntrySize());
      const std::byte* e = Page.GetPKey(pos);
      const std::byte* first = Page.GetPKey(0);
      const std::byte* last = Page.GetPKey(n - 1);
      // Entries of one index have one size, so the buffers of the copy
      // usually have the size needed already: only another size resizes.
      if (Leaf->entry.size() != size) Leaf->entry.resize(size);
      if (Leaf->bounds.size() != 2 * size) Leaf->bounds.resize(2 * size);
      std::memcpy(Leaf->entry.data(), e, size);
      std::memcpy(Leaf->bounds.data(), first, size);
      std::memcpy(Leaf->bounds.data() + size, last, size);
      Leaf->page_no = Page.PageNo();
      Leaf->entry_no = pos;
      Leaf->entry_count = n;
      Leaf->entry_size = static_cast<std::int32_t>(size);
      Leaf->taken = true;
    }
    return true;
  }
  std::int32_t lo, hi;
  child_range(Page, Key, Op, lo, hi, Ceiling);
  for (std::int32_t k = 0; k <= hi - lo; ++k) {
    const std::int32_t i = First ? lo + k : hi - k;
    Path.AddItem(Page.PageNo(), i, Page.EntryCount());
    // The page stays held while its child is searched.
    const std::byte* ceiling = i + 1 < Page.EntryCount() ? Page.GetPKey(i + 1) : Ceiling;
    held_page child = get(Page.ChildPageNo(i));
    if (find_by_condition(*child, First, Key, Op, Path, Leaf, ceiling)) return true;
    Path.DeleteLastItem();
  }
  return false;
}

bool TKVTBTree::leaf_condition(const TKVTBTreePage& Leaf, bool First, const std::byte* Key,
                               TKVTSearchCondition Op, std::int32_t& Position,
                               const std::byte* Ceiling) const {
  const std::int32_t n = Leaf.EntryCount();
  if (Key == nullptr) Op = scNone;
  find_status st;
  const auto at = [&](find_mode m) { return find_key_position(Leaf, Key, 0, m, st, Ceiling); };
  std::int32_t p = -1;
  switch (Op) {
    case scNone:
      p = First ? 0 : n - 1;
      break;
    case scEqual:
      p = at(First ? find_mode::FirstEqual : find_mode::LastEqual);
      if (st != find_status::Found) return false;
      break;
    case scLower: {
      const std::int32_t q = at(find_mode::FirstEqual) - 1;
      p = First ? (q >= 0 ? 0 : -1) : q;
      break;
    }
    case scGreater: {
      std::int32_t q = at(find_mode::LastEqual);
      if (st == find_status::Found) ++q;
      if (q >= n) return false;
      p = First ? q : n - 1;
      break;
    }
    case scLowerEqual: {
      std::int32_t q = at(find_mode::LastEqual);
      if (st != find_status::Found) --q;
      p = First ? (q >= 0 ? 0 : -1) : q;
      break;
    }
    case scGreaterEqual: {
      const std::int32_t q = at(First ? find_mode::FirstEqual : find_mode::AnyEqual);
      if (q >= n) return false;
      p = First ? q : n - 1;
      break;
    }
    default:
      return false;
  }
  if (p < 0 || p >= n) return false;
  Position = p;
  return true;
}

void TKVTBTree::GetFirstKey(std::int32_t RootPageNo, std::byte* Key) {
  edge_key(RootPageNo, true, Key);
}

void TKVTBTree::GetLastKey(std::int32_t RootPageNo, std::byte* Key) {
  edge_key(RootPageNo, false, Key);
}

void TKVTBTree::edge_key(std::int32_t PageNo, bool First, std::byte* Key) {
  for (std::int32_t depth = 0;; ++depth) {
    if (depth > kMaxDepth) raise_integrity(kErrIndexCircularLinks, PageNo, 0);
    held_page page = get(PageNo);
    const std::int32_t n = page->EntryCount();
    if (n == 0) return;
    const std::int32_t i = First ? 0 : n - 1;
    if (page->IsLeaf()) {
      std::memcpy(Key, page->GetPKey(i), static_cast<std::size_t>(page->KeyPrefixSize()));
      return;
    }
    PageNo = page->ChildPageNo(i);
  }
}

// ---------------------------------------------------------------------------
// Stepping along a path.

TKVTRecordID TKVTBTree::GetReferenceAtPosition(const TKVTKeyPath& Path) {
  if (Path.Count <= 0) RaiseKVTError(kErrIndexInvalidPosition, kMessageTable[138]);
  const TKVTKeyPathItem& item = Path.Items[static_cast<std::size_t>(Path.Count - 1)];
  held_page leaf = get(item.PageNo);
  if (!leaf->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf->EntryCount())
    RaiseKVTError(kErrIndexInvalidPosition, kMessageTable[138]);
  return LoadRecordID(leaf->GetPReference(item.EntryNo));
}

bool TKVTBTree::NextPosition(TKVTKeyPath& Path) {
  if (Path.Count <= 0) RaiseKVTError(kErrIndexPathPosition, kMessageTable[138]);
  std::int32_t lvl = Path.Count - 1;
  while (lvl >= 0) {
    const TKVTKeyPathItem& item = Path.Items[static_cast<std::size_t>(lvl)];
    if (item.EntryNo < item.EntryCount - 1) break;
    --lvl;
  }
  if (lvl < 0) return false;
  ++Path.Items[static_cast<std::size_t>(lvl)].EntryNo;
  for (std::int32_t deeper = lvl + 1; deeper < Path.Count; ++deeper) {
    auto& item = Path.Items[static_cast<std::size_t>(deeper)];
    std::int32_t right_no;
    {
      held_page page = get(item.PageNo);
      right_no = page->RightPageNo();
    }
    if (right_no == -1) RaiseKVTError(kErrIndexNoRightPage, kMessageTable[136]);
    held_page right = get(right_no);
    item = {right_no, 0, right->EntryCount()};
  }
  return true;
}

bool TKVTBTree::PriorPosition(TKVTKeyPath& Path) {
  if (Path.Count <= 0) RaiseKVTError(kErrIndexPathPosition, kMessageTable[138]);
  std::int32_t lvl = Path.Count - 1;
  while (lvl >= 0 && Path.Items[static_cast<std::size_t>(lvl)].EntryNo <= 0) --lvl;
  if (lvl < 0) return false;
  --Path.Items[static_cast<std::size_t>(lvl)].EntryNo;
  for (std::int32_t deeper = lvl + 1; deeper < Path.Count; ++deeper) {
    auto& item = Path.Items[static_cast<std::size_t>(deeper)];
    std::int32_t left_no;
    {
      held_page page = get(item.PageNo);
      left_no = page->LeftPageNo();
    }
    if (left_no == -1) RaiseKVTError(kErrIndexNoLeftPage, kMessageTable[136]);
    held_page left = get(left_no);
    item = {left_no, left->EntryCount() - 1, left->EntryCount()};
  }
  return true;
}

// ---------------------------------------------------------------------------
// Freeing and checking.

void TKVTBTree::FreeAllPages(std::int32_t RootPageNo) {
  held_page root = get(RootPageNo);
  free_all(*root, RootPageNo, 0);
}

void TKVTBTree::free_all(TKVTBTreePage& Page, std::int32_t RootPageNo, std::int32_t Depth) {
  if (Depth > kMaxDepth) raise_integrity(kErrIndexCircularLinks, Page.PageNo(), 0);
  if (!Page.IsLeaf()) {
    for (std::int32_t i = 0; i < Page.EntryCount(); ++i) {
      held_page child = get(Page.ChildPageNo(i));
      free_all(*child, -1, Depth + 1);
    }
  }
  if (Page.PageNo() != RootPageNo) LAccess.FreeIndexPage(Page.Page());
}

void TKVTBTree::CheckIntegrity(std::int32_t RootPageNo) {
  held_page root = get(RootPageNo);
  TKVTKeyPath path;
  check_integrity(*root, path);
}

void TKVTBTree::check_integrity(TKVTBTreePage& Page, TKVTKeyPath& Path) {
  const std::int32_t n = Page.EntryCount();
  if (Page.IsLeaf()) {
    for (std::int32_t i = 0; i + 1 < n; ++i)
      if (LKeyRef.CompareKeys(Page.GetPKey(i), Page.GetPKey(i + 1)) > 0)
        raise_integrity(kErrIndexEntryMissing, Page.PageNo(), i);
    return;
  }
  if (n == 0) raise_bad_node(Page.PageNo());
  for (std::int32_t i = 0; i < n; ++i) {
    if (Path.PageExists(Page.PageNo())) raise_integrity(kErrIndexCircularLinks, Page.PageNo(), i);
    Path.AddItem(Page.PageNo(), i, n);
    held_page child = get(Page.ChildPageNo(i));
    if (i > 0 && child->LeftPageNo() != Page.ChildPageNo(i - 1))
      raise_integrity(kErrIndexLeafLinkLeft, Page.PageNo(), i);
    if (i < n - 1 && child->RightPageNo() != Page.ChildPageNo(i + 1))
      raise_integrity(kErrIndexLeafLinkRight, Page.PageNo(), i);
    check_integrity(*child, Path);
    Path.DeleteLastItem();
  }
  // Every separator (entries 1 .. n-1) stands between the largest key
  // below its left neighbour and the smallest key below its own child.
  std::vector<std::byte> edge(static_cast<std::size_t>(LKeyRef.KeySize()));
  for (std::int32_t i = 1; i < n; ++i) {
    if (i + 1 < n && LKeyRef.CompareKeys(Page.GetPKey(i), Page.GetPKey(i + 1)) > 0)
      raise_integrity(kErrIndexKeyOrderLow, Page.PageNo(), i);
    held_page before = get(Page.ChildPageNo(i - 1));
    if (before->EntryCount() > 0) {
      edge_key(before->PageNo(), false, edge.data());
      if (LKeyRef.CompareKeys(edge.data(), Page.GetPKey(i)) > 0)
        raise_integrity(kErrIndexKeyOrderHigh, Page.PageNo(), i);
    }
    held_page own = get(Page.ChildPageNo(i));
    if (own->EntryCount() > 0) {
      edge_key(own->PageNo(), true, edge.data());
      if (LKeyRef.CompareKeys(edge.data(), Page.GetPKey(i)) < 0)
        raise_integrity(kErrIndexKeyOrderNext, Page.PageNo(), i);
    }
  }
}

}  // namespace kvt
