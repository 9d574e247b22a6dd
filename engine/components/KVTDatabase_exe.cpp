// TKVTDatabase, databases appended to executables: writing an executable
// with the database appended, cutting the database off again, and asking
// whether a file holds a database of this engine. Part of the KVTDatabase
// unit.
//
// Such a file has no trailer: the database starts at the first offset where
// a valid database header begins and runs to the end of the file (the
// storage layer's signature scan finds it).
#include <sys/stat.h>

#include <cerrno>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/component_messages.h"
#include "engine/components/database_file_ops.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/session_lock_guard.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/storage/posix_file.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt {

namespace {

using component_messages::kMsgCannotCreateDatabase;

constexpr std::size_t kMsgCannotCreateFile = 27;
constexpr std::size_t kMsgDatabaseNotExclusive = 412;
constexpr std::size_t kMsgFileDoesNotExist = 415;
constexpr std::size_t kMsgOutputIsDatabase = 513;

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// Runs Operation on the component's engine session, making one for the
// call when the component has none, under the session component's lock.
template <typename Operation>
auto TKVTDatabase::with_engine_session(Operation&& operation) {
  SessionLockGuard lock(*FSession);
  const bool made = FHandle == nullptr;
  if (made) {
    try {
      CreateHandle();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      FreeHandle();
    }
    if (FHandle == nullptr) dbf::DatabaseError(kMessageTable[kMsgCannotCreateDatabase], this);
  }
  struct Release {
    TKVTDatabase* db;
    bool made;
    ~Release() {
      if (made) db->FreeHandle();
    }
  } release{this, made};
  return operation(*FHandle);
}

void TKVTDatabase::check_exe_operation(std::int32_t MissingCode, std::int32_t ExclusiveCode) {
  CheckDatabaseName();
  BindSession(true);
  CheckInactive();
  if (!Exists()) {
    RaiseKVTError(MissingCode, kMessageTable[kMsgFileDoesNotExist],
                  {utf8_to_utf16(FDatabaseFileName)});
  }
  if (!FExclusive) {
    RaiseKVTError(ExclusiveCode, kMessageTable[kMsgDatabaseNotExclusive],
                  {utf8_to_utf16(FDatabaseName)});
  }
}

void TKVTDatabase::MakeExeDatabase(const std::string& ExeFileName,
                                   const std::string& ExeDatabaseFileName) {
  check_exe_operation(kErrMakeExeNoDatabaseFile, kErrMakeExeNotExclusive);
  // Writing onto the database file would truncate the source of the copy.
  if (same_file(ExeDatabaseFileName, file_path(true))) {
    RaiseKVTError(kErrExeOutputIsDatabase, kMessageTable[kMsgOutputIsDatabase],
                  {utf8_to_utf16(ExeDatabaseFileName)});
  }
  struct stat exe {};
  const bool have_mode = ::stat(ExeFileName.c_str(), &exe) == 0;
  with_engine_session([&](TKVTBaseSession& session) {
    // The engine writes the temporary file; the writer renames it over the
    // output, so an output that names the executable is read whole first.
    AtomicFileWriter writer(ExeDatabaseFileName);
    session.MakeExeDatabase(utf8_to_utf16(ExeFileName), utf8_to_utf16(writer.TemporaryPath()));
    if (have_mode && ::chmod(writer.TemporaryPath().c_str(), exe.st_mode & 07777) != 0) {
      const int err = errno;
      RaiseKVTError(kErrAtomicWriteFailed, kMessageTable[kMsgCannotCreateFile],
                    {utf8_to_utf16(ExeDatabaseFileName), err,
                     utf8_to_utf16(system_error_text(err))});
    }
    writer.Commit();
  });
}

void TKVTDatabase::RemoveDatabaseFromExe() {
  check_exe_operation(kErrRemoveExeNoDatabaseFile, kErrRemoveExeNotExclusive);
  with_engine_session([](TKVTBaseSession& session) { session.RemoveDatabaseFromExe(); });
}

bool TKVTDatabase::IsKuvetraDatabaseFile() {
  CheckDatabaseName();
  BindSession(true);
  if (!Exists()) return false;
  return with_engine_session(
      [](TKVTBaseSession& session) { return session.IsKuvetraDatabaseFile(); });
}

}  // namespace kvt
