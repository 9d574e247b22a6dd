/*
 * Implements the table dataset: properties that need a closed table, master/detail linking,
 * structural operations on closed tables, index maintenance, key searches, key ranges and
 * autoincrement access. Structural operations go through run_table_operation. It runs the
 * requested checks, raises the table-operation database flag, and hands an exclusive, writable
 * operation cursor to a callback. Index maintenance goes through run_index_operation, which works
 * on the open handle or on an exclusive cursor opened only for the call. Searches and ranges share
 * the key buffers: SetKeyFields or the SetKey state fills a buffer and its trailer, then
 * start_key_search or SetCursorRange hands the buffers and their field counts to the cursor. A
 * master change writes the master's values into the range start buffer, copies it to the range end
 * and applies it as a range.
 */
#include "engine/components/KVTTable.h"

#include <cstring>
#include <string>

#include "engine/components/KVTSessionList.h"
#include "engine/components/component_messages.h"
#include "engine/components/definition_mapping.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/framework/error_hook.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTScanSearchCondition.h"
#include "engine/foundation/thread_id.h"
#include "engine/schema/KVTSession.h"

namespace kvt {

namespace {

using component_messages::kMsgNilPointer;
using component_messages::nil_pointer;

// Texts of the engine's message table used here.
constexpr std::size_t kMsgDatasetNotEditing = 322, kMsgMissingTableName = 130,
                      kMsgCannotCreateCursor = 423, kMsgDatabaseReadOnly = 461,
                      kMsgTableNotExist = 407, kMsgTableNotExclusive = 396,
                      kMsgInvalidIndexName = 120, kMsgNoIndexField = 119,
                      kMsgCannotAccessIndexField = 341, kMsgNoIndexActive = 346;

// The key buffer trailer (KVTTable.h).
constexpr std::size_t kTrailerModified = 0, kTrailerExclusive = 1, kTrailerFieldCount = 2;

// Reads four bytes as a little-endian signed 32-bit value, shifting in from the highest byte down;
// bytes 03 00 00 00 give 3. Byte-wise access needs no alignment, which matters because FieldCount
// sits at trailer offset 2.
std::int32_t load_i32(const std::byte* p) noexcept {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return static_cast<std::int32_t>(v);
}

// The inverse of load_i32: the least significant byte goes first, so 258 is written as 02 01 00
// 00.
void store_i32(std::byte* p, std::int32_t Value) noexcept {
  auto v = static_cast<std::uint32_t>(Value);
  for (int i = 0; i < 4; ++i, v >>= 8) p[i] = static_cast<std::byte>(v & 0xFF);
}

}  // namespace

// The master link is bound to this table, and its change and disable callbacks drive MasterChanged
// and MasterDisabled. The definition lists' update hooks are replaced so that they read from the
// open handle, or from a cursor opened for the purpose when the table is closed.
TKVTTable::TKVTTable(dbf::Component* AOwner)
    : TKVTDataSet(AOwner), FMasterLink(std::make_unique<dbf::MasterDataLink>(*this)) {
  SetIsTable(true);
  FMasterLink->OnMasterChange = [this] { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
  // On a closed table the field list is read through init_field_defs_closed, which first requires
  // a table name.
  GetFieldDefs().on_update = [this] {
    if (Handle() != nullptr)
      GetTableDefinitions(Handle());
    else
      init_field_defs_closed();
  };
  // The closed path goes straight to read_definitions_through_own_cursor and makes no table-name
  // check.
  GetIndexDefs().on_update = [this] {
    if (Handle() != nullptr)
      UpdateIndexDefinitions(*Handle());
    else
      read_definitions_through_own_cursor();
  };
  // A changed definition list becomes part of the component's state.
  auto field_list_changed = std::move(GetFieldDefs().on_change);
  // The previous handler was moved out first and is captured by value. The new hook therefore sets
  // StoreDefs and then still runs the old behaviour, without calling itself.
  GetFieldDefs().on_change = [this, field_list_changed] {
    FStoreDefs = true;
    if (field_list_changed) field_list_changed();
  };
}

// Close runs while this class's overrides are still in place. Any exception goes to the
// application error handler, because letting it leave the destructor would terminate the program.
TKVTTable::~TKVTTable() {
  // The hooks of this class are still needed while the table closes.
  try {
    Close();
  } catch (...) {
    dbf::HandleCurrentApplicationError(this);
  }
  // The link is detached from its source only after Close has finished with the master range.
  FMasterLink->SetDataSource(nullptr);
}

// --- properties --------------------------------------------------------------------------

void TKVTTable::SetTableName(std::u16string_view Value) {
  // Setting the same name returns before CheckInactive, so repeating the current name on an open
  // table does not raise.
  if (Value == FTableName) return;
  CheckInactive();
  FTableName.assign(Value);
  // Marks the index list stale, so it is read again for the newly named table.
  GetIndexDefs().SetUpdated(false);
  DataEvent(dbf::DataEvent::PropertyChange);
}

void TKVTTable::SetExclusive(bool Value) {
  CheckInactive();
  FExclusive = Value;
}

// CheckInactive raises on an open table, so the temporary flag and its database name change only
// while closed.
void TKVTTable::SetTemporary(bool Value) {
  CheckInactive();
  TKVTDataSet::SetTemporary(Value);
  // The database name comes from the calling thread's id; thread 42 gives "TEMP_42". Setting false
  // leaves the database name as it was.
  if (Value) SetDatabaseName("TEMP_" + std::to_string(current_thread_id()));
}

void TKVTTable::DoProgress(double Progress, TKVTTableOperation Operation, bool& Abort) {
  if (OnProgress) OnProgress(this, Progress, Operation, Abort);
}

void TKVTTable::SetIndexName(std::u16string_view Value) { set_index_selection(Value, false); }

// An empty field list is stored as a by-name selection. Clearing IndexFieldNames therefore has the
// same effect as setting an empty IndexName.
void TKVTTable::SetIndexFieldNames(std::u16string_view Value) {
  set_index_selection(Value, !Value.empty());
}

// On an open table the dataset must first reach browse mode. The new selection is then tried on
// the cursor, and it is rolled back if the switch or the master range fails.
void TKVTTable::set_index_selection(std::u16string_view Value, bool ByFields) {
  if (Active()) CheckBrowseMode();
  // Only an identical value with the same mode is a no-op. For example, "A" set as a name after
  // "A" set as fields still switches.
  if (Value == FIndexSelection && ByFields == FIndexByFields) return;
  if (Active()) {
    // The cursor takes the new order first; a name that resolves to no
    // index leaves the selection as it was.
    const std::u16string old = FIndexSelection;
    const bool old_by_fields = FIndexByFields;
    FIndexSelection.assign(Value);
    FIndexByFields = ByFields;
    try {
      SwitchToIndex(resolve_index_name(*Handle()));
      CheckMasterRange();
    } catch (...) {
      FIndexSelection = old;
      FIndexByFields = old_by_fields;
      throw;
    }
    // Resync and the change event run only after the switch succeeded, so a failed switch leaves
    // both the record position and the controls untouched.
    Resync(false);
    DataEvent(dbf::DataEvent::DataSetChange);
    return;
  }
  // A closed table only stores the selection; CreateHandle applies it when the table opens.
  FIndexSelection.assign(Value);
  FIndexByFields = ByFields;
}

// A by-name selection is returned unchanged. A field list such as "A;B" is matched against the
// cursor's own index definitions, converted to framework form, and yields the name of the index
// serving those fields.
std::u16string TKVTTable::resolve_index_name(TKVTCursor& Cursor) {
  if (!FIndexByFields) return FIndexSelection;
  dbf::IndexDefs found;
  KVTIndexDefsToDBIndexDefs(Cursor.GetIndexDefs(), found);
  return found.FindIndexForFields(FIndexSelection).Name;
}

// --- master / detail -----------------------------------------------------------------------

void TKVTTable::SetMasterSource(dbf::DataSource* Value) {
  // A source whose chain of masters leads back to this table would make
  // each follow the other.
  for (dbf::DataSource* s = Value; s != nullptr;) {
    // The walk follows MasterSource through each TKVTTable in the chain and stops at any other
    // kind of dataset. Meeting this table on the way raises the circular-link error before the
    // link is changed.
    dbf::DataSet* ds = s->GetDataSet();
    if (ds == this) dbf::DatabaseError(dbf::framework_message(dbf::FrameworkMessage::CircularDataLink), this);
    auto* table = dynamic_cast<TKVTTable*>(ds);
    s = table != nullptr ? table->MasterSource() : nullptr;
  }
  // The free notification moves from the old source to the new one, so Notification hears when the
  // current source is destroyed.
  if (MasterSource() != nullptr) RemoveFreeNotification(MasterSource());
  FMasterLink->SetDataSource(Value);
  if (Value != nullptr) FreeNotification(Value);
}

void TKVTTable::Notification(dbf::Component* AComponent, dbf::Operation Op) {
  TKVTDataSet::Notification(AComponent, Op);
  // When the master source is destroyed, the link is cleared so it no longer refers to the freed
  // source.
  if (Op == dbf::Operation::Remove && AComponent != nullptr && AComponent == MasterSource())
    FMasterLink->SetDataSource(nullptr);
}

// The i-th master field is assigned to the i-th field of the active index. The master fields must
// therefore follow the index field order, and having more master fields than index fields raises
// the field-range error.
void TKVTTable::DoOnNewRecord() {
  if (FMasterLink->Active()) {
    const std::vector<dbf::Field*>& master = FMasterLink->Fields();
    for (std::size_t i = 0; i < master.size(); ++i)
      GetIndexField(static_cast<std::int32_t>(i)).Assign(*master[i]);
  }
  TKVTDataSet::DoOnNewRecord();
}

// Builds the master-detail range in the range start buffer. The temporary SetKey state makes the
// field writes land in FKeyBuffer, and Modified is saved and restored so that the user's edit flag
// is not disturbed.
void TKVTTable::SetLinkRanges() {
  if (Handle() == nullptr) nil_pointer(kErrTableSetLinkRanges);
  const std::vector<dbf::Field*>& master = FMasterLink->Fields();
  std::byte* start = KeyBufferAt(kKeyRangeStart);
  const bool modified = Modified();
  const dbf::DataSetState old = SetTempState(dbf::DataSetState::SetKey, nullptr);
  try {
    FKeyBuffer = InitKeyBuffer(start);
    // The Modified trailer byte marks the range as in force.
    key_trailer(start)[kTrailerModified] = std::byte{1};
    for (std::size_t i = 0; i < master.size(); ++i) {
      dbf::Field& f = GetIndexField(static_cast<std::int32_t>(i));
      const dbf::Field& m = *master[i];
      if (m.IsNull())
        f.Clear();
      else if (m.DataType() == ftLargeint)
        f.SetAsLargeInt(m.AsLargeInt());
      else
        f.Assign(m);
    }
    // The field count is the number of master fields. Two master fields against a three-field
    // index therefore compare only the two leading index fields.
    store_i32(key_trailer(start) + kTrailerFieldCount, static_cast<std::int32_t>(master.size()));
  } catch (...) {
    // State and Modified are restored on the failure path as well, so an exception does not leave
    // the table stuck in SetKey.
    RestoreState(old);
    SetModified(modified);
    throw;
  }
  RestoreState(old);
  SetModified(modified);
  // The end buffer becomes a byte copy of the start buffer. The range thus spans exactly the
  // records whose leading index fields equal the master's values.
  std::memcpy(KeyBufferAt(kKeyRangeEnd), start, static_cast<std::size_t>(Handle()->FKeyBufferSize));
}

// Sets the link range without moving the record position. It runs after an open and after an index
// switch, and only when the link is active and names fields.
void TKVTTable::CheckMasterRange() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    SetLinkRanges();
    SetCursorRange();
  }
}

// ApplyRange moves to the first record only when the new range differs from the range already in
// force.
void TKVTTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges();
  ApplyRange();
}

// Disabling the master removes the range entirely instead of keeping the last master's values.
void TKVTTable::MasterDisabled() { CancelRange(); }

// --- opening ------------------------------------------------------------------------------

void TKVTTable::CheckTableName() const {
  // A temporary table may be unnamed, because CreateTable takes the name the cursor assigns.
  if (FTableName.empty() && !Temporary())
    dbf::DatabaseError(kMessageTable[kMsgMissingTableName], this);
}

// Without a session, nil_pointer is raised with code 10915. A cursor that was made inherits the
// table's case-insensitivity, and a null result is passed back to the caller.
std::unique_ptr<TKVTCursor> TKVTTable::CreateOperationCursor(bool OpenView) {
  TKVTBaseSession* session = GetBaseSession();
  if (session == nullptr) nil_pointer(kErrTableNoDatabase);
  std::unique_ptr<TKVTCursor> c = session->CreateCursor(FTableName, OpenView);
  if (c != nullptr) c->FCaseInsensitive = CaseInsensitive();
  return c;
}

std::unique_ptr<TKVTCursor> TKVTTable::OpenTableCursor() {
  std::unique_ptr<TKVTCursor> c = CreateOperationCursor(true);
  if (c == nullptr) throw EKVTException(kErrTableOpenNoCursor, kMessageTable[kMsgCannotCreateCursor]);
  // A view is returned as the session opened it, without the table's exclusive, read-only, memory
  // or repair settings.
  if (c->FIsView) return c;
  c->FExclusive = FExclusive;
  c->FReadOnly = ReadOnly();
  c->FInMemory = InMemory();
  c->FMemoryTableAllocBy = FMemoryTableAllocBy;
  c->FTemporary = Temporary();
  c->FRepair = FRepairCursors;
  // The definitions a missing in-memory table is created from.
  TKVTFieldDefs fields;
  TKVTIndexDefs indexes;
  const TKVTConstraintDefs constraints;
  // Each definition list is converted only when it is not empty; otherwise empty lists are passed
  // to the open.
  if (GetFieldDefs().Count() > 0) DBFieldDefsToKVTFieldDefs(GetFieldDefs(), fields);
  if (GetIndexDefs().Count() > 0) {
    DBIndexDefsToKVTIndexDefs(GetIndexDefs(), indexes, &GetFieldDefs(), &AdvFieldDefs());
    // The index definitions are also copied into RestructureIndexDefs, so a later restructure
    // starts from them.
    IndexDefsAssign(GetIndexDefs(), RestructureIndexDefs());
  }
  c->OpenTableByFieldDefs(&fields, &indexes, &constraints);
  // The cursor's read-only flag after the open becomes the table's own, as does the stored
  // comment.
  SetReadOnly(c->FReadOnly);
  FComment = c->FComment;
  return c;
}

// The index selection is resolved against the indexes of the newly opened cursor, since field
// lists can only be matched once those are known.
std::unique_ptr<TKVTCursor> TKVTTable::CreateHandle() {
  CheckTableName();
  std::unique_ptr<TKVTCursor> c = OpenTableCursor();
  if (!FIndexSelection.empty()) c->SetIndexName(resolve_index_name(*c));
  return c;
}

void TKVTTable::init_field_defs_closed() {
  CheckTableName();
  read_definitions_through_own_cursor();
}

// The index-list flag is cleared on both paths. The cursor is freed when the try block ends,
// before the flag is cleared.
void TKVTTable::read_definitions_through_own_cursor() {
  SetDBFlag(kDBFlagIndexList, true);
  try {
    std::unique_ptr<TKVTCursor> c = OpenTableCursor();
    GetTableDefinitions(c.get());
  } catch (...) {
    SetDBFlag(kDBFlagIndexList, false);
    throw;
  }
  SetDBFlag(kDBFlagIndexList, false);
}

// --- structural operations -----------------------------------------------------------------

void TKVTTable::run_table_operation(std::int32_t NoCursorCode, bool OpenView, unsigned Checks,
                                    const std::function<void(TKVTCursor&)>& Work) {
  // CheckInactive comes first: structural operations run only on a closed table.
  CheckInactive();
  if ((Checks & kCheckName) != 0) CheckTableName();
  // The read-only refusal applies only when a database component exists and reports itself as
  // read-only.
  auto refuse_read_only = [this] {
    if (Database() != nullptr && Database()->ReadOnly())
      dbf::DatabaseError(kMessageTable[kMsgDatabaseReadOnly], this);
  };
  // kCheckReadOnlyFirst refuses before the existence check and before the flag is raised.
  // kCheckReadOnly refuses only inside the flag; the combined mask also checks the ReadOnlyFirst
  // case again there.
  if ((Checks & kCheckReadOnlyFirst) != 0) refuse_read_only();
  if ((Checks & kCheckExists) != 0 && !Exists())
    dbf::DatabaseError(format_text(kMessageTable[kMsgTableNotExist], {FTableName}), this);
  SetDBFlag(kDBFlagTableOperation, true);
  try {
    if ((Checks & (kCheckReadOnly | kCheckReadOnlyFirst)) != 0) refuse_read_only();
    std::unique_ptr<TKVTCursor> c = CreateOperationCursor(OpenView);
    // Each operation supplies its own code for a session that returned no cursor.
    if (c == nullptr) throw EKVTException(NoCursorCode, kMessageTable[kMsgCannotCreateCursor]);
    c->FSession = GetBaseSession();
    c->FTableName = FTableName;
    c->FTemporary = Temporary();
    c->FInMemory = InMemory();
    // The operation cursor is always writable and exclusive, whatever the table's own ReadOnly and
    // Exclusive settings are.
    c->FReadOnly = false;
    c->FExclusive = true;
    // The cursor is freed as the try block ends, on success or on failure, before the flag is
    // lowered.
    Work(*c);
  } catch (...) {
    SetDBFlag(kDBFlagTableOperation, false);
    throw;
  }
  SetDBFlag(kDBFlagTableOperation, false);
}

// The field definitions are synchronised in one direction: the framework list fills the advanced
// list when that is empty, and otherwise the advanced list overwrites the framework list.
void TKVTTable::CreateTable() {
  run_table_operation(kErrTableCreateNoCursor, true, kCheckName | kCheckReadOnly,
                      [this](TKVTCursor& c) {
    c.FCreateTableStarted = true;
    c.FComment = FComment;
    c.FMemoryTableAllocBy = FMemoryTableAllocBy;
    // (Data fields of this framework are made from the definitions, so
    // none is missing from them.)
    if (AdvFieldDefs().Count() == 0)
      DBFieldDefsToAdvFieldDefs(GetFieldDefs(), AdvFieldDefs());
    else
      AdvFieldDefsToDBFieldDefs(AdvFieldDefs(), GetFieldDefs());
    // Framework index definitions are added into AdvIndexDefs before the combined conversion reads
    // them.
    if (GetIndexDefs().Count() > 0)
      DBIndexDefsToKVTIndexDefs(GetIndexDefs(), AdvIndexDefs(), &GetFieldDefs(), &AdvFieldDefs());
    TKVTFieldDefs fields;
    TKVTConstraintDefs constraints;
    AdvFieldDefsToKVTDefs(AdvFieldDefs(), fields, AdvIndexDefs(), constraints, Temporary());
    ForeignKeyDefsToConstraintDefs(ForeignKeyDefs(), constraints);
    c.CreateTable(fields, AdvIndexDefs(), constraints);
    // A temporary table takes the name the cursor chose for it.
    if (Temporary()) FTableName = c.FTableName;
  });
}

void TKVTTable::DeleteTable(bool Cascade) {
  run_table_operation(kErrTableDeleteNoCursor, false, kCheckName | kCheckReadOnly,
                      [Cascade](TKVTCursor& c) { c.DeleteTable(Cascade); });
}

void TKVTTable::EmptyTable() {
  run_table_operation(kErrTableEmptyNoCursor, false, kCheckReadOnly,
                      [](TKVTCursor& c) { c.EmptyTable(); });
}

// Only ReadOnlyFirst is checked, and no name check is made. TableName changes only after the
// cursor's rename returned.
void TKVTTable::RenameTable(std::u16string_view NewTableName) {
  run_table_operation(kErrTableRenameNoCursor, false, kCheckReadOnlyFirst,
                      [this, NewTableName](TKVTCursor& c) {
    c.RenameTable(NewTableName);
    FTableName.assign(NewTableName);
  });
}

void TKVTTable::RenameField(std::u16string_view FieldName, std::u16string_view NewFieldName) {
  run_table_operation(kErrTableRenameFieldNoCursor, true, kCheckNone,
                      [FieldName, NewFieldName](TKVTCursor& c) {
    c.RenameField(FieldName, NewFieldName);
  });
}

// The table must exist. The cursor opens it without definitions and reads its fields before the
// constraint is added, so the key can refer to existing columns.
void TKVTTable::AddForeignKey(const TKVTForeignKeyDef& ForeignKeyDef) {
  run_table_operation(kErrTableAddForeignKeyNoCursor, true, kCheckExists,
                      [&ForeignKeyDef](TKVTCursor& c) {
    TKVTConstraintDefForeignKey constraint;
    ForeignKeyDefToConstraintDef(ForeignKeyDef, constraint);
    c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    c.InternalInitFieldDefs();
    c.AddForeignKey(constraint);
  });
}

void TKVTTable::DeleteConstraint(std::u16string_view Name, bool Cascade) {
  run_table_operation(kErrTableDeleteConstraintNoCursor, true, kCheckExists,
                      [Name, Cascade](TKVTCursor& c) {
    // The table is opened with its stored definitions before the constraint is dropped; the last
    // argument is always false here.
    c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    c.DeleteConstraint(Name, Cascade, false);
  });
}

// --- indexes --------------------------------------------------------------------------------

void TKVTTable::run_index_operation(std::int32_t NotExclusiveCode,
                                    const std::function<void(TKVTCursor&)>& Work) {
  // Field definitions are brought up to date first, because FillKVTIndexDef resolves field names
  // against them.
  if (!GetFieldDefs().Updated()) GetFieldDefs().Update();
  SetDBFlag(kDBFlagIndexList, true);
  const bool exclusive = FExclusive;
  std::unique_ptr<TKVTCursor> own;
  try {
    TKVTCursor* c = Handle();
    if (c != nullptr) {
      // An open table posts pending edits and updates its position. A disk table that is not
      // temporary and not opened exclusively is refused with the caller's code.
      CheckBrowseMode();
      CursorPosChanged();
      if (!InMemory() && !Temporary() && !c->FExclusive)
        throw EKVTException(NotExclusiveCode, kMessageTable[kMsgTableNotExclusive], {FTableName});
    } else {
      // A closed table is opened exclusively through a cursor of its own. The saved FExclusive is
      // restored on both paths.
      FExclusive = true;
      own = OpenTableCursor();
      c = own.get();
    }
    Work(*c);
  } catch (...) {
    // The own cursor is released before the flag is cleared, matching the success path.
    own.reset();
    SetDBFlag(kDBFlagIndexList, false);
    FExclusive = exclusive;
    throw;
  }
  own.reset();
  SetDBFlag(kDBFlagIndexList, false);
  FExclusive = exclusive;
}

void TKVTTable::AddIndex(std::u16string_view Name, std::u16string_view Fields,
                         dbf::IndexOptions Options, std::u16string_view DescFields,
                         std::u16string_view CaseInsFields) {
  run_index_operation(kErrTableAddIndexNotExclusive, [&](TKVTCursor& c) {
    // An empty name or field list is rejected inside the frame, so the flag and Exclusive are
    // still restored.
    if (Name.empty())
      throw EKVTException(kErrTableInvalidIndexName, kMessageTable[kMsgInvalidIndexName], {u""});
    if (Fields.empty())
      throw EKVTException(kErrTableNoIndexField, kMessageTable[kMsgNoIndexField], {u""});
    TKVTIndexDef index;
    FillKVTIndexDef(index, Name, Fields, Options, DescFields, CaseInsFields, &GetFieldDefs(),
                    &AdvFieldDefs());
    c.AddIndex(index);
  });
  // The index list is marked stale and will be read again on its next use.
  GetIndexDefs().SetUpdated(false);
}

void TKVTTable::DeleteIndex(std::u16string_view Name) {
  run_index_operation(kErrTableDeleteIndexNotExclusive,
                      [Name](TKVTCursor& c) { c.DeleteIndex(Name); });
  GetIndexDefs().SetUpdated(false);
}

void TKVTTable::DeleteAllIndexes() {
  run_index_operation(kErrTableDeleteAllIndexesNotExclusive,
                      [](TKVTCursor& c) { c.DeleteAllIndexes(); });
  GetIndexDefs().SetUpdated(false);
}

std::vector<std::u16string> TKVTTable::GetIndexNames() {
  // Update forces a fresh read, so the list of names reflects indexes just added or dropped.
  GetIndexDefs().Update();
  std::vector<std::u16string> names;
  for (std::int32_t i = 0; i < GetIndexDefs().Count(); ++i)
    names.push_back(GetIndexDefs()[i].Name);
  return names;
}

std::u16string TKVTTable::FindIndex(const TKVTWideStringList& FieldNamesList,
                                    const TKVTWideStringList& AscDescList,
                                    const TKVTWideStringList& CaseSensitivityList) {
  // Needs an open table; a closed one raises nil_pointer with code 11382.
  return cursor(kErrTableFindIndexNoCursor)
      .FindIndex(FieldNamesList, AscDescList, CaseSensitivityList);
}

// --- questions ------------------------------------------------------------------------------

bool TKVTTable::Exists() {
  // An open table exists by definition. An empty name means no table.
  if (Handle() != nullptr) return true;
  if (FTableName.empty()) return false;
  // Without a database component, a database is opened for the question and closed again on both
  // paths.
  if (Database() != nullptr) return Database()->TableExists(FTableName);
  TKVTDatabase* db = OpenDatabase();
  if (db == nullptr) return false;
  bool exists = false;
  try {
    exists = db->TableExists(FTableName);
  } catch (...) {
    CloseDatabase(db);
    throw;
  }
  CloseDatabase(db);
  return exists;
}

// Only a name that neither is open nor exists can count. The ASCII-only upper-casing makes
// "tables" and "Tables" both match "TABLES".
bool TKVTTable::IsSystemTable() {
  if (Active() || Exists()) return false;
  std::u16string upper = FTableName;
  for (char16_t& ch : upper)
    if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
  return upper == u"TABLES";
}

TKVTTableState TKVTTable::GetTableState() {
  if (Handle() != nullptr) return Handle()->GetTableState();
  if (Database() != nullptr) return Database()->GetTableState(FTableName);
  TKVTDatabase* db = OpenDatabase();
  // With no database available, a value-initialised state is returned.
  if (db == nullptr) return TKVTTableState{};
  TKVTTableState state{};
  try {
    state = db->GetTableState(FTableName);
  } catch (...) {
    CloseDatabase(db);
    throw;
  }
  CloseDatabase(db);
  return state;
}

std::vector<std::u16string> TKVTTable::GetTableNames() {
  // The session comes from the database component, or else is looked up by name.
  TKVTSession* session = Database() != nullptr ? Database()->Session()
                                               : SessionList().FindSession(SessionName());
  // An empty session name falls back to the default session; an unknown named session gives an
  // empty list.
  if (session == nullptr && SessionName().empty()) session = &DefaultSession();
  if (session == nullptr) return {};
  return session->GetTableNames(DatabaseName(), InMemory(), Temporary());
}

// --- keys -----------------------------------------------------------------------------------

TKVTCursor& TKVTTable::cursor(std::int32_t MissingCode) const {
  if (Handle() == nullptr) nil_pointer(MissingCode);
  return *Handle();
}

std::byte* TKVTTable::key_trailer(const std::byte* Buffer) const {
  // The trailer starts at the cursor's FKeyOffset, just after the field part of the buffer.
  return const_cast<std::byte*>(Buffer) + Handle()->FKeyOffset;
}

dbf::Field& TKVTTable::GetIndexField(std::int32_t Index) {
  if (Index < 0 || Index >= IndexFieldCount())
    dbf::DatabaseError(dbf::framework_message(dbf::FrameworkMessage::FieldIndexRange), this);
  // IndexFieldMap turns an index position into a field number. With the map {3, 1}, Index 0 looks
  // for the data field whose FieldNo is 3.
  const std::int32_t no = IndexFieldMap()[static_cast<std::size_t>(Index)];
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    dbf::Field& f = Fields(i);
    if (f.Kind() == dbf::FieldKind::Data && f.FieldNo() == no) return f;
  }
  // Field numbers are 1-based, so the error text uses definition no - 1; an out-of-range number
  // gives an empty name.
  const std::u16string name = no >= 1 && no <= GetFieldDefs().Count()
                                  ? GetFieldDefs()[no - 1].Name
                                  : std::u16string();
  dbf::DatabaseError(format_text(kMessageTable[kMsgCannotAccessIndexField], {name}), this);
}

void TKVTTable::SetKeyBuffer(KeyIndex Index, bool Clear) {
  TKVTCursor& c = cursor(kErrTableSetKeyBuffer);
  CheckBrowseMode();
  FKeyBuffer = KeyBufferAt(Index);
  // The buffer being edited is saved into the save buffer first, so a Cancel can bring it back.
  std::memcpy(KeyBufferAt(kKeySave), FKeyBuffer, static_cast<std::size_t>(c.FKeyBufferSize));
  if (Clear) InitKeyBuffer(FKeyBuffer);
  SetState(dbf::DataSetState::SetKey);
  // Modified mirrors the trailer's flag, so editing an existing key starts out as modified.
  SetModified(key_trailer(FKeyBuffer)[kTrailerModified] != std::byte{0});
  DataEvent(dbf::DataEvent::DataSetChange);
}

void TKVTTable::PostKeyBuffer(bool Commit) {
  TKVTCursor& c = cursor(kErrTablePostKeyBuffer);
  DataEvent(dbf::DataEvent::CheckBrowseMode);
  // A commit writes the edit flag into the trailer. A cancel copies the saved bytes back, which
  // also restores the old trailer.
  if (Commit)
    key_trailer(FKeyBuffer)[kTrailerModified] = Modified() ? std::byte{1} : std::byte{0};
  else
    std::memcpy(FKeyBuffer, KeyBufferAt(kKeySave), static_cast<std::size_t>(c.FKeyBufferSize));
  SetState(dbf::DataSetState::Browse);
  DataEvent(dbf::DataEvent::DataSetChange);
}

// Fills a key buffer from Values without entering the visible SetKey state. An index must be
// applied first.
void TKVTTable::SetKeyFields(KeyIndex Index, const std::vector<Variant>& Values) {
  if (Handle() == nullptr) nil_pointer(kErrTableSetKeyFields);
  if (!IsIndexApplied()) dbf::DatabaseError(kMessageTable[kMsgNoIndexActive], this);
  const bool modified = Modified();
  const dbf::DataSetState old = SetTempState(dbf::DataSetState::SetKey, nullptr);
  // FKeyBuffer is put back afterwards on both paths, so the edit buffer of any outer state is
  // preserved.
  std::byte* const kept = FKeyBuffer;
  try {
    FKeyBuffer = InitKeyBuffer(KeyBufferAt(Index));
    // Values are written in index order. Passing more values than there are index fields raises
    // the range error from GetIndexField.
    for (std::size_t i = 0; i < Values.size(); ++i)
      GetIndexField(static_cast<std::int32_t>(i)).SetValue(Values[i]);
    // The count is the number of values given: two values on a three-field index make a partial
    // key. No values store 0, which later means all fields.
    store_i32(key_trailer(FKeyBuffer) + kTrailerFieldCount, static_cast<std::int32_t>(Values.size()));
    key_trailer(FKeyBuffer)[kTrailerModified] = Modified() ? std::byte{1} : std::byte{0};
  } catch (...) {
    FKeyBuffer = kept;
    RestoreState(old);
    SetModified(modified);
    throw;
  }
  FKeyBuffer = kept;
  RestoreState(old);
  SetModified(modified);
}

void TKVTTable::SetKey() { SetKeyBuffer(kKeyLookup, true); }
void TKVTTable::EditKey() { SetKeyBuffer(kKeyLookup, false); }

bool TKVTTable::KeyExclusive() {
  cursor(kErrTableKeyExclusiveGet);
  // The trailer properties apply only to the buffer being edited, so outside the SetKey state they
  // raise.
  if (State() != dbf::DataSetState::SetKey) dbf::DatabaseError(kMessageTable[kMsgDatasetNotEditing], this);
  return key_trailer(FKeyBuffer)[kTrailerExclusive] != std::byte{0};
}

void TKVTTable::SetKeyExclusive(bool Value) {
  cursor(kErrTableKeyExclusiveSet);
  if (State() != dbf::DataSetState::SetKey) dbf::DatabaseError(kMessageTable[kMsgDatasetNotEditing], this);
  key_trailer(FKeyBuffer)[kTrailerExclusive] = Value ? std::byte{1} : std::byte{0};
}

std::int32_t TKVTTable::KeyFieldCount() {
  cursor(kErrTableKeyFieldCountGet);
  if (State() != dbf::DataSetState::SetKey) dbf::DatabaseError(kMessageTable[kMsgDatasetNotEditing], this);
  return load_i32(key_trailer(FKeyBuffer) + kTrailerFieldCount);
}

void TKVTTable::SetKeyFieldCount(std::int32_t Value) {
  cursor(kErrTableKeyFieldCountSet);
  if (State() != dbf::DataSetState::SetKey) dbf::DatabaseError(kMessageTable[kMsgDatasetNotEditing], this);
  store_i32(key_trailer(FKeyBuffer) + kTrailerFieldCount, Value);
}

// Hands the lookup buffer to the cursor. A stored count of 0 becomes the full index field count,
// so a three-field index compares all three fields.
TKVTCursor& TKVTTable::start_key_search(std::int32_t MissingCode) {
  TKVTCursor& c = cursor(MissingCode);
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  std::byte* key = KeyBufferAt(kKeyLookup);
  const std::int32_t count = load_i32(key_trailer(key) + kTrailerFieldCount);
  c.FKeyBuffer = key;
  c.FKeyFieldCount = count != 0 ? count : IndexFieldCount();
  return c;
}

bool TKVTTable::GotoKey() {
  TKVTCursor& c = start_key_search(kErrTableGotoKey);
  // When nothing is found there is no Resync and no scroll event, so the table stays on its
  // record.
  const bool found = c.FindKey(scEqual);
  if (found) {
    Resync(true);
    if (AfterScroll) AfterScroll(*this);
    DataEvent(dbf::DataEvent::DataSetChange);
  }
  return found;
}

bool TKVTTable::GotoKeyBuffer(std::byte* Key, std::int32_t KeyFieldCount) {
  TKVTCursor& c = cursor(kErrTableGotoKey);
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  c.FKeyBuffer = Key;
  c.FKeyFieldCount = KeyFieldCount;
  bool found = false;
  try {
    found = c.FindKey(scEqual);
  } catch (...) {
    // The cursor is pointed back at the lookup buffer even on failure, so it never keeps the
    // caller's buffer.
    c.FKeyBuffer = KeyBufferAt(kKeyLookup);
    throw;
  }
  // The cursor keeps no pointer to the caller's buffer.
  c.FKeyBuffer = KeyBufferAt(kKeyLookup);
  if (found) {
    Resync(true);
    if (AfterScroll) AfterScroll(*this);
    DataEvent(dbf::DataEvent::DataSetChange);
  }
  return found;
}

void TKVTTable::GotoNearest() {
  TKVTCursor& c = start_key_search(kErrTableGotoNearest);
  // Exclusive means strictly after the key, so scGreater is used; otherwise the search accepts an
  // equal key.
  const bool exclusive = key_trailer(c.FKeyBuffer)[kTrailerExclusive] != std::byte{0};
  // Nothing at or after the key: the last record (read backwards from the
  // end by the resynchronisation).
  if (!c.FindKey(exclusive ? scGreater : scGreaterEqual)) c.InternalLast();
  // Unlike GotoKey, the table always resyncs, because the position always changes.
  Resync(false);
  if (AfterScroll) AfterScroll(*this);
  DataEvent(dbf::DataEvent::DataSetChange);
}

bool TKVTTable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kKeyLookup, KeyValues);
  return GotoKey();
}

void TKVTTable::FindNearest(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kKeyLookup, KeyValues);
  GotoNearest();
}

// --- ranges ---------------------------------------------------------------------------------

void TKVTTable::SetRangeStart() { SetKeyBuffer(kKeyRangeStart, true); }
void TKVTTable::SetRangeEnd() { SetKeyBuffer(kKeyRangeEnd, true); }
void TKVTTable::EditRangeStart() { SetKeyBuffer(kKeyRangeStart, false); }
void TKVTTable::EditRangeEnd() { SetKeyBuffer(kKeyRangeEnd, false); }

// Compares the whole buffers, trailers included. An unchanged range returns false and does no
// cursor work.
bool TKVTTable::SetCursorRange() {
  TKVTCursor& c = cursor(kErrTableSetCursorRange);
  const auto size = static_cast<std::size_t>(c.FKeyBufferSize);
  std::byte* start = KeyBufferAt(kKeyRangeStart);
  std::byte* end = KeyBufferAt(kKeyRangeEnd);
  std::byte* cur_start = KeyBufferAt(kKeyCurRangeStart);
  std::byte* cur_end = KeyBufferAt(kKeyCurRangeEnd);
  if (std::memcmp(start, cur_start, size) == 0 && std::memcmp(end, cur_end, size) == 0)
    return false;
  // A count of 0 stands for every field of the active index.
  auto count_of = [this](const std::byte* b) {
    const std::int32_t n = load_i32(key_trailer(b) + kTrailerFieldCount);
    return n != 0 ? n : IndexFieldCount();
  };
  // The cursor keeps the current range buffers, which stay as they are
  // until the next change.
  std::memcpy(cur_start, start, size);
  std::memcpy(cur_end, end, size);
  // The cursor receives pointers to the current-range buffers, which hold the copies just made.
  c.ApplyRange(cur_start, cur_end, count_of(start), count_of(end),
               key_trailer(start)[kTrailerExclusive] != std::byte{0},
               key_trailer(end)[kTrailerExclusive] != std::byte{0});
  return true;
}

void TKVTTable::ApplyRange() {
  CheckBrowseMode();
  // First runs only when the range actually changed.
  if (SetCursorRange()) First();
}

void TKVTTable::CancelRange() {
  CheckBrowseMode();
  // The position is pushed to the cursor before the range is reset, so the resync keeps the
  // current record.
  UpdateCursorPos();
  if (ResetCursorRange()) {
    Resync(false);
    DataEvent(dbf::DataEvent::DataSetChange);
  }
}

void TKVTTable::SetRange(const std::vector<Variant>& StartValues,
                         const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  // Both ends are filled before the range is applied once; either SetKeyFields can still raise
  // with nothing applied.
  SetKeyFields(kKeyRangeStart, StartValues);
  SetKeyFields(kKeyRangeEnd, EndValues);
  ApplyRange();
}

// --- autoincrement ----------------------------------------------------------------------------

std::int32_t TKVTTable::field_index(std::u16string_view FieldName) const {
  // FieldByName finds the field, and its position is then found by identity. A field not in the
  // Fields list gives -1.
  const dbf::Field& f = FieldByName(FieldName);
  for (std::int32_t i = 0; i < FieldCount(); ++i)
    if (&Fields(i) == &f) return i;
  return -1;
}

std::int64_t TKVTTable::LastAutoincValue(std::int32_t FieldIndex) {
  // A closed table reports -1 and does not raise.
  return Handle() != nullptr ? Handle()->LastAutoincValue(FieldIndex) : -1;
}

std::int64_t TKVTTable::LastAutoincValue(std::u16string_view FieldName) {
  if (Handle() == nullptr) return -1;
  return LastAutoincValue(field_index(FieldName));
}

void TKVTTable::SetLastAutoincValue(std::int64_t Value, std::int32_t FieldIndex) {
  // CheckActive guarantees an open handle before it is dereferenced.
  CheckActive();
  Handle()->SetLastAutoincValue(Value, FieldIndex);
}

void TKVTTable::SetLastAutoincValue(std::int64_t Value, std::u16string_view FieldName) {
  CheckActive();
  SetLastAutoincValue(Value, field_index(FieldName));
}

}  // namespace kvt
