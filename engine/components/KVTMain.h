#pragma once
// KVTMain: the process-wide state of the dataset components and its start
// and stop: the session list with the session "Default", the list of
// datasets, the engine's list of open databases with the two databases that
// always exist ("MEMORY" in memory and the temporary "TEMP"), the one
// re-entrant lock that all session components share (SessionSection), and
// the session component managers, whose identity is the handle of an
// active session.
//
// Start and stop: InitKVTMain creates, in order, a memory-manager
// reference, the dataset list, "MEMORY" and "TEMP" in the database list,
// the session list and the default session; FinalizeKVTMain frees them in
// the reverse order. The program calls them once around its life
// (KVTMainScope does both); the sessions (KVTSessionList.h) and database
// components (KVTDatabase.h) need the state between the two calls.
// Ownership: the state owns the session list, which owns the sessions; the
// manager of the default session belongs to the state, a non-default
// session owns its own.
// Thread safety: InitKVTMain and FinalizeKVTMain from one thread with no
// component in use; the rest may be called from any thread (the current
// manager is atomic; the lists lock themselves).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvt {

namespace dbf {
class Component;
}

class TKVTSession;
class TKVTSessionList;

// The component manager is not started.
inline constexpr std::int32_t kErrComponentManagerNotStarted = 20007;

// The handle of an active session: an object without data, known by its
// address.
class TKVTSessionComponentManager {
 public:
  TKVTSessionComponentManager() = default;
  TKVTSessionComponentManager(const TKVTSessionComponentManager&) = delete;
  TKVTSessionComponentManager& operator=(const TKVTSessionComponentManager&) = delete;

 private:
  [[maybe_unused]] char FIdentity = 0;  // a distinct address for each handle
};

// Creates the process-wide state (above), after running the start steps
// of the layers above (AddKVTMainStartStep). Nothing when it exists.
void InitKVTMain();
// Frees it in the reverse order. Nothing when it does not exist.
void FinalizeKVTMain();
bool KVTMainInitialized() noexcept;

// A start step of a layer above the components, which they cannot call
// themselves: the SQL layer adds one that gives the expression parser its
// sub-query nodes, so that a dataset filter or search condition with a
// sub-query parses from the engine's start on, before any SQL statement.
using KVTMainStartStep = void (*)();
// Adds Step to the steps InitKVTMain runs (a step added twice runs once a
// start) and runs it at once when the state exists already. May be called
// during static initialisation; a step must be idempotent and not throw.
void AddKVTMainStartStep(KVTMainStartStep Step);

// InitKVTMain in the constructor, FinalizeKVTMain in the destructor.
class KVTMainScope {
 public:
  KVTMainScope() { InitKVTMain(); }
  ~KVTMainScope() { FinalizeKVTMain(); }
  KVTMainScope(const KVTMainScope&) = delete;
  KVTMainScope& operator=(const KVTMainScope&) = delete;
};

// REQUIRES: InitKVTMain has run (else these throw EKVTException
// kErrComponentManagerNotStarted with "Database Engine is not initialized").
TKVTSessionList& SessionList();
TKVTSession& DefaultSession();
TKVTSession* GetDefaultSession() noexcept;  // null outside Init..Finalize

// The lock shared by all session components; re-entrant for the thread
// that holds it.
std::recursive_mutex& SessionSection();

// The component manager of the default session: started on first use,
// stopped when the default session stops.
void StartComponentManager();
void StopComponentManager();
// Throws kErrComponentManagerNotStarted when not started.
TKVTSessionComponentManager* GetCurrentComponentManager();
void SetCurrentComponentManager(TKVTSessionComponentManager* Manager) noexcept;
// The handle of a non-default session (owned by the caller).
std::unique_ptr<TKVTSessionComponentManager> NewComponentManager();

// Every dataset of the process: a dataset adds itself when it is made and
// removes itself when it is destroyed.
class TKVTDataSetList {
 public:
  void Add(dbf::Component* DataSet);
  void Remove(dbf::Component* DataSet);
  std::int32_t Count();

 private:
  std::mutex FLock;
  std::vector<dbf::Component*> FItems;  // borrowed
};
// REQUIRES: InitKVTMain has run.
TKVTDataSetList& DataSetList();

// The engine version as datasets show it: the version with two decimals
// and "." as the separator whatever the process's number settings, then a
// blank and the (empty) build suffix: "7.00 ". Formats locally, so any
// thread may call it while others format numbers.
std::string GetEngineVersionText();

}  // namespace kvt
