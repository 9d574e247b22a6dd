/*
 * Implements the dataset state machine over a one-record window: buffer 0 holds the visible
 * record, buffer 1 takes navigation reads before a swap, and FRecordCount, FCurrentRecord, FBOF
 * and FEOF describe that window. Each public operation checks the state, fires its Before event,
 * calls the engine's virtual hooks, sets the new state, re-reads buffer 0 through resync_current,
 * and then fires its After event and a data event to the sources. Calculated fields sit after the
 * record bytes in each buffer, one flag byte plus data per field, with the layout set by
 * BindFields. Temporary states push FTempBuffer on a stack so they can nest.
 */
#include "engine/components/framework/dataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/components/framework/database_error.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt::dbf {

namespace {
bool editing(DataSetState s) noexcept {
  return s == DataSetState::Edit || s == DataSetState::Insert;
}
bool calculating(DataSetState s) noexcept {
  return s == DataSetState::CalcFields || s == DataSetState::InternalCalc;
}
constexpr std::size_t kNotEditingMessage = 322;  // "Dataset not in edit or insert mode"
}  // namespace

DataSet::DataSet(Component* AOwner) : Component(AOwner) {
  // Any change to the field definitions reaches the links as FieldListChange; while controls are
  // disabled it is held back and later sent as LayoutChange.
  FFieldDefs.on_change = [this] { DataEvent(DataEvent::FieldListChange); };
}

DataSet::~DataSet() {
  SetDestroying();
  // The loop runs over a copy because each SetDataSet(nullptr) calls remove_source, which erases
  // from FDataSources.
  const std::vector<DataSource*> sources = FDataSources;
  for (DataSource* s : sources) s->SetDataSet(nullptr);
}

// --- state -----------------------------------------------------------------------

void DataSet::SetActive(bool Value) {
  // Opening an open dataset or closing a closed one does nothing, so no Before or After event
  // fires.
  if (Value == Active()) return;
  if (Value)
    open_dataset();
  else
    close_dataset();
}

void DataSet::open_dataset() {
  do_event(BeforeOpen);
  // OpenCursor stays outside the try, so if it throws nothing has been allocated and the state is
  // still Inactive. A failure in allocation or in the first read releases the buffers and the
  // cursor and rethrows, so AfterOpen and UpdateState follow only a complete open.
  OpenCursor(false);
  try {
    AllocateBuffers();
    FState = DataSetState::Browse;
    FModified = false;
    InternalFirst();
    fetch_end(GetMode::Next);
  } catch (...) {
    FState = DataSetState::Inactive;
    FreeBuffers();
    CloseCursor();
    throw;
  }
  do_event(AfterOpen);
  DataEvent(DataEvent::UpdateState);
}

// BeforeClose runs while the dataset is still active and its buffers are readable; the state
// becomes Inactive only after the buffers and the cursor are released.
void DataSet::close_dataset() {
  do_event(BeforeClose);
  FreeBuffers();
  CloseCursor();
  FState = DataSetState::Inactive;
  FModified = false;
  set_empty();
  do_event(AfterClose);
  DataEvent(DataEvent::UpdateState);
}

void DataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery)
    InternalInitFieldDefs();
  else
    InternalOpen();
}

void DataSet::CloseCursor() { InternalClose(); }

void DataSet::CheckActive() const {
  if (!Active()) DatabaseError(framework_message(FrameworkMessage::DataSetClosed), this);
}

void DataSet::CheckInactive() const {
  if (Active()) DatabaseError(framework_message(FrameworkMessage::DataSetOpen), this);
}

// Links hear UpdateRecord before FModified is read, so field values they write then decide between
// Post and Cancel. The CheckBrowseMode event itself is sent even while controls are disabled.
void DataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(DataEvent::CheckBrowseMode);
  if (editing(FState)) {
    DataEvent(DataEvent::UpdateRecord);
    if (FModified)
      Post();
    else
      Cancel();
  } else if (FState == DataSetState::SetKey) {
    LeaveSetKey(true);
  }
}

// Every real change of state clears Modified; setting the current state sends no UpdateState.
void DataSet::SetState(DataSetState Value) {
  if (Value == FState) return;
  FState = Value;
  FModified = false;
  DataEvent(DataEvent::UpdateState);
}

// Pushes the previous temporary buffer, so calls nest: a CalcFields entered inside Filter pushes
// the Filter buffer, and RestoreState pops it back. No event is sent and Modified is left as it
// is.
DataSetState DataSet::SetTempState(DataSetState Value, std::byte* Buffer) {
  const DataSetState old = FState;
  FTempBuffers.push_back(FTempBuffer);
  FTempBuffer = Buffer;
  FState = Value;
  return old;
}

// Pops one level; with an empty stack FTempBuffer becomes null.
void DataSet::RestoreState(DataSetState Value) {
  FState = Value;
  if (!FTempBuffers.empty()) {
    FTempBuffer = FTempBuffers.back();
    FTempBuffers.pop_back();
  } else {
    FTempBuffer = nullptr;
  }
}

// --- buffers ---------------------------------------------------------------------

void DataSet::AllocateBuffers() {
  // Freeing first means a reopen reuses nothing from the previous open. The size includes the
  // calculated area, and a null buffer from AllocRecordBuffer is left null and not zeroed.
  FreeBuffers();
  const std::int32_t size = GetRecordBufferSize();
  for (EngineBuffer& b : FBuffers) {
    b = AllocRecordBuffer();
    // Every byte a hook may read is defined, the calculated area included.
    if (b) std::memset(b.get(), 0, static_cast<std::size_t>(size));
  }
}

void DataSet::FreeBuffers() {
  for (EngineBuffer& b : FBuffers)
    if (b) FreeRecordBuffer(b);
  set_empty();
}

void DataSet::ClearBuffers() noexcept { set_empty(); }

void DataSet::set_empty() noexcept {
  FRecordCount = 0;
  FCurrentRecord = -1;
  FBOF = FEOF = true;
}

// Nothing to do when the cursor already stands on the visible record or there is none. A buffer
// whose flag is not Current, such as an unposted insert, has no stored place for the cursor to
// return to.
void DataSet::UpdateCursorPos() {
  if (FCurrentRecord == 0 || FRecordCount == 0) return;
  if (GetBookmarkFlag(ActiveBuffer()) != BookmarkFlag::Current) return;
  InternalSetToRecord(ActiveBuffer());
  FCurrentRecord = 0;
}

// NewValue and InternalCalc read the buffer given to SetTempState, like CalcFields and Filter, and
// Browse with an empty window gives null.
std::byte* DataSet::GetActiveRecordBuffer() {
  switch (FState) {
    case DataSetState::Browse: return FRecordCount > 0 ? ActiveBuffer() : nullptr;
    case DataSetState::Edit:
    case DataSetState::Insert: return ActiveBuffer();
    case DataSetState::CalcFields:
    case DataSetState::InternalCalc:
    case DataSetState::Filter:
    case DataSetState::NewValue: return FTempBuffer;
    case DataSetState::SetKey: return KeyBuffer();
    case DataSetState::Inactive: break;
  }
  return nullptr;
}

// The Inserted flag keeps UpdateCursorPos and GetBookmark from treating the new buffer as a stored
// record.
void DataSet::InitRecord(std::byte* Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, BookmarkFlag::Inserted);
}

void DataSet::ClearCalcFields(std::byte* Buffer) {
  if (Buffer != nullptr && FCalcFieldsSize > 0)
    std::memset(Buffer + CalcFieldsOffset(), 0, static_cast<std::size_t>(FCalcFieldsSize));
}

// Entering CalcFields on Buffer sends field writes into it and lets SetFieldData accept calculated
// fields; the previous state and temporary buffer come back on both normal and exceptional exit.
void DataSet::compute_calc_fields(std::byte* Buffer) {
  const DataSetState old = SetTempState(DataSetState::CalcFields, Buffer);
  try {
    CalculateFields(Buffer);
    do_event(OnCalcFields);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

// --- navigation ------------------------------------------------------------------

void DataSet::fetch_end(GetMode Mode) {
  // A read of OK leaves one record with the cursor on it. Bof is set after a forward read from the
  // start and Eof after a backward read from the end, so First on a one-record table gives Bof
  // true and Eof false. Any other result empties the window.
  if (GetRecord(ActiveBuffer(), Mode, true) == GetResult::OK) {
    FRecordCount = 1;
    FCurrentRecord = 0;
    FBOF = Mode == GetMode::Next;
    FEOF = Mode == GetMode::Prior;
  } else {
    set_empty();
  }
}

// The read goes into the spare buffer, so a failed read leaves buffer 0 showing the previous
// record; on success the swap makes the new record visible without a copy.
bool DataSet::move_one(GetMode Mode) {
  UpdateCursorPos();
  if (GetRecord(SpareBuffer(), Mode, true) == GetResult::OK) {
    std::swap(FBuffers[0], FBuffers[1]);
    FRecordCount = 1;
    FCurrentRecord = 0;
    FBOF = FEOF = false;
    return true;
  }
  // The cursor went past the end; the visible record stays.
  FCurrentRecord = -1;
  return false;
}

void DataSet::First() {
  CheckBrowseMode();
  do_event(BeforeScroll);
  InternalFirst();
  fetch_end(GetMode::Next);
  do_event(AfterScroll);
  DataEvent(DataEvent::DataSetChange);
}

void DataSet::Last() {
  CheckBrowseMode();
  do_event(BeforeScroll);
  InternalLast();
  fetch_end(GetMode::Prior);
  do_event(AfterScroll);
  DataEvent(DataEvent::DataSetChange);
}

void DataSet::Next() {
  CheckBrowseMode();
  if (FEOF) return;
  do_event(BeforeScroll);
  const bool moved = move_one(GetMode::Next);
  // A failed read sets Eof, and the scroll event then carries distance 0 because the visible
  // record did not change.
  if (!moved) FEOF = true;
  do_event(AfterScroll);
  DataEvent(DataEvent::DataSetScroll, moved ? 1 : 0);
}

void DataSet::Prior() {
  CheckBrowseMode();
  if (FBOF) return;
  do_event(BeforeScroll);
  const bool moved = move_one(GetMode::Prior);
  if (!moved) FBOF = true;
  do_event(AfterScroll);
  DataEvent(DataEvent::DataSetScroll, moved ? -1 : 0);
}

// Only steps that land on a record are counted. MoveBy(5) with two records ahead calls Next three
// times; the third call sets Eof, and 2 is returned. Negative distances count down the same way.
std::int32_t DataSet::MoveBy(std::int32_t Distance) {
  std::int32_t moved = 0;
  for (; Distance > 0 && !Eof(); --Distance) {
    Next();
    if (!Eof()) ++moved;
  }
  for (; Distance < 0 && !Bof(); ++Distance) {
    Prior();
    if (!Bof()) --moved;
  }
  return moved;
}

void DataSet::resync_current(bool Exact, bool /*AfterDelete*/) {
  auto shown = [this] {
    FRecordCount = 1;
    FCurrentRecord = 0;
    FBOF = FEOF = false;
  };
  // The first choice is the cursor's current record. With Exact a miss raises an error and leaves
  // the cursor marked as off the visible record.
  if (GetRecord(ActiveBuffer(), GetMode::Current, false) == GetResult::OK) return shown();
  if (Exact) {
    FCurrentRecord = -1;
    DatabaseError(framework_message(FrameworkMessage::RecordNotFound), this);
  }
  // The record is gone (deleted, or an insert was cancelled): the one
  // before it, else the one after it, else nothing.
  for (const GetMode m : {GetMode::Prior, GetMode::Next})
    if (GetRecord(ActiveBuffer(), m, false) == GetResult::OK) return shown();
  // Neither neighbour could be read, so the window is now empty.
  set_empty();
}

void DataSet::Resync(bool Exact) {
  CheckActive();
  resync_current(Exact, false);
}

void DataSet::Refresh() {
  CheckBrowseMode();
  // The cursor goes back to the visible record before InternalRefresh, so the re-read after it
  // starts there.
  UpdateCursorPos();
  InternalRefresh();
  resync_current(false, false);
  DataEvent(DataEvent::DataSetChange);
}

// --- bookmarks -------------------------------------------------------------------

std::optional<Bookmark> DataSet::GetBookmark() {
  // An empty window, or a flag other than Current (such as an unposted insert), gives no bookmark.
  if (!Active() || FRecordCount == 0) return std::nullopt;
  if (GetBookmarkFlag(ActiveBuffer()) != BookmarkFlag::Current) return std::nullopt;
  Bookmark b;
  GetBookmarkData(ActiveBuffer(), b);
  return b;
}

void DataSet::GotoBookmark(const Bookmark& Value) {
  CheckBrowseMode();
  do_event(BeforeScroll);
  InternalGotoBookmark(Value);
  // The resync is exact: a bookmark whose record is gone raises after BeforeScroll, with no
  // AfterScroll and no data event.
  resync_current(true, false);
  do_event(AfterScroll);
  DataEvent(DataEvent::DataSetChange);
}

std::int32_t DataSet::CompareBookmarks(const Bookmark* Bookmark1, const Bookmark* Bookmark2) {
  // A null bookmark sorts before any other, and two nulls are equal. Otherwise all seven bytes
  // compare as unsigned bytes and the result is clamped to -1, 0 or 1.
  if (Bookmark1 == nullptr) return Bookmark2 == nullptr ? 0 : -1;
  if (Bookmark2 == nullptr) return 1;
  const int c = std::memcmp(Bookmark1->Data(), Bookmark2->Data(), kBookmarkBytes);
  return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

// --- editing ---------------------------------------------------------------------

void DataSet::Insert() {
  CheckBrowseMode();
  do_event(BeforeInsert);
  UpdateCursorPos();
  start_insert();
}

void DataSet::Append() {
  CheckBrowseMode();
  do_event(BeforeInsert);
  InternalLast();
  // InternalLast has moved the cursor, so the window is marked as no longer under it.
  FCurrentRecord = -1;
  start_insert();
}

// Modified is reset after DoOnNewRecord, so default values set there do not count as changes, and
// a CheckBrowseMode on an untouched insert cancels it. DataSetChange follows, so links show those
// defaults.
void DataSet::start_insert() {
  InitRecord(ActiveBuffer());
  InternalInsert();
  FRecordCount = 1;
  FBOF = FEOF = false;
  SetState(DataSetState::Insert);
  DoOnNewRecord();
  FModified = false;
  DataEvent(DataEvent::DataSetChange);
  do_event(AfterInsert);
}

// An Edit while already editing does nothing, and on an empty window it becomes Insert. SetState
// sends UpdateState; the RecordChange after it has the links redraw the record.
void DataSet::Edit() {
  if (editing(FState)) return;
  CheckActive();
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  do_event(BeforeEdit);
  UpdateCursorPos();
  InternalEdit();
  SetState(DataSetState::Edit);
  DataEvent(DataEvent::RecordChange);
  do_event(AfterEdit);
}

// Links hear UpdateRecord before the state check, even for SetKey, which commits the key instead
// of posting. If InternalPost throws, the state stays Edit or Insert.
void DataSet::Post() {
  CheckActive();
  DataEvent(DataEvent::UpdateRecord);
  if (FState == DataSetState::SetKey) {
    LeaveSetKey(true);
    return;
  }
  if (!editing(FState)) DatabaseError(kMessageTable[kNotEditingMessage], this);
  do_event(BeforePost);
  InternalPost();
  SetState(DataSetState::Browse);
  resync_current(false, false);
  do_event(AfterPost);
  DataEvent(DataEvent::DataSetChange);
}

// Outside Edit, Insert and SetKey this does nothing and fires no event. After a cancelled insert
// there is no current record, so the resync falls back to a neighbour.
void DataSet::Cancel() {
  if (FState == DataSetState::SetKey) {
    LeaveSetKey(false);
    return;
  }
  if (!editing(FState)) return;
  do_event(BeforeCancel);
  InternalCancel();
  SetState(DataSetState::Browse);
  resync_current(false, false);
  do_event(AfterCancel);
  DataEvent(DataEvent::DataSetChange);
}

// An unposted insert or key edit is cancelled rather than deleted. Links hear the CheckBrowseMode
// event directly rather than through DataSet::CheckBrowseMode, so nothing is posted or cancelled
// before InternalDelete.
void DataSet::Delete() {
  CheckActive();
  if (FState == DataSetState::Insert || FState == DataSetState::SetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(framework_message(FrameworkMessage::EmptyDataSet), this);
  DataEvent(DataEvent::CheckBrowseMode);
  do_event(BeforeDelete);
  UpdateCursorPos();
  InternalDelete();
  SetState(DataSetState::Browse);
  resync_current(false, true);
  do_event(AfterDelete);
  DataEvent(DataEvent::DataSetChange);
}

// --- controls and events ---------------------------------------------------------

void DataSet::EnableControls() {
  // Extra calls at zero are ignored. Held events are not replayed one by one: the last level sends
  // UpdateState, then LayoutChange if any held event touched the layout, else DataSetChange.
  // Nothing is sent when nothing was held.
  if (FDisableCount == 0) return;
  if (--FDisableCount > 0 || !FHeldEvent) return;
  const bool layout = FHeldLayout;
  FHeldEvent = FHeldLayout = false;
  DataEvent(DataEvent::UpdateState);
  DataEvent(layout ? DataEvent::LayoutChange : DataEvent::DataSetChange);
}

void DataSet::send_data_event(dbf::DataEvent Event, std::intptr_t Info) {
  // While controls are disabled only flags are kept, so a held event's Info is lost.
  // CheckBrowseMode passes through, and the sources are told from a copy because a source may
  // detach while it is told.
  if (FDisableCount > 0 && Event != DataEvent::CheckBrowseMode) {
    FHeldEvent = true;
    if (Event == DataEvent::LayoutChange || Event == DataEvent::FieldListChange) FHeldLayout = true;
    return;
  }
  if (FDataSources.empty()) return;
  const std::vector<DataSource*> sources = FDataSources;
  for (DataSource* s : sources) s->data_event(Event, Info);
}

void DataSet::add_source(DataSource* Source) { FDataSources.push_back(Source); }
void DataSet::remove_source(DataSource* Source) { std::erase(FDataSources, Source); }

// --- fields ----------------------------------------------------------------------

Field* DataSet::FindField(std::u16string_view Name) const {
  // Names are compared with same_name, and the first match in FFields wins.
  for (const auto& f : FFields)
    if (same_name(f->FieldName(), Name)) return f.get();
  return nullptr;
}

Field& DataSet::FieldByName(std::u16string_view Name) const {
  Field* f = FindField(Name);
  if (f == nullptr)
    DatabaseError(format_text(framework_message(FrameworkMessage::FieldNotFound), {Name}), this);
  return *f;
}

Field& DataSet::AddCalculatedField(std::u16string_view Name, TFieldType DataType,
                                   std::int32_t Size) {
  // Each addition lays out the calculated fields again through BindFields and bumps
  // FieldListVersion.
  CheckInactive();
  FFields.push_back(std::make_unique<Field>(*this, std::u16string(Name), DataType, Size,
                                            FieldKind::Calculated));
  ++FCalculatedFieldCount;
  ++FFieldListVersion;
  BindFields();
  return *FFields.back();
}

// Nothing is made when any data field already exists. Field numbers start at 1 in definition
// order, and the new data fields go in front of any calculated fields already present.
void DataSet::CreateFields() {
  const bool has_data = std::any_of(FFields.begin(), FFields.end(), [](const auto& f) {
    return f->Kind() == FieldKind::Data;
  });
  if (has_data) return;
  std::vector<std::unique_ptr<Field>> made;
  for (std::int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const FieldDef& d = FFieldDefs[i];
    auto f = std::make_unique<Field>(*this, d.Name, d.DataType, d.Size, FieldKind::Data);
    f->SetFieldNo(i + 1);
    f->Required = d.Required;
    made.push_back(std::move(f));
  }
  FFields.insert(FFields.begin(), std::make_move_iterator(made.begin()),
                 std::make_move_iterator(made.end()));
  ++FFieldListVersion;
  FDefaultFields = true;
}

void DataSet::DestroyDefaultFields() {
  // Runs only after CreateFields made the default fields; calculated fields stay.
  if (!FDefaultFields) return;
  std::erase_if(FFields, [](const auto& f) { return f->Kind() == FieldKind::Data; });
  ++FFieldListVersion;
  FDefaultFields = false;
}

// Data fields are skipped. Calculated fields get consecutive slots of one flag byte plus DataSize,
// with field numbers 0, -1, -2 and so on. Two calculated fields of DataSize 4 and 8 get offsets 0
// and 5, and FCalcFieldsSize becomes 14.
void DataSet::BindFields() {
  std::int32_t offset = 0, number = 0;
  for (const auto& f : FFields) {
    if (f->Kind() == FieldKind::Data) continue;
    f->SetOffset(offset);
    f->SetFieldNo(number--);
    offset += 1 + f->DataSize();
  }
  FCalcFieldsSize = offset;
}

bool DataSet::GetFieldData(const Field& AField, std::byte* Buffer) {
  return ReadFieldData(AField, Buffer);
}

// The calculation states may write any field, read-only and calculated ones included, and SetKey
// may write read-only data fields. Writes during a calculation set no Modified and send no event.
// After a data field changes, the active buffer's calculated fields are computed again.
void DataSet::SetFieldData(Field& AField, const std::byte* Buffer) {
  const bool calc = calculating(FState);
  if (!editing(FState) && !calc && FState != DataSetState::SetKey &&
      FState != DataSetState::NewValue)
    DatabaseError(kMessageTable[kNotEditingMessage], this);
  if ((AField.Kind() != FieldKind::Data && !calc) ||
      (AField.ReadOnly && !calc && FState != DataSetState::SetKey))
    DatabaseError(format_text(framework_message(FrameworkMessage::FieldReadOnly),
                              {std::u16string_view(AField.DisplayName())}),
                  this);
  WriteFieldData(AField, Buffer);
  if (calc) return;
  FModified = true;
  DataEvent(DataEvent::FieldChange, reinterpret_cast<std::intptr_t>(&AField));
  if (FState != DataSetState::SetKey && AField.Kind() == FieldKind::Data)
    GetCalcFields(ActiveBuffer());
}

bool DataSet::ReadFieldData(const Field& AField, std::byte* Buffer) {
  if (AField.Kind() == FieldKind::Data) return false;
  const std::byte* record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  const std::byte* slot = record + CalcFieldsOffset() + AField.Offset();
  // A flag byte of 0 marks NULL; otherwise the DataSize bytes after the flag are copied out.
  if (slot[0] == std::byte{0}) return false;
  std::memcpy(Buffer, slot + 1, static_cast<std::size_t>(AField.DataSize()));
  return true;
}

void DataSet::WriteFieldData(Field& AField, const std::byte* Buffer) {
  std::byte* record = GetActiveRecordBuffer();
  if (record == nullptr || AField.Kind() == FieldKind::Data) return;
  std::byte* slot = record + CalcFieldsOffset() + AField.Offset();
  const auto n = static_cast<std::size_t>(AField.DataSize());
  // 0xFF marks a value, and writing NULL also zeroes the data bytes.
  slot[0] = Buffer != nullptr ? std::byte{0xFF} : std::byte{0};
  if (Buffer != nullptr)
    std::memcpy(slot + 1, Buffer, n);
  else
    std::memset(slot + 1, 0, n);
}

// The base keeps no BLOB data: reads give nullopt, and every write raises the read-only error.
std::optional<std::string> DataSet::GetBlobData(const Field& /*AField*/) { return std::nullopt; }

void DataSet::SetBlobData(Field& AField, std::string_view /*Data*/) {
  DatabaseError(format_text(framework_message(FrameworkMessage::FieldReadOnly),
                            {std::u16string_view(AField.DisplayName())}),
                this);
}

}  // namespace kvt::dbf
