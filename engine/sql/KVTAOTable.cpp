#include "engine/sql/KVTAOTable.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/table_info.h"
#include "engine/schema/KVTCursor.h"
#include "platform/core/utf.h"

namespace kvt::sql {

namespace {

std::u16string hex(std::uint32_t Value, int Digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", Digits, Value);
  return utf8_to_utf16(buf);
}

}  // namespace

TKVTAOTable::TKVTAOTable(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string DatabaseName,
                         std::string SessionName, std::u16string_view TableName,
                         std::u16string_view TableAlias, bool bInMemory, bool bSystemTable)
    : TKVTAO(Session, Params, SessionName, TableName, TableAlias, nullptr, nullptr),
      FInMemory(bInMemory),
      FDatabaseName(DatabaseName) {
  FIsAOTable = true;
  FSourceDataset = std::make_unique<TKVTTable>();
  TKVTTable& t = *FSourceDataset;
  t.SetSessionName(SessionName);
  t.SetInMemory(bInMemory);
  t.SetDatabaseName(DatabaseName);
  t.SetTableName(TableName);
  try {
    if (bSystemTable || t.IsSystemTable()) {
      FSystemTable = true;
      BuildSystemTable();
    } else {
      if (bInMemory && !t.Exists())
        throw EKVTException(kErrAOTableNotExists, kMessageTable[407], {std::u16string(TableName)});
      t.Open();
    }
  } catch (const EKVTException& e) {
    if (e.NativeError() == kErrAOTableNotExists) throw;
    throw EKVTException(
        kErrAOTableOpen, kMessageTable[340],
        {std::u16string(TableName), utf8_to_utf16(DatabaseName), utf8_to_utf16(SessionName),
         std::u16string(bInMemory ? u"True" : u"False"), std::u16string(), e.message()});
  }
  for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
    TKVTFieldLink l;
    l.FieldName = t.Fields(i).FieldName();
    l.OriginalFieldName = l.FieldName;
    l.TableName = this->TableName();
    l.TableAlias = this->TableAlias();
    const auto& def = t.AdvFieldDefs().Items(i);
    l.FieldType = def.DataType;
    l.FieldSize = def.Size;
    l.Dataset = &t;
    l.FieldNo = i;
    l.IsHidden = true;
    AddFieldLink(std::move(l));
  }
}

TKVTAOTable::~TKVTAOTable() {
  try {
    UnlockTable();
  } catch (...) {
    // The table goes away with the operator; a failed unlock changes nothing.
  }
}

void TKVTAOTable::BuildSystemTable() {
  TKVTTable& t = *FSourceDataset;
  TKVTDatabase* db = t.Database();
  const bool opened_here = db == nullptr;
  if (opened_here) db = t.OpenDatabase();
  if (db == nullptr)
    throw EKVTException(kErrAOTableNotExists, kMessageTable[407], {utf8_to_utf16(FDatabaseName)});
  TKVTTableInfoArray info;
  try {
    info = db->GetTablesInfo(true);
  } catch (...) {
    if (opened_here) TKVTDataSet::CloseDatabase(db);
    throw;
  }
  if (opened_here) TKVTDataSet::CloseDatabase(db);
  std::int32_t name_size = 1, comment_size = 1;
  for (const TKVTTableInfo& ti : info) {
    name_size = std::max(name_size, static_cast<std::int32_t>(ti.TableName.size()));
    comment_size = std::max(comment_size, static_cast<std::int32_t>(ti.Comment.size()));
  }
  t.SetInMemory(false);
  t.SetTableName(u"");
  t.SetTemporary(true);
  t.GetFieldDefs().Clear();
  t.GetFieldDefs().Add(u"Table Name", ftFixedWideChar, name_size);
  t.GetFieldDefs().Add(u"Creation Date", ftDateTime, 0);
  t.GetFieldDefs().Add(u"Last Modification Date", ftDateTime, 0);
  t.GetFieldDefs().Add(u"Last Operation", ftFixedWideChar, 23);
  t.GetFieldDefs().Add(u"Status", ftFixedChar, 4);
  t.GetFieldDefs().Add(u"State", ftFixedChar, 8);
  t.GetFieldDefs().Add(u"MetaData State", ftFixedChar, 2);
  t.GetFieldDefs().Add(u"Comment", ftFixedWideChar, comment_size);
  t.CreateTable();
  t.Open();
  for (const TKVTTableInfo& ti : info) {
    t.Append();
    t.Fields(0).SetAsWideString(ti.TableName);
    t.Fields(1).SetAsDateTime(ti.CreationDate);
    t.Fields(2).SetAsDateTime(ti.TableState.LastModificationDate);
    t.Fields(3).SetAsWideString(LastTableOperationName(ti.TableState.LastTableOperation));
    t.Fields(4).SetAsWideString(hex(ti.TableState.TableFailureFlags, 4));
    t.Fields(5).SetAsWideString(hex(ti.TableState.TableState, 8));
    t.Fields(6).SetAsWideString(hex(ti.TableState.TableMetaDataState, 2));
    t.Fields(7).SetAsWideString(ti.Comment);
    t.Post();
  }
}

void TKVTAOTable::LockTable(bool bWriteMode) {
  if (FTableLocked || FSourceDataset->Handle() == nullptr) return;
  if (FSourceDataset->Handle()->IsTemporaryTable()) return;
  FSourceDataset->LockTable(bWriteMode);
  FTableLocked = true;
  FTableLockedInWriteMode = bWriteMode;
}

void TKVTAOTable::UnlockTable() {
  if (!FTableLocked) return;
  FTableLocked = false;
  if (FSourceDataset->Handle() != nullptr) FSourceDataset->UnlockTable(FTableLockedInWriteMode);
}

void TKVTAOTable::GetTableNames(TKVTBaseSession* /*Session*/,
                                std::vector<std::u16string>& TableNames) {
  if (FSystemTable) return;
  if (std::find(TableNames.begin(), TableNames.end(), TableName()) == TableNames.end())
    TableNames.push_back(TableName());
}

bool TKVTAOTable::SourceDatasetFieldExists(std::u16string_view FieldName) {
  for (std::int32_t i = 0; i < FSourceDataset->FieldCount(); ++i) {
    const std::u16string& n = FSourceDataset->Fields(i).FieldName();
    if (n.size() != FieldName.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < n.size() && same; ++k) {
      char16_t a = n[k], b = FieldName[k];
      if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
      if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}

void TKVTAOTable::InternalFirst() { FSourceDataset->First(); }
void TKVTAOTable::InternalNext() { FSourceDataset->Next(); }
bool TKVTAOTable::InternalEof() { return FSourceDataset->Eof(); }
std::int64_t TKVTAOTable::InternalGetRecordCount() { return FSourceDataset->RecordCount(); }

}  // namespace kvt::sql
