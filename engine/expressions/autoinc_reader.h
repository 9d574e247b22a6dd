#pragma once
// What the LASTAUTOINC function reads: the last value the engine generated
// for an autoincrement column of a table. The expression library sees the
// table only through these two small interfaces, so it does not depend on
// the tables or component layers: whoever builds expressions over a
// database passes a factory that opens the table read-only (an engine
// cursor wrapped in TKVTCursorAutoincReader, for instance).
//
// Ownership: a factory is borrowed by the nodes that use it and must
// outlive them; each reader it opens belongs to one node.
// Thread safety: as the table's cursor (one thread at a time per reader).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/KVTTypes.h"

namespace kvt {

class TKVTCursor;

// The table has no column of that name ("Field '%s' not found"): raised
// when a LASTAUTOINC node is built, and by a reader asked for such a column.
inline constexpr std::int32_t kErrAutoincFieldNotFound = 30337;

// The table LASTAUTOINC(table, column) names, with the session and
// database it lives in (an empty database name: the session's default).
struct TKVTAutoincTable {
  std::string SessionName;
  std::string DatabaseName;
  std::u16string TableName;
  bool InMemory = false;
};

// An open table, read for its autoincrement values.
class TKVTAutoincReader {
 public:
  virtual ~TKVTAutoincReader() = default;
  // The declared type of the column named ColumnName; aftUnknown when the
  // table has no such column.
  virtual TKVTAdvancedFieldType ColumnType(std::u16string_view ColumnName) = 0;
  // The last value generated for the column (read anew at every call);
  // 30337 when the table has no such column.
  virtual std::int64_t LastAutoincValue(std::u16string_view ColumnName) = 0;
};

class TKVTAutoincReaderFactory {
 public:
  virtual ~TKVTAutoincReaderFactory() = default;
  // Opens Table read-only. Raises what opening raises (a missing session,
  // database or table); never returns nullptr.
  virtual std::unique_ptr<TKVTAutoincReader> Open(const TKVTAutoincTable& Table) = 0;
};

// A reader over an engine cursor open on the table: columns are looked up
// in the cursor's table fields, values read with its LastAutoincValue. The
// reader owns the cursor. A null cursor reads as a table without columns.
class TKVTCursorAutoincReader : public TKVTAutoincReader {
 public:
  explicit TKVTCursorAutoincReader(std::unique_ptr<TKVTCursor> Cursor);
  ~TKVTCursorAutoincReader() override;
  TKVTAdvancedFieldType ColumnType(std::u16string_view ColumnName) override;
  std::int64_t LastAutoincValue(std::u16string_view ColumnName) override;

 private:
  // The column's table field number; -1 when there is none.
  std::int32_t field_no(std::u16string_view ColumnName) const;
  std::unique_ptr<TKVTCursor> cursor_;
};

}  // namespace kvt
