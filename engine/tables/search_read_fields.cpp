/*
 * Works out, for one table search or walk, which fields of the record buffer no reader looks at,
 * as one flag per field definition. Reads are gathered into a byte vector per field: expression
 * trees are walked node by node, and index orders and index conditions add their key columns,
 * matched by name CRC. skip_flags collects the cursor's index order and every condition into that
 * vector, and flags_from_reads turns it in place into skip flags for the field types a predicate
 * accepts. Whenever a read cannot be accounted for, the result is an empty vector, meaning the
 * whole record is read.
 */
#include "engine/tables/search_read_fields.h"

#include <cstring>
#include <utility>

#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTScanSearchCondition.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"

namespace kvt {

namespace {

// Node classes whose only inputs are their children (the field node reads
// its own slot). Anything else may read the record by other ways.
constexpr const char* kChildOnlyNodeClasses[] = {
    "TKVTExprNodeArithmetic",       "TKVTExprNodeBoolean",       "TKVTExprNodeCast",
    "TKVTExprNodeComparison",       "TKVTExprNodeIsNullFunction", "TKVTExprNodeNullIfFunction",
    "TKVTExprNodeCoalesceFunction", "TKVTExprNodeCase",          "TKVTExprNodeConst",
    "TKVTExprNodeDateFunction",     "TKVTExprNodeDateAddFunction", "TKVTExprNodeDateDiffFunction",
    "TKVTExprNodeStringFunction",   "TKVTExprNodeBLOBFunction",  "TKVTExprNodeSystem",
    "TKVTExprNodeVariable",
};

// Compares the className() text exactly against the list, so only those names count as known.
bool is_child_only_node(const TKVTExprNode& Node) noexcept {
  const char* name = Node.className();
  for (const char* known : kChildOnlyNodeClasses) {
    if (std::strcmp(name, known) == 0) return true;
  }
  return false;
}

// Marks the fields whose slot overlaps [Offset, Offset + Size).
void mark_slot_fields(std::int32_t Offset, std::int32_t Size, const TKVTFieldDefs& Defs,
                      std::span<std::uint8_t> Read) {
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    const TKVTFieldDef& f = *Defs.GetDef(i);
    // Half-open overlap: a node slot [10,14) marks a field at offset 12 of size 8, since 12 < 14
    // and 10 < 20, but not a field starting at 14.
    if (f.FMemoryOffset < Offset + Size && Offset < f.FMemoryOffset + f.FMemoryDataSize) {
      Read[static_cast<std::size_t>(i)] = 1;
    }
  }
}

}  // namespace

// Marks the node's own slot first, then recurses into its children; on a false result Read may
// already be partly set, and the callers then discard it.
bool note_fields_read(const TKVTExprNode& Node, const TKVTFieldDefs& Defs,
                      std::span<std::uint8_t> Read) {
  if (std::strcmp(Node.className(), "TKVTExprNodeField") == 0) {
    const auto& field = static_cast<const TKVTExprNodeField&>(Node);
    // A node bound to an operator reads the operator's row, not a record.
    if (field.AO() == nullptr) {
      mark_slot_fields(field.FieldOffsetInBuffer(), field.FieldSize(), Defs, Read);
      // The field number is marked only when it falls within Defs, so an out-of-range number never
      // writes past Read.
      if (field.FieldNo() >= 0 && field.FieldNo() < Defs.Count()) {
        Read[static_cast<std::size_t>(field.FieldNo())] = 1;
      }
    }
  } else if (!is_child_only_node(Node)) {
    // Its children are not visited: the node may read the record in other ways, so the whole tree
    // gives up.
    return false;
  }
  for (std::int32_t i = 0; i < Node.ChildrenCount(); ++i) {
    const TKVTExprNode* child = Node.Child(i);
    if (child != nullptr && !note_fields_read(*child, Defs, Read)) return false;
  }
  return true;
}

// Only the first definition with that ObjectID is used, since its loop returns.
bool note_index_fields(std::int32_t IndexID, const TKVTIndexDefs& Indexes,
                       const TKVTFieldDefs& Defs, std::span<std::uint8_t> Read) {
  for (std::int32_t k = 0; k < Indexes.Count(); ++k) {
    const TKVTIndexDef& index = *Indexes.GetIndexDef(k);
    if (index.ObjectID() != IndexID) continue;
    for (std::int32_t c = 0; c < index.ColumnCount(); ++c) {
      const std::uint32_t crc = index.GetIndexColumn(c).FNameCRC;
      bool found = false;
      for (std::int32_t i = 0; i < Defs.Count(); ++i) {
        // Every field with the column's CRC is marked, not just the first.
        if (Defs.GetDef(i)->NameCRC() == crc) {
          Read[static_cast<std::size_t>(i)] = 1;
          found = true;
        }
      }
      // One unmatched column makes the index unusable for the whole answer.
      if (!found) return false;
    }
    return true;
  }
  return false;
}

namespace {

// Turns Read (1 for each field a reader reads) into SkipValues flags: 1
// for each field nobody reads that Skippable takes; empty when nothing
// would be skipped.
template <typename Skippable>
std::vector<std::uint8_t> flags_from_reads(std::vector<std::uint8_t> Read,
                                           const TKVTFieldDefs& Defs, Skippable skippable) {
  bool any = false;
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    auto& flag = Read[static_cast<std::size_t>(i)];
    // Example: reads {1,0,0} with types varchar, varchar, integer and a varchar predicate become
    // {0,1,0}.
    flag = flag == 0 && skippable(Defs.GetDef(i)->FBaseFieldType) ? 1 : 0;
    any = any || flag != 0;
  }
  if (!any) return {};
  return Read;
}

// The flags of search_skip_values, with 1 for each field none of the
// readers reads and Skippable takes; empty when everything is read or
// nothing would be skipped.
template <typename Skippable>
std::vector<std::uint8_t> skip_flags(const TKVTScanSearchConditionArray& Conditions,
                                     std::int32_t CursorIndexID, bool HasRecordFilter,
                                     const TKVTFieldDefs& Defs, const TKVTIndexDefs& Indexes,
                                     Skippable skippable) {
  // Without varchar or BLOB fields the answer is empty before any tree is walked.
  if (HasRecordFilter || !Defs.FVarcharOrBLOBFieldsExists) return {};
  std::vector<std::uint8_t> read(static_cast<std::size_t>(Defs.Count()), 0);
  // The index order compares its key fields, so they count as read.
  if (CursorIndexID != -1 && !note_index_fields(CursorIndexID, Indexes, Defs, read)) return {};
  for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
    const TKVTScanSearchCondition& c = Conditions.Item(i);
    // A condition without an expression is an index condition on c.IndexID's key fields; a null
    // root adds nothing.
    if (c.Expression == nullptr) {
      if (!note_index_fields(c.IndexID, Indexes, Defs, read)) return {};
    } else if (const TKVTExprNode* root = c.Expression->RootExprNode()) {
      if (!note_fields_read(*root, Defs, read)) return {};
    }
  }
  return flags_from_reads(std::move(read), Defs, skippable);
}

}  // namespace

std::vector<std::uint8_t> search_skip_values(const TKVTScanSearchConditionArray& Conditions,
                                             std::int32_t CursorIndexID, bool HasRecordFilter,
                                             const TKVTFieldDefs& Defs,
                                             const TKVTIndexDefs& Indexes) {
  // Only varchar fields may be skipped here.
  return skip_flags(Conditions, CursorIndexID, HasRecordFilter, Defs, Indexes,
                    [](TKVTBaseFieldType t) { return IsVarcharBaseFieldType(t); });
}

std::vector<std::uint8_t> search_skip_fields(const TKVTScanSearchConditionArray& Conditions,
                                             std::int32_t CursorIndexID, bool HasRecordFilter,
                                             const TKVTFieldDefs& Defs,
                                             const TKVTIndexDefs& Indexes) {
  // Every non-BLOB type is skippable, varchar included.
  return skip_flags(Conditions, CursorIndexID, HasRecordFilter, Defs, Indexes,
                    [](TKVTBaseFieldType t) { return !IsBlobBaseFieldType(t); });
}

std::vector<std::uint8_t> walk_skip_fields(std::span<const std::uint8_t> Read,
                                           std::int32_t CursorIndexID, const TKVTFieldDefs& Defs,
                                           const TKVTIndexDefs* Indexes) {
  // A mismatched length means Read cannot be mapped to fields.
  if (Read.size() != static_cast<std::size_t>(Defs.Count())) return {};
  // A copy, because the caller's flags are const and are rewritten into skip flags.
  std::vector<std::uint8_t> read(Read.begin(), Read.end());
  // An index ID without index definitions counts as an index not found.
  if (CursorIndexID != -1 &&
      (Indexes == nullptr || !note_index_fields(CursorIndexID, *Indexes, Defs, read)))
    return {};
  return flags_from_reads(std::move(read), Defs,
                          [](TKVTBaseFieldType t) { return !IsBlobBaseFieldType(t); });
}

}  // namespace kvt
