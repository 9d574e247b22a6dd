#pragma once
// KVTSessionList: the session components (TKVTSession) and the process-wide
// list of them (TKVTSessionList). A session groups database components
// (TKVTDatabase): it finds them by name, opens and closes them with
// reference counts, drops unused temporary ones and lists a database's
// tables. It does no engine work itself; each database component's engine
// session does. What a session adds is process-wide bookkeeping: its name
// (set, or made automatically from its component name and a number), being
// active (having a handle, TKVTSessionComponentManager), being current, and
// the lock LockSession/UnlockSession around database operations.
//
// States: inactive (no handle) -> active by Open, Active(true), Handle,
// LockSession or a database component opening (activating any session
// activates "Default" first); active -> inactive by Close, Active(false)
// or destruction, which closes its named database components first (their
// queries free what they keep in the temporary ones) and then frees its
// temporary ones. The current session is the one whose handle is the
// current component manager (KVTMain.h).
//
// Ownership: the list owns its sessions (a session made with an owner
// component belongs to that owner and leaves the list when destroyed); a
// session owns the database components it made (DoOpenDatabase) and any
// made with it as owner; FDatabases only borrows.
// Thread safety: all sessions share SessionSection (re-entrant): LockSession
// enters it on the outermost lock, starting and stopping run inside it. A
// session component and its lock count serve one thread at a time. The
// list guards itself with its own lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/dbf_component.h"

namespace kvt {

class TKVTDatabase;
class TKVTBaseSession;
class TKVTSessionComponentManager;
class TKVTWideStringList;

// No session has the name asked for.
inline constexpr std::int32_t kErrInvalidSessionName = 20002;

enum class TKVTDatabaseEvent { dbOpen, dbClose, dbAdd, dbRemove };
using TKVTDatabaseNotifyEvent = std::function<void(TKVTDatabaseEvent, TKVTDatabase*)>;

class TKVTSession : public dbf::Component {
 public:
  // Refuses (database error) an owner that holds a session with
  // AutoSessionName on; joins SessionList (the first session becomes the
  // default one). Inactive, KeepConnections true.
  explicit TKVTSession(dbf::Component* AOwner);
  // Stops; leaves SessionList; destroys the components it owns (its
  // database components leave FDatabases as they go).
  ~TKVTSession() override;

  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const noexcept { return FHandle != nullptr; }
  // Starts or stops the session when the value differs. Starting: OnStartup,
  // "Session name missing" for an empty name, "Default" started first;
  // stopping: closes its database components (frees its temporary ones)
  // from the last to the first.
  void SetActive(bool Value);

  const std::string& SessionName() const noexcept { return FSessionName; }
  // Database errors: AutoSessionName on, the session active, or the name
  // of another session (names compared without regard to case).
  void SetSessionName(const std::string& Value);
  bool AutoSessionName() const noexcept { return FAutoSessionName; }
  // True: takes the lowest free session number and names the session
  // "<component name>_<number + 1>"; false: gives the number back.
  void SetAutoSessionName(bool Value);
  bool KeepConnections() const noexcept { return FKeepConnections; }
  void SetKeepConnections(bool Value) noexcept { FKeepConnections = Value; }
  void SetName(const std::string& Value) override;
  bool IsDefault() const noexcept { return FDefault; }

  std::function<void(TKVTSession&)> OnStartup;
  TKVTDatabaseNotifyEvent OnDBNotify;  // optional, internal

  // Makes the session current (starting it when inactive) and returns its
  // handle.
  TKVTSessionComponentManager* Handle();
  // Re-entrant: the outermost call enters SessionSection and makes the
  // session current; a failure to make it current unlocks again.
  // WriteMode has no effect.
  void LockSession(bool WriteMode = false);
  void UnlockSession();
  std::int32_t LockCount() const noexcept { return FLockCount; }

  // Called by database components joining and leaving the session.
  void AddDatabase(TKVTDatabase* Database);
  void RemoveDatabase(TKVTDatabase* Database);
  void NotifyDatabaseEvent(TKVTDatabaseEvent Event, TKVTDatabase* Database);

  // The first database component matching name (without regard to case),
  // InMemory and Temporary; with AOwner given, one of AOwner's components
  // with HandleShared set is preferred. Null when none.
  TKVTDatabase* FindDatabase(std::string_view DatabaseName, bool InMemory, bool Temporary,
                             dbf::Component* AOwner = nullptr);
  // The engine session of the first matching component that has one and
  // has HandleShared set; null when none.
  TKVTBaseSession* FindSharedHandle(std::string_view DatabaseName, bool InMemory, bool Temporary);
  // Finds or makes (owned by this session, KeepConnection false) the
  // component and opens it when its database exists (a local database
  // without a file name always does). Null when it does not exist or the
  // open fails with an engine or framework error (the component made for
  // the call is freed again); other errors pass through. The result has
  // one more reference.
  TKVTDatabase* OpenDatabase(std::string_view DatabaseName, bool InMemory, bool Temporary);
  TKVTDatabase* DoOpenDatabase(std::string_view DatabaseName, bool InMemory, bool Temporary,
                               dbf::Component* AOwner);
  // DoOpenDatabase with the component FindDatabase gave for the same
  // arguments (Found; null makes one), for a caller that looked it up.
  TKVTDatabase* OpenFoundDatabase(TKVTDatabase* Found, std::string_view DatabaseName,
                                  bool InMemory, bool Temporary);
  // One reference less (never below 0); at 0 with KeepConnection false a
  // component is closed, a temporary one freed (not while this session is
  // being destroyed).
  void CloseDatabase(TKVTDatabase* Database);
  // Frees every temporary database component without references.
  void DropConnections();

  std::int32_t DatabaseCount();
  TKVTDatabase* Databases(std::int32_t Index) const { return FDatabases.at(Index); }
  // Every component's DatabaseName, sorted, each name once (without regard
  // to case).
  std::vector<std::string> GetDatabaseNames();
  // The table names of the database (opened for the call and closed
  // again); errors propagate.
  std::vector<std::u16string> GetTableNames(std::string_view DatabaseName, bool InMemory,
                                            bool Temporary);
  // Does nothing (kept for its callers; it names no behaviour).
  void GetTableNames(std::string_view DatabaseName, bool InMemory, bool Temporary,
                     TKVTWideStringList& List);
  // "Cannot perform this operation on an active session" when active.
  void CheckInactive() const;

 protected:
  void Notification(dbf::Component* AComponent, dbf::Operation Op) override;

 private:
  friend class TKVTSessionList;
  friend class TKVTDatabase;
  void InternalSetActive(bool Value);
  void MakeCurrent();
  void MakeAutoSessionName();
  void UpdateOwnedSessionNames();
  // Self may be a session still under construction: it is only compared.
  static void ValidateAutoSession(const TKVTSession* Self, dbf::Component* AOwner, bool Enabling);

  TKVTSessionComponentManager* FHandle = nullptr;  // the default's belongs to KVTMain
  std::unique_ptr<TKVTSessionComponentManager> FOwnHandle;  // a non-default session's
  std::vector<TKVTDatabase*> FDatabases;  // borrowed, in order of joining
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  std::int32_t FSessionNumber = -1;
  std::int32_t FLockCount = 0;
};

class TKVTSessionList {
 public:
  TKVTSessionList() = default;
  TKVTSessionList(const TKVTSessionList&) = delete;
  TKVTSessionList& operator=(const TKVTSessionList&) = delete;
  // FreeAllSessions.
  ~TKVTSessionList();

  // Appends (the first session becomes the default one). Called by the
  // session's constructor; the list does not own it by this.
  void AddSession(TKVTSession* Session);
  // The list takes Session over and frees it in FreeAllSessions (sessions
  // without an owner component that the list made: "Default" and those of
  // OpenSession).
  TKVTSession& AdoptSession(std::unique_ptr<TKVTSession> Session);
  // Takes Session out (called by its destructor).
  void RemoveSession(TKVTSession* Session);
  // Frees the sessions it adopted, the last first, and forgets the others
  // (their owners free them).
  void FreeAllSessions();

  std::int32_t Count();
  // Throws ERangeError for an index out of range.
  TKVTSession* Sessions(std::int32_t Index);
  // Empty name: the default session; else the first session of that name
  // without regard to case, or null.
  TKVTSession* FindSession(std::string_view SessionName);
  // As FindSession, but EKVTException 20002 "Invalid session name '%s'"
  // when none.
  TKVTSession& GetSessionByName(std::string_view SessionName);
  std::vector<std::string> GetSessionNames();
  // FindSession, else a new session of that name (owned by the list);
  // started either way.
  TKVTSession& OpenSession(std::string_view SessionName);
  // The session whose handle is the current component manager, or null.
  TKVTSession* CurrentSession();
  void SetCurrentSession(TKVTSession* Session);

  // Automatic session numbers: the lowest free one is taken; a taken one
  // is given back. Under SessionSection.
  std::int32_t TakeSessionNumber();
  void ReleaseSessionNumber(std::int32_t Number);

 private:
  std::recursive_mutex FLock;
  std::vector<TKVTSession*> FSessions;                // in order of creation
  std::vector<std::unique_ptr<TKVTSession>> FOwned;   // those without an owner
  std::vector<bool> FSessionNumbers;
};

// Case-insensitive comparison of session and database names (the engine's
// collation, without regard to case).
bool same_component_name(std::string_view A, std::string_view B);

}  // namespace kvt
