#pragma once
// KVTDataSet: TKVTDataSet, the base of the table and query components: the
// dataset layer's DataSet over one engine cursor. It reaches its database
// through the database component (taking and releasing database-use
// reasons), hands out the cursor's record buffers, turns the framework's
// navigation, bookmark and editing calls into cursor calls, raises the
// database component's record events around posts and deletes, and
// answers the cursor's callbacks (ICursorOwner). The cursor itself is made
// by a descendant (CreateHandle). Filters and searches (Filter text,
// OnFilterRecord, the SQL filter, Locate, Lookup, FindFirst .. FindLast)
// are in KVTDataSet_filters.cpp.
//
// Record buffer (laid out by the cursor, KVTCursor.h): NULL bitmap, field
// values, record id (6 bytes) at FBookmarkOffset, bookmark flag (0
// current, 1 before first, 2 after last, 3 inserted), then the calculated
// fields from FCalculatedFieldsOffset (one byte 0 / 0xFF, then the value's
// buffer form). Every record buffer has the cursor's FRecordBufferSize
// (calculated area included) and starts zeroed. A bookmark is the record
// id and one 0 byte (bookmark.h).
//
// Database-use reasons (a set of 0..15): 0 the open cursor, 1 and 2 a
// query's prepared statement and its result, 3 a table operation, 5 an
// index-list operation, 10 a provider transaction. The first reason taken
// opens the database component and registers the dataset with it; the
// last one released unregisters and hands the component back to its
// session.
//
// Record counts and numbers beyond 2^31 - 1 show as 2^31 - 1 (the cursor
// keeps its 64-bit values). Required fields are not checked here: the
// engine's NOT NULL constraint reports them.
//
// Ownership: owns its cursor (unless the cursor was handed in as the
// external one), its definitions, edit and key buffers and the captured
// field values; borrows its database component (while a reason is held)
// and its log component.
// Thread safety: one thread at a time (the dataset's).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/KVTBlobStream.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/adv_definitions.h"
#include "engine/components/framework/dataset.h"
#include "engine/schema/KVTCursor.h"

namespace kvt {

class TKVTSession;

// Native error codes of the dataset (text "Nil pointer occured" unless
// named).
inline constexpr std::int32_t kErrDataSetGetRecordFailed = 10026;  // "Cannot retreive record"
inline constexpr std::int32_t kErrDataSetPostNotOpen = 10029;
inline constexpr std::int32_t kErrDataSetPostNotEditing = 10030;
inline constexpr std::int32_t kErrDataSetPostReadOnly = 10032;
inline constexpr std::int32_t kErrDataSetBookmarkDataNilBuffer = 10034;
inline constexpr std::int32_t kErrDataSetBookmarkDataNilData = 10035;
inline constexpr std::int32_t kErrDataSetBookmarkDataNoCursor = 10036;
inline constexpr std::int32_t kErrDataSetGotoBookmarkNoCursor = 10038;
inline constexpr std::int32_t kErrDataSetClearCalcNilBuffer = 10039;
inline constexpr std::int32_t kErrDataSetGetRecordNoCursor = 10041;
inline constexpr std::int32_t kErrDataSetSetRecNoNoCursor = 10042;
inline constexpr std::int32_t kErrDataSetGetRecNoNoCursor = 10043;
inline constexpr std::int32_t kErrDataSetFirstNoCursor = 10044;
inline constexpr std::int32_t kErrDataSetLastNoCursor = 10045;
inline constexpr std::int32_t kErrDataSetSetToRecordNoCursor = 10046;
inline constexpr std::int32_t kErrDataSetSetToRecordNilBuffer = 10047;
inline constexpr std::int32_t kErrDataSetPostNoCursor = 10048;
inline constexpr std::int32_t kErrDataSetAllocNoCursor = 10052;
inline constexpr std::int32_t kErrDataSetInitRecordNoCursor = 10054;
inline constexpr std::int32_t kErrDataSetRecordSizeNoCursor = 10055;
inline constexpr std::int32_t kErrDataSetRecordCountNoCursor = 10056;
inline constexpr std::int32_t kErrDataSetSetFlagNoCursor = 10057;
inline constexpr std::int32_t kErrDataSetSetBookmarkNoCursor = 10058;
inline constexpr std::int32_t kErrDataSetGetFlagNilBuffer = 10059;
inline constexpr std::int32_t kErrDataSetGetFlagNoCursor = 10060;
inline constexpr std::int32_t kErrDataSetSetBookmarkNilBuffer = 10061;
inline constexpr std::int32_t kErrDataSetCompareNoCursor = 10063;
inline constexpr std::int32_t kErrDataSetBookmarkValidNoCursor = 10064;
inline constexpr std::int32_t kErrDataSetEditNoCursor = 10065;
inline constexpr std::int32_t kErrDataSetCancelNoCursor = 10066;
inline constexpr std::int32_t kErrDataSetEditNoBuffer = 10067;
inline constexpr std::int32_t kErrDataSetDeleteNotOpen = 10068;
inline constexpr std::int32_t kErrDataSetDeleteReadOnly = 10069;
inline constexpr std::int32_t kErrDataSetDeleteNoCursor = 10070;
inline constexpr std::int32_t kErrDataSetDeleteNoBuffer = 10071;
inline constexpr std::int32_t kErrDataSetAddNotOpen = 10075;
inline constexpr std::int32_t kErrDataSetAddNotInserting = 10076;
inline constexpr std::int32_t kErrDataSetAddReadOnly = 10077;
inline constexpr std::int32_t kErrDataSetAddNoCursor = 10078;
// Filters and search.
inline constexpr std::int32_t kErrDataSetSetFilterDataNoCursor = 10266;
inline constexpr std::int32_t kErrDataSetSetFilteredNoCursor = 10267;
inline constexpr std::int32_t kErrDataSetFindRecordNoCursor = 10268;
inline constexpr std::int32_t kErrDataSetActivateFiltersNoCursor = 10269;
inline constexpr std::int32_t kErrDataSetDeactivateFiltersNoCursor = 10270;
inline constexpr std::int32_t kErrDataSetLocateNoCursor = 10271;
inline constexpr std::int32_t kErrDataSetOnFilterRecordNoCursor = 10275;
inline constexpr std::int32_t kErrDataSetSetSQLFilterNoCursor = 10300;
inline constexpr std::int32_t kErrDataSetInitKeyNoCursor = 10280;
inline constexpr std::int32_t kErrDataSetAllocKeysNoCursor = 10281;
inline constexpr std::int32_t kErrDataSetResetRangeNoCursor = 10287;
inline constexpr std::int32_t kErrDataSetIndexNotFound = 10325;   // "Cannot find index %s"
inline constexpr std::int32_t kErrDataSetIsIndexAppliedNoCursor = 10381;
inline constexpr std::int32_t kErrDataSetCannotOpenDatabase = 11245;  // "Cannot open database '%s'"
inline constexpr std::int32_t kErrDataSetRecordIDNoCursor = 11352;
inline constexpr std::int32_t kErrDataSetInvalidRecNo = 11622;  // "Invalid value = %d for SetRecNo"
inline constexpr std::int32_t kErrDataSetNoHandle = 20001;      // "Error creating table handle"

// Database-use reasons.
inline constexpr int kDBFlagCursor = 0;
inline constexpr int kDBFlagPrepared = 1;
inline constexpr int kDBFlagQueryResult = 2;
inline constexpr int kDBFlagTableOperation = 3;
inline constexpr int kDBFlagIndexList = 5;
inline constexpr int kDBFlagProvider = 10;

// The key buffers: lookup, range start, range end, current range start,
// current range end, saved.
inline constexpr std::size_t kKeyBufferCount = 6;

class TKVTDataSet : public dbf::DataSet, public TKVTDatabaseDataSet, public ICursorOwner {
 public:
  // Joins the process's dataset list (REQUIRES: InitKVTMain has run).
  explicit TKVTDataSet(dbf::Component* AOwner = nullptr);
  // Closes (derived classes close first while their hooks still exist);
  // leaves the dataset list.
  ~TKVTDataSet() override;

  // --- properties (set while inactive) ------------------------------------------
  static std::string CurrentVersion() { return GetEngineVersionText(); }
  const std::string& SessionName() const noexcept { return FSessionName; }
  void SetSessionName(const std::string& Value);
  const std::string& DatabaseName() const noexcept { return FDatabaseName; }
  // "Cannot perform this operation on an open database 1" while a
  // database component is held.
  void SetDatabaseName(const std::string& Value);
  bool InMemory() const noexcept { return FInMemory; }
  // True also names the database "MEMORY".
  void SetInMemory(bool Value);
  bool Temporary() const noexcept { return FTemporary; }
  void SetTemporary(bool Value);
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
  bool CaseInsensitive() const noexcept { return FCaseInsensitive; }
  // Also handed to the open cursor.
  void SetCaseInsensitive(bool Value) override;
  dbf::Component* LogComponent() const noexcept { return FLogComponent; }
  void SetLogComponent(dbf::Component* Value) noexcept { FLogComponent = Value ? Value : this; }
  bool ValuesChangedByEventHandler() const noexcept { return FValuesChangedByEventHandler; }
  bool IsTable() const noexcept { return FIsTable; }
  TKVTCursor* Handle() const noexcept { return FHandle; }
  // Hands the cursor over to the caller: the dataset's record state is
  // closed and the cursor released without being freed. The dataset holds
  // its database (the cursor's engine session) until it is closed or freed,
  // which is all that may be done with it afterwards. Null when the dataset
  // has no cursor or only a borrowed one (which it just forgets).
  std::unique_ptr<TKVTCursor> ResetHandle();
  // Takes Cursor (open on a table) as the dataset's own handle: the next
  // open reads through it instead of making one, and the dataset frees it
  // as one it made. REQUIRES: the dataset is closed and has no handle.
  void AdoptHandle(std::unique_ptr<TKVTCursor> Cursor) noexcept;
  TKVTDatabase* Database() const noexcept { return FDatabase; }
  std::int32_t KeySize() const noexcept { return FKeySize; }
  std::uint16_t DBFlags() const noexcept { return FDBFlags; }
  TKVTAdvFieldDefs& AdvFieldDefs() noexcept { return FAdvFieldDefs; }
  TKVTIndexDefs& AdvIndexDefs() noexcept { return FAdvIndexDefs; }
  TKVTForeignKeyDefs& ForeignKeyDefs() noexcept { return FForeignKeyDefs; }
  TKVTAdvFieldDefs& RestructureFieldDefs() noexcept { return FRestructureFieldDefs; }
  dbf::IndexDefs& RestructureIndexDefs() noexcept { return FRestructureIndexDefs; }
  TKVTForeignKeyDefs& RestructureForeignKeyDefs() noexcept { return FRestructureForeignKeyDefs; }
  const TKVTConstraintDefs& ConstraintDefs() const noexcept { return FKVTConstraintDefs; }
  const TKVTFieldDefs& KVTFieldDefs() const noexcept { return FKVTFieldDefs; }

  // --- the database component's dataset interface ------------------------------
  using dbf::DataSet::Active;
  bool Active() override { return dbf::DataSet::Active(); }
  void Open() override { dbf::DataSet::Open(); }
  void Close() override { dbf::DataSet::Close(); }
  // Base: Close.
  void Disconnect() override { Close(); }

  // Cancels an edit or insert before closing.
  void SetActive(bool Value) override;

  // Takes (Value true) or releases a database-use reason (Flag 0..15;
  // others are ignored). Taking the first opens the database component:
  // 11245 "Cannot open database '%s'" when it cannot be opened.
  virtual void SetDBFlag(int Flag, bool Value);
  // The database component of SessionName's session for DatabaseName,
  // opened (null when it cannot be); CloseDatabase hands it back.
  TKVTDatabase* OpenDatabase();
  static void CloseDatabase(TKVTDatabase* Database);
  TKVTBaseSession* GetBaseSession() const noexcept;

  // --- navigation and records --------------------------------------------------
  // Clamped to 0 .. 2^31 - 1; 0 when closed or when counting fails.
  std::int32_t RecordCount() override;
  // -1 while inserting, without a record, or when the cursor fails.
  std::int32_t RecNo() override;
  // 11622 for 0 or less.
  void SetRecNo(std::int32_t Value) override;
  bool BookmarkValid(const dbf::Bookmark* Value) override;
  // By record number in the current order: -1, 0, 1 (null first).
  std::int32_t CompareBookmarks(const dbf::Bookmark* Bookmark1,
                                const dbf::Bookmark* Bookmark2) override;
  TKVTRecordID GetCurrentRecordID() const;
  // Positions on Source's record. Database errors "Error in GoToCurrent -
  // tables are not opened" / "... tables are different".
  void GotoCurrent(TKVTDataSet& Source);
  // The cursor's buffer of the current record into Buffer; false when
  // there is none.
  bool GetCurrentRecord(std::byte* Buffer);
  // Reads the records the dataset shows, from its first in its order, as
  // First and then Next would (Backward: from its last, as Last and then
  // Prior would), without moving the dataset or calling its
  // events: Visitor sees each row as the cursor's current record buffer,
  // into which only the fields Read marks (one flag per table field) are
  // sure to be read. False, having read nothing, where the cursor cannot
  // walk so (a filtered or ranged view), where the dataset computes
  // fields, or outside browsing: the caller steps instead. A row that
  // cannot be read raises as Next does (10026; the lock time-out as it
  // is). Backward: from the last row, in the opposite order. With Key (a
  // key buffer of the cursor's index, its first KeyFieldCount columns
  // set), only the records whose index key equals it are read, forwards in
  // the index's order (false for a cursor without an index or walking
  // backwards). REQUIRES: Visitor raises nothing.
  bool ScanRecords(std::span<const std::uint8_t> Read, TKVTRecordVisitor& Visitor,
                   bool Backward = false, const std::byte* Key = nullptr,
                   std::int32_t KeyFieldCount = 0);
  void LockTable(bool bWriteMode);
  void UnlockTable(bool bWriteMode);
  // Posts a complete record buffer as an insert (InsertRecord / Append of
  // whole records).
  void InternalAddRecord(std::byte* Buffer, bool Append);

  // --- rows appended in a run (a statement's result fill) ------------------------
  // A run of BeginAppendRow, SetAppendValue per field and PostAppendRow per
  // row, closed by EndAppendRows. With Direct (given at the run's first
  // row) and nothing to observe the insert and post states, each row is
  // built in the active buffer and stored through the cursor (as Post
  // stores an insert, with its errors), without those states and without
  // reading the row back; EndAppendRows then shows the last row appended,
  // as its post would have. Observers that keep the run on Insert,
  // SetFieldValue and Post: dataset events of inserting, posting or
  // calculating, calculated fields, a master link's new-record values,
  // data sources, the database component's insert record events, BLOB
  // fields (written through a BLOB stream), a filter, read-only.
  void BeginAppendRow(bool Direct);
  void SetAppendValue(TKVTVariant& Value, std::int32_t FieldNo);
  // In a run that appends straight through the cursor, the row is built
  // in ActiveBuffer(): visible field FieldNo's definition there (its slot
  // inside the record) with its NULL bit in NullBit, for a caller that
  // writes the field's bytes itself as SetAppendValue would store them.
  // Null in a posted run, for a BLOB field and for a field number or slot
  // outside the record: the caller gives the value.
  const TKVTFieldDef* AppendFieldDef(std::int32_t FieldNo, std::int32_t& NullBit) const;
  void PostAppendRow();
  void EndAppendRows();
  // Whether the current run appends straight through the cursor.
  bool AppendsDirectly() const noexcept { return FAppendMode == AppendMode::Direct; }

  // --- field values (engine values) --------------------------------------------
  // Visible field FieldNo (0-based; with DirectAccess a table field) of the
  // active record; NULL without one. A BLOB is read whole through a
  // TKVTBlobStream (DataSize the content's size, two zero bytes behind it).
  // 10315 without a cursor.
  void GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool DirectAccess, bool CopyFlag);
  // Into the edited (or key) record; "Dataset not in edit or insert mode"
  // otherwise. A BLOB value is written through a TKVTBlobStream: a text up
  // to its first zero character, other values whole. 10316 without a
  // cursor.
  void SetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool DirectAccess);

  // --- definitions --------------------------------------------------------------
  void GetTableDefinitions(TKVTCursor* Cursor);
  void UpdateIndexDefinitions(TKVTCursor& Cursor) override;
  void ClearDefinitions();
  void AssignDefinitions(TKVTDataSet& Source);
  static void IndexDefsAssign(const dbf::IndexDefs& Source, dbf::IndexDefs& Dest);
  bool GetIsIndexField(const dbf::Field& AField) const;
  void GetIndexInfo();
  bool IsIndexApplied() const;
  // Resets the current range (key buffers and the cursor's range); true
  // when a current range was set. 10287 without a cursor.
  bool ResetCursorRange();
  // Reads in the order of the named index (empty: physical order) from
  // here on; the record shown stays until the next fetch. 10325 for an
  // index the table does not have.
  void SwitchToIndex(std::u16string_view IndexName);
  std::byte* InitKeyBuffer(std::byte* Buffer);

  // --- the cursor's callbacks -----------------------------------------------------
  void ClearAndGetCalcFields(std::byte* RecordBuffer) override;

  // --- filters and search (KVTDataSet_filters.cpp) -------------------------------
  // Installs the filters on the cursor: a non-empty Filter is parsed into
  // the cursor's filter (case-insensitive with foCaseInsensitive, partial
  // string compare unless foNoPartialCompare; its parse error propagates),
  // an empty one removes it; the record callback is installed when
  // OnFilterRecord is set, else removed. The cursor calls it again when it
  // refreshes with a filter applied. 10269 without a cursor.
  void ActivateFilters() override;
  // Removes the text filter and the record callback from the cursor (both
  // stay while an SQL filter is set). 10270 without a cursor.
  void DeactivateFilters();
  // Closed: stores. Open: posts or cancels an edit (10266 without a
  // cursor), stores Text and Options and, when Filtered, applies a changed
  // filter and moves to the first record. A text that does not parse
  // raises the parser's error and leaves Filter and FilterOptions as they
  // were.
  void SetFilterData(std::u16string_view Text, dbf::TFilterOptions Options) override;
  // Open: 10267 without a cursor; applies or removes the filters when the
  // value changes (a parse error leaves Filtered as it was), then First.
  void SetFiltered(bool Value) override;
  // Open: 10275 without a cursor; when the handler comes or goes the
  // filters are applied again (when Filtered) or removed; First when
  // Filtered.
  void SetOnFilterRecord(FilterRecordEvent Value) override;
  // Whether the record in Buffer passes OnFilterRecord: true unless
  // Filtered with a handler set. The handler runs in the Filter state on
  // Buffer; an error it raises goes to the application error hook and the
  // record is judged by Accept as the handler left it.
  bool InternalFilterRecord(const std::byte* Buffer);
  // The record callback the cursor calls for each candidate record with
  // its Dataset back-pointer: that dataset's InternalFilterRecord (true
  // when the cursor has no dataset).
  static bool FilterRecord(const std::byte* Buffer, ICursorOwner* Dataset);
  // Hands the SQL layer's parsed condition (owned by the caller; null
  // removes it) to the cursor. 10300 without a cursor.
  void SetSQLFilter(TKVTExpression* FilterExpr);
  // Null when no record matches; else the values of ResultFields read
  // from the record found (calculated fields computed). The visible record
  // stays; the next navigation starts from it.
  Variant Lookup(std::u16string_view KeyFields, const Variant& KeyValues,
                 std::u16string_view ResultFields) override;
  // The search behind FindFirst .. FindLast through the Filter text (and,
  // when Filtered, OnFilterRecord); the text filter is in force only for
  // the search when the dataset is not Filtered. 10268 without a cursor.
  bool FindRecord(bool Restart, bool GoForward) override;

  // --- record events of the database component ----------------------------------
  bool IsBeforeInsertRecordAssigned() const noexcept { return FDatabase && FDatabase->BeforeInsertRecord; }
  bool IsAfterInsertRecordAssigned() const noexcept { return FDatabase && FDatabase->AfterInsertRecord; }
  bool IsBeforeUpdateRecordAssigned() const noexcept { return FDatabase && FDatabase->BeforeUpdateRecord; }
  bool IsAfterUpdateRecordAssigned() const noexcept { return FDatabase && FDatabase->AfterUpdateRecord; }
  bool IsBeforeDeleteRecordAssigned() const noexcept { return FDatabase && FDatabase->BeforeDeleteRecord; }
  bool IsAfterDeleteRecordAssigned() const noexcept { return FDatabase && FDatabase->AfterDeleteRecord; }

  // --- field access / BLOB streams / visible records (KVTDataSet_fields.cpp) ------
  // Field data in the framework's buffer forms (field.h), converted from
  // the engine's: SINGLE and EXTENDED become doubles, DATE the day number,
  // TIME the milliseconds of the day, DATETIME the milliseconds since
  // 0001-01-01 as a double, TIMESTAMP the 16-byte time stamp; other types
  // keep their bytes. Calculated fields are read from the calculated area.
  // False for NULL or without a record; 10050 without a cursor.
  bool GetFieldData(const dbf::Field& AField, std::byte* Buffer) override;
  // The reverse; a null Buffer writes NULL. 10007 outside Edit, Insert,
  // SetKey and the calculation states; in SetKey 20019 for a field outside
  // the current index; 10051 without a cursor. A SINGLE takes the double
  // through its 15-digit decimal text, then the nearest single; a double
  // beyond the single range raises ERangeError (never infinity). A
  // calculated text longer than the field is cut and terminated.
  void SetFieldData(dbf::Field& AField, const std::byte* Buffer) override;
  // Time stamps: to the engine (ToNative) the 16-byte time stamp at Source
  // becomes the engine's date-time at Dest; from the engine the 16 bytes
  // are copied. Other types copy their DataSize bytes.
  void DataConvert(const dbf::Field& AField, const std::byte* Source, std::byte* Dest,
                   bool ToNative) const;
  // True for a field whose engine type is a wide memo. 11233 without a
  // cursor, 11234 for a field number outside the cursor's fields.
  bool IsWideMemoField(const dbf::Field& AField) const;
  // The wide text of a wide memo (empty for NULL or when the field cannot
  // be read); database error "Field %s is not a wide memo field" for other
  // fields.
  std::u16string GetWideMemoField(dbf::Field& AField);
  // Writes the text; an empty text makes the field NULL.
  void SetWideMemoField(dbf::Field& AField, std::u16string_view Value);
  // A stream over BLOB field AField of the active record (KVTBlobStream.h).
  // 10107 for a writing mode on a read-only dataset.
  std::unique_ptr<TKVTBlobStream> CreateBlobStream(dbf::Field& AField, TBlobStreamMode Mode);
  // Closes the cursor's streams of the field, writing a stream opened for
  // writing into the active record buffer. 10108 without a cursor.
  void CloseBlob(const dbf::Field& AField);
  // Deletes every record visible through the filters and range in force,
  // then shows the first record left. 11304 closed, 11305 read-only,
  // 11306 without a cursor.
  void DeleteVisibleRecords();
  // Gives the named fields of every visible record the values (one per
  // name), then shows the first record. 11463, 11464, 11465 as above; the
  // framework's "Field '%s' not found" for an unknown name.
  void UpdateVisibleRecords(const TKVTWideStringList& FieldNames,
                            std::span<const TKVTVariant* const> Values);
  // The bytes of a stored record. 11627 closed, 11628 without a cursor,
  // 11629 for a size of 0 or less.
  std::int32_t GetDiskRecordSize();
  // OptimalPageSizeFor(the disk record size). 11623 closed, 11624 without a
  // cursor, 11626 for a size of 0 or less.
  std::int32_t GetOptimalPageSize();
  // For r up to 65,514 the largest multiple of r not above 65,514, plus the
  // 21-byte page header; for a larger r, r + 21. REQUIRES: r > 0.
  static std::int32_t OptimalPageSizeFor(std::int32_t DiskRecordSize);
  // Shows only the listed fields, in list order, under their aliases (an
  // empty alias keeps the name); nothing happens when the dataset already
  // shows exactly the aliases. The dataset reopens over its cursor.
  // 10320 without a cursor; the cursor's errors for unknown fields.
  void ApplyProjection(const TKVTWideStringList& FieldNamesList,
                       const TKVTWideStringList& AliasList);
  bool IsProjectionSet() const noexcept { return FIsProjectionSet; }

 protected:
  // Whole BLOB values through TKVTBlobStream (SetBlobData: empty is NULL).
  std::optional<std::string> GetBlobData(const dbf::Field& AField) override;
  void SetBlobData(dbf::Field& AField, std::string_view Data) override;

 private:
  friend class TKVTBlobStream;
  // The visible field definition behind a data field (10005 when none).
  const TKVTFieldDef& visible_def(const TKVTCursor& Cursor, const dbf::Field& AField) const;
  void set_data_field(TKVTCursor& Cursor, dbf::Field& AField, const std::byte* Buffer,
                      std::byte* Record);
  // Where a data field's bytes lie in the cursor's record buffers when the
  // framework's form is a plain copy of them (a fixed-width or 8-bit text
  // slot, as plain_slot in KVTDataSet_fields.cpp decides). A field's plan
  // is made on its first read or write and kept while the cursor's layout
  // stays: until the dataset opens, closes, takes other definitions or
  // another cursor.
  struct SlotPlan {
    enum class Kind : std::uint8_t { Unknown, General, Fixed, Text };
    Kind kind = Kind::Unknown;
    std::int32_t form = 0;      // the field's DataSize the plan was made for
    std::int32_t offset = 0;    // of the slot in a record buffer
    std::int32_t size = 0;      // bytes of the slot
    std::int32_t null_bit = 0;  // the table field's NULL bit
    std::int32_t end = 0;       // record buffer bytes the slot and its NULL bit need
  };
  // The plan of a plain slot for AField, or null when its bytes go through
  // the cursor's accessors and the conversions. A plan already made is
  // found here; make_slot_plan makes the others.
  const SlotPlan* slot_plan(const TKVTCursor& Cursor, const dbf::Field& AField) {
    const auto at = static_cast<std::size_t>(AField.FieldNo() - 1);
    if (FSlotPlanCursor == &Cursor && at < FSlotPlans.size()) {
      const SlotPlan& plan = FSlotPlans[at];
      if (plan.kind >= SlotPlan::Kind::Fixed && plan.form == AField.DataSize() &&
          plan.end <= Cursor.FRecordBufferSize)
        return &plan;
      if (plan.kind == SlotPlan::Kind::General && plan.form == AField.DataSize()) return nullptr;
    }
    return make_slot_plan(Cursor, AField);
  }
  const SlotPlan* make_slot_plan(const TKVTCursor& Cursor, const dbf::Field& AField);
  void forget_slot_plans() noexcept;
  std::vector<SlotPlan> FSlotPlans;           // by visible field number
  const TKVTCursor* FSlotPlanCursor = nullptr;  // the cursor they describe
  // The data field showing visible field VisibleNo, or null.
  dbf::Field* field_of_visible(std::int32_t VisibleNo) const;
  bool FIsProjectionSet = false;
  // --- end of field access / BLOB streams / visible records -----------------------

 protected:
  // --- for descendants ------------------------------------------------------------
  // Makes (and opens) the cursor; base: none.
  virtual std::unique_ptr<TKVTCursor> CreateHandle() { return nullptr; }
  // Frees the cursor unless it is the external one; the handle is null
  // afterwards either way.
  virtual void DestroyHandle();
  // Runs last in InternalOpen; base: nothing.
  virtual void AfterOpenCursor() {}
  // Whether a new record takes values beside OnNewRecord (a master
  // link's); base: none.
  virtual bool NewRecordTakesValues() const { return false; }
  // A cursor handed in from outside that closing must not free.
  void SetExternalHandle(TKVTCursor* Cursor) noexcept;
  void SetIsTable(bool Value) noexcept { FIsTable = Value; }
  // A dataset over a cursor that others projected (a query's result) takes
  // the cursor's projection flag; closing clears it.
  void SetProjectionSet(bool Value) noexcept { FIsProjectionSet = Value; }

  // --- the framework's hooks --------------------------------------------------------
  EngineBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(EngineBuffer& Buffer) override;
  std::int32_t GetRecordSize() override;
  std::int32_t GetRecordBufferSize() override;
  std::int32_t CalcFieldsOffset() override;
  void InternalInitRecord(std::byte* Buffer) override;
  void InitRecord(std::byte* Buffer) override;
  void ClearCalcFields(std::byte* Buffer) override;
  // A row reader's reads: the cursor's position and current buffer are
  // saved before and put back after.
  void BeginScratchRead() override;
  void EndScratchRead() noexcept override;
  dbf::GetResult GetRecord(std::byte* Buffer, dbf::GetMode Mode, bool DoCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(std::byte* Buffer) override;
  void InternalGotoBookmark(const dbf::Bookmark& Value) override;
  dbf::BookmarkFlag GetBookmarkFlag(const std::byte* Buffer) override;
  void SetBookmarkFlag(std::byte* Buffer, dbf::BookmarkFlag Value) override;
  void GetBookmarkData(const std::byte* Buffer, dbf::Bookmark& Data) override;
  void SetBookmarkData(std::byte* Buffer, const dbf::Bookmark* Data) override;
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void InternalRefresh() override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  bool IsCursorOpen() override { return FHandle != nullptr; }
  bool GetCanModify() override { return !FReadOnly; }
  std::byte* KeyBuffer() override { return FKeyBuffer; }
  // Filters and search: the cursor's Locate into the spare buffer, in the
  // Filter state; the visible record stays. 10271 without a cursor.
  bool LocateRecord(std::u16string_view KeyFields, const Variant& KeyValues,
                    dbf::TLocateOptions Options) override;
  // A database component destroyed while reasons are held is forgotten
  // with them (its datasets were disconnected first).
  void Notification(dbf::Component* AComponent, dbf::Operation Op) override;

  // --- for the table component: the key buffers by their position in the
  // order of kKeyBufferCount (null while closed; each made and initialised
  // on its first use while open) and the active index's field numbers
  // (1-based, in index order) ------------------------------------------------------
  std::byte* KeyBufferAt(std::size_t Index);
  std::int32_t ActiveIndexFieldCount() const noexcept { return FIndexFieldCount; }
  const std::vector<std::uint16_t>& IndexFieldMap() const noexcept { return FIndexFieldMap; }

  std::byte* FFilterBuffer = nullptr;  // the record shown to a record filter
  std::byte* FKeyBuffer = nullptr;     // the key buffer being edited

 private:
  EngineBuffer FScratchPosition;               // the cursor's position while a row reader reads
  std::byte* FScratchCurrentBuffer = nullptr;  // and the buffer it stood on

 private:
  // OpenDatabase for the first database-use reason, after a database
  // component of the default session meant for SessionName has joined it.
  TKVTDatabase* take_database();
  TKVTCursor& cursor(std::int32_t MissingCode) const;
  void alloc_field_values();
  void free_field_values() noexcept;
  void capture(TKVTFieldValues& Values);
  static void clear_values(TKVTFieldValues& Values) noexcept;
  void AllocKeyBuffers();
  // Key buffers by their role.
  enum KeyIndex : std::size_t { kKeyLookup, kKeyRangeStart, kKeyRangeEnd, kKeyCurRangeStart,
                                kKeyCurRangeEnd, kKeySave };
  void FreeKeyBuffers() noexcept;
  // Puts the cursor on the record of Buffer (its record id), off both ends.
  void position_on(const std::byte* Buffer);
  // The before-insert event and the cursor's post of an insert, shared by
  // InternalPost and InternalAddRecord.
  void post_insert_events_before();
  void after_post(bool Inserting) noexcept(false);
  // The cursor's post of the active record, its failure raised as Post
  // raises it.
  void post_to_cursor(TKVTCursor& c, bool Inserting);
  // Whether a row may be appended straight through the cursor; without
  // WholeCheck only what can change while the dataset stays open.
  bool direct_append_fits(bool WholeCheck);
  std::u16string table_name() const;

  std::unique_ptr<TKVTCursor> FOwnHandle;  // the cursor made by CreateHandle
  TKVTCursor* FHandle = nullptr;            // FOwnHandle or the external one
  TKVTCursor* FExternalHandle = nullptr;    // borrowed
  std::string FSessionName;
  std::string FDatabaseName;
  std::uint16_t FDBFlags = 0;
  TKVTDatabase* FDatabase = nullptr;  // borrowed while a reason is held
  bool FInMemory = false, FTemporary = false, FReadOnly = false, FCaseInsensitive = false;
  bool FIsTable = false;
  EngineBuffer FEditRecordBuffer;
  bool FInsertOrEditComplete = false;
  enum class AppendMode : std::uint8_t { None, Direct, Posted };
  AppendMode FAppendMode = AppendMode::None;
  std::int64_t FDirectAppends = 0;  // rows the current run stored directly
  bool FDeleteRecordFlag = false;
  dbf::Component* FLogComponent;  // borrowed; this dataset by default
  TKVTFieldValues FOldFieldValues, FNewFieldValues;
  bool FValuesChangedByEventHandler = false;
  std::int32_t FIndexFieldCount = 0;
  std::vector<std::uint16_t> FIndexFieldMap;
  std::int32_t FKeySize = 0;
  // Made on first use: most datasets (query results above all) never
  // search or set a range, and an open should not pay for six buffers.
  std::array<EngineBuffer, kKeyBufferCount> FKeyBuffers;
  bool FKeyBuffersOpen = false;  // AllocKeyBuffers ran and FreeKeyBuffers not since
  TKVTConstraintDefs FKVTConstraintDefs;
  TKVTFieldDefs FKVTFieldDefs;
  TKVTIndexDefs FAdvIndexDefs;
  TKVTAdvFieldDefs FAdvFieldDefs;
  TKVTForeignKeyDefs FForeignKeyDefs;
  dbf::IndexDefs FRestructureIndexDefs;
  TKVTAdvFieldDefs FRestructureFieldDefs;
  TKVTForeignKeyDefs FRestructureForeignKeyDefs;
};

}  // namespace kvt
