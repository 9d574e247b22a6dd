/*
 * Stores a temporary table's fixed-size records by appending them, first into memory pages of
 * AllocRecordsBy records each and, once no page can be had, into a spill file. A process-wide byte
 * budget, shared through two atomics, decides whether add_page may take another page, and
 * free_pages gives those bytes back. AddRecord fills the pages in order until FCachedRecordCount
 * reaches FAllocatedRecordCount and then tries a new page; once one record has gone to the spill,
 * every later record follows it there until Empty. ReadRecord and GetRecordBuffer find record i by
 * comparing it with FCachedRecordCount. SaveToStream writes the same layout, and LoadFromStream
 * rebuilds it through load_records.
 */
#include "engine/tables/KVTTemporaryRecordManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "engine/crypto/KVTTemporaryStream.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {

namespace {

// Caps each part's record count and FPageSize, both of which are kept in 32 bits.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
// Bytes moved per step when records are copied between a stream and the
// spill.
constexpr std::int64_t kCopyChunk = 64 * 1024;
// How much a plain spill file grows at a time.
constexpr std::int64_t kSpillGrowStep = 1 << 20;

// A negative value makes TemporaryRecordBudget fall back to its default; g_in_use counts the page
// bytes of every live manager in the process.
std::atomic<std::int64_t> g_budget{-1};  // -1: the default
std::atomic<std::int64_t> g_in_use{0};

// Takes Bytes from the budget; false (nothing taken) when they do not fit.
bool reserve_budget(std::int64_t Bytes) noexcept {
  // The budget is read on each call, so a change made through SetTemporaryRecordBudget applies to
  // the next page without touching pages that already exist.
  const std::int64_t limit = TemporaryRecordBudget();
  std::int64_t used = g_in_use.load(std::memory_order_relaxed);
  // On a failed exchange `used` is reloaded and the fit test runs again, so two threads cannot
  // both take the last free bytes. Testing Bytes > limit - used avoids overflowing used + Bytes.
  // Example: limit 1,048,576, used 1,000,000, Bytes 100,000 gives 100,000 > 48,576, so nothing is
  // taken. If the budget is lowered below what is in use, limit - used is negative and every
  // reserve fails until pages are freed.
  do {
    if (Bytes > limit - used) return false;
  } while (!g_in_use.compare_exchange_weak(used, used + Bytes, std::memory_order_relaxed));
  return true;
}

void release_budget(std::int64_t Bytes) noexcept {
  g_in_use.fetch_sub(Bytes, std::memory_order_relaxed);
}

// Raises 20420 with Part placed into the message, so the error names which part is full.
[[noreturn]] void raise_part_full(const char16_t* Part) {
  RaiseKVTError(kErrTemporaryRecordPartFull,
                u"Error - too many records in temporary table (%s part)", {std::u16string(Part)});
}

}  // namespace

std::int64_t TemporaryRecordBudget() noexcept {
  const std::int64_t set = g_budget.load(std::memory_order_relaxed);
  // A set value of 0 is kept as is: every add_page then fails and every record goes to the spill.
  if (set >= 0) return set;
  // Example: with DefaultMaxMemoryPageCount at 256, the default budget is 256 x 4,096 = 1,048,576
  // bytes.
  return std::int64_t{DefaultMaxMemoryPageCount.load()} * 4096;
}

void SetTemporaryRecordBudget(std::int64_t Bytes) noexcept {
  // Every negative value is stored as -1, which brings back the default.
  g_budget.store(Bytes < 0 ? -1 : Bytes, std::memory_order_relaxed);
}

std::int64_t TemporaryRecordBytesInUse() noexcept {
  return g_in_use.load(std::memory_order_relaxed);
}

TKVTTemporaryRecordManager::TKVTTemporaryRecordManager(std::int32_t RecordBufferSize,
                                                       std::int32_t RecordsPerPage,
                                                       std::int32_t AllocRecordsBy)
    : TKVTBaseRecordManager(RecordBufferSize),
      FRecordsPerPage(RecordsPerPage <= 0 ? 1 : RecordsPerPage),
      FPageSize(0),
      FAllocRecordsBy(std::clamp(AllocRecordsBy, 1, kMaxTemporaryAllocRecordsBy)) {
  if (RecordBufferSize <= 0) {
    RaiseKVTError(kErrTemporaryInvalidRecordSize, u"Invalid record size = 0");
  }
  // The product is taken in 64 bits and capped so a large record cannot overflow it. Example: 10 x
  // 300,000,000 = 3,000,000,000 is stored as 2,147,483,647.
  const std::int64_t page = std::int64_t{FRecordsPerPage} * RecordBufferSize;
  FPageSize = page > kInt32Max ? kInt32Max : static_cast<std::int32_t>(page);
}

// Emptying returns this manager's page bytes to the shared budget before the pages go.
TKVTTemporaryRecordManager::~TKVTTemporaryRecordManager() { Empty(0); }

std::int64_t TKVTTemporaryRecordManager::page_bytes() const noexcept {
  // All pages have this one size. Example: 1,000 records x 200 bytes = 200,000. It is computed in
  // 64 bits because AllocRecordsBy may be up to 1,000,000.
  return std::int64_t{FAllocRecordsBy} * FRecordBufferSize;
}

void TKVTTemporaryRecordManager::free_pages() noexcept {
  // The deleter wipes each page first while EngineWipeEnabled is on.
  const std::int64_t bytes = static_cast<std::int64_t>(FBufferList.size()) * page_bytes();
  FBufferList.clear();
  release_budget(bytes);
}

void TKVTTemporaryRecordManager::Empty(std::int32_t /*SessionID*/) {
  FRecordCount = 0;
  FTempPageRecordCount = 0;
  FCachedRecordCount = 0;
  FAllocatedRecordCount = 0;
  free_pages();
  // Dropping the spill closes its file; later records start in memory again, because
  // FTempPageRecordCount is now 0.
  FTempPageFile.reset();
}

bool TKVTTemporaryRecordManager::add_page() {
  // Keeps FAllocatedRecordCount + FAllocRecordsBy within 32 bits. Example: with AllocRecordsBy
  // 1,000, no page is added once 2,147,482,648 records are allocated.
  if (FAllocatedRecordCount > kInt32Max - FAllocRecordsBy) return false;
  const std::int64_t bytes = page_bytes();
  // The bytes are reserved before the allocation, so a page never exists unless it is counted in
  // the budget.
  if (!reserve_budget(bytes)) return false;
  try {
    FBufferList.push_back(make_engine_buffer(bytes));
  } catch (...) {
    // Memory refused: no page, the records go to the spill.
    release_budget(bytes);
    return false;
  }
  FAllocatedRecordCount += FAllocRecordsBy;
  return true;
}

TKVTTempFileStream& TKVTTemporaryRecordManager::spill() {
  // The spill is made lazily from an empty memory stream, so a table whose records fit in memory
  // never opens a file.
  if (!FTempPageFile) {
    TKVTMemoryStream empty;
    FTempPageFile = std::make_unique<TKVTTempFileStream>(empty, true);
  }
  return *FTempPageFile;
}

bool TKVTTemporaryRecordManager::AddRecord(std::byte* RecordBuffer, TKVTRecordID& RecordID,
                                           std::int32_t /*SessionID*/) {
  // A page is tried only while nothing has spilled and the pages are full; the second test repeats
  // the count check because add_page may have failed.
  if (FTempPageRecordCount == 0 && FCachedRecordCount >= FAllocatedRecordCount) add_page();
  if (FTempPageRecordCount == 0 && FCachedRecordCount < FAllocatedRecordCount) {
    const std::int32_t i = FCachedRecordCount;
    // Example: AllocRecordsBy 1,000 and 2,500 cached records put the new record in page 2, slot
    // 500, at byte 500 x RecordBufferSize.
    std::byte* page = FBufferList[static_cast<std::size_t>(i / FAllocRecordsBy)].get();
    std::memcpy(page + std::int64_t{i % FAllocRecordsBy} * FRecordBufferSize, RecordBuffer,
                static_cast<std::size_t>(FRecordBufferSize));
    ++FCachedRecordCount;
  } else {
    // A full spill raises an error instead of returning false, so a caller can tell it apart from
    // a failed write.
    if (FTempPageRecordCount == kInt32Max) raise_part_full(u"spill");
    try {
      TKVTTempFileStream& file = spill();
      const std::int64_t at = std::int64_t{FTempPageRecordCount} * FRecordBufferSize;
      // A plain file stream sets the file's size on every write that grows
      // it: the spill grows in steps instead (its tail past the records is
      // never read). An enciphered one extends within its cached block.
      const std::int64_t end = at + FRecordBufferSize;
      // Example: with 100-byte records and an empty file, the first write sets its size to
      // 1,048,576. Records 0 to 10,484 then fit, and record 10,485 (ending at 1,048,600) grows the
      // file to 2,097,152.
      if (!file.Encrypts() && end > file.GetSize()) {
        file.SetSize(std::max(end, file.GetSize() + kSpillGrowStep));
      }
      // Every failure returns before the counters move, so RecordID is left untouched and the slot
      // is reused by the next record.
      if (file.Seek(at, soBeginning) != at) return false;
      if (file.Write(RecordBuffer, FRecordBufferSize) != FRecordBufferSize) {
        // A partial record is cut off again, so the next one lands in place.
        try {
          file.SetSize(at);
        } catch (const Exception&) {
          // The record count stays; the tail is never read.
        }
        return false;
      }
    } catch (const Exception&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    ++FTempPageRecordCount;
  }
  // The id is the record's index across both parts, taken before the count grows; the first record
  // gets index 0.
  RecordID = RecordIDOf(FRecordCount);
  ++FRecordCount;
  return true;
}

bool TKVTTemporaryRecordManager::ReadRecord(std::byte* Buffer, std::int64_t i) {
  if (i < 0 || i >= FRecordCount) return false;
  // Memory holds exactly records 0 to FCachedRecordCount - 1, so one comparison picks the part.
  if (i < FCachedRecordCount) {
    const std::byte* page = FBufferList[static_cast<std::size_t>(i / FAllocRecordsBy)].get();
    std::memcpy(Buffer, page + (i % FAllocRecordsBy) * FRecordBufferSize,
                static_cast<std::size_t>(FRecordBufferSize));
    return true;
  }
  if (!FTempPageFile) return false;
  // Example: with 3,000 cached records of 100 bytes, record 3,005 is at spill byte 500.
  const std::int64_t at = (i - FCachedRecordCount) * FRecordBufferSize;
  try {
    // The spill is seeked before every read, so its position can be left anywhere by other calls.
    if (FTempPageFile->Seek(at, soBeginning) != at) return false;
    return FTempPageFile->Read(Buffer, FRecordBufferSize) == FRecordBufferSize;
  } catch (const Exception&) {
    return false;
  }
}

bool TKVTTemporaryRecordManager::IsRecordExists(TKVTRecordID& RecordID, std::int32_t) {
  const std::int64_t i = RecordIndex(RecordID);
  // Records are only appended and are removed together, so every index below the count names a
  // record.
  return FRecordCount > 0 && i < FRecordCount;
}

std::int64_t TKVTTemporaryRecordManager::GetApproximateRecNo(const TKVTRecordID& RecordID,
                                                             std::int32_t) {
  const std::int64_t i = RecordIndex(RecordID);
  // Record numbers are 1-based: index 4 gives 5. An index at or past the count gives -1.
  return i < FRecordCount ? i + 1 : -1;
}

void TKVTTemporaryRecordManager::GetRecordBuffer(TKVTNavigationInfo& Info) {
  std::int64_t i = RecordIndex(Info.RecordID);
  TKVTGetRecordResult result = grrError;
  // An empty table reports EOF in every mode and at every position.
  if (FRecordCount == 0) {
    result = grrEOF;
  } else if (Info.FirstPosition) {
    if (Info.GetRecordMode == grmNext) {
      i = 0;
      result = grrOK;
      Info.FirstPosition = false;
    } else if (Info.GetRecordMode == grmPrior) {
      result = grrBOF;
    }
  } else if (Info.LastPosition) {
    if (Info.GetRecordMode == grmNext) {
      result = grrEOF;
    } else if (Info.GetRecordMode == grmPrior) {
      i = FRecordCount - 1;
      result = grrOK;
      Info.LastPosition = false;
    }
  } else {
    switch (Info.GetRecordMode) {
      case grmCurrent:
        // Current re-reads the record at i, which must still be below the count.
        result = i >= FRecordCount ? grrError : grrOK;
        break;
      case grmNext:
        // At the last record, Next reports EOF and i stays where it is.
        if (i >= FRecordCount - 1) {
          result = grrEOF;
        } else {
          ++i;
          result = grrOK;
        }
        break;
      case grmPrior:
        // At record 0, Prior reports BOF.
        if (i == 0) {
          result = grrBOF;
        } else {
          --i;
          result = grrOK;
        }
        break;
    }
  }
  // A move that is otherwise OK becomes grrError when there is no buffer to fill or the record
  // cannot be read, for example when the spill read fails.
  if (result == grrOK &&
      (Info.RecordBuffer == nullptr || !ReadRecord(static_cast<std::byte*>(Info.RecordBuffer), i))) {
    result = grrError;
  }
  // The id is written back in every case, so after EOF or BOF the cursor keeps the index it had.
  Info.RecordID = RecordIDOf(i);
  Info.GetRecordResult = result;
}

// ---------------------------------------------------------------------------
// Stream form, little-endian:
//  order size                 field             write  read  checked on read
//  1     4   Int32            RecordBufferSize  11215  11217 == the size of the
//                                                             table's definitions
//  2     8   Int64            RecordCount       11216  11218 0 <= n, n x size <=
//                                                             bytes left
//  3     4   Int32            RecordsPerPage    11208  11219 >= 1 (kept only)
//  4     4   Int32            PageSize          11209  11220 kept only
//  5     4   Int32            AllocRecordsBy    11213  11224 1 .. 1,000,000
//  6     n x size             the records in index order: each full memory
//                             page (11211 / 11222), the last partial one
//                             (11210 / 11221), then the spill (11212 / 11223)
// A reader places as many records as the budget allows in memory pages and
// copies the rest into its own spill; each record passes the table's check.
// ---------------------------------------------------------------------------

void TKVTTemporaryRecordManager::SaveToStream(TKVTStream& Stream) {
  save_le_to_stream<std::int32_t>(FRecordBufferSize, Stream, kErrTemporaryRecordsWriteBufferSize);
  save_le_to_stream<std::int64_t>(FRecordCount, Stream, kErrTemporaryRecordsWriteCount);
  save_le_to_stream<std::int32_t>(FRecordsPerPage, Stream, kErrTemporaryRecordsWriteRecordsPerPage);
  save_le_to_stream<std::int32_t>(FPageSize, Stream, kErrTemporaryRecordsWritePageSize);
  save_le_to_stream<std::int32_t>(FAllocRecordsBy, Stream, kErrTemporaryRecordsWriteAllocBy);
  // Only the FCachedRecordCount filled records are written. Example: AllocRecordsBy 1,000 and
  // 2,300 cached records write 1,000, 1,000 and 300 records, under the full, full and last-page
  // codes. Allocated pages with no records are skipped by the left <= 0 test.
  std::int64_t left = FCachedRecordCount;
  for (const EngineBuffer& page : FBufferList) {
    if (left <= 0) break;
    const std::int64_t n = std::min<std::int64_t>(left, FAllocRecordsBy);
    SaveDataToStream(page.get(), n * FRecordBufferSize, Stream,
                     n == FAllocRecordsBy ? kErrTemporaryRecordsWriteFullPage
                                          : kErrTemporaryRecordsWriteLastPage);
    left -= n;
  }
  // Only FTempPageRecordCount x RecordBufferSize bytes are copied, so the grown tail of the spill
  // past the records is never written out. AddRecord and ReadRecord seek before each access, so
  // moving the spill position here does not disturb them.
  if (FTempPageRecordCount > 0 && FTempPageFile) {
    std::vector<std::byte> chunk(static_cast<std::size_t>(kCopyChunk));
    const std::int64_t total = std::int64_t{FTempPageRecordCount} * FRecordBufferSize;
    SetStreamPosition(*FTempPageFile, kErrTemporaryRecordsWriteSpill, 0);
    for (std::int64_t done = 0; done < total;) {
      const std::int64_t n = std::min(kCopyChunk, total - done);
      LoadDataFromStream(chunk.data(), n, *FTempPageFile, kErrTemporaryRecordsWriteSpill);
      SaveDataToStream(chunk.data(), n, Stream, kErrTemporaryRecordsWriteSpill);
      done += n;
    }
  }
}

void TKVTTemporaryRecordManager::LoadFromStream(TKVTStream& Stream) {
  // Emptying first hands the old pages back to the budget while FAllocRecordsBy still has the
  // value they were reserved with.
  Empty(0);
  const auto size = load_le_from_stream<std::int32_t>(Stream, kErrTemporaryRecordsReadBufferSize);
  // The records must have the layout of the table's loaded definitions; another size raises 11217.
  if (size != FRecordBufferSize) {
    raise_stream_read_error(Stream, kErrTemporaryRecordsReadBufferSize, size, FRecordBufferSize);
  }
  const auto count = load_le_from_stream<std::int64_t>(Stream, kErrTemporaryRecordsReadCount);
  const std::int64_t left = stream_remaining(Stream);
  // Both parts together hold at most 2 x (2^31 - 1) records.
  if (count < 0 || count > left / FRecordBufferSize || count > 2 * std::int64_t{kInt32Max}) {
    raise_stream_read_error(Stream, kErrTemporaryRecordsReadCount, count, left);
  }
  const auto per_page =
      load_le_from_stream<std::int32_t>(Stream, kErrTemporaryRecordsReadRecordsPerPage);
  if (per_page < 1) {
    raise_stream_read_error(Stream, kErrTemporaryRecordsReadRecordsPerPage, per_page, 0);
  }
  const auto page_size = load_le_from_stream<std::int32_t>(Stream, kErrTemporaryRecordsReadPageSize);
  const auto alloc_by = load_le_from_stream<std::int32_t>(Stream, kErrTemporaryRecordsReadAllocBy);
  // Bounds the page size before any page is allocated; 0 would also make the page arithmetic
  // divide by zero.
  if (alloc_by < 1 || alloc_by > kMaxTemporaryAllocRecordsBy) {
    raise_stream_read_error(Stream, kErrTemporaryRecordsReadAllocBy, alloc_by, 0);
  }
  // The counts were read against the bytes left above, so the records are
  // there (unless the stream fails while reading).
  FRecordsPerPage = per_page;
  FPageSize = page_size;
  FAllocRecordsBy = alloc_by;
  // A load that fails part way leaves an empty manager rather than a partial table, and the error
  // is then rethrown.
  try {
    load_records(Stream, count);
  } catch (...) {
    Empty(0);
    throw;
  }
}

void TKVTTemporaryRecordManager::load_records(TKVTStream& Stream, std::int64_t Count) {
  // When a record check is set, each loaded record must pass it; the first refused record raises
  // the read code of the part it came from.
  const auto check = [&](const std::byte* records, std::int64_t n, std::int32_t code) {
    if (!check_) return;
    for (std::int64_t r = 0; r < n; ++r) {
      if (!check_(records + r * FRecordBufferSize)) {
        raise_stream_read_error(Stream, code, FRecordBufferSize, FRecordBufferSize);
      }
    }
  };
  std::int64_t remaining = Count;
  while (remaining > 0) {
    // Pages are filled while the budget and the 32-bit memory count allow. Only the last page can
    // be partial, and only when no records are left, so a spilled load keeps its memory part made
    // of full pages. Example: 2,500 records, AllocRecordsBy 1,000 and a budget for two pages give
    // two full pages and 500 spilled records.
    if (FCachedRecordCount > kInt32Max - FAllocRecordsBy || !add_page()) break;
    const std::int64_t n = std::min<std::int64_t>(remaining, FAllocRecordsBy);
    const std::int32_t code =
        n == FAllocRecordsBy ? kErrTemporaryRecordsReadFullPage : kErrTemporaryRecordsReadLastPage;
    std::byte* page = FBufferList.back().get();
    LoadDataFromStream(page, n * FRecordBufferSize, Stream, code);
    check(page, n, code);
    FCachedRecordCount += static_cast<std::int32_t>(n);
    FRecordCount += n;
    remaining -= n;
  }
  if (remaining == 0) return;
  // The spill part keeps its count in 32 bits, so a larger rest raises 20420 before anything is
  // written to it.
  if (remaining > kInt32Max) raise_part_full(u"spill");
  // The rest goes to the spill, whole records per step.
  TKVTTempFileStream& file = spill();
  // Each step copies whole records of at most 64 KiB. Example: 100-byte records give 655 records,
  // that is 65,500 bytes per step; a record larger than 64 KiB is copied one per step.
  const std::int64_t per_step = std::max<std::int64_t>(1, kCopyChunk / FRecordBufferSize);
  std::vector<std::byte> chunk(static_cast<std::size_t>(
      std::min(per_step, remaining) * FRecordBufferSize));
  while (remaining > 0) {
    const std::int64_t n = std::min(per_step, remaining);
    const std::int64_t bytes = n * FRecordBufferSize;
    LoadDataFromStream(chunk.data(), bytes, Stream, kErrTemporaryRecordsReadSpill);
    check(chunk.data(), n, kErrTemporaryRecordsReadSpill);
    SaveDataToStream(chunk.data(), bytes, file, kErrTemporaryRecordsReadSpill);
    FTempPageRecordCount += static_cast<std::int32_t>(n);
    FRecordCount += n;
    remaining -= n;
  }
}

}  // namespace kvt
