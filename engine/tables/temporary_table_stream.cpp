// temporary_table_stream: saving and loading one temporary table
// (TKVTTemporaryTableData::SaveTableToStream / LoadTableFromStream). The
// form is never compressed and has no header; integers are little-endian:
//
//  order size      field                                   write  read
//  1     varies    field definitions (the field manager's  -      -
//                  stream form, the 7.0 form)
//  2     varies    index definitions, then the temporary   -      -
//                  page manager's pages (the index
//                  manager's stream form)
//  3     varies    the record manager's form               (KVTTemporaryRecordManager.cpp)
//  4     8         BLOBSize Int64: the BLOB stream's       11194  11195
//                  length, 0 without one
//  5     BLOBSize  the BLOB stream's bytes from its start
//
// The positions in records' BLOB fields count from the BLOB stream's
// start, so the form can be read from any stream position.
//
// The reader trusts nothing: the field manager and the index manager check
// their own parts; every BLOB field needs a block size above 0 (11333); the
// record manager's record size must be the one of the loaded definitions,
// its counts must fit the bytes left and every record's texts must end
// inside their fields; BLOBSize must lie within the bytes left and needs a
// BLOB field. Before any index is used, each is walked from its root over
// copies of the loaded pages: a sound tree, no page shared, one entry per
// record under that record's key (20385 otherwise). A failure leaves a
// table with no definitions or rows.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/KVTTemporaryStream.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTCursor.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/KVTTemporaryPageManager.h"
#include "engine/storage/btree_walk.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTTemporaryDatabaseData.h"
#include "engine/tables/KVTTemporaryTableData.h"
#include "engine/tables/memory_database_stream.h"
#include "engine/tables/table_data_internal.h"

namespace kvt {

using table_data_internal::copy_stream_bytes;

namespace {


// Read-only copies of the pages of a temporary page store for a walk: a
// page not in use, or one that cannot be read, raises (the walk records it
// as a fault).
class TemporaryStorePageAccess final : public TKVTBTreePageAccess {
 public:
  explicit TemporaryStorePageAccess(TKVTTemporaryPageManager& Store) noexcept : store_(Store) {}
  TKVTPage* NewIndexPage() override { refuse(-1); }
  TKVTPage* GetIndexPage(std::int32_t PageNo) override {
    auto it = held_.find(PageNo);
    if (it == held_.end()) {
      if (!store_.IsPageAllocated(PageNo)) refuse(PageNo);
      auto page = std::make_unique<TKVTPage>(&store_, nullptr);
      page->SetPageNo(PageNo);
      page->AllocPageBuffer();
      store_.InternalReadPage(page.get());
      it = held_.emplace(PageNo, Held{std::move(page), 0}).first;
    }
    ++it->second.holds;
    return it->second.page.get();
  }
  void ReleaseIndexPage(TKVTPage* Page) noexcept override {
    if (Page == nullptr) return;
    const auto it = held_.find(Page->PageNo());
    if (it != held_.end() && --it->second.holds <= 0) held_.erase(it);
  }
  void FreeIndexPage(TKVTPage* Page) override { refuse(Page != nullptr ? Page->PageNo() : -1); }
  void UpdatePage(TKVTPage* Page) override { refuse(Page != nullptr ? Page->PageNo() : -1); }

 private:
  struct Held {
    std::unique_ptr<TKVTPage> page;
    int holds = 0;
  };
  [[noreturn]] static void refuse(std::int32_t PageNo) {
    RaiseKVTError(kErrStreamIndexDamaged, u"Index page %d is not in use", {PageNo});
  }
  TKVTTemporaryPageManager& store_;
  std::map<std::int32_t, Held> held_;
};

}  // namespace

void TKVTTemporaryTableData::check_loaded_indexes() {
  TKVTIndexDefs& defs = FIndexManager->FIndexDefs;
  if (defs.Count() == 0) return;
  TKVTTemporaryRecordManager& rows = *TemporaryRecordManager();
  const std::int64_t count = rows.GetRecordCount();
  TemporaryStorePageAccess access(*FPageManager);
  std::vector<bool> page_taken(static_cast<std::size_t>(FPageManager->AllocatedPageCount()));
  std::vector<std::byte> record(static_cast<std::size_t>(rows.RecordBufferSize()));
  const auto in_use = [&](std::int32_t page) { return FPageManager->IsPageAllocated(page); };
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    std::vector<bool> seen(static_cast<std::size_t>(count));
    check_loaded_index(
        *FIndexManager, *defs.GetIndexDef(i), FTableName, count, in_use, access, page_taken,
        [&](const TKVTRecordID& id, const std::byte* entry_key, TKVTBTreeKeyRef& key,
            std::byte* row_key) -> std::string {
          const std::int64_t at = TKVTTemporaryRecordManager::RecordIndex(id);
          const std::string rid = std::to_string(at);
          if (at < 0 || at >= count) return "entry names no record " + rid;
          if (seen[static_cast<std::size_t>(at)]) return "second entry of record " + rid;
          seen[static_cast<std::size_t>(at)] = true;
          if (!rows.ReadRecord(record.data(), at)) return "record " + rid + " cannot be read";
          key.MakeKeyFromRecordBuffer(record.data(), row_key);
          if (key.CompareKeys(entry_key, row_key) != 0) {
            return "entry of record " + rid + " holds another key than the record";
          }
          return {};
        });
  }
}

void TKVTTemporaryTableData::SaveTableToStream(TKVTStream& Stream,
                                               TKVTCompressionAlgorithm CompressionAlgorithm,
                                               std::uint8_t CompressionMode,
                                               std::int32_t BlockSize,
                                               bool SkipCheckIsTableOpened) {
  ApplyPendingIndexChanges();
  TKVTTableData::SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize,
                                   SkipCheckIsTableOpened);
  if (!FFieldManager || !FIndexManager || !FRecordManager) {
    RaiseNilPointer(kErrTemporaryBLOBSizeWrite);
  }
  FFieldManager->EngineVersion = kTableStreamVersion;
  FFieldManager->SaveToStream(Stream);
  FIndexManager->SaveToStream(Stream);
  FRecordManager->SaveToStream(Stream);
  const std::int64_t blob_size = FBLOBFile ? FBLOBFile->GetSize() : 0;
  save_le_to_stream<std::int64_t>(blob_size, Stream, kErrTemporaryBLOBSizeWrite);
  if (blob_size > 0) {
    SetStreamPosition(*FBLOBFile, kErrTemporaryBLOBSizeWrite, 0);
    copy_stream_bytes(*FBLOBFile, Stream, blob_size, kErrTemporaryBLOBSizeWrite);
  }
}

void TKVTTemporaryTableData::LoadTableFromStream(TKVTCursor& Cursor, TKVTStream& Stream) {
  TKVTTableData::LoadTableFromStream(Cursor, Stream);
  if (auto* temp = dynamic_cast<TKVTTemporaryDatabaseData*>(FDatabaseData)) {
    SetTableName(temp->NewTableName());
  } else {
    const std::string drawn = MakeUniqueName("TEMPORARY_TABLE_");
    SetTableName(std::u16string(drawn.begin(), drawn.end()));
  }
  try {
    load_table(Stream);
  } catch (...) {
    // No half-loaded table.
    FBLOBFile.reset();
    FRecordManager.reset();
    FIndexManager.reset();
    FConstraintManager.reset();
    FFieldManager.reset();
    FSequenceManager.reset();
    FBLOBFieldsPresent = false;
    throw;
  }
  FCreationDate = Now();
}

void TKVTTemporaryTableData::load_table(TKVTStream& Stream) {
  CreateSequenceManager();
  FFieldManager = std::make_unique<TKVTBaseFieldManager>(this, FSequenceManager.get());
  FFieldManager->EngineVersion = kTableStreamVersion;
  FFieldManager->LoadFromStream(Stream);
  TKVTFieldDefs& fields = FFieldManager->FFieldDefs;
  fields.RecalcFieldOffsets();
  CheckFieldDefs(fields);
  FBLOBFieldsPresent = false;
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const TKVTFieldDef* f = fields.GetDef(i);
    if (!IsBlobBaseFieldType(f->FBaseFieldType)) continue;
    FBLOBFieldsPresent = true;
    if (f->FBLOBBlockSize <= 0) {
      RaiseKVTError(kErrTemporaryBLOBBlockSizeZero, u"BLOB block size should be > 0 for field %s",
                    {f->Name()});
    }
  }
  FConstraintManager = std::make_unique<TKVTBaseConstraintManager>(this);
  FIndexManager = std::make_unique<TKVTIndexManager>(this);
  FIndexManager->LoadFromStream(Stream);
  CheckIndexDefs(FIndexManager->FIndexDefs);
  CreateRecordManager();
  FRecordManager->LoadFromStream(Stream);
  check_loaded_indexes();
  const auto blob_size = load_le_from_stream<std::int64_t>(Stream, kErrTemporaryBLOBSizeRead);
  const std::int64_t left = stream_remaining(Stream);
  if (blob_size < 0 || blob_size > left || (blob_size > 0 && !FBLOBFieldsPresent)) {
    raise_stream_read_error(Stream, kErrTemporaryBLOBSizeRead, blob_size, left);
  }
  CreateBLOBFile();
  if (blob_size > 0) {
    // A value larger than the memory limit goes to the stream's file at
    // once rather than growing in memory.
    if (blob_size > FBLOBFile->MemoryLimit()) FBLOBFile->SetSize(blob_size);
    FBLOBFile->SetPosition(0);
    copy_stream_bytes(Stream, *FBLOBFile, blob_size, kErrTemporaryBLOBSizeRead);
  }
}

}  // namespace kvt
