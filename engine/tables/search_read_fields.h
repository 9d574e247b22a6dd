#pragma once
// search_read_fields: which fields of a record a table search reads, so
// that a read for it can leave the varchar texts nobody looks at in the
// store and skip the fixed-width values nobody looks at
// (TKVTNavigationInfo::SkipValues, unread_slots.h). A search's work
// buffer is read only by its conditions (expression trees bound to it and
// index conditions comparing its key fields) and by the cursor's index
// order; the flags are worked out from those once per search.
//
// The walk of an expression tree knows the node classes whose only inputs
// are their children and the field nodes; any other node (a sub-query, a
// stored function) may read the record in ways not seen here, and then
// every field counts as read.
//
// Ownership: everything is borrowed for the call.
// Thread safety: reads the trees and definitions only; one thread at a time
// per tree, as its evaluation.
#include <cstdint>
#include <span>
#include <vector>

namespace kvt {

class TKVTExprNode;
class TKVTFieldDefs;
class TKVTIndexDefs;
class TKVTScanSearchConditionArray;

// Sets Read[i] for every field i of Defs whose slot a field node of the
// tree under Node reads from a record buffer (by slot overlap, so a field
// reached through any numbering counts). False when the tree holds a node
// of a class the walk does not know. REQUIRES: Read.size() == Defs.Count().
bool note_fields_read(const TKVTExprNode& Node, const TKVTFieldDefs& Defs,
                      std::span<std::uint8_t> Read);

// Sets Read[i] for the fields of the columns of index IndexID. False when
// no definition has that ID or a column names no field.
bool note_index_fields(std::int32_t IndexID, const TKVTIndexDefs& Indexes,
                       const TKVTFieldDefs& Defs, std::span<std::uint8_t> Read);

// SkipValues flags for the reads of a search whose work buffer only
// Conditions and the order of index CursorIndexID (-1: none) read: 1 for
// every varchar field none of them reads. Empty (read everything) when
// HasRecordFilter (the dataset's filter sees the whole record), when a
// tree holds an unknown node or an index is not found, or when nothing
// would be skipped.
std::vector<std::uint8_t> search_skip_values(const TKVTScanSearchConditionArray& Conditions,
                                             std::int32_t CursorIndexID, bool HasRecordFilter,
                                             const TKVTFieldDefs& Defs,
                                             const TKVTIndexDefs& Indexes);

// As search_skip_values, with 1 also for every fixed-width field none of
// them reads (BLOB fields are always read): the flags of the reads of a
// search that tests each record it reaches.
std::vector<std::uint8_t> search_skip_fields(const TKVTScanSearchConditionArray& Conditions,
                                             std::int32_t CursorIndexID, bool HasRecordFilter,
                                             const TKVTFieldDefs& Defs,
                                             const TKVTIndexDefs& Indexes);

// SkipValues flags for a walk of the rows in the order of index
// CursorIndexID (-1: physical order) whose reader reads the fields Read
// marks (1 per field of Defs): 1 for every field neither the reader nor
// the index order reads (BLOB fields are always read). Empty (read
// everything) when Read does not have one flag per field, when the index
// is not found, or when nothing would be skipped.
std::vector<std::uint8_t> walk_skip_fields(std::span<const std::uint8_t> Read,
                                           std::int32_t CursorIndexID, const TKVTFieldDefs& Defs,
                                           const TKVTIndexDefs* Indexes);

}  // namespace kvt
