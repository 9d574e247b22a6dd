#pragma once
// KVTBTree: the operations on one B-tree index made of index pages
// (btree_page_format.h): search within a page, descent with a key path,
// positioning by search condition, insertion with page splits, deletion
// with merges of under-filled pages, freeing and the integrity check.
//
// Pages come through TKVTBTreePageAccess, which the index object
// implements over its table's page cache; every page it hands out is held
// until ReleaseIndexPage, also when an operation fails. Pages are read
// where the cache shares them with other sessions; a page is changed only
// once it is the session's own copy (GetIndexPageForUpdate, taken just
// before the first change an operation makes to it; every hold the tree
// has on that number moves to the copy), and then passed to UpdatePage. So
// an operation that fails half-way leaves the shared pages as they were
// (its change set is cancelled by the caller), and other sessions holding
// a shared page never see it change.
//
// Ownership: TKVTBTree borrows the page access and the key reference;
// both must outlive it. Thread safety: one operation at a time on a tree
// (the table data's locks serialise callers); no lock of its own.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/KVTScanSearchCondition.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/btree_key_compare.h"
#include "engine/storage/btree_key_path.h"
#include "engine/storage/btree_page_format.h"

namespace kvt {

// Native error codes raised by TKVTBTree. Integrity checks: circular
// links, child/right links, key order.
inline constexpr std::int32_t kErrIndexCircularLinks = 20032;
inline constexpr std::int32_t kErrIndexLeafLinkLeft = 20033;
inline constexpr std::int32_t kErrIndexLeafLinkRight = 20034;
inline constexpr std::int32_t kErrIndexEntryMissing = 20028;
inline constexpr std::int32_t kErrIndexKeyOrderLow = 20029;
inline constexpr std::int32_t kErrIndexKeyOrderHigh = 20030;
inline constexpr std::int32_t kErrIndexKeyOrderNext = 20031;
inline constexpr std::int32_t kErrInsertNodeEntry = 20020;
inline constexpr std::int32_t kErrDeleteNodeEntry = 20024;
inline constexpr std::int32_t kErrIndexNoRightPage = 20070;
inline constexpr std::int32_t kErrIndexNoLeftPage = 20071;

// The page operations a tree needs from its index.
class TKVTBTreePageAccess {
 public:
  virtual ~TKVTBTreePageAccess() = default;
  // A new page of the index with a buffer of PageSize bytes, held.
  virtual TKVTPage* NewIndexPage() = 0;
  // Page PageNo of the index, held, for reading. REQUIRES: a page held
  // already comes back as the same page object, and once the number was
  // got for update it comes back as the object GetIndexPageForUpdate gave.
  virtual TKVTPage* GetIndexPage(std::int32_t PageNo) = 0;
  // Page PageNo of the index, held, as the session's own changed page: a
  // page already among the session's changes comes back as that object; a
  // page other sessions may read is copied into a new object for the
  // changes, and the shared object stays as it was. The default suits
  // stores whose pages no other reader shares: the page GetIndexPage gives.
  virtual TKVTPage* GetIndexPageForUpdate(std::int32_t PageNo) { return GetIndexPage(PageNo); }
  // True when Page, held, is known to be the session's own changed page
  // already, so that GetIndexPageForUpdate of its number would give the
  // same object back; it then counts as that call's change. False when
  // that is not known (the tree then asks GetIndexPageForUpdate).
  virtual bool IsOwnChangedPage(const TKVTPage* Page) {
    (void)Page;
    return false;
  }
  // Gives up one hold.
  virtual void ReleaseIndexPage(TKVTPage* Page) noexcept = 0;
  // Removes the page from the index; its holders still release it.
  virtual void FreeIndexPage(TKVTPage* Page) = 0;
  // Records the page's changed buffer (its first PageSize bytes).
  virtual void UpdatePage(TKVTPage* Page) = 0;
};

// The entry a descent by condition ended at, copied from its leaf while
// the descent held it (FindByCondition): its caller reads the entry, and
// the leaf's first and last entries, without getting the leaf again.
struct BTreeLeafCopy {
  bool taken = false;  // set by a descent that found an entry
  std::int32_t page_no = -1;
  std::int32_t entry_no = -1;
  std::int32_t entry_count = 0;
  std::int32_t entry_size = 0;
  std::vector<std::byte> entry;   // entry entry_no
  std::vector<std::byte> bounds;  // the leaf's first entry, then its last
};

// Where an entry goes, as a probe of a unique key found it: the path of
// node positions from the root and the leaf with the entry's position.
struct TKVTBTreeInsertPlace {
  TKVTKeyPath Path;  // node levels only, as an insertion descends
  std::int32_t LeafPageNo = -1;
  std::int32_t LeafPosition = 0;
  std::int32_t LeafEntryCount = 0;
};

class TKVTBTree {
 public:
  TKVTBTree(TKVTBTreePageAccess& Access, TKVTBTreeKeyRef& KeyRef) noexcept
      : LAccess(Access), LKeyRef(KeyRef) {}

  TKVTBTreeKeyRef& KeyRef() const noexcept { return LKeyRef; }

  // A new page made an empty root leaf; answers its number.
  std::int32_t CreateRoot();

  // Adds the entry (Key, Reference) under the root RootPageNo. Among equal
  // keys entries are kept in record-id order (PageNo, then PageItemNo), so
  // that deleting and finding one of many equal keys descends straight to
  // it; trees whose equal keys are in another order (written elsewhere)
  // are still searched entry by entry when the direct descent misses.
  // Raises 20080
  // when the key is too long for two entries per page.
  // Placed, when given, is filled with where the entry went when its leaf
  // took it without a split (the path of node levels, the leaf, the
  // entry's position and the leaf's new count); LeafPageNo -1 otherwise.
  void InsertLeafEntry(std::int32_t RootPageNo, const std::byte* Key, const TKVTRecordID& Reference,
                       TKVTBTreeInsertPlace* Placed = nullptr);
  // For a unique key: whether the tree holds an entry with Key, found with
  // one descent by key. Missing fills Place with where an entry of Key
  // goes (for InsertLeafEntryAt). Unsure when a node on the way holds Key
  // as a separator (equal entries may then lie on both sides of it): the
  // caller searches as usual.
  enum class unique_probe { Found, Missing, Unsure };
  unique_probe ProbeUniqueKey(std::int32_t RootPageNo, const std::byte* Key,
                              TKVTBTreeInsertPlace& Place);
  // Adds (Key, Reference) at Place, found by ProbeUniqueKey for Key with
  // no change to the tree since. False, with nothing changed, when the
  // leaf does not look as the probe left it (the caller then inserts with
  // InsertLeafEntry).
  // Placed as InsertLeafEntry's, when the entry went in.
  bool InsertLeafEntryAt(const TKVTBTreeInsertPlace& Place, const std::byte* Key,
                         const TKVTRecordID& Reference, TKVTBTreeInsertPlace* Placed = nullptr);
  // The place after the last entry of the tree, from Last, where an earlier
  // insertion went (Placed above) with no change to the tree since: when
  // Last's leaf is the rightmost one (every node level of its path at its
  // last child), is still a leaf holding Last.LeafEntryCount entries and
  // Key sorts after its last entry, Key is above every key of the tree and
  // Place is where a descent would put it (its leaf position the count).
  // False, with Place untouched, otherwise.
  bool AppendPlace(const TKVTBTreeInsertPlace& Last, const std::byte* Key,
                   TKVTBTreeInsertPlace& Place);
  // Removes the entry of Key and Reference; false when there is none.
  bool DeleteLeafEntry(std::int32_t RootPageNo, const std::byte* Key, const TKVTRecordID& Reference);
  // The path of the entry of Key and Reference (cleared first).
  bool FindEntry(std::int32_t RootPageNo, const std::byte* Key, const TKVTRecordID& Reference,
                 TKVTKeyPath& Position);
  // The path of the first (last) entry; false for an empty tree.
  bool GetFirstPosition(std::int32_t RootPageNo, TKVTKeyPath& Position);
  bool GetLastPosition(std::int32_t RootPageNo, TKVTKeyPath& Position);
  // The path of the first (First) or last entry whose key stands in the
  // relation Operator to Key (scNone: any entry), compared over the key
  // reference's CompareFieldCount parts. With Leaf, a descent that finds
  // the entry copies it (and the leaf's bounds) there; Leaf->taken says
  // whether it did.
  bool FindByCondition(std::int32_t RootPageNo, bool First, const std::byte* Key,
                       TKVTSearchCondition Operator, TKVTKeyPath& Position,
                       BTreeLeafCopy* Leaf = nullptr);
  // The smallest (largest) key of the tree into Key (KeySize bytes); an
  // empty tree leaves Key unchanged.
  void GetFirstKey(std::int32_t RootPageNo, std::byte* Key);
  void GetLastKey(std::int32_t RootPageNo, std::byte* Key);
  // Frees every page of the tree except the root.
  void FreeAllPages(std::int32_t RootPageNo);
  // Raises 20028-20034 (keys out of order, a page met twice on a path,
  // sibling links that disagree with the parent) or 20081 (a page that
  // cannot be read).
  void CheckIntegrity(std::int32_t RootPageNo);
  // The record id of the path's last entry (20068 for an empty path).
  TKVTRecordID GetReferenceAtPosition(const TKVTKeyPath& Path);
  // One step to the next (prior) entry along the sibling links; false at
  // the end (start) of the index. 20069 for an empty path, 20070 (20071)
  // when a page has no right (left) neighbour.
  bool NextPosition(TKVTKeyPath& Path);
  bool PriorPosition(TKVTKeyPath& Path);

 private:
  class held_page;
  enum class find_mode { FirstEqual, LastEqual, AnyEqual };
  enum class find_status { Empty, Found, NotFound };

  held_page get(std::int32_t PageNo);
  held_page make_new();
  // Makes the page of Page (a view of a held page) the session's own copy,
  // before its first change: every hold of the tree on that page object,
  // Page's included, moves to the copy.
  void make_writable(TKVTBTreePage& Page);
  int compare_at(const TKVTBTreePage& Page, const std::byte* Key, std::int32_t Position) const;
  // Ceiling, when not nullptr, is a key no entry of the page is expected
  // to pass (the next separator of the node above): a hint for where to
  // look first, never relied on for the answer.
  std::int32_t find_key_position(const TKVTBTreePage& Page, const std::byte* Key,
                                 std::int32_t StartNo, find_mode Mode, find_status& Status,
                                 const std::byte* Ceiling = nullptr) const;
  void child_range(const TKVTBTreePage& Node, const std::byte* Key, TKVTSearchCondition Op,
                   std::int32_t& First, std::int32_t& Last,
                   const std::byte* Ceiling = nullptr) const;
  std::int32_t find_reference(const TKVTBTreePage& Leaf, const std::byte* Key,
                              const std::byte* Reference, bool Ordered) const;
  int compare_entry(const TKVTBTreePage& Page, const std::byte* Key, const std::byte* Reference,
                    std::int32_t Position) const;
  std::int32_t ordered_leaf_position(const TKVTBTreePage& Leaf, const std::byte* Key,
                                     const std::byte* Reference) const;
  std::int32_t ordered_child(const TKVTBTreePage& Node, const std::byte* Key,
                             const std::byte* Reference);
  bool first_entry_at_most(std::int32_t PageNo, const std::byte* Key, const std::byte* Reference);

  unique_probe probe_unique(TKVTBTreePage& Page, const std::byte* Key, TKVTBTreeInsertPlace& Place);
  void insert_leaf_entry(TKVTBTreePage& Page, const std::byte* Key, const std::byte* Reference,
                         TKVTKeyPath& Path, TKVTBTreeInsertPlace* Placed);
  void insert_node_entry(TKVTBTreePage& Node, const std::byte* Key, std::int32_t ChildPageNo,
                         TKVTKeyPath& Path);
  // Splits the overflowing Page whose new entry stands at Position.
  void split(TKVTBTreePage& Page, TKVTKeyPath& Path, std::int32_t Position);
  void split_root(TKVTBTreePage& Root, TKVTKeyPath& Path);
  // Keeps the first Keep entries on Page and moves the rest to a new page
  // on its right.
  void split_page(TKVTBTreePage& Page, TKVTKeyPath& Path, std::int32_t Keep);

  bool delete_leaf_entry(TKVTBTreePage& Page, const std::byte* Key, const std::byte* Reference,
                         TKVTKeyPath& Path, bool Ordered);
  void delete_node_entry(TKVTBTreePage& Node, TKVTKeyPath& Path, bool MergeWithLeft);
  bool try_merge(TKVTBTreePage& Page, TKVTKeyPath& Path);
  bool merge_with_sibling(TKVTBTreePage& Page, std::int32_t SiblingPageNo, TKVTKeyPath& Path);
  void merge_into(TKVTBTreePage& Page, TKVTBTreePage& Sibling, bool IntoLeft, TKVTKeyPath& Path);

  bool find_entry(TKVTBTreePage& Page, const std::byte* Key, const std::byte* Reference,
                  TKVTKeyPath& Path, bool Ordered);
  // Runs `visit` on the children of a node that may hold (Key, Reference):
  // the one child the record-id order names, or every child whose range
  // holds Key; true as soon as one visit is.
  using EntryVisit = bool (TKVTBTree::*)(TKVTBTreePage&, const std::byte*, const std::byte*, TKVTKeyPath&,
                                         bool);
  bool visit_children(TKVTBTreePage& Node, const std::byte* Key, const std::byte* Reference,
                      TKVTKeyPath& Path, bool Ordered, EntryVisit visit);
  bool edge_position(TKVTBTreePage& Page, bool First, TKVTKeyPath& Path);
  // Ceiling as find_key_position's: the separator after Page's in the
  // node above (the one above that for a last child), or nullptr.
  bool find_by_condition(TKVTBTreePage& Page, bool First, const std::byte* Key,
                         TKVTSearchCondition Op, TKVTKeyPath& Path, BTreeLeafCopy* Leaf,
                         const std::byte* Ceiling = nullptr);
  bool leaf_condition(const TKVTBTreePage& Leaf, bool First, const std::byte* Key,
                      TKVTSearchCondition Op, std::int32_t& Position,
                      const std::byte* Ceiling = nullptr) const;
  void edge_key(std::int32_t PageNo, bool First, std::byte* Key);
  void free_all(TKVTBTreePage& Page, std::int32_t RootPageNo, std::int32_t Depth);
  void check_integrity(TKVTBTreePage& Page, TKVTKeyPath& Path);

  TKVTBTreePageAccess& LAccess;  // borrowed
  TKVTBTreeKeyRef& LKeyRef;      // borrowed
  held_page* held_ = nullptr;    // the live holds, newest first
  std::vector<held_page*> holders_;  // make_writable's list, kept for its capacity
};

}  // namespace kvt
