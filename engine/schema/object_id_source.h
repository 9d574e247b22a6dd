#pragma once
// object_id_source: where the schema's managers take new object ids from.
// Every schema object of a database (field, index, constraint, sequence)
// carries an id unique within that database, and the database hands them
// out. The schema layer declares what it needs here; the tables layer's
// database data (engine/tables/KVTDatabaseData.h) implements it.
//
// Ownership: a manager borrows its source, which outlives it.
// Thread safety: an implementation is internally synchronized; any thread
// may ask.
#include <cstdint>

namespace kvt {

class ObjectIdSource {
 public:
  virtual ~ObjectIdSource() = default;
  // The next object id of the database. The source's own errors (no id
  // left) pass on; no id is used up then.
  virtual std::int32_t GetNewObjectId() = 0;
};

}  // namespace kvt
