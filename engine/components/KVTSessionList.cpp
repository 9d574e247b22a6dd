/*
 * Implements the session components and the process-wide list that tracks them. A session joins
 * the list in its constructor and leaves it in its destructor. Starting a session, under
 * SessionSection, gives it a handle: the default session uses the shared component manager and any
 * other session makes its own. Stopping closes its database components, the named ones first and
 * then the temporary ones. Database components are found by case-insensitive name plus exact
 * InMemory and Temporary flags, opened with reference counts, and freed when temporary and
 * unreferenced; the list maps the current manager back to a session and hands out the lowest free
 * automatic session numbers.
 */
#include "engine/components/KVTSessionList.h"

#include <algorithm>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/component_messages.h"
#include "engine/components/framework/database_error.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/collation.h"
#include "engine/schema/KVTSession.h"
#include "engine/tables/KVTDatabaseData.h"

namespace kvt {

namespace {

using component_messages::msg;

// Message table texts of the sessions.
constexpr std::size_t kMsgInvalidSessionName = 149;
constexpr std::size_t kMsgActiveSession = 150;
constexpr std::size_t kMsgModifyAutoSessionName = 151;
constexpr std::size_t kMsgDuplicateSessionName = 152;
constexpr std::size_t kMsgSessionNameMissing = 153;
constexpr std::size_t kMsgEnableAutoSessionName = 155;
constexpr std::size_t kMsgAddSessionAutoName = 156;


}  // namespace

// Equality under the engine's ANSI collation. Every session and database name match below uses it,
// so duplicate checks, lookups and GetDatabaseNames' de-duplication all agree.
bool same_component_name(std::string_view A, std::string_view B) {
  return collate_compare_ansi(A, B, false) == 0;
}

// ---------------------------------------------------------------------------
// TKVTSession

TKVTSession::TKVTSession(dbf::Component* AOwner)
    : dbf::Component((ValidateAutoSession(nullptr, AOwner, false), AOwner)) {
  // Joins the list only after ValidateAutoSession has passed. That check runs in the base
  // initialiser through the comma operator, with Self null because nothing is built yet. The first
  // session ever added becomes the default.
  SessionList().AddSession(this);
}

TKVTSession::~TKVTSession() {
  // Set first, so that the stop below and CloseDatabase close this session's temporary databases
  // rather than delete them; DestroyComponents frees the owned ones afterwards.
  SetDestroying();
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report: the databases are closed as far as they
    // go.
  }
  // The number goes back only while the state exists; after FinalizeKVTMain, SessionList() would
  // throw.
  if (FAutoSessionName && FSessionNumber >= 0 && KVTMainInitialized()) {
    SessionList().ReleaseSessionNumber(FSessionNumber);
  }
  if (KVTMainInitialized()) SessionList().RemoveSession(this);
  DestroyComponents();
  // Database components owned elsewhere forget this session.
  while (!FDatabases.empty()) {
    TKVTDatabase* d = FDatabases.back();
    FDatabases.pop_back();
    d->FSession = nullptr;
  }
}

void TKVTSession::SetActive(bool Value) {
  // Active() means a handle is set, so repeating the current state does nothing.
  if (Value != Active()) InternalSetActive(Value);
}

void TKVTSession::InternalSetActive(bool Value) {
  // The shared lock is re-entrant, so the nested SetActive of the default session below runs on
  // the same thread without blocking.
  std::lock_guard section(SessionSection());
  if (Value) {
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) dbf::DatabaseError(msg(kMsgSessionNameMissing), this);
    TKVTSession* def = GetDefaultSession();
    // Starting any other session starts the default first. For example, opening session "A" while
    // "Default" is inactive starts both.
    if (def != nullptr && def != this) def->SetActive(true);
    // The default session takes the manager KVTMain starts and keeps; any other session gets a
    // handle object of its own, known only by its address.
    if (FDefault) {
      StartComponentManager();
      FHandle = GetCurrentComponentManager();
    } else {
      FOwnHandle = NewComponentManager();
      FHandle = FOwnHandle.get();
    }
    return;
  }
  // This session's handle is made current before anything is closed.
  SetCurrentComponentManager(FHandle);
  // The databases the program names close first: their queries free the
  // statements they keep, whose cursors read the temporary databases of
  // this session, while those are still open. The temporary ones go after.
  // A copy: a closing query may free a temporary database of the list.
  const std::vector<TKVTDatabase*> named = FDatabases;
  for (auto it = named.rbegin(); it != named.rend(); ++it) {
    // A database may have left FDatabases while an earlier one closed, so only those still listed
    // are closed.
    const bool listed = std::find(FDatabases.begin(), FDatabases.end(), *it) != FDatabases.end();
    if (listed && !(*it)->Temporary()) (*it)->Close();
  }
  // Counts down by index with a bounds check, because deleting removes entries and handlers may
  // remove more. For example, with three entries, if index 2 goes and takes one more with it, i =
  // 1 is no longer below the size 1 and is skipped.
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;  // a handler removed some
    TKVTDatabase* d = FDatabases[i];
    // Only temporary components this session owns are deleted, and not during its destruction; all
    // others are only closed.
    if (d->Temporary() && d->Owner() == this && !Destroying()) {
      delete d;  // leaves FDatabases in its destructor
    } else {
      d->Close();
    }
  }
  // The default stops the shared manager. Another session frees its handle and makes the default's
  // handle current again, or null when there is no default session.
  if (FDefault) {
    StopComponentManager();
  } else {
    FOwnHandle.reset();
    TKVTSession* def = GetDefaultSession();
    SetCurrentComponentManager(def != nullptr ? def->FHandle : nullptr);
  }
  FHandle = nullptr;
}

void TKVTSession::SetSessionName(const std::string& Value) {
  // MakeAutoSessionName sets FUpdatingAutoSessionName so its own rename passes; any other rename
  // of an auto-named session is a database error.
  if (FAutoSessionName && !FUpdatingAutoSessionName) {
    dbf::DatabaseError(msg(kMsgModifyAutoSessionName), this);
  }
  CheckInactive();
  // An empty name skips the duplicate check, because FindSession("") returns the default session
  // rather than a session of that name.
  if (!Value.empty()) {
    TKVTSession* other = SessionList().FindSession(Value);
    if (other != nullptr && other != this) {
      dbf::DatabaseError(format_text(msg(kMsgDuplicateSessionName), {Value}), this);
    }
  }
  FSessionName = Value;
}

void TKVTSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    // Enabling is refused when the owner holds any other session, auto-named or not.
    ValidateAutoSession(this, Owner(), true);
    FSessionNumber = -1;
    {
      std::lock_guard section(SessionSection());
      // Lowest free slot. For example, with numbers 0 and 2 taken this takes 1, and a session
      // whose component name is "S" becomes "S_2".
      FSessionNumber = SessionList().TakeSessionNumber();
    }
    FAutoSessionName = true;
    // If the rename fails, for example on a duplicate name, the flag and the number are rolled
    // back before the error passes on.
    try {
      MakeAutoSessionName();
    } catch (...) {
      FAutoSessionName = false;
      SessionList().ReleaseSessionNumber(FSessionNumber);
      throw;
    }
    return;
  }
  if (FSessionNumber >= 0) {
    std::lock_guard section(SessionSection());
    SessionList().ReleaseSessionNumber(FSessionNumber);
  }
  FAutoSessionName = false;
}

void TKVTSession::SetName(const std::string& Value) {
  dbf::Component::SetName(Value);
  // While auto-named, a new component name renames the session at once, keeping its number.
  if (FAutoSessionName) MakeAutoSessionName();
}

void TKVTSession::MakeAutoSessionName() {
  // Cleared on both the failing and the normal path, so a failed rename does not leave later
  // renames of this session allowed.
  FUpdatingAutoSessionName = true;
  try {
    SetSessionName(Name() + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  UpdateOwnedSessionNames();
}

void TKVTSession::UpdateOwnedSessionNames() {
  dbf::Component* owner = Owner();
  if (owner == nullptr) return;
  for (std::size_t i = 0; i < owner->ComponentCount(); ++i) {
    // Each database component of the owner takes this session's name; a name that differs only in
    // case is left as it is.
    if (auto* d = dynamic_cast<TKVTDatabase*>(owner->Components(i))) {
      if (!same_component_name(d->FSessionName, FSessionName)) d->FSessionName = FSessionName;
    }
  }
}

void TKVTSession::ValidateAutoSession(const TKVTSession* Self, dbf::Component* AOwner,
                                      bool Enabling) {
  // Without an owner there is nothing to clash with.
  if (AOwner == nullptr) return;
  for (std::size_t i = 0; i < AOwner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TKVTSession*>(AOwner->Components(i));
    if (other == nullptr || other == Self) continue;
    // When enabling, any other session of the owner is refused; when adding a session, only an
    // auto-named one is.
    if (Enabling) dbf::DatabaseError(msg(kMsgEnableAutoSessionName), Self);
    if (other->AutoSessionName()) {
      dbf::DatabaseError(format_text(msg(kMsgAddSessionAutoName), {other->Name()}), Self);
    }
  }
}

void TKVTSession::Notification(dbf::Component* AComponent, dbf::Operation Op) {
  dbf::Component::Notification(AComponent, Op);
  // While auto-named, a database component reported as inserted takes this session's name.
  if (!FAutoSessionName || Op != dbf::Operation::Insert) return;
  if (auto* d = dynamic_cast<TKVTDatabase*>(AComponent)) d->FSessionName = FSessionName;
}

TKVTSessionComponentManager* TKVTSession::Handle() {
  // An active session is only made current; an inactive one is started instead.
  if (FHandle != nullptr) {
    SetCurrentComponentManager(FHandle);
  } else {
    SetActive(true);
  }
  return FHandle;
}

void TKVTSession::MakeCurrent() {
  if (FHandle != nullptr) {
    SetCurrentComponentManager(FHandle);
  } else {
    SetActive(true);
  }
}

void TKVTSession::LockSession(bool /*WriteMode*/) {
  // Nested calls only raise the count. The outermost call enters SessionSection and holds it until
  // the count returns to 0, so two locks need two unlocks.
  if (FLockCount > 0) {
    ++FLockCount;
    return;
  }
  SessionSection().lock();
  FLockCount = 1;
  try {
    // Making the session current may start it, and starting may throw; the lock is then released,
    // so a failed lock leaves the count at 0.
    MakeCurrent();
  } catch (...) {
    UnlockSession();
    throw;
  }
}

void TKVTSession::UnlockSession() {
  // Extra unlocks are ignored, so the count never goes below 0.
  if (FLockCount <= 0) return;
  if (--FLockCount == 0) SessionSection().unlock();
}

namespace {
// LockSession ... UnlockSession for a scope.
class SessionLock {
 public:
  explicit SessionLock(TKVTSession& s) : s_(s) { s_.LockSession(false); }
  ~SessionLock() { s_.UnlockSession(); }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  TKVTSession& s_;
};

// The name matches without regard to case, but InMemory and Temporary must be equal exactly.
bool matches(TKVTDatabase* d, std::string_view name, bool in_memory, bool temporary) {
  return same_component_name(d->DatabaseName(), name) && d->Temporary() == temporary &&
         d->InMemory() == in_memory;
}
}  // namespace

void TKVTSession::AddDatabase(TKVTDatabase* Database) {
  {
    SessionLock lock(*this);
    // The add event is sent after this call's lock is released.
    FDatabases.push_back(Database);
  }
  NotifyDatabaseEvent(TKVTDatabaseEvent::dbAdd, Database);
}

void TKVTSession::RemoveDatabase(TKVTDatabase* Database) {
  // Unlike AddDatabase, this takes no session lock, and the remove event is sent even when the
  // database was not listed.
  const auto it = std::find(FDatabases.begin(), FDatabases.end(), Database);
  if (it != FDatabases.end()) FDatabases.erase(it);
  NotifyDatabaseEvent(TKVTDatabaseEvent::dbRemove, Database);
}

void TKVTSession::NotifyDatabaseEvent(TKVTDatabaseEvent Event, TKVTDatabase* Database) {
  if (OnDBNotify) OnDBNotify(Event, Database);
}

TKVTDatabase* TKVTSession::FindDatabase(std::string_view DatabaseName, bool InMemory,
                                        bool Temporary, dbf::Component* AOwner) {
  SessionLock lock(*this);
  // Two passes. The first looks for one of AOwner's components with HandleShared set; otherwise
  // the first match of any owner is returned, which may be one of AOwner's without HandleShared.
  if (AOwner != nullptr) {
    for (TKVTDatabase* d : FDatabases) {
      if (matches(d, DatabaseName, InMemory, Temporary) && d->Owner() == AOwner &&
          d->HandleShared()) {
        return d;
      }
    }
  }
  for (TKVTDatabase* d : FDatabases) {
    if (matches(d, DatabaseName, InMemory, Temporary)) return d;
  }
  return nullptr;
}

TKVTBaseSession* TKVTSession::FindSharedHandle(std::string_view DatabaseName, bool InMemory,
                                               bool Temporary) {
  SessionLock lock(*this);
  for (TKVTDatabase* d : FDatabases) {
    if (d->Handle() != nullptr && d->HandleShared() &&
        matches(d, DatabaseName, InMemory, Temporary)) {
      return d->Handle();
    }
  }
  return nullptr;
}

TKVTDatabase* TKVTSession::OpenDatabase(std::string_view DatabaseName, bool InMemory,
                                        bool Temporary) {
  return DoOpenDatabase(DatabaseName, InMemory, Temporary, nullptr);
}

TKVTDatabase* TKVTSession::DoOpenDatabase(std::string_view DatabaseName, bool InMemory,
                                          bool Temporary, dbf::Component* AOwner) {
  return OpenFoundDatabase(FindDatabase(DatabaseName, InMemory, Temporary, AOwner), DatabaseName,
                           InMemory, Temporary);
}

TKVTDatabase* TKVTSession::OpenFoundDatabase(TKVTDatabase* Found, std::string_view DatabaseName,
                                             bool InMemory, bool Temporary) {
  TKVTDatabase* d = Found;
  TKVTDatabase* created = nullptr;
  // A component made here is owned by this session and is deleted again on every path that returns
  // null.
  if (d == nullptr) {
    created = new TKVTDatabase(this);  // owned by this session
    d = created;
    try {
      d->FSkipDatabaseNameCheck = true;
      d->FTemporary = Temporary;
      d->SetInMemory(InMemory);
      d->SetDatabaseName(std::string(DatabaseName));
      d->FSkipDatabaseNameCheck = false;
      {
        DatabaseDataListLock list_lock;
        // A name FindDatabaseData finds under the data-list lock, or the name "MEMORY", forces
        // FInMemory on, whatever InMemory asked for.
        if (FindDatabaseData(true, false, DatabaseName, u"") != nullptr ||
            DatabaseName == "MEMORY") {
          d->FInMemory = true;
        }
      }
      d->SetKeepConnection(false);
    } catch (...) {
      delete created;
      throw;
    }
  }
  // A local database with neither file name opens without an existence check; any other must
  // exist, or the call returns null.
  const bool open_it =
      (d->FLocalDatabase && d->DatabaseFileNameAnsi().empty() &&
       d->DatabaseFileNameUnicode().empty()) ||
      d->Exists();
  if (!open_it) {
    delete created;
    return nullptr;
  }
  try {
    d->Open();
  } catch (const std::bad_alloc&) {
    delete created;
    throw;
  } catch (const std::exception&) {
    // The cause is not passed on: the dataset reports that it cannot open
    // the database.
    delete created;
    return nullptr;
  }
  return d;
}

void TKVTSession::CloseDatabase(TKVTDatabase* Database) {
  if (Database == nullptr) return;
  bool due = false;
  {
    // The count changes under the component's own lock, and the close or delete happens after that
    // lock is released. For example, a count of 2 becomes 1 and nothing closes. A count of 1
    // becomes 0 and, with KeepConnection false, a named database closes and a temporary one is
    // deleted.
    std::lock_guard lock(Database->FThreadSyncRefCount);
    Database->FRefCount = Database->FRefCount > 0 ? Database->FRefCount - 1 : 0;
    due = Database->FRefCount == 0 && !Database->FKeepConnection;
  }
  if (!due) return;
  if (!Database->Temporary()) {
    Database->Close();
  } else if (!Destroying()) {
    delete Database;
  }
}

void TKVTSession::DropConnections() {
  SessionLock lock(*this);
  // Walks from the end with the same bounds check as stopping, since deleting removes entries.
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TKVTDatabase* d = FDatabases[i];
    bool unused = false;
    {
      std::lock_guard ref(d->FThreadSyncRefCount);
      // Only temporary components with no references are freed, whatever their owner or
      // KeepConnection.
      unused = d->FTemporary && d->FRefCount == 0;
    }
    if (unused) delete d;
  }
}

std::int32_t TKVTSession::DatabaseCount() {
  SessionLock lock(*this);
  return static_cast<std::int32_t>(FDatabases.size());
}

std::vector<std::string> TKVTSession::GetDatabaseNames() {
  std::vector<std::string> names;
  {
    SessionLock lock(*this);
    for (TKVTDatabase* d : FDatabases) {
      // The first spelling seen is kept; for example, "Data" and "DATA" give the single entry
      // "Data".
      const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return same_component_name(n, d->DatabaseName());
      });
      if (!seen) names.push_back(d->DatabaseName());
    }
  }
  // Sorted outside the session lock, by the same collation used for comparing.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return collate_compare_ansi(a, b, false) < 0;
  });
  return names;
}

std::vector<std::u16string> TKVTSession::GetTableNames(std::string_view DatabaseName,
                                                       bool InMemory, bool Temporary) {
  std::vector<std::u16string> out;
  // OpenDatabase adds a reference, and every path below gives it back through CloseDatabase. A
  // database that does not exist or cannot open gives an empty list.
  TKVTDatabase* d = OpenDatabase(DatabaseName, InMemory, Temporary);
  if (d == nullptr) return out;
  try {
    if (d->Handle() != nullptr) {
      TKVTWideStringList list;
      d->Handle()->GetTablesList(list);
      for (std::int32_t i = 0; i < list.Count(); ++i) out.push_back(list.GetStrings(i));
    }
  } catch (...) {
    CloseDatabase(d);
    throw;
  }
  CloseDatabase(d);
  return out;
}

void TKVTSession::GetTableNames(std::string_view /*DatabaseName*/, bool /*InMemory*/,
                                bool /*Temporary*/, TKVTWideStringList& /*List*/) {}

void TKVTSession::CheckInactive() const {
  if (Active()) dbf::DatabaseError(msg(kMsgActiveSession), this);
}

// ---------------------------------------------------------------------------
// TKVTSessionList

TKVTSessionList::~TKVTSessionList() { FreeAllSessions(); }

void TKVTSessionList::AddSession(TKVTSession* Session) {
  std::lock_guard lock(FLock);
  // InitKVTMain creates the default session right after the list, so that session is normally the
  // first.
  if (FSessions.empty()) Session->FDefault = true;
  FSessions.push_back(Session);
}

TKVTSession& TKVTSessionList::AdoptSession(std::unique_ptr<TKVTSession> Session) {
  std::lock_guard lock(FLock);
  FOwned.push_back(std::move(Session));
  return *FOwned.back();
}

void TKVTSessionList::RemoveSession(TKVTSession* Session) {
  std::lock_guard lock(FLock);
  const auto it = std::find(FSessions.begin(), FSessions.end(), Session);
  if (it != FSessions.end()) FSessions.erase(it);
  const auto owned = std::find_if(FOwned.begin(), FOwned.end(),
                                  [&](const auto& p) { return p.get() == Session; });
  // Destroyed by somebody else: the list must not free it again.
  if (owned != FOwned.end()) {
    (void)owned->release();
    FOwned.erase(owned);
  }
}

void TKVTSessionList::FreeAllSessions() {
  std::lock_guard lock(FLock);
  // Freed from the last adopted back. Each is moved out first, so its destructor's RemoveSession,
  // which re-enters this recursive lock, no longer finds it in FOwned.
  while (!FOwned.empty()) {
    std::unique_ptr<TKVTSession> last = std::move(FOwned.back());
    FOwned.pop_back();
    last.reset();
  }
  FSessions.clear();
}

std::int32_t TKVTSessionList::Count() {
  std::lock_guard lock(FLock);
  return static_cast<std::int32_t>(FSessions.size());
}

TKVTSession* TKVTSessionList::Sessions(std::int32_t Index) {
  std::lock_guard lock(FLock);
  if (Index < 0 || static_cast<std::size_t>(Index) >= FSessions.size()) {
    throw ERangeError(format_text(dbf::framework_message(dbf::FrameworkMessage::ListIndexOutOfBounds),
                                  {Index}));
  }
  return FSessions[static_cast<std::size_t>(Index)];
}

TKVTSession* TKVTSessionList::FindSession(std::string_view SessionName) {
  // An empty name is answered without taking the list lock.
  if (SessionName.empty()) return GetDefaultSession();
  std::lock_guard lock(FLock);
  for (TKVTSession* s : FSessions) {
    if (same_component_name(s->SessionName(), SessionName)) return s;
  }
  return nullptr;
}

TKVTSession& TKVTSessionList::GetSessionByName(std::string_view SessionName) {
  TKVTSession* s = FindSession(SessionName);
  if (s == nullptr) {
    RaiseKVTError(kErrInvalidSessionName, msg(kMsgInvalidSessionName), {SessionName});
  }
  return *s;
}

std::vector<std::string> TKVTSessionList::GetSessionNames() {
  std::lock_guard lock(FLock);
  std::vector<std::string> names;
  for (TKVTSession* s : FSessions) names.push_back(s->SessionName());
  return names;
}

TKVTSession& TKVTSessionList::OpenSession(std::string_view SessionName) {
  TKVTSession* s = FindSession(SessionName);
  if (s == nullptr) {
    // The session made here has no owner; it takes a name FindSession has just found unused and is
    // then adopted by the list.
    auto made = std::make_unique<TKVTSession>(nullptr);
    made->SetSessionName(std::string(SessionName));
    s = &AdoptSession(std::move(made));
  }
  s->SetActive(true);
  return *s;
}

TKVTSession* TKVTSessionList::CurrentSession() {
  std::lock_guard lock(FLock);
  TKVTSessionComponentManager* current = nullptr;
  try {
    // A manager that has not been started raises an EKVTException, which is read here as no
    // current session.
    current = GetCurrentComponentManager();
  } catch (const EKVTException&) {
    return nullptr;  // no manager started: no session is current
  }
  if (current == nullptr) return nullptr;
  for (TKVTSession* s : FSessions) {
    // Matched by handle address; the default's FHandle is the manager KVTMain holds.
    if (s->FHandle == current) return s;
  }
  return nullptr;
}

void TKVTSessionList::SetCurrentSession(TKVTSession* Session) {
  // An inactive session has a null handle, so making it current clears the current manager.
  SetCurrentComponentManager(Session != nullptr ? Session->FHandle : nullptr);
}

std::int32_t TKVTSessionList::TakeSessionNumber() {
  std::lock_guard lock(FLock);
  std::size_t n = 0;
  while (n < FSessionNumbers.size() && FSessionNumbers[n]) ++n;
  if (n == FSessionNumbers.size()) FSessionNumbers.push_back(false);
  FSessionNumbers[n] = true;
  return static_cast<std::int32_t>(n);
}

void TKVTSessionList::ReleaseSessionNumber(std::int32_t Number) {
  std::lock_guard lock(FLock);
  // Numbers out of range, including -1 for none, are ignored.
  if (Number >= 0 && static_cast<std::size_t>(Number) < FSessionNumbers.size()) {
    FSessionNumbers[static_cast<std::size_t>(Number)] = false;
  }
}

}  // namespace kvt
