// The table data's foreign keys: adding, linking, renaming and dropping the
// pairs of a foreign key (in the referencing table) and its action (in the
// referenced table), the check of a new or changed row under the key's
// MATCH rule, and the ON DELETE / ON UPDATE actions run for a row of the
// referenced table.
//
// The other table of a relation is reached through an auxiliary local
// cursor of the same session, opened read-only for the time of one
// operation and closed before it returns (also on failure). The table data
// does not enforce that flag: the actions delete and update through it.
// The cursors of checks and actions go back to the thread's pool when done
// (foreign_key_cursor_scope): the rows of one change share them, and the
// outermost scope closes them. One whose table's definitions changed since
// it was opened is closed instead of given out again.
//
// Order of a change to a referenced row:
//   1. CheckForeignKeyRestrictions, before anything changes: a default
//      action with referencing rows refuses, also anywhere down an ON DELETE
//      CASCADE chain. Rows the statement deletes anyway (itself, rows of the
//      same bulk delete, rows a cascade reaches) do not count.
//   2. the row is deleted or updated;
//   3. ExecuteForeignKeyActions: CASCADE, SET NULL, SET DEFAULT on the
//      referencing rows. The row is gone before its delete actions run, so
//      a row that references itself, or a cycle of tables, never reaches it
//      again: every row of a cycle is deleted once.
// Below the first level both steps queue what they reach (rows to check,
// deletes to run) for the outermost call, which works the queue off in a
// loop: the stack does not grow with the length of a chain of rows.
// A cascade started outside a transaction runs inside an internal one (the
// local cursor starts it), so an error deep in it changes no table.
//
// Thread safety: as the record operations that call it; the other table
// takes its own locks with the lock manager's time-out.
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/string_helpers.h"
#include "engine/schema/KVTSession.h"
#include "engine/schema/index_key_search.h"
#include "engine/schema/record_buffer.h"
#include "engine/tables/KVTAdvancedTableData.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/table_data_internal.h"

namespace kvt {

using table_data_internal::foreign_key_cursor_pool;
using table_data_internal::saved_cursor_state;
using table_data_internal::session_of;

namespace {

const std::u16string kTemporaryFKNamePrefix = u"KVTFKTNP_";

bool is_fk_or_action(const TKVTConstraintDef& Def) {
  return Def.ConstraintType() == ctFK || Def.ConstraintType() == ctFKAction;
}

bool same_name(std::u16string_view A, std::u16string_view B) {
  // The same spelling (a pooled cursor asked for again by the key that
  // opened it) needs no upper-case copies.
  return A == B || WideUpperCaseText(A) == WideUpperCaseText(B);
}

// The rows one statement deletes, across the tables its cascades reach:
// a restriction never counts a row that goes anyway, and the check of a
// cycle stops at a row it has seen. One per thread, made by the outermost
// check or bulk change and shared by the nested ones.
struct deleting_rows {
  std::set<std::tuple<const TKVTTableData*, std::int32_t, std::int32_t>> rows;
  bool add(const TKVTTableData* Table, const TKVTRecordID& ID) {
    return rows.emplace(Table, ID.PageNo, static_cast<std::int32_t>(ID.PageItemNo)).second;
  }
  bool contains(const TKVTTableData* Table, const TKVTRecordID& ID) const {
    return rows.count({Table, ID.PageNo, static_cast<std::int32_t>(ID.PageItemNo)}) > 0;
  }
};
thread_local deleting_rows* current_statement = nullptr;

class statement_scope {
 public:
  statement_scope() {
    if (current_statement == nullptr) {
      current_statement = &own_;
      owner_ = true;
    }
  }
  ~statement_scope() {
    if (owner_) current_statement = nullptr;
  }
  statement_scope(const statement_scope&) = delete;
  statement_scope& operator=(const statement_scope&) = delete;
  deleting_rows& rows() const { return *current_statement; }

 private:
  deleting_rows own_;
  bool owner_ = false;
};

}  // namespace

// An auxiliary cursor on another table of a relation, with its own current
// record buffer and, for actions, its SQL filter. Closed when it goes.
class foreign_key_cursor {
 public:
  // Opens TableName for Session (the flags of Cursor when given).
  foreign_key_cursor(TKVTBaseSession* Session, bool InMemory, bool DesignMode,
                     std::u16string_view TableName, bool Exclusive, bool SkipTableExistsCheck) {
    // SkipTableExistsCheck only spares the open its own test; the table is
    // looked up below either way.
    if (Session == nullptr) RaiseNilPointer(kErrFKAuxiliaryNoSession);
    std::unique_ptr<TKVTCursor> made = Session->CreateCursor(TableName, false);
    cursor_.reset(dynamic_cast<TKVTLocalCursor*>(made.get()));
    if (cursor_ == nullptr) RaiseNilPointer(kErrFKAuxiliaryNoSession);
    made.release();
    TKVTLocalCursor& c = *cursor_;
    c.FTableName.assign(TableName);
    c.FInMemory = InMemory;
    c.FIsDesignMode = DesignMode;
    c.FExclusive = Exclusive;
    c.FReadOnly = true;
    c.FSkipTableExistsCheck = SkipTableExistsCheck;
    // The other table must exist: an open would make a missing in-memory
    // table from no definitions. A disk database reads its catalogue from
    // the file for that, so the catalogue is asked only when the table has
    // no table data yet, or when the open fails, not once per checked row.
    auto* local = dynamic_cast<TKVTLocalSession*>(Session);
    TKVTDatabaseData* database = local != nullptr ? local->DatabaseData() : nullptr;
    const bool known = database != nullptr && database->FindTableData(c) != nullptr;
    if (!known && !Session->TableExists(TableName)) {
      RaiseKVTError(kErrCursorTableDoesNotExist, u"Table '%s' does not exist", {TableName});
    }
    try {
      c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    } catch (...) {
      if (known && !Session->TableExists(TableName)) {
        RaiseKVTError(kErrCursorTableDoesNotExist, u"Table '%s' does not exist", {TableName});
      }
      throw;
    }
    if (c.FTableData == nullptr) {
      RaiseKVTError(kErrCursorTableDoesNotExist, u"Table '%s' does not exist", {TableName});
    }
    // The table data's open usually fills the definitions already; copying
    // them again would be a second copy of every definition per row.
    if (c.FFieldDefs.Count() == 0) c.InternalInitFieldDefs();
    c.InternalFirst();
    buffer_ = c.AllocateRecordBuffer();
    c.FCurrentRecordBuffer = buffer_.get();
    meta_state_ = c.FTableData->TableStateRecord().TableMetaDataState;
  }
  foreign_key_cursor(TKVTCursor& Cursor, std::u16string_view TableName, bool Exclusive,
                     bool SkipTableExistsCheck)
      : foreign_key_cursor(Cursor.FSession, Cursor.FInMemory, Cursor.FIsDesignMode, TableName,
                           Exclusive, SkipTableExistsCheck) {}
  ~foreign_key_cursor() {
    if (cursor_ == nullptr) return;
    cursor_->FCurrentRecordBuffer = nullptr;
    cursor_->FEditRecordBuffer = nullptr;
    cursor_->SetSQLFilter(nullptr);
    try {
      cursor_->CloseTable();
    } catch (...) {
      // Closing an auxiliary cursor never hides the operation's outcome.
    }
  }
  foreign_key_cursor(const foreign_key_cursor&) = delete;
  foreign_key_cursor& operator=(const foreign_key_cursor&) = delete;

  // True when this cursor serves a read-only open of TableName with
  // Cursor's session and flags.
  bool serves(const TKVTCursor& Cursor, std::u16string_view TableName,
              bool SkipTableExistsCheck) const {
    const TKVTLocalCursor& c = *cursor_;
    return c.FSession == Cursor.FSession && c.FInMemory == Cursor.FInMemory &&
           c.FIsDesignMode == Cursor.FIsDesignMode && !c.FExclusive &&
           c.FSkipTableExistsCheck == SkipTableExistsCheck && same_name(c.FTableName, TableName);
  }
  // True while its table's definitions are those it copied at the open.
  bool definitions_current() const {
    return cursor_->FIsOpen && cursor_->FTableData != nullptr &&
           cursor_->FTableData->TableStateRecord().TableMetaDataState == meta_state_;
  }
  // Back to the state of a fresh open: no filter, no bitmap, first row.
  // A cursor only probed since its open or last reset (probe_cursor) is
  // in that state still: nothing to do.
  void reset() {
    if (!moved_) return;
    moved_ = false;
    TKVTLocalCursor& c = *cursor_;
    c.SetSQLFilter(nullptr);
    filter_.reset();
    c.DisableRecordBitmap();
    c.FEditRecordBuffer = nullptr;
    c.FCurrentRecordBuffer = buffer_.get();
    c.InternalFirst();
  }

  // The cursor, for any use: it is reset before it is given out again.
  TKVTLocalCursor& cursor() const {
    moved_ = true;
    return *cursor_;
  }
  // The cursor for a direct key probe (probe_referenced_key), which reads
  // its definitions and keeps its key search state but neither moves it
  // nor sets a filter or bitmap: no reset is needed after it.
  TKVTLocalCursor& probe_cursor() const { return *cursor_; }
  TKVTTableData& table() const { return *cursor_->FTableData; }
  // The number of the field named Name in the cursor's definitions, kept
  // per spelling for the cursor's life: those definitions are copied at
  // the open and never change (a cursor whose table's definitions changed
  // is closed, not given out again).
  std::int32_t field_number(const std::u16string& Name) {
    for (const auto& [name, no] : field_numbers_) {
      if (name == Name) return no;
    }
    const std::int32_t no = cursor_->FFieldDefs.GetDefNumberByName(Name);
    field_numbers_.emplace_back(Name, no);
    return no;
  }
  // A record buffer of the table for the keys of direct probes, zeroed
  // when first asked for and kept for the cursor's life.
  std::byte* key_buffer() {
    if (!key_) {
      key_ = cursor_->AllocateRecordBuffer();
      std::memset(key_.get(), 0, static_cast<std::size_t>(cursor_->FRecordBufferSize));
    }
    return key_.get();
  }
  // The cursor's SQL filter, owned here.
  void set_filter(std::unique_ptr<TKVTExpression> Filter) {
    cursor_->SetSQLFilter(Filter.get());
    filter_ = std::move(Filter);
  }

 private:
  std::unique_ptr<TKVTLocalCursor> cursor_;
  EngineBuffer buffer_;
  EngineBuffer key_;
  std::unique_ptr<TKVTExpression> filter_;
  std::uint8_t meta_state_ = 0;  // the table's definitions state at the open
  mutable bool moved_ = false;   // handed out by cursor() since the last reset
  std::vector<std::pair<std::u16string, std::int32_t>> field_numbers_;  // field_number's
};

// The cursors a pool keeps open between their uses.
struct table_data_internal::foreign_key_cursor_pool {
  std::vector<std::unique_ptr<foreign_key_cursor>> idle;
};

namespace {
thread_local foreign_key_cursor_pool* current_pool = nullptr;
}  // namespace

// Gives an auxiliary cursor back to the thread's pool, or closes it when no
// scope is open or an error is on its way out.
struct pool_return {
  void operator()(foreign_key_cursor* Aux) const noexcept {
    std::unique_ptr<foreign_key_cursor> owned(Aux);
    if (current_pool == nullptr || std::uncaught_exceptions() > 0) return;
    try {
      owned->reset();
      current_pool->idle.reserve(current_pool->idle.size() + 1);
      current_pool->idle.push_back(std::move(owned));
    } catch (...) {
      // Not pooled: it closes here.
    }
  }
};
using pooled_cursor = std::unique_ptr<foreign_key_cursor, pool_return>;

namespace {

// A read-only auxiliary cursor on TableName for Cursor's session: one from
// the pool when it holds a fitting one, else a new one.
pooled_cursor open_pooled(TKVTCursor& Cursor, std::u16string_view TableName,
                          bool SkipTableExistsCheck) {
  if (current_pool != nullptr) {
    auto& idle = current_pool->idle;
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if (!(*it)->serves(Cursor, TableName, SkipTableExistsCheck)) continue;
      std::unique_ptr<foreign_key_cursor> found = std::move(*it);
      idle.erase(it);
      if (found->definitions_current()) return pooled_cursor(found.release());
      break;  // stale definitions: closed here, a new one is opened
    }
  }
  return pooled_cursor(new foreign_key_cursor(Cursor, TableName, false, SkipTableExistsCheck));
}

}  // namespace

foreign_key_cursor_scope::foreign_key_cursor_scope() {
  if (current_pool == nullptr) {
    own_ = std::make_unique<foreign_key_cursor_pool>();
    current_pool = own_.get();
  }
}

foreign_key_cursor_scope::~foreign_key_cursor_scope() {
  if (own_ == nullptr) return;
  current_pool = nullptr;
  own_.reset();  // closes the pooled cursors
}

// ---------------------------------------------------------------------------
// Names

std::u16string TKVTTableData::StripTemporaryFKNamePrefix(std::u16string_view Name) {
  const std::u16string upper = WideUpperCaseText(Name);
  if (upper.compare(0, kTemporaryFKNamePrefix.size(), kTemporaryFKNamePrefix) != 0) {
    return std::u16string(Name);
  }
  if (Name.size() < kTemporaryFKNamePrefix.size() + 1) {
    RaiseKVTError(kErrFKTemporaryName, u"Invalid foreign key tempoaray name = %s", {Name});
  }
  return std::u16string(Name.substr(kTemporaryFKNamePrefix.size()));
}

void TKVTTableData::RestoreForeignKeyNames(TKVTConstraintDef& ConstraintDef) {
  ConstraintDef.SetName(StripTemporaryFKNamePrefix(ConstraintDef.Name()));
  if (!is_fk_or_action(ConstraintDef)) return;
  auto& fk = static_cast<TKVTConstraintDefForeignKeyAction&>(ConstraintDef);
  fk.FReferencedFKName = StripTemporaryFKNamePrefix(fk.FReferencedFKName);
}

// ---------------------------------------------------------------------------
// Creating foreign keys

void TKVTTableData::CheckForeignKeyDefinition(const TKVTConstraintDefForeignKeyAction& ConstraintDef,
                                              TKVTCursor& RefCursor, bool SelfReference) {
  const TKVTIndexDef* primary =
      SelfReference ? (FIndexManager != nullptr ? FIndexManager->FIndexDefs.FindPrimaryIndex()
                                                : nullptr)
                    : RefCursor.GetIndexDefs().FindPrimaryIndex();
  const TKVTFieldDefs& ref_fields = SelfReference ? FieldDefs() : RefCursor.FFieldDefs;
  const std::u16string& name = ConstraintDef.Name();
  const std::u16string& ref_table = ConstraintDef.FReferencedTableName;
  if (primary == nullptr) {
    RaiseKVTError(kErrFKReferencedNoPrimaryKey,
                  u"Invalid foreign key '%s' definition in table '%s' - referenced table '%s' "
                  u"has no primary key",
                  {name, FTableName, ref_table});
  }
  if (primary->ColumnCount() != static_cast<std::int32_t>(ConstraintDef.Columns.size())) {
    RaiseKVTError(kErrFKColumnCountDiffers,
                  u"Invalid foreign key '%s' definition in table '%s' - referenced table '%s' "
                  u"has primary key that does not correspond foreign key by number of fields",
                  {name, FTableName, ref_table});
  }
  for (std::size_t i = 0; i < ConstraintDef.Columns.size(); ++i) {
    const std::u16string& column = ConstraintDef.Columns[i].ColumnName;
    const auto* field = static_cast<const TKVTFieldDef*>(FieldDefs().GetDefByName(column));
    if (field == nullptr) {
      RaiseKVTError(kErrFKFieldMissing,
                    u"Invalid foreign key '%s' definition in table '%s' - field '%s' does not "
                    u"exist",
                    {name, FTableName, column});
    }
    const std::u16string& key_column =
        primary->GetIndexColumn(static_cast<std::int32_t>(i)).FFieldName;
    const auto* key_field = static_cast<const TKVTFieldDef*>(ref_fields.GetDefByName(key_column));
    if (key_field == nullptr) {
      RaiseKVTError(kErrFKPrimaryKeyFieldMissing,
                    u"Invalid foreign key '%s' definition in table '%s' - primary key field '%s' "
                    u"does not exist in referenced table '%s'",
                    {name, FTableName, key_column, ref_table});
    }
    if (GetCommonBaseFieldType(field->FBaseFieldType, key_field->FBaseFieldType) == bftUnknown ||
        !IsScalarAdvancedFieldType(field->FAdvancedFieldType) ||
        !IsScalarAdvancedFieldType(key_field->FAdvancedFieldType)) {
      RaiseKVTError(kErrFKTypesMismatch,
                    u"Invalid foreign key '%s' definition in table '%s' - types of foreign key "
                    u"field '%s' and primary key field '%s' of the referenced table '%s' "
                    u"mismatches",
                    {name, FTableName, column, key_column, ref_table});
    }
  }
}

void TKVTTableData::CheckForeignKeyOnExistingRecords(
    TKVTCursor& Cursor, TKVTCursor& RefCursor,
    const TKVTConstraintDefForeignKeyAction& ConstraintDef) {
  saved_cursor_state keep(Cursor);
  EngineBuffer buffer = Cursor.AllocateRecordBuffer();
  Cursor.FCurrentRecordBuffer = buffer.get();
  Cursor.InternalFirst();
  // The referenced row is looked up from a cursor of its own when the key
  // references this table, so the walk keeps its place.
  std::unique_ptr<foreign_key_cursor> self_lookup;
  TKVTCursor* lookup = &RefCursor;
  if (&RefCursor == &Cursor) {
    self_lookup = std::make_unique<foreign_key_cursor>(Cursor, FTableName, false, true);
    lookup = &self_lookup->cursor();
  }
  auto* lookup_table = static_cast<TKVTLocalCursor*>(lookup)->FTableData;
  while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
    bool violated = false;
    if (!CheckForeignKeyMatch(Cursor, ConstraintDef, violated) && !violated) {
      std::unique_ptr<TKVTExpression> check =
          CreateForeignKeyCheckExpression(*lookup, Cursor, ConstraintDef);
      TKVTRecordID found;
      violated = !lookup_table->FindRecord(*lookup, check.get(), nullptr, true, true, &found,
                                           nullptr, false, true);
    }
    if (violated) {
      RaiseKVTError(kErrFKExistingRecordViolates,
                    u"Constraint foreign key '%s' violated in table '%s'",
                    {ConstraintDef.Name(), FTableName});
    }
  }
}

void TKVTTableData::AddForeignKey(TKVTCursor& Cursor,
                                  const TKVTConstraintDefForeignKey& ConstraintDef) {
  if (FConstraintManager == nullptr || FFieldManager == nullptr) {
    RaiseNilPointer(kErrFKTableNotReady);
  }
  const bool self = same_name(ConstraintDef.FReferencedTableName, FTableName);
  std::unique_ptr<foreign_key_cursor> other;
  TKVTCursor* ref_cursor = &Cursor;
  TKVTTableData* ref_table = this;
  if (!self) {
    other = std::make_unique<foreign_key_cursor>(Cursor, ConstraintDef.FReferencedTableName, true,
                                                 false);
    ref_cursor = &other->cursor();
    ref_table = &other->table();
  }
  TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
  if (!ConstraintDef.Name().empty() && defs.GetDefByName(ConstraintDef.Name()) != nullptr) {
    RaiseKVTError(kErrFKNameInUse,
                  u"Cannot create foreign key '%s' in table '%s' - constraint with such name "
                  u"already exists",
                  {ConstraintDef.Name(), FTableName});
  }
  TKVTConstraintDefForeignKey key;
  key.Assign(ConstraintDef);
  for (TKVTConstraintColumn& column : key.Columns) {
    const TKVTMetaObjectDef* field = FieldDefs().GetDefByName(column.ColumnName);
    if (field == nullptr) {
      RaiseKVTError(kErrFKColumnMissing,
                    u"Cannot create foreign key '%s' - column '%s' does not exist in table '%s'",
                    {key.Name(), column.ColumnName, FTableName});
    }
    column.ColumnObjectID = field->ObjectID();
  }
  CheckForeignKeyDefinition(key, *ref_cursor, self);
  CheckForeignKeyOnExistingRecords(Cursor, *ref_cursor, key);

  // The key joins this table first (an unnamed one is named there), then
  // its action joins the referenced table; a failure of the second takes
  // the first back.
  TKVTConstraintDefForeignKey* added = defs.AddFK();
  added->Assign(key);
  if (added->ObjectID() == 0) added->SetObjectID(NewConstraintObjectId());
  try {
    if (added->Name().empty()) FConstraintManager->FillConstraintAutoNames();
    TKVTConstraintDefForeignKeyAction* action =
        ref_table->AddForeignKeyAction(*ref_cursor, *added, -1, FTableName);
    added->FReferencedFKName = action->Name();
    added->FReferencedFKObjectID = action->ObjectID();
  } catch (...) {
    for (std::int32_t at = defs.Count() - 1; at >= 0; --at) {
      if (defs.GetDef(at) == added) {
        defs.Delete(at);
        break;
      }
    }
    throw;
  }
  FConstraintManager->SetEmpty(false);
  IncTableMetaDataState(ltoAddForeignKey);
}

TKVTConstraintDefForeignKeyAction* TKVTTableData::AddForeignKeyAction(
    TKVTCursor& /*Cursor*/, const TKVTConstraintDefForeignKey& ConstraintDef,
    std::int32_t ReferencedTableObjectID, std::u16string_view TableName) {
  if (FConstraintManager == nullptr) RaiseNilPointer(kErrFKActionNotMade);
  TKVTConstraintDefForeignKeyAction* action =
      FConstraintManager->AddForeignKeyAction(ConstraintDef, TableName, ReferencedTableObjectID);
  if (action == nullptr) RaiseNilPointer(kErrFKActionNotMade);
  IncTableMetaDataState(ltoAddForeignKey);
  return action;
}

void TKVTTableData::LinkForeignKeys(TKVTCursor& Cursor) {
  if (FConstraintManager == nullptr) return;
  TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
  std::vector<std::unique_ptr<foreign_key_cursor>> opened;
  bool linked = false;
  auto finish = [&] {
    // Each referenced table stores its new actions once every key is
    // linked; an error of one does not keep the others from theirs.
    for (auto& other : opened) {
      if (linked) {
        try {
          TKVTTableData& t = other->table();
          t.SaveMetaData(session_of(other->cursor()));
          t.IncTableMetaDataState(ltoAddForeignKey);
          t.ApplyChanges(t.TableState(), TKVTDBStateType::dbstTableMetaData,
                         t.FTableState.TableMetaDataState);
        } catch (...) {
        }
      }
      other.reset();
    }
  };
  try {
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      TKVTConstraintDef* def = defs.GetDef(i);
      if (def->ConstraintType() != ctFK) continue;
      auto& key = static_cast<TKVTConstraintDefForeignKey&>(*def);
      const bool self = same_name(key.FReferencedTableName, FTableName);
      TKVTCursor* ref_cursor = &Cursor;
      TKVTTableData* ref_table = this;
      if (!self) {
        foreign_key_cursor* found = nullptr;
        for (auto& other : opened) {
          if (same_name(other->cursor().FTableName, key.FReferencedTableName)) found = other.get();
        }
        if (found == nullptr) {
          opened.push_back(std::make_unique<foreign_key_cursor>(Cursor, key.FReferencedTableName,
                                                                true, false));
          found = opened.back().get();
        }
        ref_cursor = &found->cursor();
        ref_table = &found->table();
      }
      CheckForeignKeyDefinition(key, *ref_cursor, self);
      TKVTConstraintDefForeignKeyAction* action =
          ref_table->AddForeignKeyAction(*ref_cursor, key, -1, FTableName);
      // The action may have been appended to this very list.
      auto& linked_key = static_cast<TKVTConstraintDefForeignKey&>(*defs.GetDef(i));
      linked_key.FReferencedFKName = action->Name();
      linked_key.FReferencedFKObjectID = action->ObjectID();
    }
    linked = true;
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// ---------------------------------------------------------------------------
// Checking a row

namespace {

// Whether the field of Cursor's current row reads as NULL. A field that is
// no BLOB reads as its null flag; a BLOB (empty content reads as NULL too)
// and a cursor without a row take the general read, with its errors.
bool field_value_is_null(TKVTCursor& Cursor, std::int32_t FieldNo) {
  const TKVTFieldDef* def = Cursor.FFieldDefs.GetDef(FieldNo);
  if (Cursor.FCurrentRecordBuffer != nullptr && def != nullptr &&
      !IsBlobBaseFieldType(def->FBaseFieldType)) {
    return IsFieldNull(Cursor.FCurrentRecordBuffer, FieldNo);
  }
  TKVTVariant value;
  Cursor.GetFieldValue(value, FieldNo, true, true);
  return value.IsNull();
}

}  // namespace

bool TKVTTableData::CheckForeignKeyMatch(TKVTCursor& Cursor,
                                         const TKVTConstraintDefForeignKeyAction& ConstraintDef,
                                         bool& Violated) {
  Violated = false;
  bool no_lookup = ConstraintDef.FMatchType != cfkmtDefault;
  bool null_seen = false, value_seen = false;
  for (std::size_t i = 0; i < ConstraintDef.Columns.size(); ++i) {
    const std::int32_t id = ConstraintDef.Columns[i].ColumnObjectID;
    const std::int32_t field_no = Cursor.FFieldDefs.GetDefNumberByObjectId(id);
    if (field_no < 0) {
      RaiseKVTError(kErrFKColumnNotFound,
                    u"Error checking constraint foreign key '%s' in table '%s' - invalid column "
                    u"specification, column index = %d, column object id = %d",
                    {ConstraintDef.Name(), FTableName, static_cast<std::int32_t>(i), id});
    }
    const bool is_null = field_value_is_null(Cursor, field_no);
    switch (ConstraintDef.FMatchType) {
      case cfkmtDefault:
        if (is_null) return true;
        break;
      case cfkmtFull:
        if (is_null) {
          if (value_seen) Violated = true;
          null_seen = true;
        } else {
          if (null_seen) Violated = true;
          value_seen = true;
          no_lookup = false;
        }
        break;
      case cfkmtPartial:
        if (!is_null) return false;
        break;
      default:
        RaiseKVTError(kErrFKInvalidMatchType,
                      u"Error checking constraint foreign key '%s' in table '%s' - invalid match "
                      u"type = %d",
                      {ConstraintDef.Name(), FTableName,
                       static_cast<std::int32_t>(ConstraintDef.FMatchType)});
    }
  }
  return no_lookup;
}

std::unique_ptr<TKVTExpression> TKVTTableData::CreateForeignKeyCheckExpression(
    TKVTCursor& RefCursor, TKVTCursor& Cursor,
    const TKVTConstraintDefForeignKeyAction& ConstraintDef) {
  const TKVTIndexDef* primary = RefCursor.GetIndexDefs().FindPrimaryIndex();
  if (primary == nullptr) {
    RaiseKVTError(kErrFKCheckNoPrimaryKey,
                  u"Error checking constraint foreign key '%s' in table '%s' - primary key not "
                  u"found in referenced table '%s'",
                  {ConstraintDef.Name(), FTableName, ConstraintDef.FReferencedTableName});
  }
  if (primary->ColumnCount() < static_cast<std::int32_t>(ConstraintDef.Columns.size())) {
    RaiseKVTError(kErrFKCheckPrimaryKeyColumns,
                  u"Error checking constraint foreign key '%s' in table '%s' - primary key '%s' "
                  u"has invalid number of columns in referenced table '%s'",
                  {ConstraintDef.Name(), FTableName, primary->Name(),
                   ConstraintDef.FReferencedTableName});
  }
  auto check = std::make_unique<TKVTExpression>(Cursor.FSession, nullptr);
  check->PrepareForeignKeyCheck(&RefCursor, &Cursor, ConstraintDef, *primary);
  return check;
}

namespace {

bool fk_probe_is_text(TKVTBaseFieldType T) noexcept {
  const FieldValueClass c = field_value_class(T);
  return c == FieldValueClass::kAnsiText || c == FieldValueClass::kWideText;
}

enum class fk_probe_result { missing, found, undecided };

bool fk_probe_is_integer(TKVTBaseFieldType T) noexcept {
  return T >= bftSignedInt8 && T <= bftUnsignedInt32;
}

// An integer key column whose child field has the parent field's type and
// size holds the very bytes the conversion below would write: they are
// copied into the key, its null flag cleared. False when that does not
// apply (other types, a NULL, fields outside their buffers).
bool copy_same_integer(const TKVTCursor& Child, std::int32_t ChildNo, const TKVTCursor& Parent,
                       std::int32_t ParentNo, std::byte* Key) noexcept {
  const TKVTFieldDef* from = Child.FFieldDefs.GetDef(ChildNo);
  const TKVTFieldDef* to = Parent.FFieldDefs.GetDef(ParentNo);
  if (from == nullptr || to == nullptr || Child.FCurrentRecordBuffer == nullptr) return false;
  if (from->FBaseFieldType != to->FBaseFieldType || !fk_probe_is_integer(to->FBaseFieldType) ||
      from->FMemoryDataSize != to->FMemoryDataSize || from->FMemoryOffset < 0 ||
      to->FMemoryOffset < 0 ||
      std::int64_t{from->FMemoryOffset} + from->FMemoryDataSize > Child.FRecordBufferSize ||
      std::int64_t{to->FMemoryOffset} + to->FMemoryDataSize > Parent.FRecordBufferSize) {
    return false;
  }
  if (IsFieldNull(Child.FCurrentRecordBuffer, ChildNo)) return false;
  std::memcpy(Key + to->FMemoryOffset, Child.FCurrentRecordBuffer + from->FMemoryOffset,
              static_cast<std::size_t>(to->FMemoryDataSize));
  SetFieldNull(Key, ParentNo, false);
  return true;
}

// Looks the key of Cursor's row up in the primary index of Aux's table,
// straight from the row's values into an index key: no search expression,
// no general search. undecided when the key cannot stand for the check's
// comparisons (the referenced table has no fitting primary key, a column
// of the key is NULL, a text is compared under another case rule than the
// index's, a value is of another class than the key field or does not
// read back equal from it, a temporary table): the general search decides
// those, with its own messages.
fk_probe_result probe_referenced_key(foreign_key_cursor& Aux, TKVTCursor& Cursor,
                                     const TKVTConstraintDefForeignKeyAction& Def) {
  TKVTTableData& parent = Aux.table();
  TKVTLocalCursor& aux = Aux.probe_cursor();
  TKVTIndexManager* indexes = parent.IndexManager();
  if (indexes == nullptr || parent.Temporary()) return fk_probe_result::undecided;
  const TKVTIndexDef* primary = indexes->FIndexDefs.FindPrimaryIndex();
  const auto count = static_cast<std::int32_t>(Def.Columns.size());
  if (primary == nullptr || count == 0 || primary->ColumnCount() < count) {
    return fk_probe_result::undecided;
  }
  std::byte* key = Aux.key_buffer();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t child_no = Cursor.FFieldDefs.GetDefNumberByObjectId(
        Def.Columns[static_cast<std::size_t>(i)].ColumnObjectID);
    const TKVTIndexColumn& column = primary->GetIndexColumn(i);
    const std::int32_t parent_no = Aux.field_number(column.FFieldName);
    if (child_no < 0 || parent_no < 0) return fk_probe_result::undecided;
    if (copy_same_integer(Cursor, child_no, aux, parent_no, key)) continue;
    const TKVTFieldDef& field = *aux.FFieldDefs.GetDef(parent_no);
    const TKVTBaseFieldType type = field.FBaseFieldType;
    TKVTVariant value;
    Cursor.GetFieldValue(value, child_no, true, true);
    if (value.IsNull()) return fk_probe_result::undecided;
    value.ConvertWideStringToAnsiStringIfNotUnicode();
    if (fk_probe_is_text(type) && column.CaseInsensitive() != Cursor.FCaseInsensitive) {
      return fk_probe_result::undecided;
    }
    const FieldValueClass field_class = index_value_class(type);
    const FieldValueClass value_class = index_value_class(value.DataType());
    const TKVTBaseFieldType common = GetCommonBaseFieldType(type, value.DataType());
    if (field_class == FieldValueClass::kNone || common == bftUnknown ||
        index_value_class(common) != field_class ||
        !(value_class == field_class || (field_class == FieldValueClass::kWideText &&
                                         value_class == FieldValueClass::kAnsiText))) {
      return fk_probe_result::undecided;
    }
    // The key holds the value in the field's type; one the field cannot
    // hold exactly (2.5 in an integer, a text longer than the field) would
    // make the index find other rows than the comparison accepts.
    try {
      TKVTVariant written;
      written.Assign(&value, true, false);
      aux.SetFieldValue(written, parent_no, true, key);
      TKVTVariant read_back;
      read_back.SetData(key + field.FMemoryOffset, field.FMemoryDataSize, type, false, false);
      if (read_back.Compare(value, false, Cursor.FCaseInsensitive, false) != cmprEqual) {
        return fk_probe_result::undecided;
      }
    } catch (const EKVTException&) {
      return fk_probe_result::undecided;
    }
  }
  // The referenced table's read lock for the lookup, as a search takes it
  // (refused after the lock manager's time-out with the search's code).
  class table_read_lock {
   public:
    table_read_lock(TKVTTableData& Table, TKVTBaseSession* Session)
        : table_(Table), session_(Session) {
      table_.LockTable(false, session_, kErrLockFindRecord, false);
    }
    ~table_read_lock() { table_.UnlockTable(false, session_, false); }
    table_read_lock(const table_read_lock&) = delete;
    table_read_lock& operator=(const table_read_lock&) = delete;

   private:
    TKVTTableData& table_;
    TKVTBaseSession* const session_;
  };
  const table_read_lock lock(parent, aux.FSession);
  TKVTScanSearchCondition condition;
  condition.Condition = scEqual;
  condition.KeyFieldCount = count;
  condition.KeyRecordBuffer = key;
  condition.IndexID = primary->ObjectID();
  // The search state is the auxiliary cursor's own, kept while the cursor
  // stays open (one statement or insert loop through the pool): the checks
  // of consecutive rows neither create nor free one, and a parent key that
  // lands in the leaf the last checks read is answered from its copy.
  return parent.IndexKeyExists(session_of(aux), condition, aux.FKeySearch)
             ? fk_probe_result::found
             : fk_probe_result::missing;
}

}  // namespace

bool TKVTTableData::IsForeignKeyConstraintFailed(TKVTCursor& Cursor,
                                                 const TKVTConstraintDefForeignKey& ConstraintDef) {
  bool violated = false;
  const bool no_lookup = CheckForeignKeyMatch(Cursor, ConstraintDef, violated);
  if (violated) return true;
  if (no_lookup) return false;
  pooled_cursor other;
  try {
    other = open_pooled(Cursor, ConstraintDef.FReferencedTableName, true);
  } catch (const Exception& e) {
    RaiseKVTError(kErrFKCannotOpenReferenced,
                  u"Error checking constraint foreign key '%s' in table '%s' - cannot open "
                  u"referenced table due to error: %s",
                  {ConstraintDef.Name(), FTableName, e.message()});
  }
  const fk_probe_result probe = probe_referenced_key(*other, Cursor, ConstraintDef);
  if (probe != fk_probe_result::undecided) return probe == fk_probe_result::missing;
  std::unique_ptr<TKVTExpression> check =
      CreateForeignKeyCheckExpression(other->cursor(), Cursor, ConstraintDef);
  TKVTRecordID found;
  return !other->table().FindRecord(other->cursor(), check.get(), nullptr, true, true, &found,
                                    nullptr, false, true);
}

// ---------------------------------------------------------------------------
// Actions

bool TKVTTableData::ForeignKeyActionsChangeRows(bool ToUpdate) const {
  if (FConstraintManager == nullptr) return false;
  const TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
  if (!defs.ForeignKeysActionsExists()) return false;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTConstraintDef* def = defs.GetDef(i);
    if (def->ConstraintType() != ctFKAction) continue;
    const auto& action = static_cast<const TKVTConstraintDefForeignKeyAction&>(*def);
    const TKVTConstraintForeignKeyAction kind =
        ToUpdate ? action.FUpdateAction : action.FDeleteAction;
    if (kind == cfkaCascade || kind == cfkaSetNull || kind == cfkaSetDefault) return true;
  }
  return false;
}

bool TKVTTableData::IsPrimaryKeyUpdated(TKVTCursor& Cursor) {
  if (FIndexManager == nullptr || Cursor.FEditRecordBuffer == nullptr) return false;
  const TKVTIndexDef* primary = FIndexManager->FIndexDefs.FindPrimaryIndex();
  if (primary == nullptr) return false;
  return FIndexManager->CompareRecordBuffersByIndex(primary->ObjectID(),
                                                    Cursor.FCurrentRecordBuffer,
                                                    Cursor.FEditRecordBuffer, 0) != 0;
}

namespace {

// The primary index of Table for an action (11457, 11458), or raises.
const TKVTIndexDef& action_primary_index(const TKVTTableData& Table,
                                         const TKVTConstraintDefForeignKeyAction& Action,
                                         std::int32_t NoKeyCode) {
  const TKVTIndexDef* primary =
      Table.IndexManager() != nullptr ? Table.IndexManager()->FIndexDefs.FindPrimaryIndex()
                                      : nullptr;
  if (primary == nullptr) {
    RaiseKVTError(NoKeyCode,
                  u"Error checking constraint foreign key '%s' in table '%s' - primary key not "
                  u"found in referenced table '%s'",
                  {Action.FReferencedFKName, Action.FReferencedTableName, Table.TableName()});
  }
  if (primary->ColumnCount() < static_cast<std::int32_t>(Action.Columns.size())) {
    RaiseKVTError(kErrFKActionPrimaryKeyColumns,
                  u"Error checking constraint foreign key '%s' in table '%s' - primary key '%s' "
                  u"has invalid number of columns in referenced table '%s'",
                  {Action.FReferencedFKName, Action.FReferencedTableName, primary->Name(),
                   Table.TableName()});
  }
  return *primary;
}

// The ids of the rows the auxiliary cursor's bitmap holds.
std::vector<TKVTRecordID> bitmap_ids(const TKVTCursor& Aux) {
  std::vector<TKVTRecordID> ids;
  if (Aux.FRecordBitmap == nullptr || !Aux.FRecordBitmap->Active()) return ids;
  const std::int64_t count = Aux.FRecordBitmap->GetRecordCount();
  ids.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 1; i <= count; ++i) ids.push_back(Aux.FRecordBitmap->GetRecordIDByRecNo(i));
  return ids;
}

}  // namespace

// The rows a check or a cascade reaches below the row it started from are
// worked off in a loop by the outermost call, not by nested calls: a chain
// of rows as long as a table can hold never deepens the stack.
struct cascade_work {
  // Rows going with an ON DELETE CASCADE whose own restrictions still need
  // checking, each with the auxiliary cursor on its table.
  std::deque<std::pair<std::shared_ptr<foreign_key_cursor>, TKVTRecordID>> checks;
  // Referencing rows an ON DELETE CASCADE still has to delete: the
  // auxiliary cursor with its filter on them.
  std::deque<pooled_cursor> deletes;
};
namespace {
thread_local cascade_work* current_checks = nullptr;
thread_local cascade_work* current_deletes = nullptr;

// Makes Slot point at Own for the time of the outermost call.
class work_scope {
 public:
  work_scope(cascade_work*& Slot, cascade_work& Own) : slot_(Slot) {
    if (slot_ == nullptr) {
      slot_ = &Own;
      owner_ = true;
    }
  }
  ~work_scope() {
    if (owner_) slot_ = nullptr;
  }
  work_scope(const work_scope&) = delete;
  work_scope& operator=(const work_scope&) = delete;
  bool outermost() const { return owner_; }

 private:
  cascade_work*& slot_;
  bool owner_ = false;
};

// The referencing rows the auxiliary cursor's filter finds now, in its
// bitmap: rows deleted since it was set up are no longer among them. True
// when there are none.
bool refill_referencing_records(foreign_key_cursor& Aux) {
  TKVTLocalCursor& aux = Aux.cursor();
  aux.DisableRecordBitmap();
  // The referencing table's read lock, with the lock manager's time-out,
  // for the time of the scan.
  aux.LockTable(false);
  try {
    Aux.table().FillRecordBitmap(aux);
  } catch (...) {
    try {
      aux.UnlockTable(false);
    } catch (...) {
    }
    throw;
  }
  aux.UnlockTable(false);
  return aux.FRecordBitmap == nullptr || !aux.FRecordBitmap->Active() ||
         aux.FRecordBitmap->GetRecordCount() == 0;
}

}  // namespace

// The rows of the auxiliary cursor's table that reference Cursor's row by
// Action go into its record bitmap; true when there are none.
static bool filter_referencing_records(TKVTTableData& This, foreign_key_cursor& Aux,
                                       TKVTCursor& Cursor, bool ToUpdate,
                                       const TKVTConstraintDefForeignKeyAction& Action) {
  const TKVTIndexDef& primary = action_primary_index(This, Action, kErrFKActionNoPrimaryKey);
  {
    // An update is traced from the stored key values.
    struct stored_values {
      TKVTCursor& c;
      std::byte* current;
      ~stored_values() { c.FCurrentRecordBuffer = current; }
    } keep{Cursor, Cursor.FCurrentRecordBuffer};
    if (ToUpdate && Cursor.FEditRecordBuffer != nullptr) {
      Cursor.FCurrentRecordBuffer = Cursor.FEditRecordBuffer;
    }
    auto filter = std::make_unique<TKVTExpression>(Aux.cursor().FSession, nullptr);
    filter->PrepareForeignKeyActionFilter(&Aux.cursor(), &Cursor, Action, primary);
    Aux.set_filter(std::move(filter));
  }
  return refill_referencing_records(Aux);
}

void TKVTTableData::CheckForeignKeyRestrictions(TKVTCursor& Cursor, bool ToUpdate) {
  if (FConstraintManager == nullptr) return;
  if (!FConstraintManager->FConstraintDefs.ForeignKeysActionsExists()) return;
  foreign_key_cursor_scope cursors;
  statement_scope statement;
  cascade_work own;
  work_scope work(current_checks, own);
  if (!ToUpdate) statement.rows().add(this, Cursor.CurrentRecordID);
  check_restrictions_of_row(Cursor, ToUpdate);
  if (!work.outermost()) return;
  while (!own.checks.empty()) {
    auto [aux, id] = std::move(own.checks.front());
    own.checks.pop_front();
    TKVTLocalCursor& c = aux->cursor();
    c.LockTable(false);
    try {
      aux->table().read_bulk_record(c, id, kErrDeleteVisibleCannotLoad);
    } catch (...) {
      try {
        c.UnlockTable(false);
      } catch (...) {
      }
      throw;
    }
    c.UnlockTable(false);
    aux->table().check_restrictions_of_row(c, false);
  }
}

void TKVTTableData::check_restrictions_of_row(TKVTCursor& Cursor, bool ToUpdate) {
  if (FConstraintManager == nullptr) return;
  const TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
  if (!defs.ForeignKeysActionsExists()) return;
  deleting_rows& deleting = *current_statement;
  std::int32_t key_updated = -1;  // not asked yet
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTConstraintDef* def = defs.GetDef(i);
    if (def->ConstraintType() != ctFKAction) continue;
    const auto& action = static_cast<const TKVTConstraintDefForeignKeyAction&>(*def);
    const TKVTConstraintForeignKeyAction kind =
        ToUpdate ? action.FUpdateAction : action.FDeleteAction;
    // Only a refusal, or a delete that cascades into rows whose own actions
    // may refuse, needs the referencing rows.
    if (kind != cfkaDefault && !(kind == cfkaCascade && !ToUpdate)) continue;
    if (ToUpdate) {
      if (key_updated < 0) key_updated = IsPrimaryKeyUpdated(Cursor) ? 1 : 0;
      if (key_updated == 0) return;
    }
    std::shared_ptr<foreign_key_cursor> other =
        open_pooled(Cursor, action.FReferencedTableName, false);
    TKVTTableData& child = other->table();
    if (kind == cfkaCascade) {
      const TKVTConstraintDefs* child_defs =
          child.ConstraintManager() != nullptr ? &child.ConstraintManager()->FConstraintDefs
                                               : nullptr;
      if (child_defs == nullptr || !child_defs->ForeignKeysActionsDeleteExists()) continue;
    }
    if (filter_referencing_records(*this, *other, Cursor, ToUpdate, action)) continue;
    const std::vector<TKVTRecordID> ids = bitmap_ids(other->cursor());
    for (const TKVTRecordID& id : ids) {
      if (kind == cfkaDefault) {
        if (deleting.contains(&child, id)) continue;
        RaiseKVTError(ToUpdate ? kErrFKUpdateRestricted : kErrFKDeleteRestricted,
                      ToUpdate ? u"Cannot update record(s) in table '%s' - constraint foreign key "
                                 u"'%s' in table '%s' violated"
                               : u"Cannot delete record(s) in table '%s' - constraint foreign key "
                                 u"'%s' in table '%s' violated",
                      {FTableName, action.FReferencedFKName, action.FReferencedTableName});
      }
      // ON DELETE CASCADE: the row goes too, so its own restrictions hold
      // for this change; a row already on the way is not entered twice.
      if (deleting.add(&child, id)) current_checks->checks.emplace_back(other, id);
    }
  }
}

void TKVTTableData::CheckForeignKeyRestrictionsOfRows(TKVTCursor& Cursor,
                                                      const std::vector<TKVTRecordID>& Ids) {
  foreign_key_cursor_scope cursors;
  statement_scope statement;
  for (const TKVTRecordID& id : Ids) statement.rows().add(this, id);
  for (const TKVTRecordID& id : Ids) {
    read_bulk_record(Cursor, id, kErrDeleteVisibleCannotLoad);
    CheckForeignKeyRestrictions(Cursor, false);
  }
}

void TKVTTableData::ExecuteForeignKeyActions(TKVTCursor& Cursor, bool ToUpdate) {
  if (FConstraintManager == nullptr) return;
  const TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
  if (!defs.ForeignKeysActionsExists()) return;
  foreign_key_cursor_scope cursors;
  statement_scope statement;
  cascade_work own;
  work_scope work(current_deletes, own);
  run_actions_of_row(Cursor, ToUpdate);
  if (!work.outermost()) return;
  // The deletes the cascade reached, level by level: each one's rows queue
  // the deletes below them.
  while (!own.deletes.empty()) {
    pooled_cursor next = std::move(own.deletes.front());
    own.deletes.pop_front();
    if (refill_referencing_records(*next)) continue;
    next->table().DeleteVisibleRecords(next->cursor());
  }
}

void TKVTTableData::run_actions_of_row(TKVTCursor& Cursor, bool ToUpdate) {
  const TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
  std::int32_t key_updated = -1;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTConstraintDef* def = defs.GetDef(i);
    if (def->ConstraintType() != ctFKAction) continue;
    const auto& action = static_cast<const TKVTConstraintDefForeignKeyAction&>(*def);
    const TKVTConstraintForeignKeyAction kind =
        ToUpdate ? action.FUpdateAction : action.FDeleteAction;
    // NO ACTION does nothing; the default action's refusal was checked
    // before the change (CheckForeignKeyRestrictions), where rows the same
    // statement deletes do not count.
    if (kind == cfkaNoAction || kind == cfkaDefault) continue;
    if (ToUpdate) {
      if (key_updated < 0) key_updated = IsPrimaryKeyUpdated(Cursor) ? 1 : 0;
      if (key_updated == 0) return;
    }
    pooled_cursor made = open_pooled(Cursor, action.FReferencedTableName, false);
    foreign_key_cursor& other = *made;
    if (filter_referencing_records(*this, other, Cursor, ToUpdate, action)) continue;
    // An action kind this engine does not know (a damaged definition)
    // matters only when a row references this one.
    if (kind > cfkaSetDefault) {
      RaiseKVTError(kErrFKInvalidAction,
                    u"Error - invalid foreign key action (%d) in table '%s' referencing foreign "
                    u"key '%s' in table '%s'",
                    {static_cast<std::int32_t>(kind), FTableName, action.FReferencedFKName,
                     action.FReferencedTableName});
    }
    if (!ToUpdate && kind == cfkaCascade) {
      // Deleted by the outermost call, once this row's actions are done.
      current_deletes->deletes.push_back(std::move(made));
      continue;
    }
    // ON UPDATE CASCADE, SET NULL, SET DEFAULT.
    TKVTLocalCursor& aux = other.cursor();
    const TKVTIndexDef* primary = nullptr;
    if (kind == cfkaCascade) {
      primary = &action_primary_index(*this, action, kErrFKCascadeNoPrimaryKey);
    }
    TKVTWideStringList names;
    std::vector<TKVTVariant> values(action.Columns.size());
    std::vector<const TKVTVariant*> value_ptrs;
    for (std::size_t c = 0; c < action.Columns.size(); ++c) {
      const std::u16string& column = action.Columns[c].ColumnName;
      const auto* field = static_cast<const TKVTFieldDef*>(aux.FFieldDefs.GetDefByName(column));
      if (field == nullptr) {
        RaiseKVTError(kErrFKActionPrimaryKeyColumns,
                      u"Invalid foreign key '%s' definition in table '%s' - field '%s' does not "
                      u"exist",
                      {action.Name(), FTableName, column});
      }
      names.Add(field->Name());
      TKVTVariant& value = values[c];
      switch (kind) {
        case cfkaSetNull: value.Clear(field->FBaseFieldType); break;
        case cfkaSetDefault: value.Assign(&field->FDefaultValue, true, false); break;
        case cfkaCascade: {
          const std::u16string& key_column =
              primary->GetIndexColumn(static_cast<std::int32_t>(c)).FFieldName;
          const std::int32_t no = Cursor.FFieldDefs.GetDefNumberByName(key_column);
          if (no < 0) {
            RaiseKVTError(kErrFKCascadeFieldMissing,
                          u"Invalid foreign key '%s' definition in table '%s' - field '%s' does "
                          u"not exist",
                          {action.Name(), FTableName, key_column});
          }
          Cursor.GetFieldValue(value, no, true, true);
          break;
        }
        default:
          RaiseKVTError(kErrFKInvalidUpdateAction,
                        u"Error - invalid foreign key action (%d) in table '%s' referencing "
                        u"foreign key '%s' in table '%s'",
                        {static_cast<std::int32_t>(kind), FTableName, action.FReferencedFKName,
                         action.FReferencedTableName});
      }
      value_ptrs.push_back(&value);
    }
    // The new key values of a cascade are the referenced row's: the
    // referencing rows need no check; SET NULL and SET DEFAULT are checked.
    other.table().UpdateVisibleRecords(aux, names, value_ptrs, kind == cfkaCascade);
  }
}

// ---------------------------------------------------------------------------
// Renaming

void TKVTTableData::RenameReferenceTableName(TKVTCursor& /*Cursor*/, std::u16string_view OldName,
                                             std::u16string_view NewName) {
  if (FConstraintManager == nullptr) return;
  TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    TKVTConstraintDef* def = defs.GetDef(i);
    if (!is_fk_or_action(*def)) continue;
    auto& fk = static_cast<TKVTConstraintDefForeignKeyAction&>(*def);
    if (same_name(fk.FReferencedTableName, OldName)) fk.FReferencedTableName.assign(NewName);
    RestoreForeignKeyNames(fk);
  }
  IncTableMetaDataState(ltoRenameReferencedTableName);
}

void TKVTTableData::RenameReferencesInOtherTables(TKVTCursor& Cursor, std::u16string_view OldName,
                                                  std::u16string_view NewName) {
  std::vector<std::unique_ptr<foreign_key_cursor>> opened;
  if (FConstraintManager != nullptr) {
    const TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      const TKVTConstraintDef* def = defs.GetDef(i);
      if (!is_fk_or_action(*def)) continue;
      const auto& fk = static_cast<const TKVTConstraintDefForeignKeyAction&>(*def);
      if (same_name(fk.FReferencedTableName, OldName)) continue;
      bool seen = false;
      for (const auto& other : opened) {
        if (same_name(other->cursor().FTableName, fk.FReferencedTableName)) seen = true;
      }
      if (!seen) {
        opened.push_back(
            std::make_unique<foreign_key_cursor>(Cursor, fk.FReferencedTableName, true, false));
      }
    }
  }
  for (const auto& other : opened) {
    other->table().RenameReferenceTableName(other->cursor(), OldName, NewName);
  }
  RenameReferenceTableName(Cursor, OldName, NewName);
}

// ---------------------------------------------------------------------------
// Dropping

void TKVTTableData::DropForeignKeysInOtherTables(TKVTBaseSession* Session) {
  if (FConstraintManager == nullptr) return;
  // Names first: dropping the counterparts does not change this list, but
  // the list is read once.
  std::vector<std::pair<std::u16string, std::u16string>> others;
  const TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTConstraintDef* def = defs.GetDef(i);
    if (!is_fk_or_action(*def)) continue;
    const auto& fk = static_cast<const TKVTConstraintDefForeignKeyAction&>(*def);
    if (same_name(fk.FReferencedTableName, FTableName)) continue;
    others.emplace_back(fk.FReferencedTableName, fk.FReferencedFKName);
  }
  for (const auto& [table, name] : others) {
    foreign_key_cursor other(Session, FInMemory, false, table, true, false);
    if (other.table().ConstraintManager() != nullptr &&
        other.table().ConstraintManager()->FConstraintDefs.GetDefByName(name) != nullptr) {
      other.table().DeleteConstraint(other.cursor(), name, false, true);
    }
  }
}

void TKVTTableData::DeleteConstraint(TKVTCursor& Cursor, std::u16string_view Name, bool Cascade,
                                     bool FKPartialDelete) {
  if (FConstraintManager == nullptr) RaiseNilPointer(kErrFKTableNotReady);
  TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
  const auto* found = static_cast<const TKVTConstraintDef*>(defs.GetDefByName(Name));
  if (found == nullptr) {
    RaiseKVTError(kErrConstraintNotFound, u"Error - constraint '%s' does not exist in table '%s'",
                  {Name, FTableName});
  }
  if (found->ConstraintType() != ctPK) {
    if (is_fk_or_action(*found) && !FKPartialDelete) {
      const auto& fk = static_cast<const TKVTConstraintDefForeignKeyAction&>(*found);
      const std::u16string other_name = fk.FReferencedFKName;
      const std::u16string other_table = fk.FReferencedTableName;
      if (CalcNameCRC(other_table, true) == FTableNameCRC) {
        const std::int32_t at = defs.GetDefNumberByName(other_name);
        if (at < 0) {
          RaiseKVTError(kErrFKSelfCounterpartMissing,
                        u"Error - constraint '%s' does not exist in table '%s'",
                        {other_name, FTableName});
        }
        defs.Delete(at);
      } else {
        foreign_key_cursor other(Cursor, other_table, true, false);
        other.table().DeleteConstraint(other.cursor(), other_name, false, true);
      }
    }
    const std::int32_t at = defs.GetDefNumberByName(Name);
    if (at < 0) {
      RaiseKVTError(kErrConstraintGone, u"Error - constraint '%s' does not exist in table '%s'",
                    {Name, FTableName});
    }
    defs.Delete(at);
    FConstraintManager->SetEmpty(defs.Count() == 0);
    IncTableMetaDataState(ltoDeleteConstraint);
    return;
  }
  // The primary key: the keys that reference it go first, with CASCADE.
  if (!Cascade && defs.ForeignKeysActionsExists()) {
    RaiseKVTError(kErrPrimaryKeyReferenced,
                  u"Cannot delete constraint primary key '%s' in table '%s' - foreign key(s) "
                  u"referencing this table exists",
                  {found->Name(), FTableName});
  }
  const std::int32_t index_id = static_cast<const TKVTConstraintDefPrimary*>(found)->FIndexObjectID;
  std::vector<std::u16string> actions;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    if (defs.GetDef(i)->ConstraintType() == ctFKAction) actions.push_back(defs.GetDef(i)->Name());
  }
  for (const std::u16string& action : actions) {
    if (defs.GetDefByName(action) != nullptr) DeleteConstraint(Cursor, action, true, false);
  }
  DeleteIndex(index_id, Cursor);
}

}  // namespace kvt
