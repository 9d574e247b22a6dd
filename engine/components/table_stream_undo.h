#pragma once
// TableStreamUndo: takes back loads of table streams into a database. A
// table stream loaded over a table of the same name replaces that table;
// before each load the table it would replace is kept as a table stream
// in memory, so that a load that fails part-way (a cut or damaged file, a
// full memory) can drop what it loaded and bring the replaced tables back.
// The foreign keys that other tables had to a replaced table are dropped
// with it by the load and are not brought back.
//
// Ownership: owns the kept streams; borrows the table component handed to
// each call.
// Thread safety: one thread at a time (the table component's).
#include <memory>
#include <string>
#include <vector>

namespace kvt {

class TKVTMemoryStream;
class TKVTStream;
class TKVTTable;

class TableStreamUndo {
 public:
  TableStreamUndo();
  TableStreamUndo(const TableStreamUndo&) = delete;
  TableStreamUndo& operator=(const TableStreamUndo&) = delete;
  ~TableStreamUndo();

  // Call before the table stream at Stream's position (left unchanged) is
  // loaded through a closed table component of Table's database: notes
  // the table the load makes and keeps the table of that name when one
  // exists. Raises when the existing table cannot be saved (open by
  // another dataset); nothing has changed then.
  void Keep(TKVTTable& Table, TKVTStream& Stream);
  // Drops the tables noted, newest first, and loads the kept ones back,
  // through Table (closed; its TableName is changed). Errors are ignored:
  // the failure that ended the load is the one reported.
  void Undo(TKVTTable& Table) noexcept;

 private:
  struct Noted {
    std::u16string name;
    std::unique_ptr<TKVTMemoryStream> kept;  // null: no table was replaced
  };
  std::vector<Noted> FNoted;
};

}  // namespace kvt
