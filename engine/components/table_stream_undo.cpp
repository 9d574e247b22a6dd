// TableStreamUndo (table_stream_undo.h).
#include "engine/components/table_stream_undo.h"

#include "engine/components/KVTTable.h"
#include "engine/foundation/KVTStream.h"
#include "engine/tables/memory_database_stream.h"

namespace kvt {

TableStreamUndo::TableStreamUndo() = default;
TableStreamUndo::~TableStreamUndo() = default;

void TableStreamUndo::Keep(TKVTTable& Table, TKVTStream& Stream) {
  // A temporary table is loaded under its own name; others under the name
  // the stream holds (empty when no table stream starts there: the load
  // itself then fails before it makes anything).
  std::u16string name = Table.Temporary() ? Table.TableName() : ReadTableNameFromStream(Stream);
  Noted noted{name, nullptr};
  if (!name.empty()) {
    Table.SetTableName(name);
    if (Table.Exists()) {
      noted.kept = std::make_unique<TKVTMemoryStream>();
      Table.SaveTableToStream(*noted.kept, TCompressionAlgorithm::caNone, 0, 0);
    }
  }
  FNoted.push_back(std::move(noted));
}

void TableStreamUndo::Undo(TKVTTable& Table) noexcept {
  for (auto it = FNoted.rbegin(); it != FNoted.rend(); ++it) {
    if (it->name.empty()) continue;
    try {
      Table.SetTableName(it->name);
      if (Table.Exists()) Table.DeleteTable(true);
      if (it->kept != nullptr) {
        it->kept->SetPosition(0);
        Table.LoadTableFromStream(*it->kept);
      }
    } catch (...) {
      // The failure that ended the load is the one reported.
    }
  }
  FNoted.clear();
}

}  // namespace kvt
