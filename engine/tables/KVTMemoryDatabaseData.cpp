/*
 * Keeps an in-memory database's views in FViewDefs beside the table data held by the base class,
 * so listing names and checking whether a name exists both cover tables and views. Name lookups
 * compare a case-insensitive name CRC under the database-data lock: tables then also compare
 * upper-cased names, while views are matched by CRC alone. CreateView and DropView first call
 * TableExists, which takes and releases its own read lock, and only then take the write lock to
 * change the views. Table comments are read and written through WithTableDataList. Dates come from
 * the injected clock, or from the local time when none was given.
 */
#include "engine/tables/KVTMemoryDatabaseData.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/thread_id.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/tables/KVTMemoryTableData.h"
#include "platform/core/date_time.h"

namespace kvt {

namespace {
// The table data named TableName: the same case-insensitive name CRC and
// the same upper-cased name. The caller holds the database-data lock.
TKVTTableData* named_table(const std::vector<TKVTTableData*>& Tables,
                           std::u16string_view TableName) {
  // The CRC rules out most tables cheaply; the upper-cased comparison then confirms the match,
  // since two different names can share a CRC.
  const std::uint32_t crc = CalcNameCRC(TableName, true);
  const std::u16string upper = WideUpperCaseText(TableName);
  for (TKVTTableData* table : Tables) {
    if (table != nullptr && table->TableNameCRC() == crc &&
        WideUpperCaseText(table->TableName()) == upper) {
      return table;
    }
  }
  return nullptr;
}

// The view called Name, or -1. The caller holds the database-data lock.
std::int32_t view_index(const TKVTViewDefs& Views, std::u16string_view Name) {
  // Only the CRC is compared, so the first view whose name CRC matches is returned.
  const std::uint32_t crc = CalcNameCRC(Name, true);
  for (std::int32_t i = 0; i < Views.Count(); ++i) {
    if (Views.GetDef(i)->NameCRC() == crc) return i;
  }
  return -1;
}
}  // namespace

TKVTMemoryDatabaseData::TKVTMemoryDatabaseData(DateClock Clock) : date_clock_(std::move(Clock)) {
  FInMemory = true;
  FTemporary = false;
  FLockParams = TKVTLockParams{1000, 1};
}

TKVTMemoryDatabaseData::~TKVTMemoryDatabaseData() { FreeAllTableData(); }

double TKVTMemoryDatabaseData::Now() const {
  // Without a clock the local time is encoded, and 0 is returned when encoding yields no value.
  if (date_clock_) return date_clock_();
  return plat::encode_date_time(plat::local_now()).value_or(0);
}

void TKVTMemoryDatabaseData::InternalGetTablesList(TKVTBaseSession* Session,
                                                   TKVTWideStringList& List) {
  TKVTDatabaseData::InternalGetTablesList(Session, List);
  // View names are appended after the base class's table names, so callers of the list see them as
  // tables too.
  for (std::int32_t i = 0; i < FViewDefs.Count(); ++i) List.Add(FViewDefs.GetDef(i)->Name());
}

void TKVTMemoryDatabaseData::ConnectSession(TKVTBaseSession* Session) {
  TKVTDatabaseData::ConnectSession(Session);
  // Every session connected from the same thread gets the same id.
  Session->FSessionID = current_thread_id();
}

bool TKVTMemoryDatabaseData::TableExists(TKVTBaseSession* Session, std::u16string_view TableName) {
  // The base class's table check runs first, without this lock; the lock is taken only to scan the
  // views.
  if (TKVTDatabaseData::TableExists(Session, TableName)) return true;
  const std::uint32_t crc = CalcNameCRC(TableName, true);
  ReadLockGuard lock(database_data_lock());
  for (std::int32_t i = 0; i < FViewDefs.Count(); ++i) {
    if (FViewDefs.GetDef(i)->NameCRC() == crc) return true;
  }
  return false;
}

TKVTTableData* TKVTMemoryDatabaseData::CreateTableData(TKVTCursor& Cursor) {
  // A non-positive FMemoryTableAllocBy from the cursor falls back to 1000.
  auto table = std::make_unique<TKVTMemoryTableData>(
      this, Cursor.FMemoryTableAllocBy > 0 ? Cursor.FMemoryTableAllocBy : 1000);
  table->SetTableName(Cursor.FTableName);
  // The unique_ptr is moved into AddTableData, so the database data owns the new table.
  return AddTableData(std::move(table));
}

std::u16string TKVTMemoryDatabaseData::GetTableComment(std::u16string_view TableName) {
  std::u16string comment;
  WithTableDataList([&](const std::vector<TKVTTableData*>& tables) {
    if (const TKVTTableData* table = named_table(tables, TableName)) comment = table->FComment;
  });
  return comment;
}

void TKVTMemoryDatabaseData::SetTableComment(std::u16string_view TableName,
                                             std::u16string_view Comment) {
  auto lifetime = LockTableDataLifetime();
  WithTableDataList(
      [&](const std::vector<TKVTTableData*>& tables) {
        TKVTTableData* table = named_table(tables, TableName);
        // An unknown name, or a name that belongs to a view, changes nothing and raises nothing.
        if (table == nullptr) return;
        WriteLockGuard table_lock(table->table_data_lock());
        table->FComment.assign(Comment);
      },
      true);
}

void TKVTMemoryDatabaseData::CreateView(TKVTBaseSession* Session, std::u16string_view ViewName,
                                        const TKVTViewDef& ViewDef) {
  // A name already held by a table or a view raises 12623 before anything is stored.
  if (TableExists(Session, ViewName)) {
    RaiseKVTError(kErrViewNameTaken, u"Table '%s' already exists", {std::u16string(ViewName)});
  }
  WriteLockGuard lock(database_data_lock());
  auto def = std::make_unique<TKVTViewDef>();
  def->Assign(ViewDef);
  // Assign leaves the comment out; the stored view keeps it.
  def->FComment = ViewDef.FComment;
  FViewDefs.Add(std::move(def));
}

void TKVTMemoryDatabaseData::DropView(TKVTBaseSession* Session, std::u16string_view ViewName,
                                      bool bCascade) {
  if (!TableExists(Session, ViewName)) {
    RaiseKVTError(kErrViewNotFound, u"Table '%s' does not exist", {std::u16string(ViewName)});
  }
  WriteLockGuard lock(database_data_lock());
  // With bCascade the views that depend on this one are deleted first; without it, any dependent
  // view raises 12625 and nothing changes.
  if (bCascade) {
    FViewDefs.DeleteChildren(ViewName);
  } else if (FViewDefs.FindChildren(ViewName)) {
    RaiseKVTError(kErrViewReferencedByViews,
                  u"Error - cannot delete view '%s' as it is referenced by some views. Use "
                  u"CASCADE option to delete all of them.",
                  {std::u16string(ViewName)});
  }
  // If the name belongs to a table rather than a view, view_index returns -1 and no view is
  // deleted, even though the TableExists check above passed.
  const std::int32_t view = view_index(FViewDefs, ViewName);
  if (view >= 0) FViewDefs.Delete(view);
}

bool TKVTMemoryDatabaseData::CheckDeleteTableOrView(std::u16string_view Name, bool Cascade) {
  WriteLockGuard lock(database_data_lock());
  if (Cascade) {
    FViewDefs.DeleteChildren(Name);
  } else if (FViewDefs.FindChildren(Name)) {
    RaiseKVTError(kErrTableReferencedByViews,
                  u"Error - cannot delete table '%s' as it is referenced by some views. Use "
                  u"CASCADE option to delete all of them.",
                  {std::u16string(Name)});
  }
  const std::int32_t view = view_index(FViewDefs, Name);
  // Returning false means no view had this name, although under Cascade the dependent views are
  // already gone.
  if (view < 0) return false;
  FViewDefs.Delete(view);
  return true;
}

TKVTViewDef* TKVTMemoryDatabaseData::FindView(TKVTBaseSession*, std::u16string_view ViewName) {
  const std::uint32_t crc = CalcNameCRC(ViewName, true);
  ReadLockGuard lock(database_data_lock());
  for (std::int32_t i = 0; i < FViewDefs.Count(); ++i) {
    // Borrowed from the database until the view is dropped (a copy handed
    // out here would have no owner).
    if (FViewDefs.GetDef(i)->NameCRC() == crc) return static_cast<TKVTViewDef*>(FViewDefs.GetDef(i));
  }
  return nullptr;
}

}  // namespace kvt
