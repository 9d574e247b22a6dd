#pragma once
// Shared by the fuzz targets that run SQL through the components: which
// failures count as the engine's own, and the in-memory database and table
// components their fixtures are made of. One thread, as a fuzz input runs.
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/framework/database_error.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt::fuzz {

// Runs f; true when it ended in one of the engine's errors (the engine's
// exception, the dataset layer's database error, the value arithmetic's
// overflow and floating-point errors). Anything else passes on.
template <typename F>
bool engine_error_of(F&& f) {
  try {
    f();
  } catch (const EKVTException&) {
    return true;
  } catch (const dbf::EDatabaseError&) {
    return true;
  } catch (const EIntError&) {
    return true;
  } catch (const EMathError&) {
    return true;
  }
  return false;
}

// Creates and opens the in-memory database Database in session Session
// (opened when new). The session owns the component.
inline TKVTDatabase& open_memory_database(const char* Session, const char* Database) {
  auto* db = new TKVTDatabase(&SessionList().OpenSession(Session));
  db->SetDatabaseName(Database);
  db->SetInMemory(true);
  db->CreateDatabase();
  db->Open();
  return *db;
}

// Points Table at table Name of that in-memory database.
inline void bind_memory_table(TKVTTable& Table, const char* Session, const char* Database,
                              const char16_t* Name) {
  Table.SetSessionName(Session);
  Table.SetInMemory(true);
  Table.SetDatabaseName(Database);
  Table.SetTableName(Name);
}

}  // namespace kvt::fuzz
