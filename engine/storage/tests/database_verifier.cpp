/*
 * Walks a disk database read-only, records for every page the name of the one structure that owns
 * it, and checks that owners, page headers and the free-space maps agree. A Walk holds the page
 * manager, the page count, an owner name per page and the report. The map pages are claimed first,
 * then the system directory and each file it lists, with tables handed to walk_tables. check_maps
 * runs last because it compares the finished owner table with the map bits. An exception stops the
 * walk and becomes one more error, so a partial report is still returned.
 */
#include "engine/storage/tests/database_verifier.h"

#include <cstring>
#include <exception>
#include <memory>
#include <sstream>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTInternalFile.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/tests/database_verifier_internal.h"

namespace kvt::test {

std::string VerifierReport::text() const {
  std::ostringstream out;
  for (const std::string& e : errors) out << e << '\n';
  if (!leaked.empty()) {
    out << "leaked pages:";
    for (const std::int32_t p : leaked) out << ' ' << p;
    out << '\n';
  }
  return out.str();
}

namespace verifier {

// owner holds one string per page below total. An empty string means no structure has claimed the
// page yet.
Walk::Walk(TKVTDiskPageManager& pm)
    : pm(pm), total(pm.GetTotalPageCount()), owner(static_cast<std::size_t>(total)) {}

void Walk::fail(const std::string& what) { report.errors.push_back(what); }

// The first claim wins. A second claim keeps the first name and only adds an error naming both,
// for example "page 7 owned twice: tables list and table t rows".
bool Walk::own(std::int32_t page, const std::string& who) {
  if (page < 0 || page >= total) {
    fail(who + ": page " + std::to_string(page) + " outside the database (" +
         std::to_string(total) + " pages)");
    return false;
  }
  std::string& o = owner[static_cast<std::size_t>(page)];
  if (!o.empty()) {
    fail("page " + std::to_string(page) + " owned twice: " + o + " and " + who);
    return false;
  }
  o = who;
  return true;
}

std::vector<std::uint8_t> Walk::page_image(std::int32_t page) {
  std::vector<std::uint8_t> image(pm.PageSize());
  // The first read passes true. In an encrypted database, that image's header decides whether the
  // page type is one stored unencrypted, and only when it is not is the page read again with
  // false.
  pm.ReadPageImage(page, image.data(), true);
  if (pm.Encrypted()) {
    const TKVTDiskPageHeader h =
        TKVTDiskPageHeader::decode(reinterpret_cast<std::byte*>(image.data()));
    const bool plain = h.has_signature() && TKVTDiskPageManager::IsUnencryptedPage(
                                                TKVTDBStateType::dbstData, h.PageType);
    if (!plain) pm.ReadPageImage(page, image.data(), false);
  }
  return image;
}

TKVTDiskPageHeader Walk::header(std::int32_t page) {
  const std::vector<std::uint8_t> image = page_image(page);
  return TKVTDiskPageHeader::decode(reinterpret_cast<const std::byte*>(image.data()));
}

bool Walk::expect_header(std::int32_t page, std::uint16_t type, std::int32_t object,
                         const std::string& who) {
  const TKVTDiskPageHeader h = header(page);
  if (!h.has_signature() || h.PageType != type || h.ObjectID != object) {
    fail(who + ": page " + std::to_string(page) + " has type " + std::to_string(h.PageType) +
         " owner " + std::to_string(h.ObjectID) + ", expected type " + std::to_string(type) +
         " owner " + std::to_string(object));
    return false;
  }
  return true;
}

std::unique_ptr<TKVTInternalDBFile> Walk::internal_file(std::int32_t start, std::uint16_t type,
                                                        std::int32_t object, const std::string& who,
                                                        bool direct) {
  auto f = std::make_unique<TKVTInternalDBFile>(&pm, type, object, direct, false, nullptr);
  try {
    f->OpenFile(start);
    // Any exception from opening or reading becomes an error and a null result. The file's pages
    // then go unowned, so check_maps lists them as leaked if they are marked used.
    f->ReadFile(-1, TKVTDBStateType::dbstNone, 0);
  } catch (const std::exception& e) {
    fail(who + ": cannot read internal file at page " + std::to_string(start) + ": " + e.what());
    return nullptr;
  }
  const TKVTPageArray& pages = f->Pages();
  for (std::int32_t i = 0; i < pages.Count(); ++i) {
    const std::int32_t p = pages.GetItem(i);
    // A page that cannot be owned (outside the database or already claimed) has its header left
    // unchecked.
    if (own(p, who)) expect_header(p, type, object, who);
  }
  return f;
}

void Walk::own_map_pages() {
  TKVTDatabaseFreeSpaceManager* fsm = pm.FreeSpaceManager();
  for (std::int32_t p = 0; p < total; ++p) {
    // Map pages are claimed before any file, so a structure that points into a map page is
    // reported as owning a page twice.
    if (fsm->IsMapPage(p)) own(p, "free-space map");
  }
}

void Walk::check_maps() {
  TKVTDatabaseFreeSpaceManager* fsm = pm.FreeSpaceManager();
  const std::int64_t per_pfs = fsm->PagePerPFSPage();
  const std::int64_t per_ext = fsm->PagePerExt();
  const std::int64_t extent = fsm->ExtentPageCount();
  std::vector<std::uint8_t> pfs;
  std::int64_t pfs_page = -1;
  std::int64_t used = 0;
  std::vector<bool> used_bits(static_cast<std::size_t>(total));
  // Bit b of a map page lives in the data area after the page header, at byte b>>3, bit b&7, low
  // bit first. For example, b = 13 reads bit 5 of data byte 1.
  auto bit = [](const std::vector<std::uint8_t>& image, std::int64_t b) {
    return ((image[static_cast<std::size_t>(kDiskPageHeaderSize + (b >> 3))] >> (b & 7)) & 1) != 0;
  };
  for (std::int32_t p = 0; p < total; ++p) {
    // A PFS page sits at each multiple of per_pfs and covers the per_pfs pages from there, so its
    // image is reread only when p enters a new interval. With per_pfs 8000, page 8005 reads bit 5
    // of the image at page 8000.
    if (p / per_pfs != pfs_page) {
      pfs_page = p / per_pfs;
      pfs.assign(pm.PageSize(), 0);
      pm.ReadPageImage(static_cast<std::int32_t>(pfs_page * per_pfs), pfs.data(), true);
    }
    const bool in_use = bit(pfs, p % per_pfs);
    const bool owned = !owner[static_cast<std::size_t>(p)].empty();
    if (in_use) ++used;
    used_bits[static_cast<std::size_t>(p)] = in_use;
    // Owned but free is an error. Used but unowned is only collected as leaked, which
    // VerifierReport keeps apart from the errors.
    if (owned && !in_use) {
      fail("page " + std::to_string(p) + " (" + owner[static_cast<std::size_t>(p)] +
           ") is marked free");
    } else if (!owned && in_use) {
      report.leaked.push_back(p);
    }
  }
  // GAM bit: the extent holds a used page; SGAM bit: all its pages are used
  // (pages past the end count as unused).
  std::vector<std::uint8_t> gam, sgam;
  // Each interval of per_ext pages has its GAM page one page after its first page and its SGAM
  // page two after. Each holds one bit per extent of the interval.
  for (std::int64_t interval = 0; interval * per_ext < total; ++interval) {
    gam.assign(pm.PageSize(), 0);
    sgam.assign(pm.PageSize(), 0);
    pm.ReadPageImage(static_cast<std::int32_t>(interval * per_ext + 1), gam.data(), true);
    pm.ReadPageImage(static_cast<std::int32_t>(interval * per_ext + 2), sgam.data(), true);
    for (std::int64_t e = 0; e < per_ext / extent; ++e) {
      const std::int64_t first = interval * per_ext + e * extent;
      if (first >= total) break;
      std::int64_t n_used = 0;
      // A trailing extent cut off by total counts only pages below total, so n_used cannot reach
      // extent and its SGAM bit must be clear.
      for (std::int64_t p = first; p < first + extent && p < total; ++p) {
        if (used_bits[static_cast<std::size_t>(p)]) ++n_used;
      }
      if (bit(gam, e) != (n_used > 0)) {
        fail("GAM bit of extent starting at page " + std::to_string(first) + " disagrees");
      }
      if (bit(sgam, e) != (n_used == extent)) {
        fail("SGAM bit of extent starting at page " + std::to_string(first) + " disagrees");
      }
    }
  }
  const std::int64_t free_count = pm.GetFreePageCount();
  // The free count must equal the pages below total whose PFS bit is clear. Bits beyond total are
  // never counted.
  if (free_count != total - used) {
    fail("FreePageCount " + std::to_string(free_count) + " but " + std::to_string(total - used) +
         " pages are free in the maps");
  }
}

}  // namespace verifier

VerifierReport VerifyDatabase(TKVTDiskPageManager& PageManager) {
  verifier::Walk w(PageManager);
  try {
    w.own_map_pages();
    TKVTSystemDirectory dir(&PageManager);
    dir.LoadDirectory();
    // The system directory is owned as an internal file at its fixed start page with object -1,
    // after LoadDirectory has already read it.
    w.internal_file(kSystemDirectoryPageNo, PageTypeIDFileSystemDirectory, -1, "system directory");
    for (const TKVTSystemDirectoryListItem& item : dir.FileList()) {
      switch (item.FileID) {
        case dbftActiveSessionsList:
          w.internal_file(item.FirstPageNo, PageTypeIDActiveSessionList, -1, "active sessions");
          break;
        case dbftStoredFunctionManager:
          w.internal_file(item.FirstPageNo, PageTypeIDStoredFunctions, -1, "stored functions");
          break;
        case dbftTablesList:
          verifier::walk_tables(w, item.FirstPageNo);
          break;
        // An unknown file kind is recorded and the walk goes on with the next listed file; that
        // file's pages stay unowned.
        default:
          w.fail("system directory lists an unknown file kind " +
                 std::to_string(static_cast<int>(item.FileID)));
      }
    }
    w.check_maps();
  } catch (const std::exception& e) {
    w.fail(std::string("verifier stopped: ") + e.what());
  }
  return w.report;
}

}  // namespace kvt::test
