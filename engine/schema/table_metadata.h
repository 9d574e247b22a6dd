#pragma once
// The metadata block of a table's stream form: the definitions a table
// keeps, in the order an in-memory table's stream holds them. Later layers
// add their own data after it (the index pages follow the index
// definitions there); disk tables write the same collection forms into
// their own files, field definitions under the database's format version.
//
//   order  content                                     form
//   1      sequence block                              KVTSequenceDefs.h
//   2      field definitions, under EngineVersion      KVTFieldDefs.cpp
//   3      constraint definitions                      KVTConstraintDefs.cpp
//   4      index definitions (temporary ones left out) KVTIndexDefs.cpp
//
// Every count and length is checked against the bytes left before anything
// is allocated; a corrupt block raises the EKVTException of the field that
// failed (or a platform error kind from a value inside a definition) and
// leaves the TableMetadata partly filled.
// Ownership: TableMetadata owns its collections.
// Thread safety: one thread at a time.
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/schema/KVTSequenceDefs.h"

namespace kvt {

struct TableMetadata {
  TKVTSequenceDefs Sequences;
  TKVTFieldDefs Fields;
  TKVTConstraintDefs Constraints;
  TKVTIndexDefs Indexes;
};

// Writes the block; the field definitions stream under EngineVersion
// (Fields.FEngineVersion is set to it).
void save_table_metadata(TableMetadata& Metadata, TKVTStream& Stream,
                         double EngineVersion = kDefaultEngineVersion);
// Reads the block written under EngineVersion and recomputes the field
// offsets.
void load_table_metadata(TableMetadata& Metadata, TKVTStream& Stream,
                         double EngineVersion = kDefaultEngineVersion);

}  // namespace kvt
