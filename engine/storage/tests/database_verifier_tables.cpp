// The verifier's walk over the tables list and each table: its files, its
// page map, the row pages and value items the map lists (read from the page
// images, independently of the record manager), the rows once more through
// the record manager, and its index trees.
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/schema/KVTSequenceDefs.h"
#include "engine/schema/table_managers.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTDiskRecordManager.h"
#include "engine/storage/KVTInternalFile.h"
#include "engine/storage/KVTTableListFile.h"
#include "engine/storage/KVTTablePageMaps.h"
#include "engine/storage/tests/database_verifier_internal.h"
#include "engine/storage/tests/index_verifier.h"
#include "engine/storage/tests/storage_table_double.h"

namespace kvt::test::verifier {
namespace {

// Little-endian readers for page images: the first byte is the least significant. i64 shifts in
// bytes from the last down to the first.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::int32_t i32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
std::int64_t i64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<std::int64_t>(v);
}

// Header bytes included in each value item's size. The 8 bytes at offset 12 of the header hold the
// stored size, so an item of size s must store s - 20 bytes.
constexpr std::int32_t kItemHeaderSize = 20;
// The largest row (memory or disk form) the verifier reads.
constexpr std::int64_t kMaxRowSize = 16 << 20;
// The session the verifier reads as (its own table caches see no other).
constexpr std::int32_t kVerifierSession = 1000;

// A value item found in the table's value pages.
struct SmallItem {
  TKVTTablePageType kind;
  std::int32_t offset;  // in the page data
  std::int32_t size;    // header included
  // The number of row fields found referencing this item; each item must end with exactly 1.
  int refs = 0;
};

// State of one table's walk. small_items and chain_pages come from the page map, rows from the row
// pages. The claimed sets record which chain and continuation pages a value or row reached, so
// pages reached twice or never can be reported.
struct TableWalk {
  Walk& w;
  std::string who;
  std::int32_t table_id;
  std::int32_t pds;  // page data size
  std::map<std::pair<std::int32_t, std::int32_t>, SmallItem> small_items;
  std::map<std::int32_t, TKVTTablePageType> chain_pages;  // type-11 pages and their kind
  std::set<std::int32_t> chain_claimed;
  std::set<std::int32_t> continue_pages;  // tptRowContinue pages
  std::set<std::int32_t> continue_claimed;
  std::vector<TKVTRecordID> rows;

  // The page image without the disk page header, that is pds bytes, which is the area all offsets
  // below are counted from.
  std::vector<std::uint8_t> data(std::int32_t page) {
    std::vector<std::uint8_t> image = w.page_image(page);
    return std::vector<std::uint8_t>(image.begin() + kDiskPageHeaderSize, image.end());
  }
  void fail(const std::string& what) { w.fail(who + ": " + what); }

  void value_page(std::int32_t page, TKVTTablePageType kind, std::uint16_t entry) {
    const TKVTDiskPageHeader h = w.header(page);
    if (h.ObjectID != table_id) fail("value page " + std::to_string(page) + " has another owner");
    // Large-data pages are links of value chains. Their map entry must be 0, and their contents
    // are checked later, when a row's value walks the chain.
    if (h.PageType == PageTypeIDTableDataLarge) {
      if (entry != 0)
        fail("chain page " + std::to_string(page) + " has map entry " + std::to_string(entry));
      chain_pages[page] = kind;
      return;
    }
    if (h.PageType != PageTypeIDTableDataSmall) {
      fail("value page " + std::to_string(page) + " has page type " + std::to_string(h.PageType));
      return;
    }
    const std::vector<std::uint8_t> d = data(page);
    // Small-item layout as read here: items are packed from offset 0, the last 2 bytes hold the
    // count, and one 4-byte map entry (id, size) per item ends just before them. With pds 8000 and
    // count 3, map_start = 8000 - 2 - 12 = 7986.
    const std::int32_t count = u16(&d[static_cast<std::size_t>(pds - 2)]);
    const std::int64_t map_start =
        static_cast<std::int64_t>(pds) - 2 - 4 * static_cast<std::int64_t>(count);
    if (count == 0 || map_start < 0) {
      fail("item page " + std::to_string(page) + " has item count " + std::to_string(count));
      return;
    }
    std::int64_t offset = 0;
    std::set<std::int32_t> ids;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = &d[static_cast<std::size_t>(map_start + 4 * i)];
      const std::int32_t id = u16(e), size = u16(e + 2);
      if (!ids.insert(id).second)
        fail("item page " + std::to_string(page) + " lists item " + std::to_string(id) + " twice");
      // Items lie end to end in map order. One that is too small or runs into the map stops this
      // page's walk, since every later offset would be wrong.
      if (size < kItemHeaderSize || offset + size > map_start) {
        fail("item " + std::to_string(id) + " of page " + std::to_string(page) + " has size " +
             std::to_string(size));
        return;
      }
      const std::int64_t stored = i64(&d[static_cast<std::size_t>(offset + 12)]);
      if (stored + kItemHeaderSize != size) {
        fail("item " + std::to_string(id) + " of page " + std::to_string(page) + " stores " +
             std::to_string(stored) + " bytes in " + std::to_string(size));
      }
      small_items[{page, id}] = SmallItem{kind, static_cast<std::int32_t>(offset), size};
      offset += size;
    }
    const std::int64_t free_bytes = map_start - offset;
    // A small-item page's map entry must equal its free bytes: the gap between the last item and
    // the item map.
    if (free_bytes != entry) {
      fail("item page " + std::to_string(page) + " has " + std::to_string(free_bytes) +
           " free bytes, its map entry says " + std::to_string(entry));
    }
  }

  // A stored row's value references.
  void row_values(const TKVTFieldDefs& defs, const std::uint8_t* row, const TKVTRecordID& rid) {
    // Only varchar and blob fields reference value pages, and a set bit f of the row's leading
    // null bitmap skips the field. The reference is a 4-byte page and a 2-byte item id at the
    // field's disk offset. A small item is matched first; otherwise item 0 must name one of the
    // table's chain pages.
    for (std::int32_t f = 0; f < defs.Count(); ++f) {
      const TKVTFieldDef& def = *defs.GetDef(f);
      const bool varchar = IsVarcharBaseFieldType(def.FBaseFieldType);
      if (!varchar && !IsBlobBaseFieldType(def.FBaseFieldType)) continue;
      if ((row[f / 8] >> (f % 8)) & 1) continue;  // NULL
      const std::int32_t page = i32(row + def.FDiskOffset);
      const std::int32_t item = u16(row + def.FDiskOffset + 4);
      const TKVTTablePageType kind = varchar ? tptVarchar : tptBLOB;
      const std::string where = "row {" + std::to_string(rid.PageNo) + ", " +
                                std::to_string(rid.PageItemNo) + "} field " + std::to_string(f);
      auto small = small_items.find({page, item});
      if (small != small_items.end()) {
        if (small->second.kind != kind) fail(where + " references an item of the other kind");
        ++small->second.refs;
        continue;
      }
      auto chain = chain_pages.find(page);
      if (item != 0 || chain == chain_pages.end()) {
        fail(where + " references a missing item {" + std::to_string(page) + ", " +
             std::to_string(item) + "}");
        continue;
      }
      if (chain->second != kind) fail(where + " references a chain of the other kind");
      // Walk the chain: header on the first page, StoredSize + 20 bytes in all.
      const std::vector<std::uint8_t> first = data(page);
      // The bytes the chain must cover, with each page adding pds. For example, 20000 bytes with
      // pds 8000 need exactly 3 pages, so a fourth link is reported as longer than the value.
      const std::int64_t total = i64(&first[12]) + kItemHeaderSize;
      std::int64_t covered = 0;
      std::int32_t p = page;
      while (p != -1) {
        // The walk of this value stops at a page that this value or another already reached, or
        // that is not one of the table's chain pages.
        if (chain_pages.count(p) == 0 || !chain_claimed.insert(p).second) {
          fail(where + ": value chain reaches page " + std::to_string(p) +
               " twice or outside the table's chains");
          break;
        }
        covered += pds;
        const TKVTDiskPageHeader h = w.header(p);
        p = h.NextPageNo;
        if (covered >= total && p != -1) {
          fail(where + ": value chain longer than its value");
          break;
        }
      }
      if (covered < total) fail(where + ": value chain shorter than its value");
    }
  }
};

// Copies the internal file's whole data stream into a new memory stream rewound to 0, which the
// loaders below parse.
std::unique_ptr<TKVTMemoryStream> take_stream(TKVTInternalDBFile& f) {
  auto s = std::make_unique<TKVTMemoryStream>();
  TKVTMemoryStream& src = *f.DataStream();
  const std::int64_t n = src.StreamSize();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  src.Seek(0, soBeginning);
  if (n > 0) src.Read(bytes.data(), n);
  if (n > 0) s->Write(bytes.data(), n);
  s->Seek(0, soBeginning);
  return s;
}

void walk_table(Walk& w, const TKVTTableListItem& item, const std::u16string& name) {
  // The six containers start empty.
  TableWalk t{
      w, "table " + utf16_to_utf8(name), item.TableID, w.pm.PageDataSize(), {}, {}, {}, {}, {}, {}};
  const double version = w.pm.DBHeader().Version;

  auto meta = w.internal_file(item.MetaDataFilePageNo, KVTPageTypeIDTableMetadata, item.TableID,
                              t.who + " metadata");
  auto mud = w.internal_file(item.MostUpdatedDataFilePageNo, KVTPageTypeIDTableMostUpdated,
                             item.TableID, t.who + " most-updated data");
  w.internal_file(item.LockFilePageNo, PageTypeIDTableLocks, item.TableID, t.who + " lock file");
  // The lock file is only owned. Without metadata or most-updated data the rows and indexes cannot
  // be walked; the failed reads have already recorded their errors.
  if (!meta || !mud) return;

  StorageTableDouble table(&w.pm, item.TableID, name);
  TKVTIndexDefs indexes;
  std::unique_ptr<TKVTDiskRecordManager> rm;
  try {
    auto ms = take_stream(*meta);
    table.defs().FEngineVersion = version;
    // The metadata stream holds the field definitions followed by the index definitions, read in
    // that order from one stream.
    table.defs().LoadFromStream(*ms);
    table.defs().RecalcFieldOffsets();
    indexes.LoadFromStream(*ms);
    if (table.defs().Count() == 0) {
      t.fail("no fields");
      return;
    }
    // Row sizes come from the last field: its offset plus its size, in memory and on disk.
    const TKVTFieldDef& last = *table.defs().GetDef(table.defs().Count() - 1);
    // The engine allows rows of any size below 2 GiB; the verifier reads
    // damaged files too and keeps to rows it can hold twice in memory.
    if (last.FMemoryOffset + last.FMemoryDataSize > kMaxRowSize ||
        last.FDiskOffset + last.FDiskDataSize > kMaxRowSize) {
      t.fail("rows of more than " + std::to_string(kMaxRowSize) + " bytes are not verified");
      return;
    }
    rm = std::make_unique<TKVTDiskRecordManager>(last.FMemoryOffset + last.FMemoryDataSize,
                                                 last.FDiskOffset + last.FDiskDataSize, &table);
    table.set_record_manager(rm.get());
    auto us = take_stream(*mud);
    std::int32_t sequences = 0;
    // The most-updated data stream starts with a 4-byte sequence count and that many sequence
    // definitions. They are read only to reach the page map that follows.
    LoadDataFromStream(&sequences, 4, *us, 99001);
    for (std::int32_t i = 0; i < sequences; ++i) {
      TKVTSequenceDef seq;
      seq.LoadFromStream(*us);
    }
    rm->LoadTablePFSMapFromStream(*us);
  } catch (const std::exception& e) {
    t.fail(std::string("cannot load the definitions or the page map: ") + e.what());
    return;
  }

  // The page map and the pages it lists.
  TKVTTablePageMapsManager& map = rm->TablePageMapsManager();
  const std::int32_t n = map.PFSItemsPerPage();
  const std::int32_t bitmap = rm->SlotBitmapSize();
  const std::int32_t rpp = rm->RecordsPerPage();
  const std::int32_t drbs = rm->DiskRecordBufferSize();
  std::vector<std::pair<std::int32_t, std::uint16_t>> row_pages;  // page, count
  const auto& items = map.TablePFSPageMapItems();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::int32_t pfs = items[i].PageNo;
    if (!w.own(pfs, t.who + " page map")) continue;
    w.expect_header(pfs, PageTypeIDTablePFS, item.TableID, t.who + " page map");
    const std::vector<std::uint8_t> d = t.data(pfs);
    const bool last_item = i + 1 == items.size();
    // Every map item covers n table pages except the last, which stops at the table's last page.
    // With n 1000 and PageCount 2500, item 2 reads entries 0 to 499.
    const std::int32_t last = last_item ? (map.PageCount() - 1) % n : n - 1;
    std::int64_t rows_here = 0;
    for (std::int32_t k = 0; k <= last; ++k) {
      // A map page holds n 2-byte entries, followed by 2 bits of page kind per entry, four per
      // byte, low bits first. kNoTablePage marks an entry with no page of the table.
      const std::uint16_t entry = u16(&d[static_cast<std::size_t>(2 * k)]);
      if (entry == kNoTablePage) continue;
      const auto kind = static_cast<TKVTTablePageType>(
          (d[static_cast<std::size_t>(2 * n + k / 4)] >> (2 * (k % 4))) & 3);
      // Map item i covers database pages i*n to i*n+n-1. With n 1000, entry 5 of item 2 is page
      // 2005.
      const std::int32_t page = static_cast<std::int32_t>(i) * n + k;
      if (!w.own(page, t.who + (kind <= tptRowContinue ? " rows" : " values"))) continue;
      switch (kind) {
        case tptRowStart:
          w.expect_header(page, PageTypeIDTableRows, item.TableID, t.who + " rows");
          row_pages.emplace_back(page, entry);
          // A row-start entry is that page's row count. The sum over the item is compared with the
          // item's PageRecordCount.
          rows_here += entry;
          break;
        case tptRowContinue:
          w.expect_header(page, PageTypeIDTableRows, item.TableID, t.who + " rows");
          if (entry != 0)
            t.fail("row continuation page " + std::to_string(page) + " has entry " +
                   std::to_string(entry));
          t.continue_pages.insert(page);
          break;
        default:
          t.value_page(page, kind, entry);
      }
    }
    if (rows_here != items[i].PageRecordCount) {
      t.fail("page map item " + std::to_string(i) + " counts " +
             std::to_string(items[i].PageRecordCount) + " rows, its entries " +
             std::to_string(rows_here));
    }
  }

  // Rows, read from the page images.
  for (const auto& [page, count] : row_pages) {
    const std::vector<std::uint8_t> d = t.data(page);
    // A large row starts on its row-start page and continues on pages linked by NextPageNo. Bytes
    // are gathered up to the disk record buffer size, and the chain must end exactly there.
    if (rm->LargeRows()) {
      if (count != 1)
        t.fail("large-row page " + std::to_string(page) + " has count " + std::to_string(count));
      std::vector<std::uint8_t> row;
      std::int32_t p = page;
      while (p != -1 && static_cast<std::int32_t>(row.size()) < drbs) {
        // Each continuation page must be in the page map as a continuation and must be reached by
        // only one row.
        if (p != page && (t.continue_pages.count(p) == 0 || !t.continue_claimed.insert(p).second)) {
          t.fail("row chain of page " + std::to_string(page) + " reaches page " +
                 std::to_string(p));
          break;
        }
        const std::vector<std::uint8_t> piece = t.data(p);
        const std::size_t take =
            std::min<std::size_t>(piece.size(), static_cast<std::size_t>(drbs) - row.size());
        row.insert(row.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
        p = w.header(p).NextPageNo;
      }
      if (static_cast<std::int32_t>(row.size()) != drbs || p != -1) {
        t.fail("row chain of page " + std::to_string(page) + " does not hold exactly one row");
        continue;
      }
      const TKVTRecordID rid{page, 0};
      t.rows.push_back(rid);
      t.row_values(table.defs(), row.data(), rid);
      continue;
    }
    std::int32_t used = 0;
    // Row page layout: the slot bitmap first (a set bit means a free slot), then one slot of drbs
    // bytes each. Bits past RecordsPerPage must stay set.
    for (std::int32_t s = 0; s < bitmap * 8; ++s) {
      const bool free_slot = (d[static_cast<std::size_t>(s / 8)] >> (s % 8)) & 1;
      if (s >= rpp) {
        if (!free_slot)
          t.fail("row page " + std::to_string(page) + " uses slot " + std::to_string(s) +
                 " past its last");
        continue;
      }
      if (free_slot) continue;
      ++used;
      const TKVTRecordID rid{page, static_cast<std::uint16_t>(s)};
      t.rows.push_back(rid);
      t.row_values(table.defs(), &d[static_cast<std::size_t>(bitmap + s * drbs)], rid);
    }
    // A row-start page with no used slot is an error even when its entry also says 0.
    if (used != count || used == 0) {
      t.fail("row page " + std::to_string(page) + " holds " + std::to_string(used) +
             " rows, its entry says " + std::to_string(count));
    }
  }
  // Each small item must be referenced by exactly one row field. 0 marks an orphan and 2 or more a
  // shared item.
  for (const auto& [key, small] : t.small_items) {
    if (small.refs != 1) {
      t.fail("item {" + std::to_string(key.first) + ", " + std::to_string(key.second) +
             "} is referenced " + std::to_string(small.refs) + " times");
    }
  }
  for (const auto& [page, kind] : t.chain_pages) {
    if (t.chain_claimed.count(page) == 0)
      t.fail("value chain page " + std::to_string(page) + " belongs to no value");
  }
  for (const std::int32_t page : t.continue_pages) {
    if (t.continue_claimed.count(page) == 0)
      t.fail("row continuation page " + std::to_string(page) + " belongs to no row");
  }

  // The rows once more through the record manager (reads every value).
  try {
    // The record manager reads forward from the first position as the verifier's session. Each row
    // id it returns must match, in order, the rows collected from the page images above.
    std::vector<std::byte> buffer(static_cast<std::size_t>(rm->RecordBufferSize()) + 8);
    TKVTNavigationInfo nav;
    nav.SessionID = kVerifierSession;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = buffer.data();
    std::size_t seen = 0;
    for (;;) {
      rm->GetRecordBuffer(nav);
      if (nav.GetRecordResult != grrOK) break;
      if (seen >= t.rows.size() || !(nav.RecordID == t.rows[seen])) {
        t.fail("the record manager's physical order differs from the row pages");
        break;
      }
      ++seen;
    }
    if (seen != t.rows.size())
      t.fail("the record manager reads " + std::to_string(seen) + " of " +
             std::to_string(t.rows.size()) + " rows");
    if (rm->GetRecordCount() != static_cast<std::int64_t>(t.rows.size()))
      t.fail("the page map counts another number of rows");
  } catch (const std::exception& e) {
    t.fail(std::string("reading the rows: ") + e.what());
  }
  w.report.rows += static_cast<std::int64_t>(t.rows.size());

  // Indexes.
  std::set<std::pair<std::int32_t, std::int32_t>> live;
  // The live row ids, which the index walk uses to tell entries that point at existing rows.
  for (const TKVTRecordID& r : t.rows) live.emplace(r.PageNo, r.PageItemNo);
  TKVTBaseIndexManager manager(nullptr);
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const TKVTIndexDef& def = *indexes.GetIndexDef(i);
    const std::string iwho = t.who + " index " + utf16_to_utf8(def.Name());
    try {
      TKVTBTreeIndex index(&manager, &table);
      index.OpenIndex(def);
      const IndexWalkReport r = walk_index(
          index, kVerifierSession,
          [&](const TKVTRecordID& id) {
            return live.count({id.PageNo, id.PageItemNo}) != 0;
          },
          t.rows);
      for (const std::string& f : r.faults) w.fail(iwho + ": " + f);
      // Index pages are owned after the walk, so a page also claimed by another structure shows up
      // as owned twice.
      for (const std::int32_t p : r.pages) w.own(p, iwho);
      // index_entries grows by the table's row count for each index whose walk returned pages; it
      // is not a count of the entries actually read.
      if (!r.pages.empty()) w.report.index_entries += static_cast<std::int32_t>(t.rows.size());
    } catch (const std::exception& e) {
      w.fail(iwho + ": " + e.what());
    }
  }
  ++w.report.tables;
}

}  // namespace

// Loads the tables list and owns its pages, then owns each distinct table-state page once, since
// several tables may name the same one. Finally it walks each table with the name at the same
// position in the list's names.
void walk_tables(Walk& w, std::int32_t StartPageNo) {
  TKVTTableListFile list(&w.pm);
  list.OpenFile(StartPageNo);
  list.Load();
  w.internal_file(StartPageNo, PageTypeIDTableList, -1, "tables list");
  std::set<std::int32_t> state_pages;
  for (const TKVTTableListItem& item : list.TableList()) {
    if (state_pages.insert(item.TableStateAddress.PageNo).second) {
      w.own(item.TableStateAddress.PageNo, "table-state pages");
    }
  }
  for (std::size_t i = 0; i < list.TableList().size(); ++i) {
    walk_table(w, list.TableList()[i], list.Names().GetString(static_cast<std::int32_t>(i)));
  }
}

}  // namespace kvt::test::verifier
