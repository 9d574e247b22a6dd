#pragma once
// sql_view_hooks: hands the session layer what views need of the SQL layer
// (KVTLocalSession.h, TKVTViewSqlHooks): the tables a select text reads,
// and a view's rows as the live cursor of its select text.
//
// Thread safety: RegisterSqlViewHooks runs its work once per process.
#include <string_view>

namespace kvt {
class TKVTBaseSession;
class TKVTWideStringList;
}  // namespace kvt

namespace kvt::sql {

void RegisterSqlViewHooks();

// A new view's column names against the columns of its select text (run
// once): 12577 when it names more columns than the query gives, 12609
// when two of its columns end up with one name. No names: nothing to check.
void CheckViewColumnNames(TKVTBaseSession& Session, std::u16string_view ViewName,
                          std::u16string_view SelectStatement,
                          const TKVTWideStringList& ColumnNames);

}  // namespace kvt::sql
