/*
 * Writes and reads a table's metadata as one fixed sequence of sequences, fields, constraints and
 * indexes, so save and load must keep the same order. Each direction sets the field definitions'
 * engine version before streaming them.
 */
#include "engine/schema/table_metadata.h"

namespace kvt {

void save_table_metadata(TableMetadata& Metadata, TKVTStream& Stream, double EngineVersion) {
  SaveSequencesToStream(Metadata.Sequences, Stream);
  // The field form depends on this version, so it is set before the fields are written.
  Metadata.Fields.FEngineVersion = EngineVersion;
  Metadata.Fields.SaveToStream(Stream);
  Metadata.Constraints.SaveToStream(Stream);
  Metadata.Indexes.SaveToStream(Stream);
}

void load_table_metadata(TableMetadata& Metadata, TKVTStream& Stream, double EngineVersion) {
  LoadSequencesFromStream(Metadata.Sequences, Stream);
  // Must match the version the block was saved under, or the field forms are read with the wrong
  // layout.
  Metadata.Fields.FEngineVersion = EngineVersion;
  Metadata.Fields.LoadFromStream(Stream);
  // Offsets are not part of the stream; they are rebuilt from the loaded types and sizes before
  // the constraints and indexes are read.
  Metadata.Fields.RecalcFieldOffsets();
  Metadata.Constraints.LoadFromStream(Stream);
  Metadata.Indexes.LoadFromStream(Stream);
}

}  // namespace kvt
