#pragma once
// ZuMEKserviceDatabase: TZuMEKserviceDb, the service database
// "ZuMEKserviceDB.dat" in the program's folder: for every model one table of
// the work done on it (date, subject, kind of work, costs, time spent,
// comment), named by the model's ID bit pattern in upper-case hexadecimal
// (model_id.h). The file is created on first use and an existing one is
// opened unchanged (one that cannot be opened raises the engine's error and
// is never replaced); a model's table is created the first time it is
// asked for. Tables of deleted models stay.
//
// Table names are checked to be model names (12 to 16 upper-case
// hexadecimal digits) before they reach the engine or SQL text.
// Nothing is caught: engine errors and conversion errors of the editors'
// texts reach the caller.
//
// Ownership: owns its components (table and queries declared after the
// database). Thread safety: one thread (the GUI thread).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTTable.h"
#include "engine/query/KVTQuery.h"

namespace app {

inline constexpr const char* kServiceDbName = "ZuMEKserviceDB";
inline constexpr const char* kServiceDbFile = "ZuMEKserviceDB.dat";

// The values of the database window's service editors.
struct ServiceActionEditors {
  double Date = 0;          // the service date editor's date
  std::u16string Subject;   // the subject editor
  int ActionType = -1;      // the selected kind of work; -1 when none is chosen
  std::u16string Costs;     // the costs editor: an integer text
  std::u16string TimeSpent; // the time editor: an integer text
  std::u16string Comments;  // the comment memo
};

class TZuMEKserviceDb {
 public:
  // Builds the components for the database file in Folder; opens nothing.
  explicit TZuMEKserviceDb(const std::filesystem::path& Folder);
  ~TZuMEKserviceDb();
  TZuMEKserviceDb(const TZuMEKserviceDb&) = delete;
  TZuMEKserviceDb& operator=(const TZuMEKserviceDb&) = delete;

  // Opens the file, or creates it when it is missing; connects. True.
  bool DBfileOpenIfNotExistsCreate();
  // Makes the model's table current, creating it when the database has
  // none of that name (opening the database first when needed); a table
  // already current and browsing stays open where it stands. True.
  bool DBcreateOrOpenTableIfExists(std::u16string_view strTableName);
  // A record after the last one of the current table, from the editors.
  // The costs and time texts are converted first: a text that is not an
  // integer raises EConvertError and nothing is inserted. True.
  bool InsertNewServiceAction(const ServiceActionEditors& Editors);
  // The current record set from the editors (the same fields). True.
  bool UpdateServiceAction(const ServiceActionEditors& Editors);

  // The sums of a model's table by the window's SQL texts; 0 for an empty
  // table. GetServiceCostTotal reads an existing table; the ...ForTable
  // ones make the table current first, creating it when missing.
  std::int64_t GetServiceCostTotal(std::u16string_view TableName);
  std::int64_t GetServiceCostTotalForTable(std::u16string_view TableName);
  std::int64_t GetServiceTimeTotalForTable(std::u16string_view TableName);

  std::unique_ptr<kvt::TKVTDatabase> KVTDatabase;
  std::unique_ptr<kvt::TKVTTable> KVTTableActions;
  std::unique_ptr<kvt::TKVTQuery> KVTquery;

 private:
  // Runs the sum text over TableName in Query, prepared with it once:
  // while the text (PreparedText) stays, asking again runs its kept
  // statement.
  std::int64_t sum_of(kvt::TKVTQuery& Query, std::u16string& PreparedText, std::u16string_view Column,
                      std::u16string_view Alias, std::u16string_view TableName);
  void set_fields(const ServiceActionEditors& Editors, std::int32_t Costs, std::int32_t TimeSpent);

  const std::filesystem::path FilePath_;
  // The time sums' query (KVTquery runs the cost sums), and the text each
  // is prepared with.
  std::unique_ptr<kvt::TKVTQuery> time_query_;
  std::u16string cost_text_, time_text_;
};

// Raises kErrServiceTableName unless Name is 12 to 16 upper-case
// hexadecimal digits.
void check_service_table_name(std::u16string_view Name);
// An editor's integer text: optional blanks around an optional sign and
// decimal digits within 32 bits; EConvertError otherwise.
std::int32_t editor_integer(std::u16string_view Text);

}  // namespace app
