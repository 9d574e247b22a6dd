// The service database (ZuMEKserviceDatabase.h).
#include "app/db/ZuMEKserviceDatabase.h"

#include <cstdint>
#include <limits>
#include <string>

#include "app/db/app_db_errors.h"
#include "app/db/db_file.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"

namespace app {

// Accepts only 12 to 16 characters, each one of 0–9 or A–F; lower-case letters or a 17-digit name
// raise kErrServiceTableName with Name as the message argument, so no other name reaches the
// engine or SQL text.
void check_service_table_name(std::u16string_view Name) {
  const bool hex = Name.size() >= 12 && Name.size() <= 16 &&
                   Name.find_first_not_of(u"0123456789ABCDEF") == std::u16string_view::npos;
  if (!hex) kvt::RaiseKVTError(kErrServiceTableName, kvt::kMessageTable[512], {Name});
}

// Blanks are trimmed at both ends only, so inner blanks fail the digit test; one optional sign is
// taken, then at least one digit is needed, so "", "  " or "+" alone throw.
std::int32_t editor_integer(std::u16string_view Text) {
  std::size_t i = 0, end = Text.size();
  while (i < end && Text[i] == u' ') ++i;
  while (end > i && Text[end - 1] == u' ') --end;
  bool negative = false;
  if (i < end && (Text[i] == u'-' || Text[i] == u'+')) negative = Text[i++] == u'-';
  std::int64_t value = 0;
  bool ok = i < end;
  for (; ok && i < end; ++i) {
    const char16_t c = Text[i];
    ok = c >= u'0' && c <= u'9';
    if (ok) value = value * 10 + (c - u'0');
    // The bound is one above the 32-bit maximum so the minimum's magnitude fits: "-2147483648"
    // gives 2147483648, passes, and is negated to -2147483648, while "2147483648" passes here but
    // fails the check after the loop. The loop ends at the first failure, so the 64-bit value
    // never grows past this bound.
    ok = ok && value <= std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  }
  if (negative) value = -value;
  if (!ok || value > std::numeric_limits<std::int32_t>::max()) {
    throw kvt::EConvertError(u"'" + std::u16string(Text) + u"' is not a valid integer value");
  }
  return static_cast<std::int32_t>(value);
}

TZuMEKserviceDb::TZuMEKserviceDb(const std::filesystem::path& Folder)
    : FilePath_(Folder / kServiceDbFile) {
  // Each component is given the same database name, which is how the table and both queries reach
  // this database once it is connected.
  KVTDatabase = std::make_unique<kvt::TKVTDatabase>(nullptr);
  KVTDatabase->SetInMemory(false);
  KVTDatabase->SetDatabaseFileNameUnicode(FilePath_.u16string());
  KVTDatabase->SetDatabaseName(kServiceDbName);
  KVTTableActions = std::make_unique<kvt::TKVTTable>();
  KVTTableActions->SetDatabaseName(kServiceDbName);
  KVTquery = std::make_unique<kvt::TKVTQuery>();
  KVTquery->SetDatabaseName(kServiceDbName);
  time_query_ = std::make_unique<kvt::TKVTQuery>();
  time_query_->SetDatabaseName(kServiceDbName);
}

// The queries and the table are released before the database whose name they carry.
TZuMEKserviceDb::~TZuMEKserviceDb() {
  time_query_.reset();
  KVTquery.reset();
  KVTTableActions.reset();
  KVTDatabase.reset();
}

bool TZuMEKserviceDb::DBfileOpenIfNotExistsCreate() {
  // Closing first makes every call reconnect. The file is created only when nothing at all is at
  // the path, so an existing file, even one that cannot be opened, is left for Open to accept or
  // reject.
  KVTDatabase->Close();
  if (!database_path_taken(FilePath_)) KVTDatabase->CreateDatabase();
  KVTDatabase->Open();
  return true;
}

bool TZuMEKserviceDb::DBcreateOrOpenTableIfExists(std::u16string_view strTableName) {
  check_service_table_name(strTableName);
  if (!KVTDatabase->Connected()) DBfileOpenIfNotExistsCreate();
  kvt::TKVTTable& t = *KVTTableActions;
  // The model's table open and browsing already: it sees every posted row,
  // so a reopen would only move it back to its first record.
  if (t.Active() && t.State() == kvt::dbf::DataSetState::Browse && t.TableName() == strTableName)
    return true;
  // Existence is asked before the table component is closed and renamed; only a missing table gets
  // the field and index definitions below.
  const bool exists = KVTDatabase->TableExists(strTableName);
  t.Close();
  t.SetTableName(strTableName);
  if (!exists) {
    t.GetFieldDefs().Clear();
    // ID numbers records itself; Date holds a date-time as a float, Subject up to 100 characters
    // and Comments a memo.
    t.GetFieldDefs().Add(u"ID", kvt::ftAutoInc);
    t.GetFieldDefs().Add(u"Date", kvt::ftFloat);
    t.GetFieldDefs().Add(u"Subject", kvt::ftWideString, 100);
    t.GetFieldDefs().Add(u"ActionType", kvt::ftInteger);
    t.GetFieldDefs().Add(u"Costs", kvt::ftInteger);
    t.GetFieldDefs().Add(u"TimeSpent", kvt::ftInteger);
    t.GetFieldDefs().Add(u"Comments", kvt::ftMemo);
    t.GetIndexDefs().Clear();
    t.GetIndexDefs().Add(u"ByID", u"ID", 0);
    t.GetIndexDefs().Add(u"ByDate", u"Date", 0);
    t.GetIndexDefs().Add(u"BySubject", u"Subject", kvt::dbf::ixCaseInsensitive);
    t.CreateTable();
  }
  t.Open();
  return true;
}

// Writes into the current record buffer, so the table must already be in insert or edit state.
void TZuMEKserviceDb::set_fields(const ServiceActionEditors& Editors, std::int32_t Costs,
                                 std::int32_t TimeSpent) {
  kvt::TKVTTable& t = *KVTTableActions;
  t.FieldByName(u"Date").SetAsFloat(Editors.Date);
  t.FieldByName(u"Subject").SetAsWideString(Editors.Subject);
  t.FieldByName(u"ActionType").SetAsInteger(Editors.ActionType);
  t.FieldByName(u"Costs").SetAsInteger(Costs);
  t.FieldByName(u"TimeSpent").SetAsInteger(TimeSpent);
  t.FieldByName(u"Comments").SetAsWideString(Editors.Comments);
}

bool TZuMEKserviceDb::InsertNewServiceAction(const ServiceActionEditors& Editors) {
  // Both texts are converted before Insert, so an invalid one throws while the table is still
  // browsing and no half-filled record is left.
  const std::int32_t costs = editor_integer(Editors.Costs);
  const std::int32_t time = editor_integer(Editors.TimeSpent);
  kvt::TKVTTable& t = *KVTTableActions;
  // Moving to the last record first places the new record after it.
  t.Last();
  t.Insert();
  set_fields(Editors, costs, time);
  t.Post();
  return true;
}

bool TZuMEKserviceDb::UpdateServiceAction(const ServiceActionEditors& Editors) {
  const std::int32_t costs = editor_integer(Editors.Costs);
  const std::int32_t time = editor_integer(Editors.TimeSpent);
  kvt::TKVTTable& t = *KVTTableActions;
  // Edits whichever record is current; the caller positions the table.
  t.Edit();
  set_fields(Editors, costs, time);
  t.Post();
  return true;
}

std::int64_t TZuMEKserviceDb::sum_of(kvt::TKVTQuery& Query, std::u16string& PreparedText,
                                     std::u16string_view Column, std::u16string_view Alias,
                                     std::u16string_view TableName) {
  // Checked because the name is pasted into the SQL text between brackets.
  check_service_table_name(TableName);
  kvt::TKVTQuery& q = Query;
  q.Close();
  const std::u16string text = u"SELECT SUM(" + std::u16string(Column) + u") as " + std::u16string(Alias) +
                              u" FROM [" + std::u16string(TableName) + u"];\n\r";
  // Prepared once per text: the statement's tree and its open table are
  // kept, and each run reads the table's rows as they are then.
  if (!q.Prepared() || PreparedText != text) {
    // Cleared before preparing so that a Prepare that throws leaves the texts unequal and the next
    // call prepares again.
    PreparedText.clear();
    q.SQL().Clear();
    q.SQL().Add(text);
    q.Prepare();
    PreparedText = text;
  }
  q.Open();
  const kvt::dbf::Field& f = q.FieldByName(Alias);
  // SUM over no rows is null and is reported as 0.
  const std::int64_t sum = f.IsNull() ? 0 : f.AsLargeInt();
  q.Close();
  return sum;
}

std::int64_t TZuMEKserviceDb::GetServiceCostTotal(std::u16string_view TableName) {
  // Shares KVTquery and cost_text_ with GetServiceCostTotalForTable; a different table name
  // changes the text, which makes the query prepare again.
  return sum_of(*KVTquery, cost_text_, u"Costs", u"CostTotal", TableName);
}

std::int64_t TZuMEKserviceDb::GetServiceCostTotalForTable(std::u16string_view TableName) {
  DBcreateOrOpenTableIfExists(TableName);
  // Returns 0 without running a query when the database reports that it does not exist.
  if (!KVTDatabase->Exists()) return 0;
  return sum_of(*KVTquery, cost_text_, u"Costs", u"CostTotal", TableName);
}

std::int64_t TZuMEKserviceDb::GetServiceTimeTotalForTable(std::u16string_view TableName) {
  DBcreateOrOpenTableIfExists(TableName);
  if (!KVTDatabase->Exists()) return 0;
  return sum_of(*time_query_, time_text_, u"TimeSpent", u"SpentTimeTotal", TableName);
}

}  // namespace app
