/*
 * Lists the parameter names of an SQL text and copies a query's parameters into the engine's
 * parameter values. ParamNamesOfSQL runs the lexer command by command and hands each command's
 * tokens to add_names, which keeps a name only when its CRC has not been seen yet. A lexer
 * exception stops the scan but keeps the names already collected. BindParams does not use the
 * lexer: it rebuilds Target from Source in order, choosing the setter by each parameter's declared
 * data type.
 */
#include "engine/query/query_params.h"

#include <cstdint>

#include "engine/components/framework/params.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/checked.h"

namespace kvt {

namespace {

// Appends each parameter token of Command whose name CRC is not yet in CRCs; Names and CRCs grow
// in step, so CRCs holds the CRC of every name listed so far, across all commands.
void add_names(const TSQLCommand& Command, std::vector<std::u16string>& Names,
               std::vector<std::uint32_t>& CRCs) {
  for (const TToken& t : Command.Tokens) {
    if (t.TokenType != tktParameter) continue;
    const std::uint32_t crc = CalcNameCRC(t.Text, true);
    bool known = false;
    for (std::size_t i = 0; i < CRCs.size() && !known; ++i) known = CRCs[i] == crc;
    if (known) continue;
    CRCs.push_back(crc);
    Names.emplace_back(t.Text);
  }
}

}  // namespace

std::vector<std::u16string> ParamNamesOfSQL(std::u16string_view SQL) {
  std::vector<std::u16string> names;
  std::vector<std::uint32_t> crcs;
  try {
    TKVTLexer lexer{std::u16string(SQL), nullptr};
    // The inner handler keeps the names of the command being scanned when the fault came; the
    // outer one also covers a failure while constructing the lexer.
    try {
      while (lexer.GetNextCommand()) add_names(lexer.CurrentCommand(), names, crcs);
    } catch (const Exception&) {
      // The command scanned up to the fault keeps its tokens.
      add_names(lexer.CurrentCommand(), names, crcs);
    }
  } catch (const Exception&) {
    // A text the lexer cannot take at all has no parameters to list.
  }
  return names;
}

void BindParams(const dbf::Params& Source, TKVTSQLParams& Target) {
  // Cleared first, so Target ends with exactly Source.Count() entries in Source's order and no
  // entry from an earlier bind remains.
  Target.Clear();
  for (std::int32_t i = 0; i < Source.Count(); ++i) {
    const dbf::Param& p = Source.Items(i);
    TKVTSQLParam* v = Target.AddCreated();
    v->SetName(p.Name());
    if (p.IsNull()) {
      v->SetNull();
      continue;
    }
    const Variant& value = p.Value();
    switch (p.DataType()) {
      case ftString:
        if (value.VType() == varString) {
          v->SetAsString(value.AsString());
        } else {
          v->SetAsVariant(value);
        }
        break;
      case ftBlob:
      case ftMemo:
      case ftGraphic:
      case ftFmtMemo: {
        std::string_view bytes;
        // Byte arrays and 8-bit strings are both taken as raw bytes; any other variant type is
        // passed as a variant and only marked as a BLOB.
        if (value.VType() == (varArray | varByte)) {
          const Variant::Bytes& b = value.AsBytes();
          bytes = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
        } else if (value.VType() == varString) {
          bytes = value.AsString();
        } else {
          v->SetAsVariant(value);
          v->SetDataType(bftBlob);
          break;
        }
        // An empty byte value becomes a NULL BLOB, not a zero-length one.
        if (bytes.empty()) {
          v->SetDataType(bftBlob);
          v->SetNull();
        } else {
          v->SetData(bytes.data(), narrow<std::int32_t>(bytes.size()), bftBlob, true,
                     false);
        }
        break;
      }
      case ftWideString:
        if (value.VType() == varUString || value.VType() == varOleStr) {
          v->SetAsWideString(value.AsWideString());
        } else {
          v->SetAsVariant(value);
        }
        break;
      default:
        v->SetAsVariant(value);
        break;
    }
  }
}

}  // namespace kvt
