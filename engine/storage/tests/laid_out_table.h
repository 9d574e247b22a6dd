#pragma once
// A table laid out by hand over the storage layer the way the disk table
// data lays it out: field definitions, a record manager, a B-tree index IX
// on the first field, the metadata, most-updated-data and lock files, and
// the table's entry in the tables list. Rows go in, change and go out
// through the record manager and the index, in the session's changes;
// save() writes the table's files and commits it all in one write group.
// Header only, without the test framework: used by the storage tests and by
// the fuzz seed builder.
//
// Ownership: borrows the page manager, which must outlive the table; owns
// everything else. Thread safety: one thread at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/table_managers.h"
#include "engine/schema/tests/schema_test_doubles.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTDiskRecordManager.h"
#include "engine/storage/KVTInternalFile.h"
#include "engine/storage/KVTTableListFile.h"
#include "engine/storage/KVTTableLockFile.h"
#include "engine/storage/tests/new_disk_database.h"
#include "engine/storage/tests/storage_table_double.h"

namespace kvt::test {

class LaidOutTable {
 public:
  struct Field {
    const char16_t* name;
    TKVTBaseFieldType type;
    std::int32_t size;
  };
  // The table id that asks the tables list for a free one.
  static constexpr std::int32_t kNewTableId = -1;
  // The session every change is made in.
  static constexpr std::int32_t kSession = 1;

  // Creates the table in `pm`'s tables list: `fields` in order (a wide
  // varchar is stored zlib-compressed), indexed on the first; its files;
  // then its first save. `table_id` is kept unless it is kNewTableId.
  LaidOutTable(TKVTDiskPageManager& pm, std::u16string name, const std::vector<Field>& fields,
               std::int32_t table_id = kNewTableId)
      : pm_(pm), name_(std::move(name)) {
    TKVTTableListFile list(&pm_);
    list.OpenFile(tables_list_page(pm_));
    list.Load();
    item_.TableID = table_id == kNewTableId ? list.GetNewTableID() : table_id;
    table_ = std::make_unique<StorageTableDouble>(&pm_, item_.TableID, name_);
    TKVTFieldDefs& defs = table_->defs();
    for (const Field& f : fields) {
      TKVTFieldDef* def = defs.AddCreated();
      def->SetName(f.name);
      def->SetFieldDefDataType(f.type, f.size);
      if (f.type == bftWideVarchar) {
        def->FBLOBCompressionAlgorithm = acaZLIB;
        def->FBLOBCompressionMode = 1;
      }
    }
    defs.FEngineVersion = pm_.DBHeader().Version;
    defs.RecalcFieldOffsets();
    const TKVTFieldDef& last = *defs.GetDef(defs.Count() - 1);
    rm_ = std::make_unique<TKVTDiskRecordManager>(
        defs.GetMemoryRecordBufferSize(), last.FDiskOffset + last.FDiskDataSize, table_.get());
    table_->set_record_manager(rm_.get());
    TKVTIndexDef index_def;
    index_def.SetName(u"IX");
    index_def.SetColumnCount(1);
    index_def.GetIndexColumn(0).SetFieldName(fields.at(0).name);
    index_ = std::make_unique<TKVTBTreeIndex>(&manager_, table_.get());
    index_->OpenIndex(index_def);
    session_.FSessionID = kSession;
    cursor_.FSession = &session_;

    // The files, then the catalogue entry.
    meta_ = std::make_unique<TKVTInternalDBFile>(&pm_, KVTPageTypeIDTableMetadata, item_.TableID,
                                                 false, false, &table_->cache());
    mud_ = std::make_unique<TKVTInternalDBFile>(&pm_, KVTPageTypeIDTableMostUpdated, item_.TableID,
                                                false, false, &table_->cache());
    pm_.BeginGroup();
    meta_->CreateFile(0, kSession, TKVTDBStateType::dbstTableMetaData, table_->TableState());
    mud_->CreateFile(0, kSession, TKVTDBStateType::dbstTableMostUpdatedData, table_->TableState());
    TKVTTableLockFile lock(&pm_, &table_->cache(), item_.TableID, 1000);
    item_.LockFilePageNo = lock.CreateFile(kSession, table_->TableState());
    pm_.EndGroup();
    item_.MetaDataFilePageNo = meta_->StartPageNo();
    item_.MostUpdatedDataFilePageNo = mud_->StartPageNo();
    save();
    TKVTTableState state;
    state.TableState = table_->TableState();
    list.CreateTable(item_, state, name_, u"");
    list.Save();
    list.SaveTableState(item_, state);
  }
  LaidOutTable(const LaidOutTable&) = delete;
  LaidOutTable& operator=(const LaidOutTable&) = delete;

  const TKVTFieldDefs& defs() const { return table_->defs(); }
  TKVTDiskPageManager& page_manager() const { return pm_; }

  // A zeroed record buffer of the table.
  std::vector<std::byte> buffer() const {
    return std::vector<std::byte>(static_cast<std::size_t>(rm_->RecordBufferSize()), std::byte{0});
  }

  // Stores the row in `rb` and its index entry; returns its record id.
  TKVTRecordID insert(std::vector<std::byte>& rb) {
    TKVTRecordID id;
    rm_->AddRecord(rb.data(), id, kSession);
    cursor_.FCurrentRecordBuffer = rb.data();
    cursor_.CurrentRecordID = id;
    index_->InsertRecord(cursor_);
    return id;
  }
  // Replaces row `id` by `rb`, and its index entry.
  void update(const TKVTRecordID& id, std::vector<std::byte>& rb) {
    auto old = read_row(id);
    rm_->UpdateRecord(rb.data(), id, kSession);
    cursor_.FEditRecordBuffer = old.data();
    cursor_.FCurrentRecordBuffer = rb.data();
    cursor_.CurrentRecordID = id;
    index_->UpdateRecord(cursor_);
  }
  // Removes row `id` and its index entry.
  void remove(const TKVTRecordID& id) {
    auto old = read_row(id);
    cursor_.FCurrentRecordBuffer = old.data();
    cursor_.CurrentRecordID = id;
    index_->DeleteRecord(cursor_);
    TKVTRecordID gone = id;
    rm_->DeleteRecord(gone, kSession);
  }
  // Reads row `id` into `rb` (a buffer()); returns the record manager's
  // answer.
  TKVTGetRecordResult read(const TKVTRecordID& id, std::vector<std::byte>& rb) {
    TKVTNavigationInfo nav;
    nav.SessionID = kSession;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = id;
    nav.RecordBuffer = rb.data();
    rm_->GetRecordBuffer(nav);
    return nav.GetRecordResult;
  }

  // Rewrites the metadata (with the index's root) and the most-updated
  // data, then commits the session's changes in one write group.
  void save() {
    TKVTIndexDefs indexes;
    indexes.AddCreated()->Assign(*index_->IndexDef());
    TKVTConstraintDefs constraints;
    TKVTMemoryStream& ms = *meta_->DataStream();
    ms.SetSize(0);
    table_->defs().SaveToStream(ms);
    indexes.SaveToStream(ms);
    constraints.SaveToStream(ms);
    TKVTMemoryStream& us = *mud_->DataStream();
    us.SetSize(0);
    const std::int32_t sequences = 0;
    SaveDataToStream(&sequences, 4, us, 99002);
    rm_->SaveTablePFSMapToStream(us);
    meta_->WriteFile(kSession, TKVTDBStateType::dbstTableMetaData, table_->TableState());
    mud_->WriteFile(kSession, TKVTDBStateType::dbstTableMostUpdatedData, table_->TableState());
    table_->commit();
  }

  // Gives BLOB field `def` of `rb` a modified value of `size` bytes `fill`,
  // in the engine's memory block form (block count, uncompressed size,
  // bytes); the record manager takes the block when it stores the row.
  static void set_blob(std::vector<std::byte>& rb, const TKVTFieldDef& def, std::size_t size,
                       std::uint8_t fill) {
    auto* block =
        static_cast<std::byte*>(EngineMemoryManager().GetMem(static_cast<std::int64_t>(12 + size)));
    const std::int32_t blocks = 1;
    const auto uncompressed = static_cast<std::int64_t>(size);
    std::memcpy(block, &blocks, 4);
    std::memcpy(block + 4, &uncompressed, 8);
    std::memset(block + 12, fill, size);
    set_blob_block_address(block, rb.data(), def);
    SetBLOBModified(true, rb.data(), def);
  }

 private:
  // The row before a change: the index finds its old entry from it.
  std::vector<std::byte> read_row(const TKVTRecordID& id) {
    auto rb = buffer();
    if (read(id, rb) != grrOK) throw std::runtime_error("row to change not found");
    return rb;
  }

  TKVTDiskPageManager& pm_;
  std::u16string name_;
  TKVTTableListItem item_;
  std::unique_ptr<StorageTableDouble> table_;
  std::unique_ptr<TKVTDiskRecordManager> rm_;
  TKVTBaseIndexManager manager_{nullptr};
  std::unique_ptr<TKVTBTreeIndex> index_;
  TestSession session_;
  TestCursor cursor_;
  std::unique_ptr<TKVTInternalDBFile> meta_;
  std::unique_ptr<TKVTInternalDBFile> mud_;
};

}  // namespace kvt::test
