#pragma once
// query_params: the parameter work of the query component that needs the
// engine's lexer and values: the parameter names of an SQL text, read
// from the lexer's parameter tokens (the same reading the statements bind
// by), and the binding of a query's parameters to the engine's values.
// Thread safety: call-local.
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

class TKVTSQLParams;
namespace dbf {
class Params;
}

// One name per distinct parameter (letter case ignored), in the order of
// first appearance. A text the lexer rejects (an unterminated string while
// it is being typed) yields the names found before the fault, without an
// exception; the fault itself shows when the text runs.
std::vector<std::u16string> ParamNamesOfSQL(std::u16string_view SQL);

// Clears Target and appends each parameter of Source in order, named as it
// is, its value by its data type: NULL stays NULL; strings as 8-bit text,
// BLOB, memo and graphic types as a BLOB value (a NULL BLOB when empty),
// wide strings as wide text, every other type from its variant value.
void BindParams(const dbf::Params& Source, TKVTSQLParams& Target);

}  // namespace kvt
