/*
 * Keeps an in-memory catalogue of stored functions in step with an internal database file and a
 * header (Count, State) read and written through the page manager. Reads go through Refresh, which
 * reloads the catalogue from the file only when nothing is loaded yet or the header's State
 * differs from the last one seen. Each change takes the page manager's stored-functions lock,
 * refreshes, applies the change to the catalogue, then writes header and file in one write group
 * before unlocking. Header is copied into the catalogue before catalogue calls and copied back
 * after changes, and FNotLoaded marks the copy as stale after a failure so the next read reloads
 * it.
 */
#include "engine/storage/KVTDiskStoredFunctionManager.h"

#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {

// Stored form. Header (database_header_format.cpp): Count (Int32, functions
// in the catalogue), State (UInt32, +1 per change, wrapping). File content
// (internal file, page type 17, ObjectID -1, not compressed): the
// catalogue's saved form without the header - Count function headers, the
// names, the SQL texts, laid out by the catalogue (SQL layer), which checks
// them when it loads. Count <= 0: the file is empty and is not read.
namespace {

// Never returns, so callers can use it directly as the failure branch of a lock test; the message
// carries the database file name.
[[noreturn]] void raise_lock(std::int32_t code, const std::string& file_name) {
  RaiseKVTError(code, u"Error - cannot lock Stored Function Manager, database file name = %s",
                {file_name});
}

}  // namespace

TKVTDiskStoredFunctionManager::TKVTDiskStoredFunctionManager(
    TKVTDatabaseData* DatabaseData, TKVTDiskPageManager* aPageManager,
    std::unique_ptr<TKVTStoredFunctionManager> Catalogue, bool bCreate, std::int32_t& StartPageNo)
    : TKVTStoredFunctionManager(DatabaseData),
      PageManager(aPageManager),
      FCatalogue(std::move(Catalogue)) {
  // Both dependencies are used without further checks by every method below, so a null one fails
  // here rather than later.
  if (!PageManager || !FCatalogue) RaiseNilPointer(kErrStoredFunctionManagerNil);
  FHandle = std::make_unique<TKVTInternalDBFile>(PageManager, PageTypeIDStoredFunctions, -1, false,
                                                 false, nullptr);
  // With bCreate a new empty file and its header are written in one write group, and the file's
  // first page is handed back through StartPageNo; otherwise the file is opened at the given page
  // and the catalogue waits for the first read to load it.
  if (bCreate) {
    RunInWriteGroup(*PageManager, [&] {
      FHandle->CreateFile(0, -1, TKVTDBStateType::dbstNone, 0);
      PageManager->WriteSFMHeader(Header);
    });
    // The fresh catalogue is empty and matches the header just written, so State is taken as seen
    // and no read is needed.
    FCatalogue->Header = Header;
    StartPageNo = FHandle->StartPageNo();
    FState = Header.State;
    FNotLoaded = false;
  } else {
    FHandle->OpenFile(StartPageNo);
    FNotLoaded = true;
  }
}

TKVTDiskStoredFunctionManager::~TKVTDiskStoredFunctionManager() = default;

// LockCatalogue takes the catalogue's write lock and LockFile the page manager's stored-functions
// lock, in that order; they are released in reverse order on both the normal and the failing path.
void TKVTDiskStoredFunctionManager::Refresh(bool LockFile, bool LockCatalogue) {
  if (LockCatalogue) Lock(true);
  bool byte_locked = false;
  try {
    if (LockFile) {
      // A failed file lock is reported with kErrFreePageCountLock.
      if (!PageManager->LockStoredFunctions())
        raise_lock(kErrFreePageCountLock, PageManager->GetDatabaseFileName());
      byte_locked = true;
    }
    // A file without the header (before format 5.1) leaves the copy as is.
    TKVTSFMHeader header = Header;
    PageManager->ReadSFMHeader(header);
    Header = header;
    // Example: loaded at State 7, another copy writes and the header reads 8, so the catalogue is
    // reloaded; if it still reads 7 and the catalogue is loaded, nothing is read.
    if (FNotLoaded || FState != header.State) {
      FCatalogue->Header = header;
      if (header.Count > 0) {
        FHandle->ReadFile(-1, TKVTDBStateType::dbstNone, 0);
        FHandle->DataStream()->SetPosition(0);
        FCatalogue->Load(*FHandle->DataStream(), true);
      } else {
        // No function left: the file is empty and is not read, but the
        // functions of an older load go (another copy of the database
        // dropped them; keeping them would bring them back at the next
        // write).
        TKVTMemoryStream empty;
        FCatalogue->Load(empty, true);
      }
      // Set again after Load so the catalogue ends with the header just read, whatever Load left
      // in it.
      FCatalogue->Header = header;
    }
    FState = header.State;
    FNotLoaded = false;
  } catch (...) {
    // A failed refresh may leave the catalogue partly loaded, so it is marked stale and the next
    // read loads it again.
    FNotLoaded = true;
    if (byte_locked) PageManager->UnlockStoredFunctions();
    if (LockCatalogue) {
      try {
        Unlock(true);
      } catch (...) {
        // A secondary error: the refresh's own one is passed on.
      }
    }
    throw;
  }
  if (byte_locked) PageManager->UnlockStoredFunctions();
  if (LockCatalogue) Unlock(true);
}

// State is taken as seen before writing, so the next Refresh does not reload what this call
// writes; a failure marks the copy stale instead.
void TKVTDiskStoredFunctionManager::WriteCatalogue() {
  FState = Header.State;
  FNotLoaded = false;
  try {
    RunInWriteGroup(*PageManager, [&] {
      PageManager->WriteSFMHeader(Header);
      // A catalogue never read from the file (no function so far) learns
      // the file's chain first, so a write replaces every page of it.
      if (!FHandle->FileRead()) FHandle->ReadFile(-1, TKVTDBStateType::dbstNone, 0);
      // An empty catalogue empties the file, matching Refresh, which does not read the file when
      // Count <= 0.
      if (Header.Count <= 0) {
        FHandle->EmptyFile(-1, TKVTDBStateType::dbstNone, 0);
      } else {
        FCatalogue->Save(*FHandle->DataStream(), true);
        FHandle->WriteFile(-1, TKVTDBStateType::dbstNone, 0);
      }
    });
  } catch (...) {
    FNotLoaded = true;
    throw;
  }
}

void TKVTDiskStoredFunctionManager::lock_byte(std::int32_t Code) {
  if (!PageManager->LockStoredFunctions()) raise_lock(Code, PageManager->GetDatabaseFileName());
}

// The stored-functions lock is held from before the refresh until after the write, so no other
// copy can change the file between reading it and writing it back; the refresh takes no lock of
// its own since this one is held.
template <typename Change>
void TKVTDiskStoredFunctionManager::change(std::int32_t LockCode, bool IsCreate,
                                           Change&& DoChange) {
  lock_byte(LockCode);
  try {
    Refresh(false, false);
    try {
      FCatalogue->Header = Header;
      DoChange();
      Header = FCatalogue->Header;
    } catch (...) {
      // After a failed create the catalogue may not match the file, so it is marked for reload.
      if (IsCreate) FNotLoaded = true;
      throw;
    }
    WriteCatalogue();
  } catch (...) {
    // The lock is released on any failure, whether from the refresh, the change or the write.
    PageManager->UnlockStoredFunctions();
    throw;
  }
  PageManager->UnlockStoredFunctions();
}

void TKVTDiskStoredFunctionManager::Lock(bool Write) { FCatalogue->Lock(Write); }
void TKVTDiskStoredFunctionManager::Unlock(bool Write) { FCatalogue->Unlock(Write); }

void TKVTDiskStoredFunctionManager::InternalCreateStoredFunction(
    TKVTStoredFunctionPtr StoredFunction, std::u16string_view SQLScript) {
  change(kErrCreateStoredFunctionChange, true,
         [&] { FCatalogue->InternalCreateStoredFunction(std::move(StoredFunction), SQLScript); });
}

void TKVTDiskStoredFunctionManager::InternalDropStoredFunction(std::u16string_view FunctionName) {
  change(kErrDropStoredFunctionChange, false,
         [&] { FCatalogue->InternalDropStoredFunction(FunctionName); });
}

void TKVTDiskStoredFunctionManager::InternalAlterStoredFunction(
    TKVTStoredFunctionPtr NewFunction, std::u16string_view FunctionName,
    std::u16string_view NewSQLScript) {
  change(kErrAlterStoredFunctionChange, false, [&] {
    FCatalogue->InternalAlterStoredFunction(std::move(NewFunction), FunctionName, NewSQLScript);
  });
}

void TKVTDiskStoredFunctionManager::InternalAlterStoredFunctionRename(
    std::u16string_view FunctionName, std::u16string_view NewFunctionName) {
  change(kErrRenameStoredFunctionChange, false,
         [&] { FCatalogue->InternalAlterStoredFunctionRename(FunctionName, NewFunctionName); });
}

// Header goes through the catalogue so the loaded stream can update it; the file is neither read
// nor written here.
void TKVTDiskStoredFunctionManager::Load(TKVTStream& Stream, bool SkipSFMHeader) {
  FCatalogue->Header = Header;
  FCatalogue->Load(Stream, SkipSFMHeader);
  Header = FCatalogue->Header;
}

// Writes only to the given stream; the database file is left unchanged.
void TKVTDiskStoredFunctionManager::Save(TKVTMemoryStream& MemoryStream, bool bSkipSFMHeader) {
  FCatalogue->Header = Header;
  FCatalogue->Save(MemoryStream, bSkipSFMHeader);
}

bool TKVTDiskStoredFunctionManager::ExecuteStoredFunction(TKVTBaseSession* Session,
                                                          std::u16string_view FunctionName,
                                                          TKVTVariant& ResultValue,
                                                          TKVTSQLParams* Params) {
  // Reloads only when stale; a State change made by another copy is not checked here, only by the
  // full refreshes used by the listing calls.
  if (FNotLoaded) Refresh(true, true);
  return FCatalogue->ExecuteStoredFunction(Session, FunctionName, ResultValue, Params);
}

TKVTStoredFunction* TKVTDiskStoredFunctionManager::GetStoredFunctionByName(
    std::u16string_view FunctionName, TKVTBaseSession* Session) {
  if (FNotLoaded) Refresh(true, true);
  return FCatalogue->GetStoredFunctionByName(FunctionName, Session);
}

TKVTStoredFunction* TKVTDiskStoredFunctionManager::ParseStoredFunctionParams(
    TKVTBaseSession* Session, TKVTLexer& Lexer, TKVTStoredFunction* ParentFunction, TToken& Token,
    std::unique_ptr<TKVTExpressions>& Params) {
  if (FNotLoaded) Refresh(true, true);
  return FCatalogue->ParseStoredFunctionParams(Session, Lexer, ParentFunction, Token, Params);
}

// Parsing a definition text is passed to the catalogue without a refresh.
TKVTStoredFunctionPtr TKVTDiskStoredFunctionManager::ParseDefinitionText(
    TKVTBaseSession* Session, std::u16string_view SQLScript, std::int32_t ErrorCode) {
  return FCatalogue->ParseDefinitionText(Session, SQLScript, ErrorCode);
}

TKVTStoredFunctionPtr TKVTDiskStoredFunctionManager::ParseStoredFunction(
    TKVTBaseSession* Session, TKVTLexer& Lexer, TToken& Token, std::u16string& SQLScript) {
  return FCatalogue->ParseStoredFunction(Session, Lexer, Token, SQLScript);
}

std::u16string TKVTDiskStoredFunctionManager::FindStoredFunction(
    std::u16string_view FunctionName) {
  // Lookup, listing and export always refresh under both locks, so they see changes made by other
  // copies of the database.
  Refresh(true, true);
  return FCatalogue->FindStoredFunction(FunctionName);
}

void TKVTDiskStoredFunctionManager::GetStoredFunctions(
    std::vector<std::u16string>& FunctionNames, std::vector<std::u16string>* FunctionSQLScripts,
    bool SortNamesByAlphabet) {
  Refresh(true, true);
  FCatalogue->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TKVTDiskStoredFunctionManager::GetStoredFunctions(TKVTWideStringList& FunctionNames,
                                                       TKVTWideStringList* FunctionSQLScripts,
                                                       bool SortNamesByAlphabet) {
  Refresh(true, true);
  FCatalogue->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TKVTDiskStoredFunctionManager::ExportStoredFunctionsToSQL(std::u16string& SQL) {
  Refresh(true, true);
  FCatalogue->ExportStoredFunctionsToSQL(SQL);
}

}  // namespace kvt
