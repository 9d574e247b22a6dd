/*
 * Holds the engine's process-wide state. InitKVTMain runs the registered start steps, takes the
 * memory manager, builds the data set list, adds the MEMORY and TEMP database data when they are
 * missing, and creates the session list with a session named Default. FinalizeKVTMain frees all of
 * this again, sessions first. Accessors such as SessionList, DefaultSession and DataSetList raise
 * the not-started error when called outside that window. A start step may be registered at any
 * time, and one added after initialisation runs at once. The component manager is started and
 * stopped separately, and the current manager can be swapped for another.
 */
#include "engine/components/KVTMain.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string_view>

#include "engine/components/KVTSessionList.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTMemoryDatabaseData.h"
#include "engine/tables/KVTTemporaryDatabaseData.h"

namespace kvt {

namespace {

// The process-wide state, in the order InitKVTMain makes it.
struct MainState {
  std::unique_ptr<TKVTDataSetList> data_sets;
  std::unique_ptr<TKVTSessionList> sessions;
  TKVTSession* default_session = nullptr;  // owned by the session list
  bool memory_manager_held = false;
};

// Returned by reference so that InitKVTMain and FinalizeKVTMain can set and clear the one pointer
// that marks the engine as initialised.
MainState*& main_state() {
  static MainState* state = nullptr;
  return state;
}

// May point to the default manager or to any manager given to SetCurrentComponentManager;
// StopComponentManager clears it only while it still points to the default one.
std::atomic<TKVTSessionComponentManager*> g_current_manager{nullptr};
std::atomic<bool> g_manager_started{false};
std::unique_ptr<TKVTSessionComponentManager>& default_manager() {
  static std::unique_ptr<TKVTSessionComponentManager> m;
  return m;
}

// The start steps the layers above added (see AddKVTMainStartStep). A
// function-local static, so that registrars running during static
// initialisation find it built.
struct StartSteps {
  std::mutex lock;
  std::vector<KVTMainStartStep> steps;
};
StartSteps& start_steps() {
  static StartSteps s;
  return s;
}

void run_start_steps() {
  // Steps are copied under the lock and run after it is released, so a step may itself call
  // AddKVTMainStartStep without blocking on the non-recursive mutex.
  std::vector<KVTMainStartStep> steps;
  {
    std::lock_guard guard(start_steps().lock);
    steps = start_steps().steps;
  }
  for (KVTMainStartStep step : steps) step();
}

[[noreturn]] void raise_not_initialized() {
  RaiseKVTError(kErrComponentManagerNotStarted, kMessageTable[154]);
}

MainState& state() {
  if (main_state() == nullptr) raise_not_initialized();
  return *main_state();
}

}  // namespace

void AddKVTMainStartStep(KVTMainStartStep Step) {
  if (Step == nullptr) return;
  {
    std::lock_guard guard(start_steps().lock);
    auto& steps = start_steps().steps;
    // Registering the same function twice has no effect.
    if (std::find(steps.begin(), steps.end(), Step) != steps.end()) return;
    steps.push_back(Step);
  }
  // If the engine is already initialised, the step runs now, outside the lock.
  if (main_state() != nullptr) Step();
}

void InitKVTMain() {
  // A second call does nothing; the start steps run before any state exists.
  if (main_state() != nullptr) return;
  run_start_steps();
  auto s = std::make_unique<MainState>();
  AcquireMemoryManager();
  s->memory_manager_held = true;
  s->data_sets = std::make_unique<TKVTDataSetList>();
  {
    DatabaseDataListLock lock;
    if (FindDatabaseData(true, false, "MEMORY", u"") == nullptr) {
      auto memory = std::make_unique<TKVTMemoryDatabaseData>();
      memory->FDatabaseName = "MEMORY";
      DatabaseDataList().Add(std::move(memory));
    }
    if (FindDatabaseData(false, true, "TEMP", u"") == nullptr) {
      DatabaseDataList().Add(std::make_unique<TKVTTemporaryDatabaseData>());
    }
  }
  s->sessions = std::make_unique<TKVTSessionList>();
  // Published before the default session is adopted, because SessionList() reaches the list
  // through state().
  main_state() = s.release();
  // The first session of the list is the default one.
  TKVTSession& def = SessionList().AdoptSession(std::make_unique<TKVTSession>(nullptr));
  def.SetSessionName("Default");
  main_state()->default_session = &def;
}

void FinalizeKVTMain() {
  MainState* s = main_state();
  if (s == nullptr) return;
  // The sessions go first, while SessionList() still answers their
  // destructors.
  s->sessions->FreeAllSessions();
  s->default_session = nullptr;
  s->sessions.reset();
  {
    DatabaseDataListLock lock;
    // Every listed database data, MEMORY and TEMP included, is removed and destroyed, then the
    // retired ones are freed.
    for (TKVTDatabaseData* d : DatabaseDataList().Items()) DatabaseDataList().Remove(d).reset();
    DatabaseDataList().FreeAllRetired();
  }
  s->data_sets.reset();
  if (s->memory_manager_held) ReleaseMemoryManager();
  // Cleared before the delete, so KVTMainInitialized reports false from this point on.
  main_state() = nullptr;
  delete s;
}

bool KVTMainInitialized() noexcept { return main_state() != nullptr; }

TKVTSessionList& SessionList() { return *state().sessions; }

TKVTSession& DefaultSession() {
  TKVTSession* d = state().default_session;
  if (d == nullptr) raise_not_initialized();
  return *d;
}

TKVTSession* GetDefaultSession() noexcept {
  return main_state() != nullptr ? main_state()->default_session : nullptr;
}

std::recursive_mutex& SessionSection() {
  static std::recursive_mutex section;
  return section;
}

TKVTDataSetList& DataSetList() { return *state().data_sets; }

void StartComponentManager() {
  // The exchange makes a repeated start a no-op; Stop resets the flag, so a later start builds a
  // new default manager.
  if (g_manager_started.exchange(true)) return;
  default_manager() = std::make_unique<TKVTSessionComponentManager>();
  g_current_manager = default_manager().get();
}

void StopComponentManager() {
  if (!g_manager_started.exchange(false)) return;
  if (g_current_manager == default_manager().get()) g_current_manager = nullptr;
  default_manager().reset();
}

TKVTSessionComponentManager* GetCurrentComponentManager() {
  // Raises only when no manager was started; a started one can still return null after
  // SetCurrentComponentManager(nullptr).
  if (!g_manager_started) raise_not_initialized();
  return g_current_manager;
}

void SetCurrentComponentManager(TKVTSessionComponentManager* Manager) noexcept {
  g_current_manager = Manager;
}

std::unique_ptr<TKVTSessionComponentManager> NewComponentManager() {
  return std::make_unique<TKVTSessionComponentManager>();
}

void TKVTDataSetList::Add(dbf::Component* DataSet) {
  std::lock_guard lock(FLock);
  FItems.push_back(DataSet);
}

void TKVTDataSetList::Remove(dbf::Component* DataSet) {
  std::lock_guard lock(FLock);
  const auto it = std::find(FItems.begin(), FItems.end(), DataSet);
  if (it != FItems.end()) FItems.erase(it);
}

std::int32_t TKVTDataSetList::Count() {
  std::lock_guard lock(FLock);
  return static_cast<std::int32_t>(FItems.size());
}

std::string GetEngineVersionText() {
  constexpr double kEngineVersion = 7.0;
  constexpr std::string_view kBuildSuffix;
  char text[32];
  // Fixed notation with two decimals turns 7.0 into "7.00", which is followed by a space and the
  // empty suffix.
  const auto r = std::to_chars(text, text + sizeof text, kEngineVersion, std::chars_format::fixed, 2);
  return std::string(text, r.ptr) + " " + std::string(kBuildSuffix);
}

}  // namespace kvt
