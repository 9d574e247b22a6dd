// TKVTDatabase, whole-database operations: creating, deleting and renaming
// databases, in-memory databases saved to and loaded from streams and
// files, and the table-stream helpers. Part of the KVTDatabase unit.
//
// Table-stream layout (little-endian): the table count as a 32-bit
// integer, then each table's stream as the table component writes it
// (TKVTTable::SaveTableToStream).
//  off size field   meaning                      bad value
//   0   4   count    number of table streams     read error 11342
//   4   -   tables   count table streams
#include "engine/components/KVTDatabase.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/component_messages.h"
#include "engine/components/database_file_ops.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/session_lock_guard.h"
#include "engine/components/table_stream_undo.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/le_bytes.h"
#include "engine/storage/posix_file.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt {

namespace {

using component_messages::kMsgCannotCreateDatabase;
using component_messages::kMsgNotSupported;

// Indexes into kMessageTable for the in-use and cannot-delete messages raised below.
constexpr std::size_t kMsgMemoryDatabaseInUse = 245;
constexpr std::size_t kMsgCannotDeleteFile = 204;
// The deletion of a file is retried this long for transient failures.
constexpr std::uint32_t kDeleteRetryMs = 100;

// Converts by numeric value through a byte, so each TCompressionAlgorithm maps to the
// TKVTCompressionAlgorithm with the same number; the two enumerations must keep matching values.
TKVTCompressionAlgorithm engine_algorithm(TCompressionAlgorithm a) {
  return static_cast<TKVTCompressionAlgorithm>(static_cast<std::uint8_t>(a));
}

}  // namespace

// Passes both stored names and WideFirst to file_name_pair_path, which decides which of the two
// names the path comes from.
std::string TKVTDatabase::file_path(bool WideFirst) const {
  return file_name_pair_path(FDatabaseFileName, FDatabaseFileNameUnicode, WideFirst);
}

// Name shown in error messages: the wide name as set, or else the UTF-8 path converted to UTF-16.
std::u16string TKVTDatabase::shown_file_name() const {
  return FDatabaseFileNameUnicode.empty() ? utf8_to_utf16(file_path(false))
                                          : FDatabaseFileNameUnicode;
}

// Creates the database through a handle held only for this call, under the session lock; the
// handle is freed on success and on failure alike.
void TKVTDatabase::CreateDatabase() {
  CheckDatabaseName();
  BindSession(true);
  CheckInactive();
  SessionLockGuard lock(*FSession);
  try {
    CreateHandle();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    FreeHandle();
  }
  if (FHandle == nullptr) dbf::DatabaseError(kMessageTable[kMsgCannotCreateDatabase], this);
  try {
    FHandle->CreateDatabase();
  } catch (...) {
    FreeHandle();
    throw;
  }
  FreeHandle();
}

// FSkipDatabaseNameCheck bypasses the name, session and inactivity checks and also the in-use
// refusal for in-memory data.
void TKVTDatabase::DeleteDatabase() {
  if (!FSkipDatabaseNameCheck) {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
  }
  if (FInMemory) {
    DatabaseDataListLock lock;
    TKVTDatabaseData* data = FindDatabaseData(true, false, FDatabaseName, u"");
    // Data that does not exist leaves nothing to delete, and that is not an error.
    if (data == nullptr) return;
    const std::int32_t count = data->GetSessionsCount();
    // Example: with two sessions attached and no skip flag, the in-use error is raised with the
    // name and 2; with the flag set, the data is retired anyway.
    if (!FSkipDatabaseNameCheck && count > 0) {
      RaiseKVTError(kErrMemoryDatabaseInUse, kMessageTable[kMsgMemoryDatabaseInUse],
                    {FDatabaseName, count});
    }
    // Unlisted now; destroyed once the sessions still attached have left.
    DatabaseDataList().Retire(data);
    return;
  }
  // A temporary database cannot be deleted; a disk database with neither name set raises a range
  // error.
  if (FTemporary) RaiseKVTError(kErrDeleteTemporaryDatabase, kMessageTable[kMsgNotSupported]);
  if (FDatabaseFileName.empty() && FDatabaseFileNameUnicode.empty()) throw ERangeError();
  const std::string path = file_path(true);
  const auto refuse = [&] {
    RaiseKVTError(kErrCannotDeleteDatabaseFile, kMessageTable[kMsgCannotDeleteFile],
                  {shown_file_name()});
  };
  {
    // Open in this process: refused before anything is removed.
    DatabaseDataListLock lock;
    if (FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode) != nullptr) {
      refuse();
    }
  }
  // Open in another process (or another open of this one): the lock is
  // refused. Held until the file and its journal are gone.
  ExclusiveFileLock file_lock(path);
  // With no file, only a leftover journal is removed and the call succeeds.
  if (file_lock.Missing()) {
    remove_journal(path);
    return;
  }
  if (!file_lock.Held()) refuse();
  // Unlink is retried in a busy loop until it succeeds, the file is already gone, or more than
  // kDeleteRetryMs has passed; the existence check below decides the outcome.
  const std::uint32_t start = GetEngineTickCount();
  for (;;) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) break;
    if (GetTickCountDiff(GetEngineTickCount(), start) > kDeleteRetryMs) break;
  }
  // If the file is still present after the retries, the delete is refused and the journal is left
  // in place.
  if (::access(path.c_str(), F_OK) == 0) refuse();
  remove_journal(path);
}

// Renames the closed database's file, then switches the component to whichever new name was given
// and clears the other one.
void TKVTDatabase::RenameDatabase(const std::string& NewDatabaseFileName,
                                  const std::u16string& NewDatabaseFileNameUnicode) {
  CheckDatabaseName();
  BindSession(true);
  CheckInactive();
  // The current names: the ANSI name and its wide form, or the wide name
  // and its ANSI form when the wide one is set.
  const std::string current = file_path(true);
  const std::string current_ansi = FDatabaseFileNameUnicode.empty() ? FDatabaseFileName : "";
  // An empty new name counts as different; the call does nothing when the new ANSI name equals the
  // current ANSI name or the new wide name equals the current wide one.
  const bool ansi_differs = NewDatabaseFileName.empty() || NewDatabaseFileName != current_ansi;
  const bool wide_differs =
      NewDatabaseFileNameUnicode.empty() || NewDatabaseFileNameUnicode != FDatabaseFileNameUnicode;
  if (!ansi_differs || !wide_differs) return;
  {
    DatabaseDataListLock lock;
    // Data still listed for this file means it is open in this process; the error carries both
    // names plus EBUSY and its system text.
    if (FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode) != nullptr) {
      RaiseKVTError(kErrRenameDatabaseFile, kMessageTable[29],
                    {utf8_to_utf16(current), NewDatabaseFileNameUnicode.empty()
                                                 ? utf8_to_utf16(NewDatabaseFileName)
                                                 : NewDatabaseFileNameUnicode,
                     EBUSY, utf8_to_utf16(system_error_text(EBUSY))});
    }
  }
  // The wide name wins when it is given: it is stored as set and the ANSI name is cleared.
  if (!NewDatabaseFileNameUnicode.empty()) {
    rename_database_file(current, utf16_to_utf8(NewDatabaseFileNameUnicode));
    FDatabaseFileNameUnicode = NewDatabaseFileNameUnicode;
    FDatabaseFileName.clear();
  } else {
    rename_database_file(current, file_name_pair_path(NewDatabaseFileName, u"", false));
    FDatabaseFileName = NewDatabaseFileName;
    FDatabaseFileNameUnicode.clear();
  }
}

// Replaces the whole database with the stream's content, closing the connection and its active
// data sets first and reopening them afterwards.
void TKVTDatabase::LoadDatabaseFromStream(TKVTStream& Stream) {
  const bool was = Connected();
  std::vector<TKVTDatabaseDataSet*> reopen;
  if (was) {
    // Walks the data sets from last to first and reopen keeps that order, so active A, B, C are
    // closed and later reopened as C, B, A.
    for (std::size_t i = FDataSets.size(); i-- > 0;) {
      TKVTDatabaseDataSet* d = FDataSets[i];
      if (d->Active()) {
        d->Close();
        reopen.push_back(d);
      }
    }
    Close();
  }
  // Failures are collected instead of thrown, so the handle is always freed and reopening is
  // always attempted; the first recorded failure is rethrown at the end.
  std::exception_ptr failure;
  try {
    DeleteDatabase();
    CreateHandle();
    try {
      FHandle->LoadDatabaseFromStream(Stream);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      FreeHandle();
      // A load that fails part-way frees its handle and deletes the partial database before the
      // error propagates; memory exhaustion skips that cleanup but is still captured below.
      DeleteDatabase();
      throw;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  FreeHandle();
  if (was) {
    try {
      Open();
    } catch (...) {
      // A reopen failure is kept only when nothing failed earlier.
      if (!failure) failure = std::current_exception();
    }
  }
  for (TKVTDatabaseDataSet* d : reopen) {
    try {
      d->Open();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TKVTDatabase::SaveDatabaseToStream(TKVTStream& Stream,
                                        TCompressionAlgorithm CompressionAlgorithm,
                                        std::uint8_t CompressionMode, std::int32_t BlockSize) {
  // A closed database is opened just for the save and closed again on both the normal and the
  // exceptional path; one that is already open stays open.
  const bool was = Connected();
  if (!was) Open();
  try {
    FHandle->SaveDatabaseToStream(Stream, engine_algorithm(CompressionAlgorithm), CompressionMode,
                                  BlockSize);
  } catch (...) {
    if (!was) Close();
    throw;
  }
  if (!was) Close();
}

void TKVTDatabase::SaveDatabaseToFile(const std::string& FileName,
                                      const std::u16string& FileNameUnicode,
                                      TCompressionAlgorithm CompressionAlgorithm,
                                      std::uint8_t CompressionMode, std::int32_t BlockSize) {
  // The writer's Commit is reached only when the save returns normally.
  AtomicFileWriter writer(file_name_pair_path(FileName, FileNameUnicode, false));
  SaveDatabaseToStream(writer.Stream(), CompressionAlgorithm, CompressionMode, BlockSize);
  writer.Commit();
}

void TKVTDatabase::LoadDatabaseFromFile(const std::string& FileName,
                                        const std::u16string& FileNameUnicode) {
  // The file is read with writes by others denied for as long as the load runs.
  TKVTFileStream stream(file_name_pair_path(FileName, FileNameUnicode, false),
                        file_mode::kOpenRead | file_mode::kShareDenyWrite);
  LoadDatabaseFromStream(stream);
}

void TKVTDatabase::SaveTablesToStream(const TKVTWideStringList* TableList, TKVTStream& Stream,
                                      TCompressionAlgorithm CompressionAlgorithm,
                                      std::uint8_t CompressionMode, std::int32_t BlockSize) {
  if (TableList == nullptr) RaiseNilPointer(kErrSaveTablesNilList);
  // Everything is written to memory first: a table that cannot be saved
  // leaves Stream as it was.
  TKVTMemoryStream buffer;
  // The header holds one count per listed name; for example, three names give the bytes 03 00 00
  // 00 followed by three table streams.
  const std::int32_t count = TableList->Count();
  std::uint8_t bytes[4];
  le_put<std::int32_t>(bytes, count);
  SaveDataToStream(bytes, 4, buffer, kErrSaveTablesCountWrite);
  for (std::int32_t i = 0; i < count; ++i) {
    // Each name gets a fresh table component, bound by bind_transfer_table and destroyed at the
    // end of its iteration.
    auto table = std::make_unique<TKVTTable>();
    bind_transfer_table(*table);
    table->SetTableName(TableList->GetStrings(i));
    table->SaveTableToStream(buffer, CompressionAlgorithm, CompressionMode, BlockSize);
  }
  // The whole buffer reaches Stream in one write, and only after every table has been saved.
  SaveDataToStream(buffer.Buffer(), buffer.StreamSize(), Stream,
                   kErrSaveTablesCountWrite);
}

void TKVTDatabase::bind_transfer_table(TKVTTable& Table) const {
  // Uses the bound session's name when there is one, otherwise the configured session name.
  Table.SetSessionName(FSession != nullptr ? FSession->SessionName() : FSessionName);
  Table.SetInMemory(FInMemory);
  Table.SetDatabaseName(FDatabaseName);
}

void TKVTDatabase::SaveAllTablesToStream(TKVTStream& Stream,
                                         TCompressionAlgorithm CompressionAlgorithm,
                                         std::uint8_t CompressionMode, std::int32_t BlockSize) {
  TKVTWideStringList list;
  GetTablesList(&list);
  SaveTablesToStream(&list, Stream, CompressionAlgorithm, CompressionMode, BlockSize);
}

void TKVTDatabase::LoadAllTablesFromStream(TKVTStream& Stream) {
  std::uint8_t bytes[4];
  LoadDataFromStream(bytes, 4, Stream, kErrLoadTablesCountRead);
  const std::int32_t count = le_get<std::int32_t>(bytes);
  // A negative count is rejected as a read error of the count field.
  if (count < 0) raise_stream_read_error(Stream, kErrLoadTablesCountRead, 4, 4);
  // A stream that fails part-way takes back the tables it loaded and
  // brings back the ones they replaced.
  TableStreamUndo undo;
  auto helper = std::make_unique<TKVTTable>();
  bind_transfer_table(*helper);
  try {
    for (std::int32_t i = 0; i < count; ++i) {
      // undo.Keep is called before each table, with the helper bound the same way as the loaded
      // tables; any failure, including memory exhaustion, runs Undo and then propagates.
      undo.Keep(*helper, Stream);
      auto table = std::make_unique<TKVTTable>();
      bind_transfer_table(*table);
      table->LoadTableFromStream(Stream);
    }
  } catch (...) {
    undo.Undo(*helper);
    throw;
  }
}

}  // namespace kvt
