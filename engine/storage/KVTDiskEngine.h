#pragma once
// KVTDiskEngine: the disk page manager (TKVTDiskPageManager), which owns a
// database file, its header and the offsets derived from it, the write
// group journal and the free-space maps (TKVTDatabaseFreeSpaceManager),
// which decide which page numbers are in use.
//
// Disk page manager states:
//   closed --CreateAndOpenDatabase--> open (read-write, exclusive)
//   closed --OpenDatabase-----------> open (read-write or read-only,
//                                     exclusive or shared); a hot journal
//                                     is rolled back first; a file short
//                                     of pages in use stays closed
//   open   --CloseDatabase----------> closed (file cut to its pages)
// While open, FDBHeader, the offsets and the page sizes are valid.
//
// Crash safety: every write of the file goes through the write group
// journal (write_group_journal.h). Each public free-space-map operation is
// one group; callers bracket their own write sequences with BeginGroup /
// EndGroup (or WriteGroup on journal()). Lock order, outer to inner: the
// tables-list lock (LockTablesList, and the tables list's own lock, held
// around a load, change and save of the catalogue), the group mutex (held
// from BeginGroup to EndGroup), a cache's ActiveSync and SharedSync
// (KVTCache.h), the free-space-manager lock, the file lock. A cache's AddPage reaches DirectAddPage under its ActiveSync,
// so the free-space manager's group nests inside the caller's group there:
// whoever changes pages through a cache opens its group first (a thread
// without a group that waits for the group mutex while holding ActiveSync
// could deadlock with the group's owner).
//
// Sources: KVTDiskEngine.cpp (page manager), KVTDiskEngine_fsm.cpp
// (free-space maps; map page format tabled there).
// Ownership: the page manager owns the file, the journal and the
// free-space manager, which borrows the page manager.
// Thread safety: internally synchronized by the locks above; page I/O may
// come from any thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/crypto/KVTCrypto.h"
#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/engine_routines.h"
#include "engine/storage/KVTDatabaseFile.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/storage/database_header_format.h"
#include "engine/storage/write_group_journal.h"

namespace kvt {

// Native error codes raised by TKVTDiskPageManager (KVTDiskEngine.cpp).
inline constexpr std::int32_t kErrInvalidDatabaseHeader = 30385;
inline constexpr std::int32_t kErrDatabaseNotOpened = 10459;
inline constexpr std::int32_t kErrWriteDBHeader = 10462;
inline constexpr std::int32_t kErrReadFSMHeader = 11780;
inline constexpr std::int32_t kErrWriteFSMHeader = 11781;
inline constexpr std::int32_t kErrReadTLHeader = 11782;
inline constexpr std::int32_t kErrWriteTLHeader = 11783;
inline constexpr std::int32_t kErrReadSFMHeader = 12173;
inline constexpr std::int32_t kErrWriteSFMHeader = 12174;
inline constexpr std::int32_t kErrNegativePageNo = 10471;
inline constexpr std::int32_t kErrCreateDatabaseInUse = 10461;
inline constexpr std::int32_t kErrSignatureNotFound = 11289;
inline constexpr std::int32_t kErrInvalidSignature = 10470;
inline constexpr std::int32_t kErrInvalidVersion = 10637;
inline constexpr std::int32_t kErrOpenLockFreeSpace = 12297;
inline constexpr std::int32_t kErrCloseLockFreeSpace = 12298;
inline constexpr std::int32_t kErrInvalidPageNo = 10707;
inline constexpr std::int32_t kErrPageManagerNilPage = 12290;
inline constexpr std::int32_t kErrReadEncryptedPage = 10716;
inline constexpr std::int32_t kErrReadPage = 10466;
inline constexpr std::int32_t kErrWritePageHeaderCorrupted = 12291;
inline constexpr std::int32_t kErrWritePage = 10469;
inline constexpr std::int32_t kErrWriteEncryptedPage = 10715;
inline constexpr std::int32_t kErrReadPagePartOffset = 10476;
inline constexpr std::int32_t kErrReadPagePart = 10474;
inline constexpr std::int32_t kErrReadEncryptedPagePart = 10724;
inline constexpr std::int32_t kErrWritePagePartOffset = 10477;
inline constexpr std::int32_t kErrWritePagePart = 10475;
inline constexpr std::int32_t kErrWriteEncryptedPagePart = 10725;
inline constexpr std::int32_t kErrTotalPageCountNotOpened = 11778;
inline constexpr std::int32_t kErrTotalPageCountLock = 12299;
inline constexpr std::int32_t kErrFreePageCountNotOpened = 11779;
inline constexpr std::int32_t kErrFreePageCountLock = 12300;
inline constexpr std::int32_t kErrIsDatabaseFileParameter = 11296;
inline constexpr std::int32_t kErrRemoveDatabaseInUse = 11832;
inline constexpr std::int32_t kErrNotBehindExecutable = 30382;
// The free space manager (KVTDiskEngine_fsm.cpp). Each operation has
// five codes: lock failed, PFS / GAM / SGAM page held, unlock failed.
inline constexpr std::int32_t kErrFreeSpaceGetPage = 11809;
inline constexpr std::int32_t kErrExtentPageCountTooSmall = 50028;
inline constexpr std::int32_t kErrExtentPageCountDivide = 30383;
inline constexpr std::int32_t kErrGetPageLock = 11808;
inline constexpr std::int32_t kErrGetPageHeldPFS = 11813;
inline constexpr std::int32_t kErrGetPageHeldGAM = 11814;
inline constexpr std::int32_t kErrGetPageHeldSGAM = 11815;
inline constexpr std::int32_t kErrGetPageUnlock = 11707;
inline constexpr std::int32_t kErrFreePageLock = 11708;
inline constexpr std::int32_t kErrFreePageHeldPFS = 11819;
inline constexpr std::int32_t kErrFreePageHeldGAM = 11820;
inline constexpr std::int32_t kErrFreePageHeldSGAM = 11821;
inline constexpr std::int32_t kErrFreePageUnlock = 11709;
inline constexpr std::int32_t kErrGetPagesLock = 11839;
inline constexpr std::int32_t kErrGetPagesHeldPFS = 11836;
inline constexpr std::int32_t kErrGetPagesHeldGAM = 11837;
inline constexpr std::int32_t kErrGetPagesHeldSGAM = 11838;
inline constexpr std::int32_t kErrGetPagesUnlock = 11840;
inline constexpr std::int32_t kErrFreePagesLock = 11844;
inline constexpr std::int32_t kErrFreePagesHeldPFS = 11841;
inline constexpr std::int32_t kErrFreePagesHeldGAM = 11842;
inline constexpr std::int32_t kErrFreePagesHeldSGAM = 11843;
inline constexpr std::int32_t kErrFreePagesUnlock = 11845;
inline constexpr std::int32_t kErrFindFreePageExtentBit = 11826;
inline constexpr std::int32_t kErrFindFreePageDataBit = 11827;
inline constexpr std::int32_t kErrFindFreePageBit = 50026;
inline constexpr std::int32_t kErrFindFreePageEndBit = 50027;
inline constexpr std::int32_t kErrReleaseSystemPage = 11818;
inline constexpr std::int32_t kErrReleasePageNo = 11816;
inline constexpr std::int32_t kErrPageAlreadyDeleted = 11817;
inline constexpr std::int32_t kErrReleasePageExtentBit = 50006;
inline constexpr std::int32_t kErrReleasePageDataBit = 50007;
inline constexpr std::int32_t kErrReleaseFirstExtentBit = 11829;
inline constexpr std::int32_t kErrReleaseNextExtentBit = 11830;
inline constexpr std::int32_t kErrTruncateFreeTailBit = 11831;

class TKVTDiskPageManager;
class TKVTPageArray;

inline constexpr std::uint16_t kDiskPageHeaderSize = 21;
inline constexpr std::uint16_t kMinPageSize = 128;
inline constexpr std::uint16_t kMinExtentPageCount = 4;
// Session id under which map pages are handled.
inline constexpr std::int32_t kFreeSpaceManagerSessionID = -3;

// Open-time checks of the file against its free-space maps (both refuse the
// open and leave the file as it is):
// the file ends before a page the maps mark in use (a truncated copy);
inline constexpr std::int32_t kErrFileLacksUsedPage = 30388;
// the header's TotalPageCount leaves out a page below the file's end that
// the maps mark in use (the open would cut that page off), or counts pages
// past the file's end that the maps mark free (a damaged count: the open
// would grow the file by them).
inline constexpr std::int32_t kErrPageCountBelowUsedPage = 30389;

// Deferred writes (a read-write exclusive open): an operation changes the
// maps only in memory, and the outermost write group that ends next on any
// thread writes every pending change (maps, header, file length) as part of
// itself (GroupEndHooks); while a session transaction defers map writes,
// only a group that changes the file or frees pages does. Pages numbered
// by a transaction thus reach the file with the commit that writes them,
// not in a synced group each. Pages
// freed inside a group stay in use until that group commits: a group that
// rolls back leaves them with their owner. A group that fails keeps the
// pending changes for the next one. Shared or read-only opens write each
// operation through in a group of its own.
// Thread safety: used under the page manager's free-space-manager lock.
class TKVTDatabaseFreeSpaceManager final : public GroupEndHooks {
 public:
  TKVTDatabaseFreeSpaceManager(TKVTDiskPageManager* aPageManager, TKVTLockParams aLockParams);
  ~TKVTDatabaseFreeSpaceManager();
  TKVTDatabaseFreeSpaceManager(const TKVTDatabaseFreeSpaceManager&) = delete;
  TKVTDatabaseFreeSpaceManager& operator=(const TKVTDatabaseFreeSpaceManager&) = delete;

  // Formats the maps of a new database: pages 0-2, header {3, 0, 0}.
  // Throws 50028 for ExtentPageCount < 4 and 30383 when ExtentPageCount
  // does not divide PagePerPFSPage (an extent would straddle a map page).
  void CreateFreeSpaceManager();
  // One page; its number.
  std::int32_t GetPage();
  void FreePage(std::int32_t PageNo);
  // NumPagesToAdd numbers appended to Pages in allocation order (a number
  // already there: the page array's error; Pages is left as it was).
  void GetPages(TKVTPageArray& Pages, std::uint32_t NumPagesToAdd, bool ConsecutiveOrder);
  // Releases the last NumPagesFromEnd numbers of Pages (0: all), last first.
  void FreePages(const TKVTPageArray& Pages, std::uint32_t NumPagesFromEnd);

  const TKVTFSMHeader& Header() const noexcept { return FHeader; }
  void SetHeader(const TKVTFSMHeader& h) noexcept { FHeader = h; }
  std::int64_t PagePerPFSPage() const noexcept { return FPagePerPFSPage; }
  std::int64_t PagePerExt() const noexcept { return FPagePerExt; }
  std::uint16_t ExtentPageCount() const noexcept { return FExtentPageCount; }
  bool IsMapPage(std::int64_t PageNo) const noexcept;
  // Changes made in memory that no committed group has written yet.
  bool HasPendingChanges() const noexcept { return pending_.load(); }

  // GroupEndHooks (owner thread of the ending group).
  void before_commit() override;
  void after_group(bool committed) noexcept override;

  // The lowest page of [FirstPageNo, TotalPageCount) that the maps mark in
  // use (map pages always are); -1 when there is none. Reads at most the
  // one PFS page that covers FirstPageNo, straight from the file.
  std::int64_t FirstUsedPageFrom(std::int64_t FirstPageNo);
  // The lowest page of [TotalPageCount, EndPageNo) other than a map page
  // whose PFS bit is set (a header that undercounts the pages); -1 when
  // there is none. Only the PFS page that covers TotalPageCount is read,
  // when it lies below TotalPageCount (a later one is not part of the
  // database: its bits carry no meaning).
  std::int64_t UsedPageBeyondCount(std::int64_t EndPageNo);

 private:
  enum class MapKind : std::uint8_t { PFS, GAM, SGAM };
  struct Codes {
    std::int32_t lock, held_pfs, held_gam, held_sgam, unlock;
  };
  template <typename Work>
  void run_operation(const Codes& codes, bool read_header_first, Work&& work);
  template <typename Work>
  void run_deferred(const Codes& codes, Work&& work);
  template <typename Work>
  void run_any(const Codes& codes, bool read_header_first, Work&& work);
  void release_or_defer(std::int32_t PageNo);
  bool deferred() const noexcept;
  // In a deferred operation inside this thread's group: checks PageNo as
  // ReleasePage would and keeps it for the group's end.
  void defer_release(std::int32_t PageNo);
  void begin_undo();
  void restore_undo() noexcept;
  void save_undo(std::int32_t PageNo);
  std::uint8_t* map_data(std::int32_t PageNo, MapKind kind, bool update, bool read);
  void give_back_pages() noexcept;
  void write_changed_pages();
  std::int32_t FindFreePage();
  std::int32_t AppendPage();
  void ReleasePage(std::int32_t PageNo);
  // The lowest page of [From, To) with its PFS bit set, or (CountMapPages)
  // that is a map page; -1 when none. REQUIRES: [From, To) lies in the
  // range of PFS page PFSPageNo, which is read from the file.
  std::int64_t used_page_in(std::int64_t PFSPageNo, std::int64_t From, std::int64_t To,
                            bool CountMapPages);
  void TruncateFreeTail();
  bool get_bit(const std::uint8_t* data, std::int64_t bit) const;
  void set_bit(std::uint8_t* data, std::int64_t bit, bool value) const;

  TKVTDiskPageManager* const LPageManager;  // borrowed; owns this object
  TKVTLockParams FLockParams;
  TKVTFSMHeader FHeader;
  std::int64_t FPagePerPFSPage = 0;
  std::int64_t FPagePerExt = 0;
  std::int32_t FPageDataSize = 0;
  std::uint16_t FExtentPageCount = 0;
  // Map pages held during one operation: whole page images, and which of
  // them changed.
  // Deferred: the map pages read so far (the maps' truth), and which of
  // them differ from the file.
  std::map<std::int32_t, std::vector<std::uint8_t>> held_;
  std::set<std::int32_t> changed_;
  std::atomic<bool> pending_{false};
  // What one deferred operation (or a group's end) changed, to undo it on
  // failure: the header, the map pages before their first change (held
  // false: not held then) and the pages it added to changed_. The first
  // `used` page slots are this operation's; their buffers stay allocated
  // for the next one, so an operation copies pages but allocates nothing.
  struct UndoPage {
    std::int32_t page_no = 0;
    bool held = false;
    std::vector<std::uint8_t> image;
  };
  struct Undo {
    bool open = false;
    TKVTFSMHeader header;
    std::vector<UndoPage> pages;
    std::size_t used = 0;
    std::vector<std::int32_t> added;
  };
  // Closes the undo record, keeping its buffers.
  void end_undo() noexcept;
  Undo undo_;
  // Pages freed inside the open group (its owner's), freed at its end.
  std::vector<std::int32_t> group_frees_;
  bool hook_locked_ = false;  // before_commit holds the lock to after_group
};

// The page store of a disk database (TKVTPageManager's Internal*
// operations on the database file); its database cache comes from the
// base.
class TKVTDiskPageManager final : public TKVTPageManager {
 public:
  explicit TKVTDiskPageManager(TKVTLockParams aLockParams);
  // Closes the database; wipes the crypto settings.
  ~TKVTDiskPageManager() override;
  TKVTDiskPageManager(const TKVTDiskPageManager&) = delete;
  TKVTDiskPageManager& operator=(const TKVTDiskPageManager&) = delete;

  // The encryption settings; set key or password before create or open.
  TKVTCryptoInfo& CryptoInfo() noexcept { return FCryptoInfo; }
  // Full (default) or Off; takes effect for the next group.
  void SetSyncMode(SyncMode mode);

  // Creates a new database file, left open read-write and exclusive.
  // Throws 10461 when open, the file errors of TKVTDatabaseFile, 50028 /
  // 30383 for a bad extent size, 30385 for a page size below 128. A failed
  // create removes the file.
  void CreateAndOpenDatabase(const std::string& DatabaseFileName,
                             const std::u16string& DatabaseFileNameUnicode,
                             std::uint32_t MaxSessionCount, std::uint16_t PageSize,
                             std::uint16_t ExtentPageCount, bool UnicodeNames);
  // Opens a database; aReadOnly returns True when only reading was possible.
  // A hot journal is rolled back first (30380 when only reading is
  // possible). Throws 10462 when open, 11289 without a header, 10470 / 10637
  // for a bad signature or version, 30385 for header or map values that
  // cannot be used, 10712 for a wrong key, kErrFileLacksUsedPage /
  // kErrPageCountBelowUsedPage when the file and its maps disagree. Every
  // check of the header and of page 0 (the first free-space map page must
  // be where the header's offsets put it: 30385 otherwise) comes before
  // anything is written, so a refused open leaves the file as it found it.
  void OpenDatabase(const std::string& DatabaseFileName,
                    const std::u16string& DatabaseFileNameUnicode, bool& aReadOnly,
                    bool aExclusive, bool DoNotCheckPassword);
  void CloseDatabase();

  // Write groups (see the file comment).
  void BeginGroup();
  void EndGroup();
  void FailGroup() noexcept;
  // While at least one Begin is not yet matched by its End (a session
  // transaction is open), free-space-map changes made outside a write
  // group wait in memory for the next group to end instead of each being
  // a synced group of its own (KVTDiskEngine_fsm.cpp). The last End writes
  // what is still pending (errors leave it for the next group).
  void BeginDeferredMapWrites() noexcept;
  void EndDeferredMapWrites() noexcept;
  WriteGroupJournal* journal() noexcept { return FJournal.get(); }

  // Header and offsets.
  void InitDBHeader();
  void ReadDBHeader();
  void WriteDBHeader();
  void ReadFSMHeader(TKVTFSMHeader& Header);
  void WriteFSMHeader(const TKVTFSMHeader& Header);
  void ReadTLHeader(TKVTTLHeader& Header);
  void WriteTLHeader(const TKVTTLHeader& Header);
  void ReadSFMHeader(TKVTSFMHeader& Header);
  void WriteSFMHeader(const TKVTSFMHeader& Header);
  std::int64_t GetPageOffset(std::int32_t PageNo) const;
  bool IsDatabaseFileOpened() const noexcept { return FDatabaseFile.IsOpened(); }
  std::string GetDatabaseFileName() const;
  void AdjustFileSize();
  const TKVTDBHeader& DBHeader() const noexcept { return FDBHeader; }
  std::int64_t OffsetToDBHeader() const noexcept { return FOffsetToDBHeader; }
  std::int64_t OffsetToFSMHeader() const noexcept { return FOffsetToFSMHeader; }
  std::int64_t OffsetToTLHeader() const noexcept { return FOffsetToTLHeader; }
  std::int64_t OffsetToSFMHeader() const noexcept { return FOffsetToSFMHeader; }
  std::int64_t OffsetToLockedBytes() const noexcept { return FOffsetToLockedBytes; }
  std::int64_t OffsetToFirstPage() const noexcept { return FOffsetToFirstPage; }
  bool Encrypted() const noexcept { return FCryptoInfo.CryptoAlgorithm != craNone; }

  // Pages (the page-manager operations).
  const char* ClassName() const noexcept override { return "TKVTDiskPageManager"; }
  // TotalPageCount.
  std::int32_t GetPageCount() override;
  // A page number from the free-space maps; 10707 for one outside them.
  std::int32_t DirectAddPage() override;
  // A page buffer: random filler when encrypted, then a fresh header
  // (PageType 1).
  void InitPage(TKVTPage* aPage) override;
  void DirectAddPages(TKVTPageArray& Pages, std::int32_t NumPagesToAdd,
                      bool ConsecutiveOrder) override;
  void DirectRemovePages(const TKVTPageArray& Pages, std::int32_t NumPagesFromEnd) override;
  void InternalAddPage(TKVTPage* aPage) override;
  void InternalRemovePage(std::int32_t PageNo) override;
  // Read: plain when the page's state type or its stored header says so,
  // else decrypted (10466 / 10716). Write: 12290 for nil, 12291 for a
  // corrupted header, then plain or encrypted (10469 / 10715).
  void InternalReadPage(TKVTPage* aPage) override;
  void InternalWritePage(TKVTPage* aPage) override;
  // Pages 0-6 (0-5 in files older than 5.1).
  bool IsSystemPage(std::int32_t PageNo) override;
  void FlushFileBuffers() override;
  // Pages stored without encryption: map pages and lock files by state
  // type, active-sessions and lock-file pages by page type.
  static bool IsUnencryptedPage(TKVTDBStateType StateType, std::uint16_t PageType) noexcept;
  // Whole-page transfers of PageSize bytes; encrypted unless Plain or the
  // database is not encrypted. Read: 10466 / 10716; write: 10469 / 10715.
  void ReadPageImage(std::int32_t PageNo, std::uint8_t* Buffer, bool Plain);
  void WritePageImage(std::int32_t PageNo, const std::uint8_t* Buffer, bool Plain);
  void ReadPagePart(void* Buffer, std::int32_t PageNo, bool DoNotDecrypt, std::int32_t Count,
                    std::int32_t Offset);
  void WritePagePart(const void* Buffer, std::int32_t PageNo, bool DoNotEncrypt,
                     std::int32_t Count, std::int32_t Offset);
  void ReadFileBuffer(void* Buffer, std::int32_t ErrorCode, std::int64_t Pos, std::int64_t Count);
  void WriteFileBuffer(const void* Buffer, std::int32_t ErrorCode, std::int64_t Pos,
                       std::int64_t Count);

  // Locks.
  bool LockFreeSpaceManager(bool Exclusive);
  bool UnlockFreeSpaceManager();
  bool LockTablesList(bool Exclusive);
  bool UnlockTablesList();
  bool LockStoredFunctions();
  bool UnlockStoredFunctions();
  bool LockPageByte(std::int32_t PageNo, std::uint16_t Offset, bool Exclusive);
  bool UnlockPageByte(std::int32_t PageNo, std::uint16_t Offset, bool Exclusive);
  bool IsPageByteLocked(std::int32_t PageNo, std::uint16_t Offset);
  bool IsFileRegionLocked(std::int64_t Offset, std::int32_t Count);

  // Counters.
  std::int32_t GetTotalPageCount();
  std::int32_t GetFreePageCount();
  TKVTDatabaseFreeSpaceManager* FreeSpaceManager() noexcept {
    return FDatabaseFreeSpaceManager.get();
  }

  // Databases behind an executable.
  std::int64_t GetOffsetToDBHeader();
  bool IsKuvetraDatabaseFile(const std::string& DatabaseFileName,
                             const std::u16string& DatabaseFileNameUnicode);
  // Cuts the database off an executable. Throws 11832 when this manager's
  // file is open and 30382 when the file is a plain database (header at 0);
  // a file without a database is left alone.
  void RemoveDatabaseFromExe(const std::string& DatabaseFileName,
                             const std::u16string& DatabaseFileNameUnicode);

 private:
  friend class TKVTDatabaseFreeSpaceManager;
  void derive_offsets();
  void validate_header();
  // Page 0, when the file holds it, must be a free-space map page (its
  // page header) at the offset the header gives.
  void check_first_page();
  // The file against its maps: the file must hold every page the header
  // counts, and every page in use below the file's end must be counted by
  // the header (the two open-time errors above). Reads nothing when the
  // file holds exactly TotalPageCount pages.
  void check_pages_against_file();
  // Grows the file (never shrinks it) to hold TotalPageCount pages, inside
  // the caller's write group.
  void extend_file_to(std::int32_t TotalPageCount);
  void attach_journal();
  void detach_journal() noexcept;
  void close_file_quietly() noexcept;
  bool lock_byte_with_retry(std::int64_t Offset, bool Exclusive);
  void locked_write(const void* Buffer, std::int64_t Count, std::int64_t Pos,
                    std::int32_t ErrorCode);

  // Lock order: FTLThreadSync -> group mutex (journal) -> FFSMThreadSync ->
  // FDatabaseFileThreadSync.
  TKVTReadWriteThreadSyncBySingleCriticalSection FDatabaseFileThreadSync;
  TKVTReadWriteThreadSyncByCriticalSections FFSMThreadSync;
  std::atomic<int> FDeferMapWrites{0};  // open Begin/EndDeferredMapWrites pairs
  TKVTReadWriteThreadSyncByCriticalSections FTLThreadSync;
  TKVTDatabaseFile FDatabaseFile;
  std::unique_ptr<WriteGroupJournal> FJournal;  // borrows FDatabaseFile's file
  std::unique_ptr<TKVTDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  TKVTDBHeader FDBHeader;
  std::int64_t FOffsetToDBHeader = 0;
  std::int64_t FOffsetToFSMHeader = 0;
  std::int64_t FOffsetToTLHeader = 0;
  std::int64_t FOffsetToSFMHeader = 0;
  std::int64_t FOffsetToLockedBytes = 0;
  std::int64_t FOffsetToFirstPage = 0;
  TKVTLockParams FLockParams;
  TKVTCryptoInfo FCryptoInfo;
  SyncMode FSyncMode = SyncMode::Full;
};

// Runs Work inside one write group of PageManager's journal: the group ends
// when Work returns and fails (nothing of it reaches the file) when Work
// raises; the error passes on.
template <typename Work>
void RunInWriteGroup(TKVTDiskPageManager& PageManager, Work&& work) {
  PageManager.BeginGroup();
  try {
    work();
  } catch (...) {
    PageManager.FailGroup();
    throw;
  }
  PageManager.EndGroup();
}

}  // namespace kvt
