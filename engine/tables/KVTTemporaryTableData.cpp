/*
 * Implements a temporary table whose records live in a TKVTTemporaryRecordManager, whose indexes
 * and cache work on its own TKVTTemporaryPageManager, and whose BLOB values are appended to an
 * unlinked temporary stream. Index inserts are batched: InsertRecord counts pending inserts for
 * one session, and each read and navigation override first calls ApplyPendingIndexChanges so the
 * base class works on applied indexes. CreateTable builds the managers in a fixed order and
 * installs the text-end check used when records are loaded from a stream. DeleteTable, and
 * CloseTable through it, can free the object through its database data. A BLOB field holds the
 * little-endian 64-bit offset of an item in the BLOB file.
 */
#include "engine/tables/KVTTemporaryTableData.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/crypto/KVTTemporaryStream.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/le_bytes.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/schema/record_buffer.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTTemporaryPageManager.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTLocalBLOBStream.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/table_data_internal.h"

namespace kvt {

using table_data_internal::cancel_changes_on_failure;
using table_data_internal::copy_stream_bytes;
using table_data_internal::field_descriptor;

namespace {

// An item's head holds NumBlocks (Int32 at byte 0), the uncompressed size (Int64 at byte 4) and
// the compressed size (Int64 at byte 12); the compressed bytes follow it.
constexpr std::int64_t kItemHeadSize = 20;

constexpr char16_t kTextSetPosition[] = u"Cannot set stream position to %d. Position = %d, Size = %d";
constexpr char16_t kTextCannotRead[] =
    u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr char16_t kTextCannotWrite[] =
    u"Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

std::int32_t temporary_sid_of(const TKVTCursor& Cursor) {
  // A cursor without a session is treated as session 0.
  return Cursor.FSession != nullptr ? Cursor.FSession->FSessionID : 0;
}

}  // namespace

TKVTTemporaryTableData::TKVTTemporaryTableData(TKVTDatabaseData* aDatabaseData,
                                               std::int32_t RecordsPerPage,
                                               std::int32_t AllocRecordsBy)
    : TKVTTableData(aDatabaseData, nullptr),
      FRecordsPerPage(RecordsPerPage),
      FAllocRecordsBy(AllocRecordsBy),
      FPageManager(std::make_unique<TKVTTemporaryPageManager>()) {
  // Each table has a page manager of its own, and its cache works on that page manager.
  FCache = std::make_unique<TKVTTableCache>(FPageManager.get(), nullptr);
  FTemporary = true;
  FInMemory = false;
}

TKVTTemporaryTableData::~TKVTTemporaryTableData() {
  // FPageManager is a member, so it is destroyed only after this body, by which time the index
  // manager, record manager and cache are already gone.
  if (FCache != nullptr) FCache->ClearSharedCache();
  // Everything that works on the page manager goes before it.
  FIndexManager.reset();
  FRecordManager.reset();
  FCache.reset();
}

TKVTPageManager* TKVTTemporaryTableData::GetPageManager() const { return FPageManager.get(); }

void TKVTTemporaryTableData::CreateRecordManager() {
  FRecordManager.reset();
  auto rows = std::make_unique<TKVTTemporaryRecordManager>(CalcRecordBufferSize(), FRecordsPerPage,
                                                           FAllocRecordsBy);
  // The lambda holds this table, so the record manager must not outlive it; the destructor resets
  // FRecordManager first.
  rows->SetRecordCheck([this](const std::byte* Record) { return record_texts_end(Record); });
  FRecordManager = std::move(rows);
}

// The check passes when each non-null text field has an all-zero unit within its memory size, and
// it skips fields that are not text (unit <= 0).
bool TKVTTemporaryTableData::record_texts_end(const std::byte* Record) const {
  const TKVTFieldDefs& defs = FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTFieldDef* f = defs.GetDef(i);
    const std::int32_t unit = text_unit_size(f->FBaseFieldType);
    if (unit <= 0 || IsFieldNull(Record, i)) continue;
    const std::byte* at = Record + f->FMemoryOffset;
    bool ended = false;
    // Only whole units are tested. Example: for a 2-byte unit and a 9-byte field, offsets 0, 2, 4
    // and 6 are tested, and the last byte is never part of a unit.
    for (std::int32_t k = 0; k + unit <= f->FMemoryDataSize && !ended; k += unit) {
      bool zero = true;
      for (std::int32_t u = 0; u < unit; ++u) zero = zero && at[k + u] == std::byte{0};
      ended = zero;
    }
    if (!ended) return false;
  }
  return true;
}

void TKVTTemporaryTableData::CreateBLOBFile() {
  // Without BLOB fields there is no BLOB file, and the BLOB stream methods raise when one is asked
  // for.
  if (!FBLOBFieldsPresent) return;
  // A second call discards every item of the old file, and with it every value the records pointed
  // to; EmptyTable relies on this.
  FBLOBFile.reset();
  FBLOBFile = std::make_unique<TKVTTemporaryStream>();
  FBLOBFile->SetUnlinked(true);
}

void TKVTTemporaryTableData::FreeBLOBFile() { FBLOBFile.reset(); }

void TKVTTemporaryTableData::CreateTable(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs,
                                         TKVTIndexDefs& IndexDefs,
                                         TKVTConstraintDefs& ConstraintDefs) {
  // A table without fields is refused before the name or any manager is set.
  if (FieldDefs.GetCount() == 0) {
    RaiseKVTError(kErrCreateTemporaryTableNoFields,
                  u"Error creating table - no fields were specified");
  }
  SetTableName(Cursor.FTableName);
  CheckFieldDefs(FieldDefs);
  CheckIndexDefs(IndexDefs);
  CheckConstraintDefs(ConstraintDefs);
  // An empty sequence manager: temporary tables make no sequences.
  CreateSequenceManager();
  CreateFieldManager(FieldDefs);
  CreateIndexManager(IndexDefs);
  CreateConstraintManager(ConstraintDefs);
  // The foreign-key test runs on the defs held by the constraint manager, so it has to come after
  // CreateConstraintManager.
  if (FConstraintManager->FConstraintDefs.ForeignKeysExists() ||
      FConstraintManager->FConstraintDefs.ForeignKeysActionsExists()) {
    RaiseKVTError(kErrTemporaryForeignKeys, u"Foreign keys are not supported in temporary tables");
  }
  CreateRecordManager();
  // Index storage is created and applied only when there are index definitions; a table without
  // them touches no index pages here.
  if (FIndexManager->FIndexDefs.Count() > 0) {
    FIndexManager->CreateAllIndexes(temporary_sid_of(Cursor));
    ApplyChanges(TableState(), TKVTDBStateType::dbstNone, 0);
  }
  InitCursorRecordSize(Cursor);
  CreateBLOBFile();
  FCreationDate = Now();
}

void TKVTTemporaryTableData::DeleteTable(TKVTBaseSession* Session, bool Cascade, bool DesignMode) {
  // Pending inserts are applied first, so the drop works on indexes with no open batch.
  ApplyPendingIndexChanges();
  cancel_changes_on_failure(*this, [&] {
    TKVTTableData::DeleteTable(Session, Cascade, DesignMode);
    if (FIndexManager != nullptr && FIndexManager->FIndexDefs.Count() > 0) {
      // A session is needed only for dropping indexes; a table without indexes may be deleted with
      // a null session.
      if (Session == nullptr) RaiseNilPointer(kErrTemporaryDropNoSession);
      FIndexManager->DropAllIndexes(Session->FSessionID);
    }
    // Emptying the records returns their memory pages to the TEMP budget and closes the spill.
    if (FRecordManager != nullptr) FRecordManager->Empty(0);
    FreeBLOBFile();
    ApplyChanges(TableState(), TKVTDBStateType::dbstNone, 0);
  });
  // In design mode, while cursors are still open, the emptied object stays listed so those cursors
  // keep a valid table.
  if (!DesignMode || CursorList().empty()) {
    // Leaves the database's list and is freed: nothing of this object may
    // be touched after the call.
    FDatabaseData->FreeTableData(this);
  }
}

void TKVTTemporaryTableData::EmptyTable(TKVTCursor& Cursor, bool SkipFKCheck) {
  ApplyPendingIndexChanges();
  cancel_changes_on_failure(*this, [&] {
    // The base refuses a table that a cursor has open before anything is
    // discarded.
    TKVTTableData::EmptyTable(Cursor, SkipFKCheck);
    // The BLOB file is replaced before the records are emptied, and the replacement drops every
    // stored value.
    CreateBLOBFile();
    if (FRecordManager != nullptr) FRecordManager->Empty(0);
    ApplyChanges(TableState(), TKVTDBStateType::dbstNone, 0);
  });
}

void TKVTTemporaryTableData::EmptyForSoleCursor(TKVTCursor& Cursor) {
  const std::vector<TKVTCursor*> open = CursorList();
  // Only the calling cursor may have the table open; with any other open cursor nothing is
  // discarded.
  if (open.size() != 1 || open.front() != &Cursor) {
    RaiseKVTError(kErrEmptyTableOpenElsewhere,
                  u"Cannot delete table '%s'. Table is open by another dataset", {FTableName});
  }
  ApplyPendingIndexChanges();
  cancel_changes_on_failure(*this, [&] {
    // Unlike EmptyTable, the indexes are emptied here directly, under the cursor's session.
    EmptyAllIndexes(temporary_sid_of(Cursor));
    CreateBLOBFile();
    if (FRecordManager != nullptr) FRecordManager->Empty(0);
    ApplyChanges(TableState(), TKVTDBStateType::dbstNone, 0);
  });
}

void TKVTTemporaryTableData::OpenTable(TKVTCursor& Cursor) {
  // The cursor's name becomes the table's name, which may differ from the name it had when
  // created.
  SetTableName(Cursor.FTableName);
  TKVTTableData::OpenTable(Cursor);
}

void TKVTTemporaryTableData::CloseTable(TKVTCursor& Cursor) {
  ApplyPendingIndexChanges();
  TKVTTableData::CloseTable(Cursor);
  // Once the last cursor closes, except during CreateTable, the table is deleted and freed, and
  // the caller must not touch it afterwards.
  if (CursorList().empty() && !Cursor.FCreateTableStarted) {
    // Frees this table data.
    DeleteTable(Cursor.FSession, true, false);
  }
}

void TKVTTemporaryTableData::AddIndex(TKVTIndexDef& IndexDef, TKVTCursor& Cursor) {
  ApplyPendingIndexChanges();
  TKVTTableData::AddIndex(IndexDef, Cursor);
  // The new index is applied at once rather than waiting for the insert batch.
  ApplyChanges(TableState(), TKVTDBStateType::dbstNone, 0);
}

bool TKVTTemporaryTableData::InsertRecord(TKVTCursor& Cursor) {
  if (FRecordManager == nullptr) RaiseNilPointer(kErrTemporaryInsertNoRecordManager);
  if (Cursor.FCurrentRecordBuffer == nullptr) RaiseNilPointer(kErrTemporaryInsertNoRecordBuffer);
  // The position is kept only for a view that may have to go back to it.
  const bool view = Cursor.FRecordBitmap != nullptr && Cursor.FRecordBitmap->Active();
  EngineBuffer saved_position;
  if (view) saved_position = Cursor.SavePosition();
  // Constraint checks, when the table has any, come before the record is
  // stored.
  if (HasRecordChecks()) {
    // A unique index searches the keys of the inserts before this one.
    ApplyPendingIndexChanges();
    CheckConstraints(Cursor, temporary_sid_of(Cursor), Cursor.FCurrentRecordBuffer,
                     Cursor.FEditRecordBuffer, true, Cursor.CurrentRecordID, false);
  }
  bool added = false;
  TKVTRecordID id = Cursor.CurrentRecordID;
  try {
    // Both a false return and an Exception from the record manager (for example a full part) make
    // the insert return false. The cursor's id is changed only after a record was stored.
    added = FRecordManager->AddRecord(Cursor.FCurrentRecordBuffer, id, 0);
  } catch (const Exception&) {
    added = false;
  }
  if (!added) return false;
  Cursor.CurrentRecordID = id;
  if (FIndexManager != nullptr && FIndexManager->FIndexDefs.Count() > 0) {
    // The change set belongs to one session: another session's insert
    // commits the pending changes first.
    const std::int32_t session = temporary_sid_of(Cursor);
    // The pending change set belongs to one session, so a different session's insert applies the
    // earlier batch first. After kIndexInsertsPerCommit inserts, the batch is applied as well.
    if (FPendingIndexInserts > 0 && session != FPendingSessionID) ApplyPendingIndexChanges();
    FPendingSessionID = session;
    ++FPendingIndexInserts;
    FIndexManager->InsertRecord(Cursor);
    if (FPendingIndexInserts >= kIndexInsertsPerCommit) ApplyPendingIndexChanges();
  }
  // The cursor now stands on the new record, not at a position before the first or after the last.
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  if (view) {
    try {
      // If the view cannot show the record, its bitmap is turned off instead of failing the
      // insert; the record stays stored.
      ShowInsertedRecord(Cursor, saved_position);
    } catch (...) {
      Cursor.FRecordBitmap->SetActive(false);
    }
  }
  return true;
}

void TKVTTemporaryTableData::ApplyPendingIndexChanges() {
  if (FPendingIndexInserts == 0) return;
  // The count is cleared only after ApplyChanges returns, so if it throws, the batch stays pending
  // and is applied again on the next call.
  ApplyChanges(TableState(), TKVTDBStateType::dbstNone, 0);
  FPendingIndexInserts = 0;
}

bool TKVTTemporaryTableData::FindRecord(TKVTCursor& Cursor, TKVTExpression* SearchExpression,
                                        const TKVTScanSearchCondition* KeyCondition, bool Restart,
                                        bool GoForward, TKVTRecordID* ResultRecordID,
                                        TKVTRecordBitmap* RecordBitmap, bool InternalCall,
                                        bool StopAtFirstFoundRecord) {
  ApplyPendingIndexChanges();
  return TKVTTableData::FindRecord(Cursor, SearchExpression, KeyCondition, Restart, GoForward,
                                   ResultRecordID, RecordBitmap, InternalCall,
                                   StopAtFirstFoundRecord);
}

bool TKVTTemporaryTableData::IsRecordExists(TKVTCursor& Cursor) {
  ApplyPendingIndexChanges();
  return TKVTTableData::IsRecordExists(Cursor);
}

TKVTGetRecordResult TKVTTemporaryTableData::GetRecordBuffer(TKVTCursor& Cursor,
                                                            TKVTGetRecordMode GetRecordMode) {
  ApplyPendingIndexChanges();
  return TKVTTableData::GetRecordBuffer(Cursor, GetRecordMode);
}

std::optional<TKVTGetRecordResult> TKVTTemporaryTableData::ScanCursorRecords(
    TKVTCursor& Cursor, std::span<const std::uint8_t> Read, TKVTRecordVisitor& Visitor,
    bool Backward, const std::byte* Key, std::int32_t KeyFieldCount) {
  ApplyPendingIndexChanges();
  return TKVTTableData::ScanCursorRecords(Cursor, Read, Visitor, Backward, Key, KeyFieldCount);
}

std::int64_t TKVTTemporaryTableData::GetRecordCount(TKVTCursor& Cursor, bool InternalCall) {
  ApplyPendingIndexChanges();
  return TKVTTableData::GetRecordCount(Cursor, InternalCall);
}

void TKVTTemporaryTableData::SetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) {
  ApplyPendingIndexChanges();
  TKVTTableData::SetRecNo(Cursor, RecNo);
}

std::int64_t TKVTTemporaryTableData::GetRecNo(TKVTCursor& Cursor) {
  ApplyPendingIndexChanges();
  return TKVTTableData::GetRecNo(Cursor);
}

bool TKVTTemporaryTableData::Locate(TKVTCursor& Cursor, TKVTExpression* SearchExpression) {
  ApplyPendingIndexChanges();
  return TKVTTableData::Locate(Cursor, SearchExpression);
}

bool TKVTTemporaryTableData::FindKey(TKVTCursor& Cursor, TKVTSearchCondition SearchCondition) {
  ApplyPendingIndexChanges();
  return TKVTTableData::FindKey(Cursor, SearchCondition);
}

bool TKVTTemporaryTableData::KeyExists(TKVTCursor& Cursor) {
  ApplyPendingIndexChanges();
  return TKVTTableData::KeyExists(Cursor);
}

void TKVTTemporaryTableData::DeleteVisibleRecords(TKVTCursor& /*Cursor*/) {
  // Records are only ever appended or emptied together; the record manager has no way to remove
  // single records.
  RaiseKVTError(kErrTemporaryNotSupported, u"Error - operation is not supported");
}

void TKVTTemporaryTableData::InternalSetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) {
  if (FRecordManager == nullptr) RaiseNilPointer(kErrTemporarySetRecNoNilManager);
  // Record numbers are 1-based: RecNo 5 gives index 4, and any RecNo of 1 or less, including 0 and
  // negatives, gives index 0.
  Cursor.CurrentRecordID = TKVTTemporaryRecordManager::RecordIDOf(RecNo <= 1 ? 0 : RecNo - 1);
}

std::int64_t TKVTTemporaryTableData::InternalGetRecNo(TKVTCursor& Cursor) {
  if (FRecordManager == nullptr) RaiseNilPointer(kErrTemporaryGetRecNoNilManager);
  // The inverse of InternalSetRecNo: index 4 gives 5.
  return TKVTTemporaryRecordManager::RecordIndex(Cursor.CurrentRecordID) + 1;
}

// --- BLOB values -------------------------------------------------------------------

TKVTStream* TKVTTemporaryTableData::InternalCreateBlobStream(TKVTCursor& Cursor, bool ToInsert,
                                                             std::int32_t FieldNo,
                                                             TKVTBLOBOpenMode OpenMode) {
  if (!FBLOBFile) RaiseNilPointer(kErrTemporaryBLOBReadNoStream);
  const TKVTFieldDef& f = blob_field_def(FieldNo);
  TKVTBLOBDescriptor d = field_descriptor(f);
  const std::byte* buffer = Cursor.FCurrentRecordBuffer;
  // A new value, a write, a missing buffer or a null field starts from an empty host stream, and
  // nothing is read from the BLOB file.
  if (ToInsert || OpenMode == bomWrite || buffer == nullptr || IsFieldNull(buffer, FieldNo)) {
    auto host = std::make_unique<TKVTTemporaryStream>();
    auto value = std::make_unique<TKVTCompressedBLOBStream>(*host, d, true, false);
    return new TKVTLocalBLOBStream(std::move(host), std::move(value), &Cursor, OpenMode, FieldNo);
  }
  // The item the field points to: it must lie wholly inside the stream.
  const auto at = le_get<std::int64_t>(buffer + f.FMemoryOffset);
  const std::int64_t size = FBLOBFile->GetSize();
  // The head must fit before the end of the file. Example: for a size of 1,000, the offset may be
  // at most 980.
  if (at < 0 || at > size - kItemHeadSize) {
    RaiseKVTError(kErrTemporaryBLOBPosition, kTextSetPosition, {at, FBLOBFile->Position(), size});
  }
  FBLOBFile->SetPosition(at);
  std::byte head[kItemHeadSize];
  LoadDataFromStream(head, kItemHeadSize, *FBLOBFile, kErrTemporaryBLOBItemRead);
  const auto num_blocks = le_get<std::int32_t>(head);
  const auto uncompressed = le_get<std::int64_t>(head + 4);
  const auto data_size = le_get<std::int64_t>(head + 12);
  // The compressed bytes must fit after the head. Example: at offset 100 in a 1,000-byte file,
  // data_size may be at most 880.
  if (num_blocks < 0 || uncompressed < 0 || data_size < 0 ||
      data_size > size - at - kItemHeadSize) {
    RaiseKVTError(kErrTemporaryBLOBItemRead, kTextCannotRead,
                  {at, size, kItemHeadSize, kItemHeadSize});
  }
  auto host = std::make_unique<TKVTTemporaryStream>();
  host->SetUnlinked(true);
  if (data_size > host->MemoryLimit()) host->SetSize(data_size);
  // The item is copied into its own host stream, so reading the value never moves FBLOBFile's
  // position.
  copy_stream_bytes(*FBLOBFile, *host, data_size, kErrTemporaryBLOBItemRead);
  host->SetPosition(0);
  // The head's block count and uncompressed size replace the ones taken from the field definition.
  d.NumBlocks = num_blocks;
  d.UncompressedSize = uncompressed;
  auto value = std::make_unique<TKVTCompressedBLOBStream>(*host, d, false, false);
  return new TKVTLocalBLOBStream(std::move(host), std::move(value), &Cursor, OpenMode, FieldNo);
}

void TKVTTemporaryTableData::WriteBLOBFieldToRecordBuffer(TKVTCursor& Cursor, std::int32_t FieldNo,
                                                          TKVTStream& BLOBStream) {
  if (!FBLOBFile) RaiseNilPointer(kErrTemporaryBLOBWriteNoStream);
  // An unmodified stream leaves the field and its stored item as they are.
  if (!BLOBStream.Modified()) return;
  const TKVTFieldDef& f = blob_field_def(FieldNo);
  std::byte* buffer = Cursor.FCurrentRecordBuffer;
  auto* local = dynamic_cast<TKVTLocalBLOBStream*>(&BLOBStream);
  if (buffer == nullptr || local == nullptr) RaiseNilPointer(kErrBLOBWriteNoStreamOrBuffer);
  TKVTCompressedBLOBStream& value = local->TemporaryStream();
  // The value is flushed first, so its size, descriptor and compressed bytes are complete before
  // they are read.
  value.Flush();
  // An empty value makes the field null, and no item is appended for it.
  if (BLOBStream.GetSize() == 0) {
    SetFieldNull(buffer, FieldNo, true);
    return;
  }
  const TKVTBLOBDescriptor d = value.BLOBDescriptor();
  TKVTStream& compressed = value.CompressedStream();
  const std::int64_t n = compressed.GetSize();
  // Each write appends a new item at the end of the file; a field's earlier item stays in the
  // file, unreferenced, until the file is recreated.
  const std::int64_t at = FBLOBFile->GetSize();
  // Growing the stream first lets it move to its file once it passes the
  // memory limit (a plain write past it would stay in memory).
  const std::int64_t end = checked_add(checked_add(at, kItemHeadSize), n);
  try {
    if (end > FBLOBFile->MemoryLimit()) FBLOBFile->SetSize(end);
    FBLOBFile->SetPosition(at);
    // A stream that could not reach the end of the file raises an error instead of writing over
    // other items.
    if (FBLOBFile->Position() != at) {
      RaiseKVTError(kErrTemporaryBLOBAppendPosition, kTextSetPosition,
                    {at, FBLOBFile->Position(), FBLOBFile->GetSize()});
    }
    std::byte head[kItemHeadSize];
    // The head follows the layout that InternalCreateBlobStream reads back.
    le_put(head, static_cast<std::int32_t>(d.NumBlocks));
    le_put(head + 4, static_cast<std::int64_t>(d.UncompressedSize));
    le_put(head + 12, n);
    const std::int64_t put = FBLOBFile->Write(head, kItemHeadSize);
    if (put != kItemHeadSize) {
      RaiseKVTError(kErrTemporaryBLOBItemWrite, kTextCannotWrite,
                    {at, FBLOBFile->GetSize(), kItemHeadSize, put});
    }
    compressed.SetPosition(0);
    // The compressed bytes are copied from their start, so a stream left positioned elsewhere
    // still writes the whole value.
    copy_stream_bytes(compressed, *FBLOBFile, n, kErrTemporaryBLOBItemWrite);
  } catch (...) {
    // A partial item is cut off: the next one starts where this one did.
    try {
      if (FBLOBFile->GetSize() > at) FBLOBFile->SetSize(at);
    } catch (...) {
      // The item stays unreferenced; the first error is the one to report.
    }
    throw;
  }
  // The offset is stored only after the whole item is written, so a failed write leaves the field
  // pointing at its previous item.
  le_put(buffer + f.FMemoryOffset, at);
  SetFieldNull(buffer, FieldNo, false);
}

}  // namespace kvt
