#pragma once
// constraint_table: what the constraint manager (table_managers.h) needs of
// the table whose constraints it keeps. The schema layer declares it here;
// the tables layer's table data (engine/tables/KVTTableData.h) implements
// it: the field and index definitions the constraints name, the table's
// name for messages, new object ids of its database, and the two checks
// that need other records of the table (duplicate keys, referenced rows).
//
// Ownership: the manager borrows its table, which outlives it.
// Thread safety: as the table data; called under its table lock.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/KVTRecordID.h"

namespace kvt {

class TKVTCursor;
class TKVTFieldDefs;
class TKVTIndexDefs;
class TKVTConstraintDefForeignKey;

class ConstraintTable {
 public:
  virtual ~ConstraintTable() = default;

  // The table's field definitions with their record layout (offsets
  // current).
  virtual const TKVTFieldDefs& ConstraintFieldDefs() const = 0;
  // The table's index definitions; nullptr while it has no index manager.
  virtual const TKVTIndexDefs* ConstraintIndexDefs() const = 0;
  virtual const std::u16string& ConstraintTableName() const = 0;
  // A new object id of the table's database; its errors pass on.
  virtual std::int32_t NewConstraintObjectId() = 0;
  // Whether the index with object id IndexID refuses NewRecordBuffer's key:
  // as a new record (ToInsert) or as the change of OldRecordBuffer. Cursor
  // is the one whose row is checked (its kept indexes may serve the check).
  virtual bool IsUniqueConstraintFailed(TKVTCursor& Cursor, std::int32_t SessionID,
                                        std::int32_t IndexID,
                                        const std::byte* NewRecordBuffer,
                                        const std::byte* OldRecordBuffer, bool ToInsert,
                                        const TKVTRecordID& CurrentRecordID) = 0;
  // Whether the row the cursor's current record references through the
  // foreign key ConstraintDef is missing.
  virtual bool IsForeignKeyConstraintFailed(TKVTCursor& Cursor,
                                            const TKVTConstraintDefForeignKey& ConstraintDef) = 0;
};

}  // namespace kvt
