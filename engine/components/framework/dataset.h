#pragma once
// DataSet: the dataset layer's dataset: states, the record buffers, the
// fields, the navigation and editing operations with their events, and the
// dispatch of data events to data sources. It drives an engine cursor only
// through the virtual hooks below, which the engine's dataset (TKVTDataSet)
// implements.
//
// States and the operation behind each transition:
//   Inactive --Open--> Browse --Edit--> Edit   --Post/Cancel--> Browse
//                      Browse --Insert/Append--> Insert --Post/Cancel--> Browse
//   any open state --Close--> Inactive
//   SetTempState enters CalcFields, Filter, NewValue, InternalCalc or
//   SetKey for the time of one computation; RestoreState leaves it.
// Edit on an empty dataset is Insert. Delete of an unposted insert is
// Cancel.
//
// Record buffers: buffer 0 is the one visible record (the active buffer),
// buffer 1 a spare that navigation reads into before it swaps, buffer 2
// the calculation buffer. Each has GetRecordBufferSize() bytes and is made
// by AllocRecordBuffer when the dataset opens. CurrentRecord is 0 while
// the cursor stands on the visible record, -1 once it may have moved
// (UpdateCursorPos puts it back with InternalSetToRecord).
//
// Calling order of the operations (events in brackets, link events last):
//   Open    [BeforeOpen] OpenCursor(false); Browse; first record;
//           [AfterOpen] ActiveChanged
//   First/Last  CheckBrowseMode [BeforeScroll] InternalFirst/Last;
//           GetRecord(0, next/prior); [AfterScroll] DataSetChange
//   Next/Prior  (nothing at Eof/Bof) CheckBrowseMode [BeforeScroll]
//           UpdateCursorPos; GetRecord(1, next/prior), swap on OK;
//           [AfterScroll] DataSetScroll
//   Insert/Append  CheckBrowseMode [BeforeInsert] (Append: InternalLast)
//           UpdateCursorPos; InitRecord(0); InternalInsert; Insert;
//           [OnNewRecord] DataSetChange
//   Edit    CheckBrowseMode [BeforeEdit] UpdateCursorPos; InternalEdit; Edit
//   Post    UpdateRecord [BeforePost] InternalPost; Browse;
//           GetRecord(0, current); [AfterPost] DataSetChange
//   Cancel  [BeforeCancel] InternalCancel; Browse; GetRecord(0, current);
//           [AfterCancel] DataSetChange
//   Delete  [BeforeDelete] UpdateCursorPos; InternalDelete; Browse;
//           GetRecord(0, current), else (0, prior), else empty;
//           [AfterDelete] DataSetChange
//   GotoBookmark, RecNo  [BeforeScroll] position; GetRecord(0, current),
//           "Record not found" when it fails; [AfterScroll] DataSetChange
//   Locate  [BeforeScroll] LocateRecord; when found GetRecord(0, current)
//           [AfterScroll] DataSetChange
// A hook that throws stops the operation there; the state stays as it was
// before the failing step (a failed post stays in Edit or Insert).
//
// Ownership: a dataset owns its fields, definitions and record buffers; it
// borrows its data sources (each leaves when destroyed).
// Thread safety: one thread at a time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/bookmark.h"
#include "engine/components/framework/data_link.h"
#include "engine/components/framework/dbf_component.h"
#include "engine/components/framework/field.h"
#include "engine/components/framework/field_defs.h"
#include "engine/foundation/KVTMemory.h"

namespace kvt::dbf {

enum class DataSetState : std::uint8_t {
  Inactive, Browse, Edit, Insert, SetKey, CalcFields, Filter, NewValue, InternalCalc
};
enum class GetMode : std::uint8_t { Current, Next, Prior };
enum class GetResult : std::uint8_t { OK, BOF, EOF_, Error };
// The flag byte of a record buffer.
enum class BookmarkFlag : std::uint8_t { Current = 0, BOF = 1, EOF_ = 2, Inserted = 3 };

// Filters and search: the option sets of Filter and Locate.
using TFilterOptions = std::uint8_t;
inline constexpr TFilterOptions foCaseInsensitive = 1;
inline constexpr TFilterOptions foNoPartialCompare = 2;
using TLocateOptions = std::uint8_t;
inline constexpr TLocateOptions loCaseInsensitive = 1;
inline constexpr TLocateOptions loPartialKey = 2;

class DataSet : public Component {
 public:
  using Event = std::function<void(DataSet&)>;

  explicit DataSet(Component* AOwner = nullptr);
  // Derived destructors close the dataset (their hooks are gone here);
  // the data sources are detached.
  ~DataSet() override;

  // --- state ---------------------------------------------------------------------
  DataSetState State() const noexcept { return FState; }
  bool Active() const noexcept { return FState != DataSetState::Inactive; }
  // Open or Close.
  virtual void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // EDatabaseError "Cannot perform this operation on a closed dataset".
  void CheckActive() const;
  // EDatabaseError "Cannot perform this operation on an open dataset".
  void CheckInactive() const;
  // Posts (when modified) or cancels an edit or insert; links first hear
  // CheckBrowseMode.
  void CheckBrowseMode();
  bool Modified() const noexcept { return FModified; }
  bool CanModify() { return GetCanModify(); }

  // Temporary states: the active buffer is Buffer while they last.
  // SetTempState returns the state to hand back to RestoreState; they nest.
  DataSetState SetTempState(DataSetState Value, std::byte* Buffer);
  void RestoreState(DataSetState Value);

  // --- navigation ----------------------------------------------------------------
  void First();
  void Last();
  void Next();
  void Prior();
  // Next or Prior |Distance| times, stopping at an end; the count moved.
  std::int32_t MoveBy(std::int32_t Distance);
  bool Bof() const noexcept { return FBOF; }
  bool Eof() const noexcept { return FEOF; }
  bool IsEmpty() const noexcept { return FRecordCount == 0; }
  void Refresh();
  // Re-reads the visible record; with Exact a record that is gone is
  // "Record not found", else the next or prior one is shown.
  void Resync(bool Exact);
  virtual std::int32_t RecordCount() { return -1; }
  virtual std::int32_t RecNo() { return -1; }
  virtual void SetRecNo(std::int32_t /*Value*/) {}

  // --- bookmarks ------------------------------------------------------------------
  // The visible record's bookmark (nullopt when there is none).
  std::optional<Bookmark> GetBookmark();
  // Positions on the record; "Record not found" when it is gone.
  void GotoBookmark(const Bookmark& Value);
  virtual bool BookmarkValid(const Bookmark* Value) { return Value != nullptr; }
  virtual std::int32_t CompareBookmarks(const Bookmark* Bookmark1, const Bookmark* Bookmark2);

  // --- editing --------------------------------------------------------------------
  void Insert();
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  // --- controls -------------------------------------------------------------------
  void DisableControls() noexcept { ++FDisableCount; }
  // When the count reaches 0 and events were held back, the links hear
  // UpdateState and DataSetChange once.
  void EnableControls();
  bool ControlsDisabled() const noexcept { return FDisableCount > 0; }
  // Sends Event to the data sources (held back while controls are
  // disabled, except CheckBrowseMode). A dataset without data sources and
  // with controls enabled has nothing to send or hold: that case returns
  // here, without a call.
  // Whether data events go anywhere: data sources are attached, or
  // controls are disabled (events are held back for them).
  bool HasDataEventListeners() const noexcept { return FDisableCount != 0 || !FDataSources.empty(); }
  void DataEvent(dbf::DataEvent Event, std::intptr_t Info = 0) {
    if (FDisableCount == 0 && FDataSources.empty()) return;
    send_data_event(Event, Info);
  }

  // --- buffers --------------------------------------------------------------------
  std::byte* ActiveBuffer() const noexcept { return FBuffers[0].get(); }
  std::byte* SpareBuffer() const noexcept { return FBuffers[1].get(); }
  std::byte* CalcBuffer() const noexcept { return FBuffers[2].get(); }
  std::int32_t CurrentRecord() const noexcept { return FCurrentRecord; }
  std::int32_t BufferRecordCount() const noexcept { return FRecordCount; }
  // The cursor no longer stands on the visible record.
  void CursorPosChanged() noexcept { FCurrentRecord = -1; }
  // Puts the cursor back on the visible record when it left it.
  void UpdateCursorPos();
  // The buffer that fields read and write in the current state (null when
  // there is none): Browse the visible record when there is one, Edit and
  // Insert the visible record, CalcFields and Filter the buffer of the
  // temporary state, SetKey KeyBuffer().
  virtual std::byte* GetActiveRecordBuffer();

  // --- fields ---------------------------------------------------------------------
  std::int32_t FieldCount() const noexcept { return static_cast<std::int32_t>(FFields.size()); }
  // Changes whenever fields are made or destroyed: a Field pointer taken
  // while it had a value stays valid while it keeps it.
  std::uint32_t FieldListVersion() const noexcept { return FFieldListVersion; }
  Field& Fields(std::int32_t Index) const { return *FFields.at(static_cast<std::size_t>(Index)); }
  Field* FindField(std::u16string_view Name) const;
  // EDatabaseError "Field '%s' not found".
  Field& FieldByName(std::u16string_view Name) const;
  // A calculated field; REQUIRES the dataset closed (else "... open dataset").
  Field& AddCalculatedField(std::u16string_view Name, TFieldType DataType, std::int32_t Size = 0);
  // Bytes of the calculated area (one flag byte plus DataSize per field).
  std::int32_t CalcFieldsSize() const noexcept { return FCalcFieldsSize; }
  FieldDefs& GetFieldDefs() noexcept { return FFieldDefs; }
  IndexDefs& GetIndexDefs() noexcept { return FIndexDefs; }

  // Field data in the buffer form of field.h: false for NULL or no record.
  // The engine's dataset replaces both with its conversions.
  virtual bool GetFieldData(const Field& AField, std::byte* Buffer);
  // Null Buffer writes NULL. EDatabaseError "Dataset not in edit or insert
  // mode" outside Edit, Insert, SetKey and the calculation states; "Field
  // '%s' cannot be modified" for a read-only field or a calculated field
  // outside CalcFields. Sets Modified; links hear FieldChange.
  virtual void SetFieldData(Field& AField, const std::byte* Buffer);
  // Whole BLOB values; base: NULL / "Field '%s' cannot be modified".
  virtual std::optional<std::string> GetBlobData(const Field& AField);
  virtual void SetBlobData(Field& AField, std::string_view Data);

  // Computes the calculated fields of Buffer (CalcFields state): hook
  // CalculateFields, then OnCalcFields. Nothing without calculated fields
  // and without OnCalcFields.
  void GetCalcFields(std::byte* Buffer) {
    if (HasCalcWork()) compute_calc_fields(Buffer);
  }
  // Whether GetCalcFields has anything to compute.
  bool HasCalcWork() const noexcept { return FCalculatedFieldCount > 0 || bool(OnCalcFields); }

  // --- events ---------------------------------------------------------------------
  Event BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
      BeforeScroll, AfterScroll, OnNewRecord, OnCalcFields;

  // --- filters and search ---------------------------------------------------------
  // A record filter: sets Accept (true on entry) for the record that the
  // fields show while it runs (the Filter state).
  using FilterRecordEvent = std::function<void(DataSet&, bool& Accept)>;
  const std::u16string& Filter() const noexcept { return FFilterText; }
  TFilterOptions FilterOptions() const noexcept { return FFilterOptions; }
  bool Filtered() const noexcept { return FFiltered; }
  const FilterRecordEvent& OnFilterRecord() const noexcept { return FOnFilterRecord; }
  // Writing Filter or FilterOptions goes through SetFilterData with the
  // other value unchanged.
  void SetFilter(std::u16string_view Value) { SetFilterData(Value, FFilterOptions); }
  void SetFilterOptions(TFilterOptions Value) { SetFilterData(FFilterText, Value); }
  // Base: stores the value; the engine's dataset applies it when open.
  virtual void SetFilterData(std::u16string_view Text, TFilterOptions Options);
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  virtual void SetOnFilterRecord(FilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }

  // Positions on the first record whose KeyFields (separated by ";") equal
  // KeyValues (one value, or an array with one element per field): true
  // and the record shown (BeforeScroll, AfterScroll), or false with the
  // visible record unchanged.
  bool Locate(std::u16string_view KeyFields, const Variant& KeyValues, TLocateOptions Options);
  // The values of ResultFields (one value, or an array for several) of the
  // first record whose KeyFields equal KeyValues; Null when there is none.
  // The visible record does not change. Base: Null.
  virtual Variant Lookup(std::u16string_view KeyFields, const Variant& KeyValues,
                         std::u16string_view ResultFields);
  // The first, next, prior or last record that passes the Filter text
  // (even while not Filtered); Found says whether one was found.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  bool Found() const noexcept { return FFound; }
  // The search behind FindFirst .. FindLast; base: false.
  virtual bool FindRecord(bool Restart, bool GoForward);

 protected:
  // --- hooks of the engine's dataset --------------------------------------------
  virtual EngineBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(EngineBuffer& Buffer) { Buffer.reset(); }
  virtual std::int32_t GetRecordSize() = 0;
  // Bytes of a record buffer: GetRecordSize() plus the calculated area.
  virtual std::int32_t GetRecordBufferSize() { return GetRecordSize() + FCalcFieldsSize; }
  // Where the calculated area starts in a record buffer.
  virtual std::int32_t CalcFieldsOffset() { return GetRecordSize(); }
  virtual void InternalInitRecord(std::byte* Buffer) = 0;
  // InternalInitRecord, then the calculated area cleared.
  virtual void InitRecord(std::byte* Buffer);
  // Zero-fills the calculated area.
  virtual void ClearCalcFields(std::byte* Buffer);
  // Around the reads of a RowReader: the engine's dataset saves its
  // cursor's position and current buffer and puts them back (End must not
  // throw). Base: nothing.
  virtual void BeginScratchRead() {}
  virtual void EndScratchRead() noexcept {}
  // Computes calculated fields of the buffer in CalcFields state; nothing.
  virtual void CalculateFields(std::byte* /*Buffer*/) {}
  virtual GetResult GetRecord(std::byte* Buffer, GetMode Mode, bool DoCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(std::byte* Buffer) = 0;
  virtual void InternalGotoBookmark(const Bookmark& Value) = 0;
  virtual BookmarkFlag GetBookmarkFlag(const std::byte* Buffer) = 0;
  virtual void SetBookmarkFlag(std::byte* Buffer, BookmarkFlag Value) = 0;
  virtual void GetBookmarkData(const std::byte* Buffer, Bookmark& Data) = 0;
  virtual void SetBookmarkData(std::byte* Buffer, const Bookmark* Data) = 0;
  // InternalInitFieldDefs when InfoQuery, else InternalOpen.
  virtual void OpenCursor(bool InfoQuery);
  // InternalClose.
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalRefresh() {}
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual bool GetCanModify() { return true; }
  // Field bytes of a data field from the active buffer; base: calculated
  // fields only (false for data fields).
  virtual bool ReadFieldData(const Field& AField, std::byte* Buffer);
  // Field bytes into the active buffer; base: calculated fields only.
  virtual void WriteFieldData(Field& AField, const std::byte* Buffer);
  // The key buffer of the SetKey state; null here.
  virtual std::byte* KeyBuffer() { return nullptr; }
  // Leaves the SetKey state: Post and CheckBrowseMode keep the edited key
  // (Commit true), Cancel drops it (false). Base: back to Browse.
  virtual void LeaveSetKey(bool /*Commit*/) { SetState(DataSetState::Browse); }
  // A new record was made (Insert state): base, the OnNewRecord event.
  virtual void DoOnNewRecord() { do_event(OnNewRecord); }

  // --- filters and search ---------------------------------------------------------
  // Positions the cursor on the record Locate looks for (the visible
  // buffers unchanged); base: false.
  virtual bool LocateRecord(std::u16string_view KeyFields, const Variant& KeyValues,
                            TLocateOptions Options);
  void SetFound(bool Value) noexcept { FFound = Value; }
  void DoBeforeScroll() { do_event(BeforeScroll); }
  void DoAfterScroll() { do_event(AfterScroll); }

  // Default fields: one data field per field definition, made at open when
  // the dataset has no data fields and destroyed at close.
  void CreateFields();
  void DestroyDefaultFields();
  // Offsets of the calculated fields and CalcFieldsSize.
  void BindFields();
  bool DefaultFields() const noexcept { return FDefaultFields; }
  void SetState(DataSetState Value);
  void SetModified(bool Value) noexcept { FModified = Value; }
  // The buffers of the ring (made at open by AllocRecordBuffer).
  void AllocateBuffers();
  void FreeBuffers();
  void ClearBuffers() noexcept;
  void SetBookmarkSize(std::int32_t Value) noexcept { FBookmarkSize = Value; }
  std::int32_t BookmarkSize() const noexcept { return FBookmarkSize; }

 private:
  friend class DataSource;
  friend class RowReader;
  // Reads the record at the cursor's next/prior into the spare buffer;
  // swaps on success.
  bool move_one(GetMode Mode);
  // First or last record into buffer 0 after InternalFirst/Last.
  void fetch_end(GetMode Mode);
  // Buffer 0 from the current record; on failure the fallbacks of Resync.
  void resync_current(bool Exact, bool AfterDelete);
  void set_empty() noexcept;
  // The work of DataEvent once there is a source to tell or an event to hold.
  void send_data_event(dbf::DataEvent Event, std::intptr_t Info);
  // The work of GetCalcFields once there is something to compute.
  void compute_calc_fields(std::byte* Buffer);
  // The shared rest of Insert and Append once the cursor is placed: a new
  // record in buffer 0, the Insert state and its events.
  void start_insert();
  void add_source(DataSource* Source);
  void remove_source(DataSource* Source);
  void do_event(const Event& E) {
    if (E) E(*this);
  }
  void open_dataset();
  void close_dataset();

  DataSetState FState = DataSetState::Inactive;
  std::byte* FTempBuffer = nullptr;  // the buffer of a temporary state
  std::vector<std::byte*> FTempBuffers;  // those of the states it nests in
  std::array<EngineBuffer, 3> FBuffers;
  std::int32_t FRecordCount = 0;     // 0 or 1 records in buffer 0
  std::int32_t FCurrentRecord = -1;  // 0: the cursor stands on buffer 0
  bool FBOF = true, FEOF = true;
  bool FModified = false;
  std::int32_t FDisableCount = 0;
  bool FHeldEvent = false;         // an event was held back while disabled
  bool FHeldLayout = false;
  std::int32_t FBookmarkSize = static_cast<std::int32_t>(kBookmarkBytes);
  FieldDefs FFieldDefs;
  IndexDefs FIndexDefs;
  std::vector<std::unique_ptr<Field>> FFields;
  std::uint32_t FFieldListVersion = 0;
  bool FDefaultFields = false;
  std::int32_t FCalculatedFieldCount = 0;  // fields of kind Calculated in FFields
  std::int32_t FCalcFieldsSize = 0;
  std::vector<DataSource*> FDataSources;  // borrowed
  // Filters and search.
  std::u16string FFilterText;
  TFilterOptions FFilterOptions = 0;
  bool FFiltered = false;
  FilterRecordEvent FOnFilterRecord;
  bool FFound = false;
};

}  // namespace kvt::dbf
