#pragma once
// CorrelatedKeyProbe: answers a correlated EXISTS by one index lookup per
// outer row instead of running the sub-query's tree again. It serves a
// query of one base table, read live after its first run, whose whole
// condition is "inner column = outer reference", the column being an
// integer or date column with an index of its own, and whose select list
// names columns only (no expression is evaluated). The lookup goes through a cursor of its own on
// the table and asks its index whether the key is there (KeyExists): the
// cursor is not positioned, no row is read, no scan conditions are
// extracted and no record bitmap is filled per row.
//
// An outer value that is NULL or of another type than the column's has no
// exact key: the caller runs the query as before for that row. A value of
// the column's own type is copied into the key buffer's slot as it is,
// with no value object made or converted per row.
//
// Ownership: owns its cursor on the table; the outer field node is
// borrowed from the sub-query's tree, which must outlive the probe.
// Thread safety: the statement's thread.
#include <memory>
#include <optional>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/field_types.h"

namespace kvt {

class TKVTExprNode;
class TKVTLocalCursor;
class TKVTTable;

namespace sql {

class TKVTAO;

class CorrelatedKeyProbe {
 public:
  // A probe for the sub-query tree Root (prepared, correlated); null when
  // the query has another shape or no index serves it.
  static std::unique_ptr<CorrelatedKeyProbe> Make(TKVTAO& Root);
  ~CorrelatedKeyProbe();

  // Whether a row of the table has the current outer value in the column;
  // nullopt when the value has no exact key (see above).
  std::optional<bool> Exists();

 private:
  CorrelatedKeyProbe() = default;

  TKVTExprNode* LOuter = nullptr;  // the outer reference, bound to the outer row
  EngineBuffer FKey;               // the key buffer of FTable's cursor, refilled per row
  std::unique_ptr<TKVTTable> FTable;
  TKVTLocalCursor* LLocal = nullptr;  // FTable's cursor, when a local one (borrowed)
  std::int32_t FFieldNo = -1;
  TKVTBaseFieldType FType = bftUnknown;
  // The key column's slot in FKey, resolved once: a value of FType is
  // copied straight into it (-1: the slot has another width, the cursor
  // sets the value).
  std::int32_t key_offset_ = -1;
  std::int32_t key_size_ = 0;
  std::int32_t key_null_bit_ = -1;
};

}  // namespace sql
}  // namespace kvt
