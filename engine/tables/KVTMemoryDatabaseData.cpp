#include "engine/tables/KVTMemoryDatabaseData.h"

#include <utility>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/thread_id.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/tables/KVTMemoryTableData.h"
#include "platform/core/date_time.h"

namespace kvt {

namespace {
// Holds the database-data lock for a scope.
struct DataLock {
  DataLock(TKVTDatabaseData& d, bool write) : data(d) { data.LockDatabaseData(write); }
  ~DataLock() { data.UnlockDatabaseData(); }
  TKVTDatabaseData& data;
};
}  // namespace

TKVTMemoryDatabaseData::TKVTMemoryDatabaseData(DateClock Clock) : date_clock_(std::move(Clock)) {
  FInMemory = true;
  FTemporary = false;
  FLockParams = TKVTLockParams{1000, 1};
}

TKVTMemoryDatabaseData::~TKVTMemoryDatabaseData() { FreeAllTableData(); }

double TKVTMemoryDatabaseData::Now() const {
  if (date_clock_) return date_clock_();
  return plat::encode_date_time(plat::local_now()).value_or(0);
}

void TKVTMemoryDatabaseData::InternalGetTablesList(TKVTBaseSession* Session,
                                                   TKVTWideStringList& List) {
  TKVTDatabaseData::InternalGetTablesList(Session, List);
  for (std::int32_t i = 0; i < FViewDefs.Count(); ++i) List.Add(FViewDefs.GetDef(i)->Name());
}

void TKVTMemoryDatabaseData::ConnectSession(TKVTBaseSession* Session) {
  TKVTDatabaseData::ConnectSession(Session);
  Session->FSessionID = current_thread_id();
}

bool TKVTMemoryDatabaseData::TableExists(TKVTBaseSession* Session, std::u16string_view TableName) {
  if (TKVTDatabaseData::TableExists(Session, TableName)) return true;
  const std::uint32_t crc = CalcNameCRC(TableName, true);
  DataLock lock(*this, false);
  for (std::int32_t i = 0; i < FViewDefs.Count(); ++i) {
    if (FViewDefs.GetDef(i)->NameCRC() == crc) return true;
  }
  return false;
}

TKVTTableData* TKVTMemoryDatabaseData::CreateTableData(TKVTCursor& Cursor) {
  auto table = std::make_unique<TKVTMemoryTableData>(
      this, Cursor.FMemoryTableAllocBy > 0 ? Cursor.FMemoryTableAllocBy : 1000);
  table->SetTableName(Cursor.FTableName);
  AddTableData(table.get());
  return table.release();
}

std::u16string TKVTMemoryDatabaseData::GetTableComment(std::u16string_view) {
  return {};  // table comments are kept by the table data (FComment)
}

void TKVTMemoryDatabaseData::SetTableComment(std::u16string_view, std::u16string_view) {}

void TKVTMemoryDatabaseData::CreateView(TKVTBaseSession* Session, std::u16string_view ViewName,
                                        const TKVTViewDef& ViewDef) {
  if (TableExists(Session, ViewName)) {
    RaiseKVTError(12623, u"Table '%s' already exists", {std::u16string(ViewName)});
  }
  DataLock lock(*this, true);
  auto def = std::make_unique<TKVTViewDef>();
  def->Assign(ViewDef);
  FViewDefs.Add(std::move(def));
}

void TKVTMemoryDatabaseData::DropView(TKVTBaseSession* Session, std::u16string_view ViewName,
                                      bool bCascade) {
  if (!TableExists(Session, ViewName)) {
    RaiseKVTError(12624, u"Table '%s' does not exist", {std::u16string(ViewName)});
  }
  DataLock lock(*this, true);
  if (bCascade) {
    FViewDefs.DeleteChildren(ViewName);
  } else if (FViewDefs.FindChildren(ViewName)) {
    RaiseKVTError(12625,
                  u"Error - cannot delete view '%s' as it is referenced by some views. Use "
                  u"CASCADE option to delete all of them.",
                  {std::u16string(ViewName)});
  }
  const std::uint32_t crc = CalcNameCRC(ViewName, true);
  for (std::int32_t i = 0; i < FViewDefs.Count(); ++i) {
    if (FViewDefs.GetDef(i)->NameCRC() == crc) {
      FViewDefs.Delete(i);
      break;
    }
  }
}

TKVTViewDef* TKVTMemoryDatabaseData::FindView(TKVTBaseSession*, std::u16string_view ViewName) {
  const std::uint32_t crc = CalcNameCRC(ViewName, true);
  DataLock lock(*this, false);
  for (std::int32_t i = 0; i < FViewDefs.Count(); ++i) {
    if (FViewDefs.GetDef(i)->NameCRC() == crc) {
      auto copy = std::make_unique<TKVTViewDef>();
      copy->Assign(*FViewDefs.GetDef(i));
      return copy.release();
    }
  }
  return nullptr;
}

}  // namespace kvt
