/*
 * Keeps the disk form of a database that its sessions share. CreateDatabase lays out a new file in
 * one write group and closes it again. ConnectSession opens the file through OpenDatabaseFile for
 * the first session, and DisconnectSession closes it through CloseDatabaseFile after the last one
 * leaves. While the file is open, the page manager owns the storage that the system directory,
 * sessions file, tables list, stored-function manager and table data use, so teardown frees those
 * before the page manager. File questions go through with_page_manager, tables-list and view work
 * runs inside with_table_list, and MakeExeDatabase copies an executable followed by the database
 * bytes into a new file.
 */
#include "engine/tables/KVTDiskDatabaseData.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTDiskStoredFunctionManager.h"
#include "engine/storage/KVTSessionsFile.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/write_group_journal.h"
#include "engine/tables/KVTDiskTableData.h"
#include "engine/tables/KVTTableData.h"

namespace kvt {

namespace {

// The catalogue used until the SQL layer supplies its own: it reads and
// writes a file without stored functions (the 8-byte header alone) and
// refuses everything that needs a function's text parsed.
class EmptyStoredFunctionCatalogue final : public TKVTStoredFunctionManager {
 public:
  using TKVTStoredFunctionManager::TKVTStoredFunctionManager;
  // The recursive mutex lets a thread that already holds it lock again; the bool argument is
  // ignored.
  void Lock(bool) override { FSync.lock(); }
  void Unlock(bool) override { FSync.unlock(); }
  void InternalCreateStoredFunction(TKVTStoredFunctionPtr, std::u16string_view) override {
    refuse();
  }
  void InternalDropStoredFunction(std::u16string_view) override { refuse(); }
  void InternalAlterStoredFunction(TKVTStoredFunctionPtr, std::u16string_view, std::u16string_view) override { refuse(); }
  void InternalAlterStoredFunctionRename(std::u16string_view, std::u16string_view) override {
    refuse();
  }
  // Accepts only a catalogue with a count of zero; any other count raises kErrNotSupportedYet,
  // after the header fields have been read. With SkipSFMHeader the header already held is checked
  // instead.
  void Load(TKVTStream& Stream, bool SkipSFMHeader) override {
    if (!SkipSFMHeader) {
      Header.Count = load_le_from_stream<std::int32_t>(Stream, 1);
      Header.State = load_le_from_stream<std::uint32_t>(Stream, 1);
    }
    if (Header.Count != 0) refuse();
  }
  // Truncates the stream first, so with bSkipSFMHeader the result is empty; otherwise it holds
  // only the count and state, little-endian.
  void Save(TKVTMemoryStream& MemoryStream, bool bSkipSFMHeader) override {
    MemoryStream.SetSize(0);
    if (!bSkipSFMHeader) {
      save_le_to_stream(Header.Count, MemoryStream, 3);
      save_le_to_stream(Header.State, MemoryStream, 3);
    }
  }
  bool ExecuteStoredFunction(TKVTBaseSession*, std::u16string_view, TKVTVariant&, TKVTSQLParams*) override {
    refuse();
  }
  // Lookups report nothing found rather than refusing, so name resolution can go on against the
  // empty catalogue.
  std::u16string FindStoredFunction(std::u16string_view) override { return {}; }
  TKVTStoredFunction* GetStoredFunctionByName(std::u16string_view, TKVTBaseSession*) override { return nullptr; }
  TKVTStoredFunction* ParseStoredFunctionParams(TKVTBaseSession*, TKVTLexer&, TKVTStoredFunction*, TToken&,
                                                std::unique_ptr<TKVTExpressions>&) override {
    return nullptr;
  }
  void GetStoredFunctions(std::vector<std::u16string>&, std::vector<std::u16string>*,
                          bool) override {}
  void GetStoredFunctions(TKVTWideStringList&, TKVTWideStringList*, bool) override {}
  void ExportStoredFunctionsToSQL(std::u16string& SQL) override { SQL.clear(); }

 private:
  // Raises kErrNotSupportedYet; being [[noreturn]] lets the overrides that return values end
  // without a return statement.
  [[noreturn]] static void refuse() { RaiseNotSupportedYet(kErrNotSupportedYet); }
  std::recursive_mutex FSync;
};

// Prefers the catalogue made by the factory on TKVTDatabaseData; a null result falls back to the
// empty catalogue, so the returned pointer is never null.
std::unique_ptr<TKVTStoredFunctionManager> new_catalogue(TKVTDatabaseData* Data) {
  if (auto made = TKVTDatabaseData::MakeStoredFunctionCatalogue(Data)) return made;
  return std::make_unique<EmptyStoredFunctionCatalogue>(Data);
}

// Uses the wide name when it is set; otherwise it copies each narrow char into one UTF-16 code
// unit, without decoding.
std::u16string name_of(const std::string& ansi, const std::u16string& wide) {
  if (!wide.empty()) return wide;
  return std::u16string(ansi.begin(), ansi.end());
}

// Uses the opposite preference from name_of: a non-empty narrow name wins over the wide one.
std::filesystem::path path_of(const std::string& ansi, const std::u16string& wide) {
  if (!ansi.empty()) return std::filesystem::path(ansi);
  return std::filesystem::path(wide);
}

// Copies the whole of From to the current position of To.
void copy_stream(TKVTStream& From, TKVTStream& To) {
  // Copies in chunks of 1 << 16 = 65536 bytes until Read returns zero or less; a short write
  // raises kErrCopyStreamWrite with the byte count asked for.
  std::vector<std::byte> buffer(1 << 16);
  for (;;) {
    const std::int64_t n = From.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
    if (n <= 0) break;
    if (To.Write(buffer.data(), n) != n) {
      RaiseKVTError(kErrCopyStreamWrite, u"Cannot write to stream. Bytes to write = %d", {n});
    }
  }
}

// Whether the journal of a database file holds a valid header (a crash left
// work to roll back).
bool journal_is_hot(const std::filesystem::path& database) {
  std::error_code ec;
  const std::filesystem::path journal(journal_path_for(database.string()));
  // The error_code overloads report failure through ec instead of throwing. A journal shorter than
  // four bytes cannot hold the magic, so it counts as not hot.
  if (!std::filesystem::exists(journal, ec) || std::filesystem::file_size(journal, ec) < 4) {
    return false;
  }
  TKVTFileStream s(journal, file_mode::kOpenRead | file_mode::kShareCompat);
  char magic[4] = {};
  // The journal is hot only when its first four bytes match the journal magic; a short read counts
  // as not hot.
  return s.Read(magic, 4) == 4 && std::string_view(magic, 4) == "KVTJ";
}

}  // namespace

TKVTDiskDatabaseData::TKVTDiskDatabaseData() {
  FInMemory = false;
  FTemporary = false;
}

// Frees in dependency order: table data before the page manager they use, then the file itself.
TKVTDiskDatabaseData::~TKVTDiskDatabaseData() {
  // The table data use the page manager: they go first.
  FreeAllTableData();
  CloseDatabaseFile();
  // Needed when the file was never open, because CloseDatabaseFile returns early when there is no
  // page manager.
  FStoredFunctionsManager.reset();
  // The password is cleared before the whole crypto block is reset to its defaults.
  FCryptoParams.Password.clear();
  FCryptoParams = TKVTCryptoInfo{};
}

// ---------------------------------------------------------------------------
// Creating, opening and closing

void TKVTDiskDatabaseData::copy_session_settings(TKVTBaseSession* Session) {
  // Takes the lock, crypto and file-name settings from the session. Both CreateDatabase and
  // OpenDatabaseFile call this before touching the file, because their page manager is built from
  // FLockParams and FCryptoParams.
  FLockParams = Session->FLockParams;
  FCryptoParams = Session->FCryptoParams.Clone();
  FDatabaseName = Session->FDatabaseFileName;
  FDatabaseNameUnicode = Session->FDatabaseFileNameUnicode;
}

void TKVTDiskDatabaseData::CreateDatabase(TKVTBaseSession* Session) {
  // A page manager means this object has the file open, so creating over it is refused.
  if (FDiskPageManager) {
    RaiseKVTError(kErrDatabaseFileInUse, u"Error - database file %s is in use.",
                  {name_of(FDatabaseName, FDatabaseNameUnicode)});
  }
  copy_session_settings(Session);
  FOptions = Session->FOptions;
  // This page manager is local: the new file is made and closed again without becoming this
  // object's open file, and the first ConnectSession opens it.
  auto pm = std::make_unique<TKVTDiskPageManager>(FLockParams);
  pm->CryptoInfo() = FCryptoParams.Clone();
  pm->CreateAndOpenDatabase(FDatabaseName, FDatabaseNameUnicode, FOptions.MaxSessionCount,
                            static_cast<std::uint16_t>(FOptions.PageSize),
                            FOptions.ExtentPageCount, true);
  try {
    // One group: a crash leaves either no database content or all of it.
    pm->BeginGroup();
    try {
      // Every structure is created before the directory records its first page, so SaveDirectory
      // writes a complete directory inside the same group.
      TKVTSystemDirectory directory(pm.get());
      directory.CreateDirectory();
      TKVTActiveSessionFile sessions(pm.get(), FLockParams);
      const std::int32_t sessions_page =
          sessions.CreateFile(static_cast<std::int32_t>(FOptions.MaxSessionCount));
      TKVTTableListFile tables(pm.get());
      const std::int32_t tables_page = tables.CreateFile();
      // Starts at -1 and is handed to the stored-function manager together with the catalogue from
      // new_catalogue; the directory then records this value.
      std::int32_t functions_page = -1;
      TKVTDiskStoredFunctionManager functions(this, pm.get(), new_catalogue(this), true,
                                              functions_page);
      directory.CreateFile(dbftActiveSessionsList, sessions_page);
      directory.CreateFile(dbftTablesList, tables_page);
      directory.CreateFile(dbftStoredFunctionManager, functions_page);
      directory.SaveDirectory();
      pm->EndGroup();
    } catch (...) {
      // Abandons the group, so the journal leaves no partial content, then passes the error on to
      // the outer handler.
      pm->FailGroup();
      throw;
    }
    // The flush sits inside the outer try, so a flush failure also removes the file.
    pm->FlushFileBuffers();
  } catch (...) {
    // Nothing usable was made: close and remove the file.
    pm->CloseDatabase();
    pm.reset();
    std::error_code ec;
    // The error_code form keeps a failed removal from replacing the exception being rethrown.
    std::filesystem::remove(path_of(FDatabaseName, FDatabaseNameUnicode), ec);
    throw;
  }
  pm->CloseDatabase();
}

void TKVTDiskDatabaseData::OpenDatabaseFile(TKVTBaseSession* Session) {
  if (FDiskPageManager) {
    RaiseKVTError(kErrDatabaseFileInUse, u"Error - database file %s is in use.",
                  {name_of(FDatabaseName, FDatabaseNameUnicode)});
  }
  copy_session_settings(Session);
  auto pm = std::make_unique<TKVTDiskPageManager>(FLockParams);
  pm->CryptoInfo() = FCryptoParams.Clone();
  // read_only is passed so that OpenDatabase can change it; the value it leaves is written back to
  // the session.
  bool read_only = Session->FReadOnly;
  pm->OpenDatabase(FDatabaseName, FDatabaseNameUnicode, read_only, Session->FExclusive, false);
  Session->FReadOnly = read_only;
  // The algorithm and mode come from the file as the page manager read them; with no algorithm,
  // the mode goes back to its default.
  FCryptoParams.CryptoAlgorithm = pm->CryptoInfo().CryptoAlgorithm;
  FCryptoParams.CryptoMode = pm->CryptoInfo().CryptoMode;
  if (FCryptoParams.CryptoAlgorithm == craNone) FCryptoParams.CryptoMode = TKVTCryptoMode{};

  // Everything is built in locals and moved into members only at the end. An exception part way
  // through leaves this object closed, and the locals are destroyed in reverse order, so pm goes
  // after the objects that use it.
  auto directory = std::make_unique<TKVTSystemDirectory>(pm.get());
  directory->LoadDirectory();
  auto sessions = std::make_unique<TKVTActiveSessionFile>(pm.get(), FLockParams);
  sessions->OpenFile(directory->GetFileFirstPageNo(dbftActiveSessionsList));
  auto tables = std::make_unique<TKVTTableListFile>(pm.get());
  tables->OpenFile(directory->GetFileFirstPageNo(dbftTablesList));
  std::unique_ptr<TKVTStoredFunctionManager> functions;
  std::int32_t functions_page = -1;
  // The stored-function file is optional: the scan leaves -1 when the directory has no entry for
  // it.
  for (const auto& item : directory->FileList()) {
    if (item.FileID == dbftStoredFunctionManager) functions_page = item.FirstPageNo;
  }
  // With no entry, or with a header version below 5.1, FStoredFunctionsManager ends up null.
  if (functions_page >= 0 && pm->DBHeader().Version >= 5.1) {
    functions = std::make_unique<TKVTDiskStoredFunctionManager>(this, pm.get(),
                                                                new_catalogue(this), false,
                                                                functions_page);
  }

  const TKVTDBHeader& header = pm->DBHeader();
  FOptions.MaxSessionCount = header.MaxSessionCount;
  FOptions.PageSize = header.PageSize;
  FOptions.ExtentPageCount = header.ExtentPageCount;
  // Sizes come from the file header rather than the session; only the retry count is taken from
  // the session.
  FOptions.RandomSearchRetryCount = Session->FOptions.RandomSearchRetryCount;

  FStoredFunctionsManager = std::move(functions);
  FSystemDir = std::move(directory);
  FActiveSessionsFile = std::move(sessions);
  FTableListFile = std::move(tables);
  // The page manager is stored last, because a non-null FDiskPageManager is what marks the file as
  // open to every other method.
  FDiskPageManager = std::move(pm);
  // FPageManager is a non-owning alias for the base class; CloseDatabaseFile nulls it before the
  // owner is reset.
  FPageManager = FDiskPageManager.get();
}

void TKVTDiskDatabaseData::CloseDatabaseFile() noexcept {
  // Returns at once when already closed. Dependents go first and the page manager last; a failing
  // CloseDatabase is swallowed because the method is noexcept, and the reset still runs.
  if (!FDiskPageManager) return;
  FreeAllTableData();
  FStoredFunctionsManager.reset();
  FActiveSessionsFile.reset();
  FTableListFile.reset();
  FSystemDir.reset();
  FPageManager = nullptr;
  try {
    FDiskPageManager->CloseDatabase();
  } catch (...) {
    // The destructor closes what is left.
  }
  FDiskPageManager.reset();
}

void TKVTDiskDatabaseData::ConnectSession(TKVTBaseSession* Session) {
  bool opened = false;
  {
    // Only the open runs under the database-data lock; registering the session happens after the
    // lock is released.
    WriteLockGuard lock(database_data_lock());
    if (!FDiskPageManager) {
      OpenDatabaseFile(Session);
      // Records that this call opened the file, so that only this call closes it again on failure.
      opened = true;
    }
  }
  try {
    Session->FSessionID = GetFreeSessionID();
    Session->FOptions.MaxSessionCount = FOptions.MaxSessionCount;
    Session->FOptions.PageSize = FOptions.PageSize;
    Session->FOptions.ExtentPageCount = FOptions.ExtentPageCount;
    Session->FCryptoParams = FCryptoParams.Clone();
    // The new session is not counted yet: with 999,999 connected the check passes, and with
    // 1,000,000 it raises kErrTooManySessions.
    if (GetSessionsCount() > kMaxConnectedSessions - 1) {
      RaiseKVTError(kErrTooManySessions,
                    u"Cannot connect session, maximum number of connections exceeded. "
                    u"MaxSessionCount = %d",
                    {kMaxConnectedSessions});
    }
    // An id of 1,000,000 is accepted and 1,000,001 is refused, even when the count check passed.
    if (Session->FSessionID > kMaxConnectedSessions) {
      RaiseKVTError(kErrSessionIDTooLarge,
                    u"Cannot connect session, maximum number of connections exceeded. "
                    u"MaxSessionCount = %d",
                    {kMaxConnectedSessions});
    }
    TKVTDatabaseData::ConnectSession(Session);
  } catch (...) {
    // Closes only when this call opened the file and no session is registered.
    if (opened && GetSessionsCount() == 0) {
      WriteLockGuard lock(database_data_lock());
      CloseDatabaseFile();
    }
    throw;
  }
}

void TKVTDiskDatabaseData::DisconnectSession(TKVTBaseSession* Session) {
  // The base removes the session first, so the count it leaves decides whether the file closes.
  TKVTDatabaseData::DisconnectSession(Session);
  if (GetSessionsCount() == 0) CloseDatabaseFile();
}

void TKVTDiskDatabaseData::LoadDatabaseFromStream(TKVTBaseSession*, TKVTStream&) {
  RaiseNotSupportedYet(kErrNotSupportedYet);
}

void TKVTDiskDatabaseData::SaveDatabaseToStream(TKVTBaseSession*, TKVTStream&,
                                                TKVTCompressionAlgorithm, std::uint8_t,
                                                std::int32_t) {
  RaiseNotSupportedYet(kErrNotSupportedYet);
}

TKVTTableData* TKVTDiskDatabaseData::CreateTableData(TKVTCursor& Cursor) {
  // The table data is bound to the current page manager; AddTableData takes ownership, and its
  // result is returned.
  auto table = std::make_unique<TKVTDiskTableData>(this, FDiskPageManager.get());
  table->SetTableName(Cursor.FTableName);
  return AddTableData(std::move(table));
}

void TKVTDiskDatabaseData::FlushFileBuffers() {
  // Does nothing while the file is closed.
  if (FDiskPageManager) FDiskPageManager->FlushFileBuffers();
}

// ---------------------------------------------------------------------------
// Questions about the file

template <typename Work>
auto TKVTDiskDatabaseData::with_page_manager(TKVTBaseSession* Session, Work&& work) {
  // While the file is open, the session's file name and crypto parameters are ignored, so the
  // answer is about this object's file.
  if (FDiskPageManager) return work(*FDiskPageManager);
  TKVTDiskPageManager pm(FLockParams);
  pm.CryptoInfo() = Session->FCryptoParams.Clone();
  bool read_only = true;
  pm.OpenDatabase(Session->FDatabaseFileName, Session->FDatabaseFileNameUnicode, read_only, false,
                  true);
  return work(pm);  // the destructor closes the file, also on failure
}

double TKVTDiskDatabaseData::GetFormatVersion(TKVTBaseSession* Session) {
  return with_page_manager(Session, [](TKVTDiskPageManager& pm) {
    // The header is read again, so the version reflects the file as it is now.
    pm.ReadDBHeader();
    return pm.DBHeader().Version;
  });
}

std::int32_t TKVTDiskDatabaseData::GetTotalPageCount(TKVTBaseSession* Session) {
  return with_page_manager(Session, [](TKVTDiskPageManager& pm) { return pm.GetTotalPageCount(); });
}

std::int32_t TKVTDiskDatabaseData::GetFreePageCount(TKVTBaseSession* Session) {
  return with_page_manager(Session, [](TKVTDiskPageManager& pm) { return pm.GetFreePageCount(); });
}

bool TKVTDiskDatabaseData::IsDatabaseEncrypted(TKVTBaseSession* Session) {
  // Open or read failures that raise EKVTException report not encrypted; other exception types
  // pass through.
  try {
    return with_page_manager(Session, [](TKVTDiskPageManager& pm) {
      pm.ReadDBHeader();
      return pm.DBHeader().CryptoHeader.CryptoAlgorithm != 0;
    });
  } catch (const EKVTException&) {
    return false;  // a file that cannot be opened
  }
}

bool TKVTDiskDatabaseData::IsDatabaseEncryptedByPassword(TKVTBaseSession* Session) {
  try {
    return with_page_manager(Session, [](TKVTDiskPageManager& pm) {
      pm.ReadDBHeader();
      // Only the value 1 counts as protected by a password.
      return pm.DBHeader().CryptoHeader.CryptoAskPassword == 1;
    });
  } catch (const EKVTException&) {
    return false;
  }
}

bool TKVTDiskDatabaseData::IsCryptoParamsValid(TKVTBaseSession* Session) {
  // With nothing open, it opens a short-lived read-only page manager with the session's parameters
  // and copies the file's algorithm and mode into both the session and FCryptoParams. It checks
  // the crypto header only when an algorithm is set.
  if (!FDiskPageManager) {
    try {
      TKVTDiskPageManager pm(FLockParams);
      pm.CryptoInfo() = Session->FCryptoParams.Clone();
      bool read_only = true;
      pm.OpenDatabase(Session->FDatabaseFileName, Session->FDatabaseFileNameUnicode, read_only,
                      false, true);
      pm.ReadDBHeader();
      const TKVTDBHeader& h = pm.DBHeader();
      Session->FCryptoParams.CryptoAlgorithm = static_cast<TKVTCryptoAlgorithm>(h.CryptoHeader.CryptoAlgorithm);
      Session->FCryptoParams.CryptoMode = static_cast<TKVTCryptoMode>(h.CryptoHeader.CryptoMode);
      FCryptoParams = Session->FCryptoParams.Clone();
      if (h.CryptoHeader.CryptoAlgorithm == 0) return true;
      return CheckCryptoHeader(h.CryptoHeader, Session->FCryptoParams);
    } catch (const EKVTException&) {
      // Unlike IsDatabaseEncrypted, a file that cannot be opened reports valid parameters here.
      return true;  // a file that cannot be opened
    }
  }
  // The open path rereads the header but leaves the session's crypto parameters unchanged.
  FDiskPageManager->ReadDBHeader();
  const TKVTDBHeader& h = FDiskPageManager->DBHeader();
  if (h.CryptoHeader.CryptoAlgorithm == 0) return true;
  return CheckCryptoHeader(h.CryptoHeader, Session->FCryptoParams);
}

bool TKVTDiskDatabaseData::IsKuvetraDatabaseFile(TKVTBaseSession* Session) {
  // A missing file answers false even while a page manager is open; an open page manager otherwise
  // answers true without reading the file.
  if (!FileExistsEx(Session->FDatabaseFileName, Session->FDatabaseFileNameUnicode)) return false;
  if (FDiskPageManager) return true;
  TKVTDiskPageManager pm(FLockParams);
  return pm.IsKuvetraDatabaseFile(Session->FDatabaseFileName, Session->FDatabaseFileNameUnicode);
}

void TKVTDiskDatabaseData::RemoveDatabaseFromExe(TKVTBaseSession* Session) {
  // Uses the open page manager when there is one, or a fresh one built from FLockParams; both are
  // given the session's file names.
  if (FDiskPageManager) {
    FDiskPageManager->RemoveDatabaseFromExe(Session->FDatabaseFileName,
                                            Session->FDatabaseFileNameUnicode);
    return;
  }
  TKVTDiskPageManager pm(FLockParams);
  pm.RemoveDatabaseFromExe(Session->FDatabaseFileName, Session->FDatabaseFileNameUnicode);
}

void TKVTDiskDatabaseData::MakeExeDatabase(TKVTBaseSession* Session,
                                           std::u16string_view ExeFileName,
                                           std::u16string_view ExeDatabaseFileName) {
  const std::filesystem::path database =
      path_of(Session->FDatabaseFileName, Session->FDatabaseFileNameUnicode);
  // A copy taken in the middle of a write would be torn: refuse while this
  // thread has a group open or a crash left a journal to roll back; other
  // threads' groups are kept out by holding a group of our own while the
  // bytes are copied.
  const bool own = FDiskPageManager != nullptr &&
                   path_of(FDatabaseName, FDatabaseNameUnicode) == database;
  // own is true only when the open file is the same path as the one being copied, with the paths
  // compared as std::filesystem paths. A group is held only in that case.
  if ((own && FDiskPageManager->journal() != nullptr &&
       FDiskPageManager->journal()->in_group_on_this_thread()) ||
      journal_is_hot(database)) {
    RaiseKVTError(kErrExeCopyWhileWriting,
                  u"Cannot copy database '%s' while it is being written or needs recovery",
                  {database.u16string()});
  }
  if (own) FDiskPageManager->BeginGroup();
  try {
    // The executable is copied first and closed by its inner scope; the database bytes are then
    // appended.
    TKVTFileStream out(std::filesystem::path(std::u16string(ExeDatabaseFileName)),
                       file_mode::kCreate);
    {
      TKVTFileStream exe(std::filesystem::path(std::u16string(ExeFileName)),
                         file_mode::kOpenRead | file_mode::kShareCompat);
      copy_stream(exe, out);
    }
    // Seeking to the end places the database right after the executable: with a 3,000,000-byte
    // executable, the database starts at offset 3,000,000.
    out.Seek(0, TSeekOrigin::soEnd);
    TKVTFileStream db(database, file_mode::kOpenRead | file_mode::kShareDenyWrite);
    copy_stream(db, out);
  } catch (...) {
    // FailGroup on error and EndGroup on success, so the group opened above is closed exactly
    // once.
    if (own) FDiskPageManager->FailGroup();
    throw;
  }
  if (own) FDiskPageManager->EndGroup();
}

// ---------------------------------------------------------------------------
// The tables list

TKVTTableListFile& TKVTDiskDatabaseData::TableList() {
  // Raises kErrTableListNil when no file is open, since the list exists only between open and
  // close.
  if (!FTableListFile) RaiseNilPointer(kErrTableListNil);
  return *FTableListFile;
}

void TKVTDiskDatabaseData::InternalLockTableList(bool Exclusive, std::int32_t Code) {
  // A closed file and a refused lock both raise the Code the caller supplies, so each operation
  // reports its own number.
  if (!FDiskPageManager || !FDiskPageManager->LockTablesList(Exclusive)) {
    RaiseKVTError(Code, u"Error locking Tables in database '%s'",
                  {name_of(FDatabaseName, FDatabaseNameUnicode)});
  }
}

void TKVTDiskDatabaseData::InternalUnlockTableList(std::int32_t Code) {
  if (!FDiskPageManager || !FDiskPageManager->UnlockTablesList()) {
    RaiseKVTError(Code, u"Error unlocking Tables in database '%s'",
                  {name_of(FDatabaseName, FDatabaseNameUnicode)});
  }
}

void TKVTDiskDatabaseData::GetTablesList(TKVTBaseSession*, TKVTWideStringList& List) {
  // Read-only work takes the lock shared and does not mark the list for reload on error.
  with_table_list(false, kErrGetTablesListLock, kErrGetTablesListUnlock, false,
                  [&](TKVTTableListFile& list) { list.GetTablesList(List); });
}

TKVTTableInfoArray TKVTDiskDatabaseData::GetTablesInfo(bool SortByTableName) {
  return with_table_list(
      false, kErrGetTablesInfoLock, kErrGetTablesInfoUnlock, false,
      [&](TKVTTableListFile& list) { return list.GetTablesInfo(SortByTableName); });
}

TKVTTableState TKVTDiskDatabaseData::GetTableState(std::u16string_view TableName) {
  return with_table_list(
      false, kErrGetTableStateLock, kErrGetTableStateUnlock, false, [&](TKVTTableListFile& list) {
        TKVTTableListItem item;
        // The table is looked up by the CRC of its name and by the name itself. A missing table
        // yields a default-constructed state rather than an error.
        if (!list.GetTableItemIfExists(CalcNameCRC(TableName, true), TableName, item)) {
          return TKVTTableState{};
        }
        return list.LoadTableState(item);
      });
}

bool TKVTDiskDatabaseData::TableExists(TKVTBaseSession*, std::u16string_view TableName) {
  return with_table_list(false, kErrTableExistsLock, kErrTableExistsUnlock, false,
                         [&](TKVTTableListFile& list) { return list.TableExists(TableName); });
}

std::u16string TKVTDiskDatabaseData::GetTableComment(std::u16string_view TableName) {
  return with_table_list(false, kErrGetTableCommentLock, kErrGetTableCommentUnlock, false,
                         [&](TKVTTableListFile& list) { return list.GetTableComment(TableName); });
}

void TKVTDiskDatabaseData::SetTableComment(std::u16string_view TableName,
                                           std::u16string_view Comment) {
  // Changes take the lock exclusively and save the list before the lock is released. On failure
  // the list is marked not loaded, so the next Load reads storage again.
  with_table_list(true, kErrSetTableCommentLock, kErrSetTableCommentUnlock, true,
                  [&](TKVTTableListFile& list) {
                    list.SetTableComment(TableName, Comment);
                    list.Save();
                  });
}

void TKVTDiskDatabaseData::CreateView(TKVTBaseSession*, std::u16string_view ViewName,
                                      const TKVTViewDef& ViewDef) {
  with_table_list(true, kErrCreateViewLock, kErrCreateViewUnlock, true,
                  [&](TKVTTableListFile& list) {
                    // Any name already present in the tables list raises kErrViewNameExists.
                    if (list.TableExists(ViewName)) {
                      RaiseKVTError(kErrViewNameExists, u"Table '%s' already exists", {ViewName});
                    }
                    // The list receives its own copy of the definition and takes ownership of it.
                    auto def = std::make_unique<TKVTViewDef>();
                    def->Assign(ViewDef);
                    // Assign leaves the comment out; the stored view keeps it.
                    def->FComment = ViewDef.FComment;
                    list.CreateView(ViewName, std::move(def));
                    list.Save();
                  });
}

void TKVTDiskDatabaseData::DropView(TKVTBaseSession*, std::u16string_view ViewName,
                                    bool bCascade) {
  with_table_list(true, kErrDropViewLock, kErrDropViewUnlock, true, [&](TKVTTableListFile& list) {
    // bCascade is passed through unchanged to the tables list.
    list.DropView(ViewName, bCascade);
    list.Save();
  });
}

TKVTViewDef* TKVTDiskDatabaseData::FindView(TKVTBaseSession*, std::u16string_view ViewName) {
  // Takes the lock exclusively and marks the list for reload on error, like the operations that
  // change it.
  std::unique_ptr<TKVTViewDef> found =
      with_table_list(true, kErrFindViewLock, kErrFindViewUnlock, true,
                      [&](TKVTTableListFile& list) { return list.FindView(ViewName); });
  if (!found) return nullptr;
  // The copy stays with the database data (one per view name, replaced by
  // the next lookup of that name), so callers need not free it.
  WriteLockGuard lock(FFoundViewsSync);
  // The slot is keyed by CalcNameCRC of the name; assigning to it frees the copy from the previous
  // lookup with the same key.
  auto& slot = FFoundViews[CalcNameCRC(ViewName, true)];
  slot = std::move(found);
  return slot.get();
}

}  // namespace kvt
