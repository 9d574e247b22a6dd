/*
 * Connects the framework's generic dataset to an engine cursor: framework calls for opening,
 * record buffers, bookmarks, navigation and editing are turned into reads and writes of the
 * cursor's fields and buffers. Each use of the database component is one bit of a flag word, and
 * the database is taken when the first bit is set and released when the last one clears. The
 * cursor is either created and owned here, adopted, or borrowed from outside, and only an owned
 * one is destroyed. OpenCursor takes the cursor flag and the handle before the framework calls
 * InternalOpen, which builds definitions, fields and key buffers; CloseCursor undoes this in
 * reverse. Posts, adds and deletes capture field values and pass them to the database's before and
 * after record events; a separate direct mode appends rows without the framework's insert and post
 * states.
 */
#include "engine/components/KVTDataSet.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "engine/components/KVTSessionList.h"
#include "engine/components/component_messages.h"
#include "engine/components/definition_mapping.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/framework/error_hook.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTSession.h"

namespace kvt {

namespace {

using component_messages::kMsgNilPointer;
using component_messages::kMsgNotOpened;
using component_messages::kMsgOpenDatabase;
using component_messages::kMsgReadOnly;
using component_messages::nil_pointer;

// Texts of the engine's message table used here.
constexpr std::size_t kMsgCannotRetrieve = 330, kMsgNotInsertOrEdit = 332, kMsgInvalidRecNo = 264,
                      kMsgNoHandle = 148, kMsgIndexNotFound = 366, kMsgCannotOpenDatabase = 501,
                      kMsgInsertBlocked = 497, kMsgUpdateBlocked = 498, kMsgDeleteBlocked = 499,
                      kMsgErrorEditing = 325, kMsgErrorInserting = 324, kMsgErrorUpdating = 326,
                      kMsgErrorDeleting = 327, kMsgUpdateTemporary = 295, kMsgDeleteTemporary = 296,
                      kMsgDeleteModified = 305, kMsgDeleteDeleted = 306, kMsgErrorAdding = 335,
                      kMsgGotoNotOpened = 241, kMsgGotoDifferent = 242, kMsgUnknownTable = 496;

// Clamps an engine count into the non-negative 32-bit range the framework expects: 5000000000
// becomes INT32_MAX and -3 becomes 0.
std::int32_t clamp32(std::int64_t Value) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(Value, 0, INT32_MAX));
}

// The lock time-out of a navigation step passes through; other failures of
// a fetch are its error result.
constexpr std::int32_t kErrLockTimeout = 11896;

// Name comparisons between sessions and databases go through this checksum, so two names match
// when their checksums are equal.
std::uint32_t name_crc(std::string_view Name) { return CalcNameCRCAnsi(Name, true); }

}  // namespace

// The dataset joins the global dataset list; when the framework's field definitions are updated,
// they are rebuilt from the open cursor, and nothing happens while there is no handle.
TKVTDataSet::TKVTDataSet(dbf::Component* AOwner) : dbf::DataSet(AOwner), FLogComponent(this) {
  DataSetList().Add(this);
  GetFieldDefs().on_update = [this] {
    if (FHandle != nullptr) GetTableDefinitions(FHandle);
  };
}

TKVTDataSet::~TKVTDataSet() {
  // Closing may still call this class's hooks; the framework's destructor
  // no longer can.
  try {
    // Deactivating cancels any pending edit and closes the cursor, which releases the cursor's
    // database flag.
    SetActive(false);
  } catch (...) {
    dbf::HandleCurrentApplicationError(this);
  }
  // Reasons other than the cursor's are released too, so the database
  // component never keeps a pointer to this dataset.
  for (int flag = 0; flag < 16 && FDBFlags != 0; ++flag) {
    try {
      // Each remaining bit is cleared on its own, and SetDBFlag releases the database when the
      // last one goes; the loop stops as soon as the word is zero, and one bit's failure does not
      // stop the others.
      SetDBFlag(flag, false);
    } catch (...) {
      dbf::HandleCurrentApplicationError(this);
    }
  }
  // The global list is only touched while KVTMainInitialized reports true.
  if (KVTMainInitialized()) DataSetList().Remove(this);
}

// --- properties --------------------------------------------------------------------

void TKVTDataSet::SetSessionName(const std::string& Value) {
  // The session can only change while the dataset is closed.
  CheckInactive();
  FSessionName = Value;
  DataEvent(dbf::DataEvent::PropertyChange);
}

void TKVTDataSet::SetDatabaseName(const std::string& Value) {
  if (Value != FDatabaseName) {
    CheckInactive();
    if (FDatabase != nullptr)
      dbf::DatabaseError(std::u16string(kMessageTable[kMsgOpenDatabase]) + u" 1", this);
    FDatabaseName = Value;
    DataEvent(dbf::DataEvent::PropertyChange);
  }
  // This runs even when the name is unchanged, refreshing the case setting from the database
  // component that is held.
  if (FDatabase != nullptr) FCaseInsensitive = FDatabase->CaseInsensitive();
}

void TKVTDataSet::SetInMemory(bool Value) {
  CheckInactive();
  if (Value != FInMemory) {
    FInMemory = Value;
    // Switching to memory forces the database name "MEMORY"; switching back leaves the name as it
    // is.
    if (Value) FDatabaseName = "MEMORY";
  }
  if (FDatabase != nullptr) FCaseInsensitive = FDatabase->CaseInsensitive();
}

void TKVTDataSet::SetTemporary(bool Value) {
  CheckInactive();
  FTemporary = Value;
}

void TKVTDataSet::SetCaseInsensitive(bool Value) {
  // Unlike the other properties, this may change while the dataset is open and is passed straight
  // to the cursor.
  FCaseInsensitive = Value;
  if (FHandle != nullptr) FHandle->SetCaseInsensitive(Value);
}

void TKVTDataSet::SetActive(bool Value) {
  // A pending edit or insert is discarded, not posted, before the framework closes the dataset.
  if (!Value && (State() == dbf::DataSetState::Edit || State() == dbf::DataSetState::Insert))
    InternalCancel();
  dbf::DataSet::SetActive(Value);
}

void TKVTDataSet::SetExternalHandle(TKVTCursor* Cursor) noexcept {
  // The cursor belongs to the caller: DestroyHandle later only forgets it, and slot plans built
  // for the previous cursor are dropped.
  forget_slot_plans();
  FExternalHandle = Cursor;
  FHandle = Cursor;
}

TKVTCursor& TKVTDataSet::cursor(std::int32_t MissingCode) const {
  // Each caller passes its own error code, so a missing cursor is reported with the place it was
  // needed.
  if (FHandle == nullptr) nil_pointer(MissingCode);
  return *FHandle;
}

std::u16string TKVTDataSet::table_name() const {
  // This name is the table argument of the database's record events; the message table text stands
  // in when there is no cursor.
  return FHandle != nullptr ? FHandle->FTableName : std::u16string(kMessageTable[kMsgUnknownTable]);
}

// --- database-use reasons ----------------------------------------------------------

TKVTDatabase* TKVTDataSet::OpenDatabase() {
  // Opens the database through the named session, creating it if needed, with the component's
  // owner as the owner.
  return SessionList().GetSessionByName(FSessionName).DoOpenDatabase(FDatabaseName, FInMemory,
                                                                      FTemporary, Owner());
}

TKVTDatabase* TKVTDataSet::take_database() {
  // The session and the database component are each looked up once.
  TKVTSession* session = SessionList().FindSession(FSessionName);
  // No session of that name: GetSessionByName reports it.
  if (session == nullptr) return OpenDatabase();
  TKVTDatabase* found = session->FindDatabase(FDatabaseName, FInMemory, FTemporary, Owner());
  if (found == nullptr && !FSessionName.empty() && !FDatabaseName.empty()) {
    // A database component the default session holds for this name, meant
    // for the named session, joins it.
    TKVTDatabase* db = DefaultSession().FindDatabase(FDatabaseName, FInMemory, FTemporary);
    // Only a default-session component whose own session name has the same checksum as this
    // dataset's session name is moved.
    if (db != nullptr && name_crc(db->SessionName()) == name_crc(FSessionName)) {
      db->SetSessionName(db->SessionName());
      // After SetSessionName the component is looked up again in the named session; if it is still
      // not found, OpenFoundDatabase gets null.
      found = session->FindDatabase(FDatabaseName, FInMemory, FTemporary, Owner());
    }
  }
  // The found component, which may be null, is opened together with the names needed to create
  // one.
  return session->OpenFoundDatabase(found, FDatabaseName, FInMemory, FTemporary);
}

void TKVTDataSet::CloseDatabase(TKVTDatabase* Database) {
  if (Database != nullptr && Database->Session() != nullptr)
    Database->Session()->CloseDatabase(Database);
}

TKVTBaseSession* TKVTDataSet::GetBaseSession() const noexcept {
  // Null while no database is held.
  return FDatabase != nullptr ? FDatabase->Handle() : nullptr;
}

// Up to 16 independent reasons share one database use. Setting bits 0 and 2 gives 0b101; clearing
// bit 0 leaves 0b100 and keeps the database; clearing bit 2 reaches zero and releases it. Flags
// outside 0..15 are ignored, and setting a set bit or clearing a clear one does nothing.
void TKVTDataSet::SetDBFlag(int Flag, bool Value) {
  if (Flag < 0 || Flag > 15) return;
  const auto bit = static_cast<std::uint16_t>(1u << Flag);
  if (Value) {
    if ((FDBFlags & bit) != 0) return;
    if (FDBFlags == 0) {
      TKVTDatabase* db = take_database();
      // The bit is not recorded when no database could be taken, so the flag word stays zero.
      if (db == nullptr)
        throw EKVTException(kErrDataSetCannotOpenDatabase, kMessageTable[kMsgCannotOpenDatabase],
                            {FDatabaseName});
      FDatabase = db;
      FreeNotification(db);
      // Free notification tells this dataset when the database component is destroyed, and
      // registration lets the database track its datasets.
      FDatabase->RegisterDataSet(this);
    }
    FDBFlags |= bit;
    return;
  }
  if ((FDBFlags & bit) == 0) return;
  FDBFlags &= static_cast<std::uint16_t>(~bit);
  if (FDBFlags != 0) return;
  // FDatabase is cleared before the release calls, so anything reached from them sees no database.
  TKVTDatabase* db = std::exchange(FDatabase, nullptr);
  RemoveFreeNotification(db);
  db->RemoveDataset(this);
  CloseDatabase(db);
}

void TKVTDataSet::Notification(dbf::Component* AComponent, dbf::Operation Op) {
  dbf::DataSet::Notification(AComponent, Op);
  // A database component that is being destroyed is dropped together with every reason, and no
  // release calls are made on it.
  if (Op == dbf::Operation::Remove && AComponent != nullptr && AComponent == FDatabase) {
    FDatabase = nullptr;
    FDBFlags = 0;
  }
}

// --- opening and closing -----------------------------------------------------------

void TKVTDataSet::OpenCursor(bool InfoQuery) {
  // The cursor flag is taken first: FDatabase must be set before its read-only state is checked.
  FDeleteRecordFlag = false;
  SetDBFlag(kDBFlagCursor, true);
  try {
    // A read-only database makes the dataset read-only; nothing here sets it back to false.
    if (FDatabase->ReadOnly()) FReadOnly = true;
    if (FHandle == nullptr) {
      // A cursor is created only when none was set externally or adopted.
      FOwnHandle = CreateHandle();
      FHandle = FOwnHandle.get();
    }
    if (FHandle == nullptr) throw EKVTException(kErrDataSetNoHandle, kMessageTable[kMsgNoHandle]);
    dbf::DataSet::OpenCursor(InfoQuery);
  } catch (...) {
    // On failure the handle is given up; the cursor flag is released only when the cursor was not
    // an external one.
    const bool external = FHandle != nullptr && FHandle == FExternalHandle;
    if (FHandle != nullptr) DestroyHandle();
    if (!external) SetDBFlag(kDBFlagCursor, false);
    throw;
  }
}

void TKVTDataSet::CloseCursor() {
  FDeleteRecordFlag = false;
  // Whether the cursor was external must be known before DestroyHandle forgets it.
  const bool external = FHandle != nullptr && FHandle == FExternalHandle;
  dbf::DataSet::CloseCursor();
  if (FHandle != nullptr) DestroyHandle();
  if (!external) SetDBFlag(kDBFlagCursor, false);
  // The advanced definitions are cleared after the framework has closed; they are rebuilt by the
  // next open.
  FAdvFieldDefs.Clear();
  FAdvIndexDefs.Clear();
}

// Detaches the cursor from this dataset's buffers in both cases; an owned cursor is then
// destroyed, while an external one is only forgotten.
void TKVTDataSet::DestroyHandle() {
  forget_slot_plans();
  if (FHandle != nullptr) {
    FHandle->Dataset = nullptr;
    FHandle->FCurrentRecordBuffer = nullptr;
    FHandle->FEditRecordBuffer = nullptr;
  }
  if (FHandle != nullptr && FHandle != FExternalHandle) {
    // The projection state is reset before the owned cursor is destroyed.
    FHandle->FSettingProjection = false;
    FOwnHandle.reset();
  } else {
    FExternalHandle = nullptr;
  }
  FHandle = nullptr;
}

std::unique_ptr<TKVTCursor> TKVTDataSet::ResetHandle() {
  if (FHandle == nullptr) return nullptr;
  // The dataset's open state is closed first, so it holds no values, fields or key buffers tied to
  // the cursor.
  InternalClose();
  forget_slot_plans();
  std::unique_ptr<TKVTCursor> cursor;
  // Only an owned cursor is handed back; for an external cursor the result is null.
  if (FHandle != FExternalHandle) cursor = std::move(FOwnHandle);
  // The cursor must not point into this dataset's buffers any more.
  FHandle->Dataset = nullptr;
  FHandle->FCurrentRecordBuffer = nullptr;
  FHandle->FEditRecordBuffer = nullptr;
  FExternalHandle = nullptr;
  FHandle = nullptr;
  // The dataset keeps its use of the database (and so the engine session
  // the cursor works in) until it is closed or freed; closing it then frees
  // nothing.
  return cursor;
}

// Takes ownership of a cursor, for example one returned by ResetHandle; an external cursor is
// forgotten without being destroyed.
void TKVTDataSet::AdoptHandle(std::unique_ptr<TKVTCursor> Cursor) noexcept {
  forget_slot_plans();
  FOwnHandle = std::move(Cursor);
  FHandle = FOwnHandle.get();
  FExternalHandle = nullptr;
}

void TKVTDataSet::InternalOpen() {
  forget_slot_plans();
  // Without a handle nothing is opened.
  if (FHandle == nullptr) return;
  SetBookmarkSize(static_cast<std::int32_t>(dbf::kBookmarkBytes));
  try {
    // The order matters: field definitions come from the cursor, the index information needs them,
    // and fields are created and bound before the cursor is linked back to the dataset.
    InternalInitFieldDefs();
    GetFieldDefs().SetUpdated(true);
    GetIndexInfo();
    FEditRecordBuffer.reset();
    CreateFields();
    BindFields();
    FHandle->Dataset = this;
  } catch (...) {
    // A failure here drops the handle; an owned cursor is destroyed with it.
    DestroyHandle();
    throw;
  }
  FHandle->FCaseInsensitive = FCaseInsensitive;
  // The calculated area follows the record; the cursor's buffers include it.
  FHandle->FRecordBufferSize = FHandle->FRecordSize + CalcFieldsSize();
  // A filtered dataset opens with its filters in force; a filter text that
  // does not parse fails the open.
  if (Filtered()) {
    try {
      ActivateFilters();
    } catch (...) {
      // Closing here frees the field values and key buffers; the handle is not destroyed.
      InternalClose();
      throw;
    }
  }
  // Key buffers are only enabled here and are created on first use; the cursor starts before the
  // first record.
  AllocKeyBuffers();
  AfterOpenCursor();
  FInsertOrEditComplete = false;
  FHandle->FirstPosition = true;
  FHandle->LastPosition = false;
}

void TKVTDataSet::InternalClose() {
  // An append run is ended without showing its rows, and the state built for the current cursor is
  // dropped.
  FAppendMode = AppendMode::None;
  FDirectAppends = 0;
  forget_slot_plans();
  FIsProjectionSet = false;
  free_field_values();
  if (FHandle != nullptr) {
    // The edit copy and the key buffers are freed only while a cursor remains.
    FEditRecordBuffer.reset();
    FreeKeyBuffers();
  }
  DestroyDefaultFields();
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
}

void TKVTDataSet::InternalInitFieldDefs() {
  GetFieldDefs().Clear();
  if (FHandle == nullptr) return;
  GetTableDefinitions(FHandle);
  // One old and one new value slot per advanced field definition.
  alloc_field_values();
}

void TKVTDataSet::alloc_field_values() {
  FOldFieldValues = TKVTFieldValues(static_cast<std::size_t>(FAdvFieldDefs.Count()));
  FNewFieldValues = TKVTFieldValues(static_cast<std::size_t>(FAdvFieldDefs.Count()));
}

void TKVTDataSet::free_field_values() noexcept {
  FOldFieldValues = TKVTFieldValues();
  FNewFieldValues = TKVTFieldValues();
}

// --- record buffers ----------------------------------------------------------------

EngineBuffer TKVTDataSet::AllocRecordBuffer() {
  // Buffers are zero-filled and sized to include the calculated area.
  return make_zeroed_engine_buffer(cursor(kErrDataSetAllocNoCursor).FRecordBufferSize);
}

void TKVTDataSet::FreeRecordBuffer(EngineBuffer& Buffer) {
  // The cursor's pointer is cleared when it refers to the buffer being freed.
  if (FHandle != nullptr && FHandle->FCurrentRecordBuffer == Buffer.get())
    FHandle->FCurrentRecordBuffer = nullptr;
  Buffer.reset();
}

std::int32_t TKVTDataSet::GetRecordSize() {
  const std::int32_t size = cursor(kErrDataSetRecordSizeNoCursor).FRecordSize;
  // A record of 65536 bytes or more raises ERangeError instead of being returned.
  if (size >= 65536) throw ERangeError();
  return size;
}

std::int32_t TKVTDataSet::GetRecordBufferSize() {
  return cursor(kErrDataSetAllocNoCursor).FRecordBufferSize;
}

std::int32_t TKVTDataSet::CalcFieldsOffset() {
  return cursor(kErrDataSetRecordSizeNoCursor).FCalculatedFieldsOffset;
}

void TKVTDataSet::InternalInitRecord(std::byte* Buffer) {
  cursor(kErrDataSetInitRecordNoCursor).InternalInitRecord(Buffer, true);
}

void TKVTDataSet::InitRecord(std::byte* Buffer) {
  dbf::DataSet::InitRecord(Buffer);
  // A fresh record is marked as inserted, and its bookmark is the record ID {-1, 0xFFFF}; RecNo
  // treats this pair as a record with no number.
  SetBookmarkFlag(Buffer, dbf::BookmarkFlag::Inserted);
  const dbf::Bookmark none(TKVTRecordID{-1, 0xFFFF});
  SetBookmarkData(Buffer, &none);
}

void TKVTDataSet::ClearCalcFields(std::byte* Buffer) {
  if (Buffer == nullptr) nil_pointer(kErrDataSetClearCalcNilBuffer);
  // Only the calculated area past FCalculatedFieldsOffset is zeroed; the record bytes stay as they
  // are.
  if (FHandle != nullptr && CalcFieldsSize() > 0)
    std::memset(Buffer + FHandle->FCalculatedFieldsOffset, 0,
                static_cast<std::size_t>(CalcFieldsSize()));
}

void TKVTDataSet::ClearAndGetCalcFields(std::byte* RecordBuffer) {
  // Without a calculated area and without anything to compute, the one
  // effect left is ClearCalcFields' check of the buffer.
  if (CalcFieldsSize() == 0 && !HasCalcWork()) {
    if (RecordBuffer == nullptr) nil_pointer(kErrDataSetClearCalcNilBuffer);
    return;
  }
  ClearCalcFields(RecordBuffer);
  GetCalcFields(RecordBuffer);
}

dbf::GetResult TKVTDataSet::GetRecord(std::byte* Buffer, dbf::GetMode Mode, bool DoCheck) {
  TKVTCursor& c = cursor(kErrDataSetGetRecordNoCursor);
  // Just after a post the cursor's buffer holds the posted record: it is
  // shown without reading the table again.
  const bool copied = FInsertOrEditComplete && Mode == dbf::GetMode::Current &&
                      c.FCurrentRecordBuffer != nullptr;
  if (copied && c.FCurrentRecordBuffer != Buffer)
    std::memcpy(Buffer, c.FCurrentRecordBuffer, static_cast<std::size_t>(c.FRecordSize));
  // The cursor writes into the caller's buffer, so GetRecordBuffer fills it in place.
  c.FCurrentRecordBuffer = Buffer;
  TKVTGetRecordResult r = grrError;
  if (copied) {
    c.GetCalcFieldsAndBookMarkData(false);
    r = grrOK;
  } else {
    try {
      r = c.GetRecordBuffer(static_cast<TKVTGetRecordMode>(Mode));
    } catch (const EKVTException& e) {
      // A lock time-out is raised again unchanged; any other failure becomes an Error result.
      if (e.NativeError() == kErrLockTimeout) throw;
      r = grrError;
    } catch (const Exception&) {
      r = grrError;
    }
  }
  // Both flags last for a single fetch of any mode.
  FInsertOrEditComplete = false;
  FDeleteRecordFlag = false;
  switch (r) {
    case grrOK: return dbf::GetResult::OK;
    case grrBOF: return dbf::GetResult::BOF;
    case grrEOF: return dbf::GetResult::EOF_;
    default: break;
  }
  // With DoCheck set, a failed fetch raises an error; without it, the caller gets Error.
  if (DoCheck) throw EKVTException(kErrDataSetGetRecordFailed, kMessageTable[kMsgCannotRetrieve]);
  return dbf::GetResult::Error;
}

bool TKVTDataSet::ScanRecords(std::span<const std::uint8_t> Read, TKVTRecordVisitor& Visitor,
                              bool Backward, const std::byte* Key, std::int32_t KeyFieldCount) {
  // A false result tells the caller nothing was scanned: a scan only runs in browse state with no
  // calculated fields or calc work.
  if (State() != dbf::DataSetState::Browse || CalcFieldsSize() != 0 || HasCalcWork()) return false;
  TKVTCursor& c = cursor(kErrDataSetGetRecordNoCursor);
  std::optional<TKVTGetRecordResult> r;
  // Failures of the walk's steps end it as a failed step of Next would.
  try {
    r = c.ScanVisibleRecords(Read, Visitor, Backward, Key, KeyFieldCount);
  } catch (const EKVTException& e) {
    if (e.NativeError() == kErrLockTimeout) throw;
    r = grrError;
  } catch (const Exception&) {
    r = grrError;
  }
  // An empty result from the cursor also returns false, the same as the refused cases.
  if (!r) return false;
  if (*r == grrError)
    throw EKVTException(kErrDataSetGetRecordFailed, kMessageTable[kMsgCannotRetrieve]);
  return true;
}

// Must be paired with EndScratchRead: the cursor's position and current buffer are saved so reads
// in between can move the cursor.
void TKVTDataSet::BeginScratchRead() {
  TKVTCursor& c = cursor(kErrDataSetGetRecordNoCursor);
  FScratchPosition = c.SavePosition();
  FScratchCurrentBuffer = c.FCurrentRecordBuffer;
}

void TKVTDataSet::EndScratchRead() noexcept {
  // Without a handle the saved state is dropped without being restored.
  if (FHandle != nullptr) {
    FHandle->RestorePosition(FScratchPosition);
    FHandle->FCurrentRecordBuffer = FScratchCurrentBuffer;
  }
  FScratchPosition.reset();
  FScratchCurrentBuffer = nullptr;
}

bool TKVTDataSet::GetCurrentRecord(std::byte* Buffer) {
  // Only an active buffer that shows a stored record (flag Current) can be read again.
  if (FHandle == nullptr || IsEmpty() ||
      GetBookmarkFlag(ActiveBuffer()) != dbf::BookmarkFlag::Current)
    return false;
  UpdateCursorPos();
  std::byte* saved = FHandle->FCurrentRecordBuffer;
  // The cursor fills the caller's buffer; its own buffer pointer is put back afterwards whatever
  // the outcome.
  FHandle->FCurrentRecordBuffer = Buffer;
  bool ok = false;
  try {
    ok = FHandle->GetRecordBuffer(grmCurrent) == grrOK;
  } catch (const Exception&) {
    ok = false;
  }
  FHandle->FCurrentRecordBuffer = saved;
  return ok;
}

void TKVTDataSet::InternalFirst() { cursor(kErrDataSetFirstNoCursor).InternalFirst(); }
void TKVTDataSet::InternalLast() { cursor(kErrDataSetLastNoCursor).InternalLast(); }

void TKVTDataSet::InternalSetToRecord(std::byte* Buffer) {
  TKVTCursor& c = cursor(kErrDataSetSetToRecordNoCursor);
  if (Buffer == nullptr) nil_pointer(kErrDataSetSetToRecordNilBuffer);
  // The bookmark is the kRecordIDSize bytes at the cursor's bookmark offset in the record buffer.
  InternalGotoBookmark(dbf::Bookmark::FromBytes({Buffer + c.FBookmarkOffset, kRecordIDSize}));
}

void TKVTDataSet::InternalGotoBookmark(const dbf::Bookmark& Value) {
  TKVTCursor& c = cursor(kErrDataSetGotoBookmarkNoCursor);
  // Only the target is set; the record is read by the next fetch.
  c.CurrentRecordID = Value.RecordID();
  c.FirstPosition = false;
  c.LastPosition = false;
}

void TKVTDataSet::position_on(const std::byte* Buffer) {
  // The callers have already checked the cursor through cursor(), so FHandle is dereferenced
  // without a check.
  TKVTCursor& c = *FHandle;
  c.CurrentRecordID = LoadRecordID(Buffer + c.FBookmarkOffset);
  c.FirstPosition = false;
  c.LastPosition = false;
}

dbf::BookmarkFlag TKVTDataSet::GetBookmarkFlag(const std::byte* Buffer) {
  if (Buffer == nullptr) nil_pointer(kErrDataSetGetFlagNilBuffer);
  const TKVTCursor& c = cursor(kErrDataSetGetFlagNoCursor);
  // The flag byte follows the record ID; values outside 1..3 read as Current, so a zeroed buffer
  // (byte 0) counts as a stored record.
  const auto flag = static_cast<std::uint8_t>(Buffer[c.FBookmarkOffset + kRecordIDSize]);
  return flag >= 1 && flag <= 3 ? static_cast<dbf::BookmarkFlag>(flag) : dbf::BookmarkFlag::Current;
}

void TKVTDataSet::SetBookmarkFlag(std::byte* Buffer, dbf::BookmarkFlag Value) {
  const TKVTCursor& c = cursor(kErrDataSetSetFlagNoCursor);
  Buffer[c.FBookmarkOffset + kRecordIDSize] = static_cast<std::byte>(Value);
}

void TKVTDataSet::GetBookmarkData(const std::byte* Buffer, dbf::Bookmark& Data) {
  if (Buffer == nullptr) nil_pointer(kErrDataSetBookmarkDataNilBuffer);
  const TKVTCursor& c = cursor(kErrDataSetBookmarkDataNoCursor);
  Data = dbf::Bookmark::FromBytes({Buffer + c.FBookmarkOffset, kRecordIDSize});
}

void TKVTDataSet::SetBookmarkData(std::byte* Buffer, const dbf::Bookmark* Data) {
  const TKVTCursor& c = cursor(kErrDataSetSetBookmarkNoCursor);
  if (Buffer == nullptr) nil_pointer(kErrDataSetSetBookmarkNilBuffer);
  // A null Data leaves the bookmark bytes unchanged.
  if (Data != nullptr) std::memcpy(Buffer + c.FBookmarkOffset, Data->Data(), kRecordIDSize);
}

// --- bookmarks, numbers, counts ----------------------------------------------------

std::int32_t TKVTDataSet::CompareBookmarks(const dbf::Bookmark* Bookmark1,
                                           const dbf::Bookmark* Bookmark2) {
  // A null bookmark sorts before any non-null one, and two nulls are equal.
  if (Bookmark1 == nullptr) return Bookmark2 == nullptr ? 0 : -1;
  if (Bookmark2 == nullptr) return 1;
  TKVTCursor& c = cursor(kErrDataSetCompareNoCursor);
  EngineBuffer position = c.SavePosition();
  std::byte* saved_buffer = c.FCurrentRecordBuffer;
  EngineBuffer scratch = make_zeroed_engine_buffer(c.FRecordBufferSize);
  // Each bookmark is turned into its record number on a scratch buffer; an invalid one gets -1 and
  // sorts first. Record 7 against record 3 returns 1.
  auto number = [&](const dbf::Bookmark& b) -> std::int64_t {
    if (!BookmarkValid(&b)) return -1;
    c.FCurrentRecordBuffer = scratch.get();
    c.FirstPosition = c.LastPosition = false;
    c.CurrentRecordID = b.RecordID();
    return c.GetRecNo();
  };
  std::int64_t n1 = 0, n2 = 0;
  try {
    n1 = number(*Bookmark1);
    n2 = number(*Bookmark2);
  } catch (...) {
    // The cursor's position and buffer are restored on failure as well as on success.
    c.RestorePosition(position);
    c.FCurrentRecordBuffer = saved_buffer;
    throw;
  }
  c.RestorePosition(position);
  c.FCurrentRecordBuffer = saved_buffer;
  return n1 == n2 ? 0 : (n1 > n2 ? 1 : -1);
}

bool TKVTDataSet::BookmarkValid(const dbf::Bookmark* Value) {
  if (Value == nullptr) return false;
  TKVTCursor& c = cursor(kErrDataSetBookmarkValidNoCursor);
  EngineBuffer position = c.SavePosition();
  bool exists = false;
  try {
    c.CurrentRecordID = Value->RecordID();
    c.FirstPosition = c.LastPosition = false;
    // Existence is checked at the bookmark's record ID, and the cursor's position is always
    // restored.
    exists = c.IsRecordExists();
  } catch (...) {
    c.RestorePosition(position);
    throw;
  }
  c.RestorePosition(position);
  return exists;
}

std::int32_t TKVTDataSet::RecordCount() {
  if (!Active()) return 0;
  TKVTCursor& c = cursor(kErrDataSetRecordCountNoCursor);
  try {
    // Engine failures count as an empty dataset instead of raising an error.
    return clamp32(c.GetRecordCount());
  } catch (const Exception&) {
    return 0;
  }
}

// Returns -1 while inserting, without an active buffer, for an inserted record not yet stored, or
// when the engine fails.
std::int32_t TKVTDataSet::RecNo() {
  if (State() == dbf::DataSetState::Insert) return -1;
  TKVTCursor& c = cursor(kErrDataSetGetRecNoNoCursor);
  std::byte* buffer = GetActiveRecordBuffer();
  if (buffer == nullptr) return -1;
  // The cursor is moved to the active buffer's record, so its position and buffer are left
  // changed.
  c.FCurrentRecordBuffer = buffer;
  position_on(buffer);
  if (GetBookmarkFlag(buffer) == dbf::BookmarkFlag::Inserted &&
      c.CurrentRecordID == TKVTRecordID{-1, 0xFFFF})
    return -1;
  try {
    const std::int64_t n = c.GetRecNo();
    return n < 0 ? -1 : clamp32(n);
  } catch (const Exception&) {
    return -1;
  }
}

void TKVTDataSet::SetRecNo(std::int32_t Value) {
  // Record numbers start at 1; zero or less raises an error.
  if (Value <= 0)
    throw EKVTException(kErrDataSetInvalidRecNo, kMessageTable[kMsgInvalidRecNo], {Value});
  TKVTCursor& c = cursor(kErrDataSetSetRecNoNoCursor);
  // The browse-mode check comes before the scroll events, which surround the move and the resync.
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  c.SetRecNo(Value);
  FDeleteRecordFlag = true;
  CursorPosChanged();
  Resync(false);
  if (AfterScroll) AfterScroll(*this);
  DataEvent(dbf::DataEvent::DataSetChange);
}

TKVTRecordID TKVTDataSet::GetCurrentRecordID() const {
  return cursor(kErrDataSetRecordIDNoCursor).CurrentRecordID;
}

void TKVTDataSet::GotoCurrent(TKVTDataSet& Source) {
  // Both datasets must be open and each must have a cursor.
  if (!Active() || !Source.Active() || FHandle == nullptr || Source.FHandle == nullptr)
    dbf::DatabaseError(kMessageTable[kMsgGotoNotOpened]);
  TKVTCursor& mine = *FHandle;
  const TKVTCursor& theirs = *Source.FHandle;
  // Names are compared by checksum, and the temporary and in-memory kinds must also match.
  if (name_crc(FDatabaseName) != name_crc(Source.FDatabaseName) ||
      CalcNameCRC(mine.FTableName, true) != CalcNameCRC(theirs.FTableName, true) ||
      mine.FTemporary != theirs.FTemporary || mine.FInMemory != theirs.FInMemory)
    dbf::DatabaseError(kMessageTable[kMsgGotoDifferent]);
  CheckBrowseMode();
  // The source's cursor is first synced to its active record, so the copied position is the record
  // it shows.
  Source.UpdateCursorPos();
  mine.FirstPosition = theirs.FirstPosition;
  mine.LastPosition = theirs.LastPosition;
  mine.CurrentRecordID = theirs.CurrentRecordID;
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  Resync(true);
  if (AfterScroll) AfterScroll(*this);
  DataEvent(dbf::DataEvent::DataSetChange);
}

void TKVTDataSet::LockTable(bool bWriteMode) {
  // Locking needs an open dataset.
  CheckActive();
  cursor(kErrDataSetRecordIDNoCursor).LockTable(bWriteMode);
}

void TKVTDataSet::UnlockTable(bool bWriteMode) {
  CheckActive();
  cursor(kErrDataSetRecordIDNoCursor).UnlockTable(bWriteMode);
}

void TKVTDataSet::InternalRefresh() {
  FDeleteRecordFlag = false;
  FInsertOrEditComplete = false;
  if (!Active() || FHandle == nullptr) return;
  // The change event is sent before the cursor refreshes.
  DataEvent(dbf::DataEvent::DataSetChange);
  FHandle->InternalRefresh();
}

// --- editing ------------------------------------------------------------------------

void TKVTDataSet::capture(TKVTFieldValues& Values) {
  // The flag is reset, so a true value later means it was set after this capture. At most as many
  // values are read as there are both definitions and slots.
  FValuesChangedByEventHandler = false;
  const std::int32_t n = std::min<std::int32_t>(FAdvFieldDefs.Count(),
                                                static_cast<std::int32_t>(Values.size()));
  for (std::int32_t i = 0; i < n; ++i)
    GetFieldValue(Values[static_cast<std::size_t>(i)], i, false, true);
}

void TKVTDataSet::clear_values(TKVTFieldValues& Values) noexcept {
  // Every slot becomes null of unknown type; the number of slots does not change.
  for (TKVTVariant& v : Values) v.SetNull(bftUnknown);
}

void TKVTDataSet::InternalInsert() {
  // Read-only, or without a cursor, the insert does nothing at the cursor.
  if (!FReadOnly && FHandle != nullptr) FHandle->InternalInsert();
}

void TKVTDataSet::InternalEdit() {
  // A read-only dataset leaves the cursor untouched.
  if (FReadOnly) return;
  TKVTCursor& c = cursor(kErrDataSetEditNoCursor);
  std::byte* buffer = GetActiveRecordBuffer();
  if (buffer == nullptr) nil_pointer(kErrDataSetEditNoBuffer);
  c.FCurrentRecordBuffer = buffer;
  position_on(buffer);
  try {
    c.InternalEdit();
  } catch (const dbf::EDatabaseError&) {
    throw;
  } catch (const Exception& e) {
    dbf::DatabaseError(std::u16string(kMessageTable[kMsgErrorEditing]) + e.message());
  }
  // A temporary-record code is reported; any other code that is not OK ends here without an edit
  // copy.
  if (c.FErrorCode == kCursorEditTemporary) dbf::DatabaseError(kMessageTable[kMsgUpdateTemporary]);
  if (c.FErrorCode != kCursorEditOK) return;
  FEditRecordBuffer = make_zeroed_engine_buffer(c.FRecordBufferSize);
  // The pre-edit image keeps the record bytes in a buffer sized like the others; old values are
  // captured only for update events.
  std::memcpy(FEditRecordBuffer.get(), buffer, static_cast<std::size_t>(c.FRecordSize));
  if (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned()) capture(FOldFieldValues);
}

void TKVTDataSet::InternalPost() {
  if (!Active()) throw EKVTException(kErrDataSetPostNotOpen, kMessageTable[kMsgNotOpened]);
  const bool inserting = State() == dbf::DataSetState::Insert;
  if (!inserting && State() != dbf::DataSetState::Edit)
    throw EKVTException(kErrDataSetPostNotEditing, kMessageTable[kMsgNotInsertOrEdit]);
  if (FReadOnly) throw EKVTException(kErrDataSetPostReadOnly, kMessageTable[kMsgReadOnly]);
  TKVTCursor& c = cursor(kErrDataSetPostNoCursor);
  // The captured values go when the post ends. The values of the record
  // as it was when editing began stay while the edit goes on (a failed or
  // blocked post is retried with them); cancel clears them.
  const bool events = inserting ? (IsBeforeInsertRecordAssigned() || IsAfterInsertRecordAssigned())
                                : (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned());
  // Only record events capture new values (an after-event assigned during
  // the post too); without them the values stay as the last post left
  // them, cleared.
  struct ClearValues {
    // Its destructor runs when InternalPost ends, whether normally or by an exception.
    TKVTDataSet& ds;
    bool inserting;
    bool events;
    bool posted = false;
    ~ClearValues() {
      if (events || (inserting ? ds.IsAfterInsertRecordAssigned() : ds.IsAfterUpdateRecordAssigned()))
        clear_values(ds.FNewFieldValues);
      // Old values are cleared only after a successful update post; a failed one keeps them for
      // the retry.
      if (!inserting && posted) clear_values(ds.FOldFieldValues);
    }
  } clear_at_end{*this, inserting, events};

  // The cursor's buffers are set before capture; the update also gets the pre-edit image for
  // comparison.
  c.FCurrentRecordBuffer = ActiveBuffer();
  if (!inserting) c.FEditRecordBuffer = FEditRecordBuffer.get();
  if (events) capture(FNewFieldValues);
  bool abort = false;
  if (inserting && IsBeforeInsertRecordAssigned()) {
    FDatabase->DoBeforeInsertRecord(FLogComponent, table_name(), FNewFieldValues, abort);
    if (abort) dbf::DatabaseError(kMessageTable[kMsgInsertBlocked], this);
  } else if (!inserting && IsBeforeUpdateRecordAssigned()) {
    FDatabase->DoBeforeUpdateRecord(FLogComponent, table_name(), FOldFieldValues, FNewFieldValues,
                                    abort);
    if (abort) dbf::DatabaseError(kMessageTable[kMsgUpdateBlocked], this);
  }
  // New values are taken again when the flag shows they changed after the first capture.
  if (FValuesChangedByEventHandler && events) capture(FNewFieldValues);
  // Set again after the before-event handlers, which run between the first assignment and the
  // post.
  c.FCurrentRecordBuffer = ActiveBuffer();
  post_to_cursor(c, inserting);
  // The next Current fetch shows the cursor's posted buffer instead of reading the table again.
  FInsertOrEditComplete = true;
  clear_at_end.posted = true;
  after_post(inserting);
}

void TKVTDataSet::post_to_cursor(TKVTCursor& c, bool Inserting) {
  try {
    // Database errors pass unchanged; other exceptions are reported with the insert or update
    // message.
    c.InternalPost(Inserting);
  } catch (const dbf::EDatabaseError&) {
    throw;
  } catch (const Exception& e) {
    dbf::DatabaseError(std::u16string(kMessageTable[Inserting ? kMsgErrorInserting : kMsgErrorUpdating]) +
                       e.message());
  }
  // Only a successful update drops the pre-edit image, on both the cursor and the dataset.
  if (!Inserting && c.FErrorCode == kCursorEditOK) {
    c.FEditRecordBuffer = nullptr;
    FEditRecordBuffer.reset();
  }
  // Any code that is not OK is reported with the cursor's own message.
  if (c.FErrorCode != kCursorEditOK) dbf::DatabaseError(c.FErrorMessage);
}

void TKVTDataSet::after_post(bool Inserting) {
  // Without a database no after-event is run.
  if (FDatabase == nullptr) return;
  if (Inserting && IsAfterInsertRecordAssigned()) {
    if (FValuesChangedByEventHandler) capture(FNewFieldValues);
    FDatabase->DoAfterInsertRecord(FLogComponent, table_name(), FNewFieldValues);
  } else if (!Inserting && IsAfterUpdateRecordAssigned()) {
    if (FValuesChangedByEventHandler) capture(FNewFieldValues);
    FDatabase->DoAfterUpdateRecord(FLogComponent, table_name(), FOldFieldValues, FNewFieldValues);
  }
}

void TKVTDataSet::InternalAddRecord(std::byte* Buffer, bool /*Append*/) {
  // Stores the caller's buffer as a new record; the Append argument is not used.
  if (!Active()) throw EKVTException(kErrDataSetAddNotOpen, kMessageTable[kMsgNotOpened]);
  if (State() != dbf::DataSetState::Insert)
    throw EKVTException(kErrDataSetAddNotInserting, kMessageTable[kMsgNotInsertOrEdit]);
  if (FReadOnly) throw EKVTException(kErrDataSetAddReadOnly, kMessageTable[kMsgReadOnly]);
  TKVTCursor& c = cursor(kErrDataSetAddNoCursor);
  struct ClearValues {
    TKVTFieldValues& v;
    ~ClearValues() { clear_values(v); }
  } clear_at_end{FNewFieldValues};
  c.FCurrentRecordBuffer = Buffer;
  if (IsBeforeInsertRecordAssigned() || IsAfterInsertRecordAssigned()) capture(FNewFieldValues);
  if (IsBeforeInsertRecordAssigned()) {
    bool abort = false;
    FDatabase->DoBeforeInsertRecord(FLogComponent, table_name(), FNewFieldValues, abort);
    if (abort) dbf::DatabaseError(kMessageTable[kMsgInsertBlocked], this);
  }
  c.FCurrentRecordBuffer = Buffer;
  c.InternalPost(true);
  // An insert failure is reported with the table name and the in-memory and temporary flags
  // written as "-1" or "0".
  if (c.FErrorCode == kCursorInsertFailed)
    dbf::DatabaseError(format_text(kMessageTable[kMsgErrorAdding],
                                   {c.FTableName, c.FInMemory ? u"-1" : u"0",
                                    c.FTemporary ? u"-1" : u"0"}));
  if (c.FErrorCode != kCursorEditOK) dbf::DatabaseError(c.FErrorMessage);
  // As after a post, the next Current fetch shows the cursor's buffer.
  FInsertOrEditComplete = true;
  after_post(true);
}

// --- rows appended in a run -------------------------------------------------------------

bool TKVTDataSet::direct_append_fits(bool WholeCheck) {
  if (State() != dbf::DataSetState::Browse || FReadOnly || FHandle == nullptr ||
      ActiveBuffer() == nullptr)
    return false;
  // Whatever the insert and post states run that could see the row or
  // change it: events, calculated fields, a master's values, data links.
  if (BeforeInsert || AfterInsert || OnNewRecord || BeforePost || AfterPost || HasCalcWork() ||
      CalcFieldsSize() > 0 || NewRecordTakesValues() || HasDataEventListeners())
    return false;
  if (IsBeforeInsertRecordAssigned() || IsAfterInsertRecordAssigned()) return false;
  // A filtered view would show another record after the post than the one
  // appended.
  if (Filtered() || FHandle->IsViewRestricted()) return false;
  // The cheaper check is used for each later row of a run, since the field list cannot change
  // while the dataset is open.
  if (!WholeCheck) return true;
  // The fields stay as they are while the dataset is open.
  const TKVTFieldDefs& defs = FHandle->FVisibleFieldDefs;
  for (std::int32_t i = 0; i < defs.Count(); ++i)
    if (IsBlobBaseFieldType(defs.GetDef(i)->FBaseFieldType)) return false;
  return true;
}

void TKVTDataSet::BeginAppendRow(bool Direct) {
  // The mode is chosen at the first row of a run and kept until EndAppendRows.
  if (FAppendMode == AppendMode::None) {
    FAppendMode = Direct && direct_append_fits(true) ? AppendMode::Direct : AppendMode::Posted;
    FDirectAppends = 0;
  } else if (FAppendMode == AppendMode::Direct && !direct_append_fits(false)) {
    // Something came to observe the rows (or a row of the run failed and
    // left the dataset in another state): the rows appended so far are
    // shown as their posts would have, the rest are posted.
    EndAppendRows();
    FAppendMode = AppendMode::Posted;
  }
  if (FAppendMode == AppendMode::Posted) {
    Insert();
    return;
  }
  // As Insert does: a fresh record (NULLs, the table's defaults, the
  // inserted-record bookmark) in the active buffer.
  InitRecord(ActiveBuffer());
}

void TKVTDataSet::SetAppendValue(TKVTVariant& Value, std::int32_t FieldNo) {
  if (FAppendMode != AppendMode::Direct) {
    // Outside direct mode values go through the framework's field setting.
    SetFieldValue(Value, FieldNo, false);
    return;
  }
  TKVTCursor& c = cursor(kErrSetFieldValueNoCursor);
  c.FCurrentRecordBuffer = ActiveBuffer();
  // In direct mode the value is written straight into the active buffer by the cursor.
  c.SetFieldValue(Value, FieldNo, false, ActiveBuffer());
}

const TKVTFieldDef* TKVTDataSet::AppendFieldDef(std::int32_t FieldNo,
                                               std::int32_t& NullBit) const {
  // Returns a definition only in direct mode and only when its slot lies inside the record buffer.
  if (FAppendMode != AppendMode::Direct || FHandle == nullptr) return nullptr;
  const TKVTCursor& c = *FHandle;
  if (FieldNo < 0 || FieldNo >= c.FVisibleFieldDefs.Count()) return nullptr;
  const TKVTFieldDef* def = c.FVisibleFieldDefs.GetDef(FieldNo);
  // With offset 40 and size 8 the slot ends at 48, which must not exceed FRecordBufferSize.
  const std::int64_t end = std::int64_t{def->FMemoryOffset} + def->FMemoryDataSize;
  if (IsBlobBaseFieldType(def->FBaseFieldType) || def->FFieldNoReference < 0 ||
      def->FFieldNoReference >= c.FFieldDefs.Count() || def->FMemoryOffset < 0 ||
      def->FMemoryDataSize < 0 || end > c.FRecordBufferSize)
    return nullptr;
  // The null bit is the field's reference number into the cursor's full definitions.
  NullBit = def->FFieldNoReference;
  return def;
}

void TKVTDataSet::PostAppendRow() {
  // Outside direct mode the row goes through the framework's Post.
  if (FAppendMode != AppendMode::Direct) {
    Post();
    return;
  }
  if (!Active()) throw EKVTException(kErrDataSetPostNotOpen, kMessageTable[kMsgNotOpened]);
  TKVTCursor& c = cursor(kErrDataSetPostNoCursor);
  c.FCurrentRecordBuffer = ActiveBuffer();
  // The visible record is being rebuilt: no navigation may take the
  // active buffer for the row it showed.
  CursorPosChanged();
  // The row is stored without events or state changes, and each direct row is counted for
  // EndAppendRows.
  post_to_cursor(c, true);
  ++FDirectAppends;
}

void TKVTDataSet::EndAppendRows() {
  // Only a direct run with at least one stored row is shown; the mode is reset in every case.
  const bool shown = FAppendMode == AppendMode::Direct && FDirectAppends > 0;
  FAppendMode = AppendMode::None;
  FDirectAppends = 0;
  if (!shown || !Active()) return;
  // The cursor stands on the last row stored and its buffer holds it, as
  // after that row's post: it becomes the visible record the same way.
  cursor(kErrDataSetPostNoCursor).FCurrentRecordBuffer = ActiveBuffer();
  // The resync fetches the last stored row from the cursor's buffer through the after-post path in
  // GetRecord.
  FInsertOrEditComplete = true;
  Resync(false);
}

void TKVTDataSet::InternalCancel() {
  // Cancelling an edit drops the old values captured for update events; cancelling an insert keeps
  // them.
  if (State() == dbf::DataSetState::Edit &&
      (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned()))
    clear_values(FOldFieldValues);
  TKVTCursor& c = cursor(kErrDataSetCancelNoCursor);
  FEditRecordBuffer.reset();
  c.FEditRecordBuffer = nullptr;
  c.FCurrentRecordBuffer = GetActiveRecordBuffer();
  // The cursor is told whether an insert or an edit is cancelled.
  c.InternalCancel(State() == dbf::DataSetState::Insert);
}

void TKVTDataSet::InternalDelete() {
  if (!Active()) throw EKVTException(kErrDataSetDeleteNotOpen, kMessageTable[kMsgNotOpened]);
  if (FReadOnly) throw EKVTException(kErrDataSetDeleteReadOnly, kMessageTable[kMsgReadOnly]);
  TKVTCursor& c = cursor(kErrDataSetDeleteNoCursor);
  if (GetActiveRecordBuffer() == nullptr) nil_pointer(kErrDataSetDeleteNoBuffer);
  // A pending edit is cancelled before the delete.
  if (State() == dbf::DataSetState::Edit) Cancel();
  struct ClearValues {
    TKVTFieldValues& v;
    ~ClearValues() { clear_values(v); }
  } clear_at_end{FOldFieldValues};
  if (IsBeforeDeleteRecordAssigned() || IsAfterDeleteRecordAssigned()) capture(FOldFieldValues);
  if (IsBeforeDeleteRecordAssigned()) {
    bool abort = false;
    FDatabase->DoBeforeDeleteRecord(FLogComponent, table_name(), FOldFieldValues, abort);
    if (abort) dbf::DatabaseError(kMessageTable[kMsgDeleteBlocked], this);
  }
  std::byte* buffer = GetActiveRecordBuffer();
  c.FCurrentRecordBuffer = buffer;
  position_on(buffer);
  // Database errors pass unchanged; other exceptions are reported with the deleting message.
  try {
    c.InternalDelete();
  } catch (const dbf::EDatabaseError&) {
    throw;
  } catch (const Exception& e) {
    dbf::DatabaseError(std::u16string(kMessageTable[kMsgErrorDeleting]) + e.message());
  }
  // Each non-OK code is reported with its own message table text; an unknown code uses the
  // cursor's message.
  switch (c.FErrorCode) {
    case kCursorEditOK: break;
    case kCursorDeleteTemporary: dbf::DatabaseError(kMessageTable[kMsgDeleteTemporary]);
    case kCursorDeleteFailed:
      dbf::DatabaseError(std::u16string(kMessageTable[kMsgErrorDeleting]) + c.FErrorMessage);
    case -5: dbf::DatabaseError(kMessageTable[kMsgDeleteModified]);
    case -7: dbf::DatabaseError(kMessageTable[kMsgDeleteDeleted]);
    default: dbf::DatabaseError(c.FErrorMessage);
  }
  // The after-delete event runs only once the delete has succeeded.
  FDeleteRecordFlag = true;
  if (IsAfterDeleteRecordAssigned())
    FDatabase->DoAfterDeleteRecord(FLogComponent, table_name(), FOldFieldValues);
}

// --- definitions --------------------------------------------------------------------

void TKVTDataSet::GetTableDefinitions(TKVTCursor* Cursor) {
  // Copies the cursor's visible definitions into the framework's and the advanced lists, then
  // rebuilds index, foreign-key and constraint lists and the restructure copies; nothing happens
  // for a null cursor.
  if (Cursor == nullptr) return;
  forget_slot_plans();
  FKVTFieldDefs.Assign(Cursor->FVisibleFieldDefs);
  KVTFieldDefsToDBFieldDefs(Cursor->FVisibleFieldDefs, Cursor->FConstraintDefs, GetFieldDefs());
  FieldDefsToAdvFieldDefs(Cursor->FVisibleFieldDefs, Cursor->FFieldDefs, Cursor->FConstraintDefs,
                          FAdvFieldDefs);
  UpdateIndexDefinitions(*Cursor);
  ConstraintDefsToForeignKeyDefs(Cursor->FConstraintDefs, FForeignKeyDefs, true);
  FKVTConstraintDefs.Assign(Cursor->FConstraintDefs);
  FRestructureFieldDefs.Assign(FAdvFieldDefs);
  FRestructureForeignKeyDefs.Assign(FForeignKeyDefs);
  GetFieldDefs().SetUpdated(true);
  GetIndexDefs().SetUpdated(true);
}

void TKVTDataSet::UpdateIndexDefinitions(TKVTCursor& Cursor) {
  FAdvIndexDefs.Assign(Cursor.GetIndexDefs());
  KVTIndexDefsToDBIndexDefs(FAdvIndexDefs, GetIndexDefs());
  IndexDefsAssign(GetIndexDefs(), FRestructureIndexDefs);
  GetIndexDefs().SetUpdated(true);
}

void TKVTDataSet::IndexDefsAssign(const dbf::IndexDefs& Source, dbf::IndexDefs& Dest) {
  // After Assign, non-empty case-insensitive and descending field lists are copied again; empty
  // ones do not overwrite what Assign produced.
  Dest.Assign(Source);
  for (std::int32_t i = 0; i < Dest.Count() && i < Source.Count(); ++i) {
    if (!Source[i].CaseInsFields.empty()) Dest[i].CaseInsFields = Source[i].CaseInsFields;
    if (!Source[i].DescFields.empty()) Dest[i].DescFields = Source[i].DescFields;
  }
}

void TKVTDataSet::ClearDefinitions() {
  // Constraint and restructure copies are not cleared here.
  GetFieldDefs().Clear();
  FAdvFieldDefs.Clear();
  GetIndexDefs().Clear();
  FAdvIndexDefs.Clear();
  FForeignKeyDefs.Clear();
}

void TKVTDataSet::AssignDefinitions(TKVTDataSet& Source) {
  // Copies advanced field, index and foreign-key definitions from another dataset; the framework's
  // field definitions are not copied.
  FAdvFieldDefs.Assign(Source.FAdvFieldDefs);
  IndexDefsAssign(Source.GetIndexDefs(), GetIndexDefs());
  FForeignKeyDefs.Assign(Source.FForeignKeyDefs);
}

bool TKVTDataSet::GetIsIndexField(const dbf::Field& AField) const {
  // Field numbers are 1-based and the map stores definition position plus one, so a field at
  // position 2 matches FieldNo 3.
  if (AField.FieldNo() <= 0) return false;
  return std::find(FIndexFieldMap.begin(), FIndexFieldMap.end(),
                   static_cast<std::uint16_t>(AField.FieldNo())) != FIndexFieldMap.end();
}

void TKVTDataSet::GetIndexInfo() {
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
  // Without a cursor or an index name the map stays empty and the key size zero.
  if (FHandle == nullptr || FHandle->IndexName().empty()) return;
  const TKVTIndexDef* ix = FHandle->GetIndexDefs().GetIndexDefByName(FHandle->IndexName());
  if (ix == nullptr)
    throw EKVTException(kErrDataSetIndexNotFound, kMessageTable[kMsgIndexNotFound],
                        {FHandle->IndexName()});
  FIndexFieldCount = ix->ColumnCount();
  for (std::int32_t i = 0; i < ix->ColumnCount(); ++i) {
    const std::int32_t n = FHandle->FFieldDefs.GetDefNumberByName(ix->GetIndexColumn(i).FFieldName);
    // A column whose field is not found is left out of the map and of the key size.
    if (n < 0) continue;
    FIndexFieldMap.push_back(static_cast<std::uint16_t>(n + 1));
    // The key size is the sum of the column sizes: columns of 4 and 20 bytes give 24.
    FKeySize += FHandle->FFieldDefs.GetDef(n)->FMemoryDataSize;
  }
}

bool TKVTDataSet::IsIndexApplied() const {
  return cursor(kErrDataSetIsIndexAppliedNoCursor).IsIndexApplied();
}

bool TKVTDataSet::ResetCursorRange() {
  TKVTCursor& c = cursor(kErrDataSetResetRangeNoCursor);
  bool reset = false;
  if (!c.HasSQLFilter()) {
    auto modified = [&](std::size_t k) {
      // A nonzero byte at FKeyOffset marks a range buffer that has been set.
      return FKeyBuffers[k] && FKeyBuffers[k][c.FKeyOffset] != std::byte{0};
    };
    if (modified(kKeyCurRangeStart) || modified(kKeyCurRangeEnd)) {
      // Both range buffers are cleared together, and the result says whether either was set.
      InitKeyBuffer(FKeyBuffers[kKeyCurRangeStart].get());
      InitKeyBuffer(FKeyBuffers[kKeyCurRangeEnd].get());
      reset = true;
    }
    // With an SQL filter neither the buffers nor the cursor's range are touched.
    c.ResetRange();
  }
  return reset;
}

void TKVTDataSet::SwitchToIndex(std::u16string_view IndexName) {
  ResetCursorRange();
  // The position is synced before the index changes, so the same record stays current.
  UpdateCursorPos();
  if (FHandle != nullptr) {
    if (FHandle->FRecordBitmap != nullptr) FHandle->DisableRecordBitmap();
    // A non-empty name must be a known index; an empty name is passed to the cursor without a
    // check.
    if (!IndexName.empty() && FHandle->GetIndexDefs().GetIndexDefByName(IndexName) == nullptr)
      throw EKVTException(kErrDataSetIndexNotFound, kMessageTable[kMsgIndexNotFound], {IndexName});
    FHandle->SetIndexName(IndexName);
  }
  FKeySize = 0;
  FIndexFieldCount = 0;
  GetIndexInfo();
}

std::byte* TKVTDataSet::InitKeyBuffer(std::byte* Buffer) {
  cursor(kErrDataSetInitKeyNoCursor).InternalInitKeyBuffer(Buffer);
  return Buffer;
}

void TKVTDataSet::AllocKeyBuffers() {
  // The buffers themselves come with their first use (KeyBufferAt).
  cursor(kErrDataSetAllocKeysNoCursor);
  FKeyBuffersOpen = true;
}

std::byte* TKVTDataSet::KeyBufferAt(std::size_t Index) {
  EngineBuffer& b = FKeyBuffers[Index];
  // A buffer is created on first request only while key buffers are open; after FreeKeyBuffers the
  // result is null.
  if (!b && FKeyBuffersOpen) {
    TKVTCursor& c = cursor(kErrDataSetAllocKeysNoCursor);
    EngineBuffer made = make_zeroed_engine_buffer(c.FKeyBufferSize);
    InitKeyBuffer(made.get());
    b = std::move(made);
  }
  return b.get();
}

void TKVTDataSet::FreeKeyBuffers() noexcept {
  for (EngineBuffer& b : FKeyBuffers) b.reset();
  FKeyBuffersOpen = false;
  // All key buffers are released, and further requests return null until AllocKeyBuffers runs
  // again.
  FKeyBuffer = nullptr;
}

}  // namespace kvt
