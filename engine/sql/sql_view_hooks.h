#pragma once
// sql_view_hooks: hands the session layer what views need of the SQL layer
// (KVTLocalSession.h, TKVTViewSqlHooks): the tables a select text reads,
// and a view's rows as the live cursor of its select text.
//
// Thread safety: RegisterSqlViewHooks runs its work once per process.
namespace kvt::sql {

void RegisterSqlViewHooks();

}  // namespace kvt::sql
