// TKVTDatabase, maintenance through a rebuilt file: compact, repair, copy
// and settings changes. Part of the KVTDatabase unit.
//
// Every operation builds a new database beside its target file (the
// database's own file, or the copy's), copies the stored functions, every
// table with the table-level repair copy, then the tables' foreign keys and
// the views into it, and only then puts the new file in the target's place
// with one rename. The new database is written without syncs and synced
// once before the rename: until then it is disposable, and any failure
// removes it and leaves the target as it was.
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTTable.h"
#include "engine/components/adv_definitions.h"
#include "engine/components/component_messages.h"
#include "engine/components/database_file_ops.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/engine_routines.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/write_group_journal.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt {

namespace {

using component_messages::msg;

constexpr std::size_t kMsgOnlyDiskDatabase = 15;
constexpr std::size_t kMsgOperationAborted = 403;
constexpr std::size_t kMsgCannotCloseDatabaseFile = 408;
constexpr std::size_t kMsgCannotGetTablesList = 409;
constexpr std::size_t kMsgCannotCreateDatabaseFile = 410;
constexpr std::size_t kMsgCannotOpenDatabaseFile = 411;
constexpr std::size_t kMsgNotExclusive = 412;
constexpr std::size_t kMsgCompactFailed = 414;
constexpr std::size_t kMsgCannotAddForeignKey = 481;

// The text of the exception in flight for the log; memory exhaustion and
// objects of no exception class pass on.
std::u16string maintenance_error_text() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Exception& e) {
    return e.message();
  } catch (const std::exception& e) {
    return utf8_to_utf16(e.what());
  }
}

// "<path>.before-repair-<yyyymmdd-hhmmss>" in local time, with "-<n>"
// added while that name is taken.
std::string before_repair_name(const std::string& path) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + ".before-repair-" + stamp;
  std::string name = base;
  for (int n = 2; ::access(name.c_str(), F_OK) == 0; ++n) name = base + "-" + std::to_string(n);
  return name;
}

// A view of the database, kept to be made again in the new one.
struct KeptView {
  std::u16string Name;
  std::u16string SelectStatement;
  std::vector<std::u16string> Columns;
  bool WithCheckOption = false;
  std::u16string Comment;
};

// The new database's file: removed with its journal unless it was put in
// place.
struct TemporaryDatabaseFile {
  std::string Path;
  bool Installed = false;
  ~TemporaryDatabaseFile() {
    if (Path.empty() || Installed) return;
    ::unlink(Path.c_str());
    remove_journal(Path);
  }
};

}  // namespace

void TKVTDatabase::CompactDatabase() {
  if (FInMemory || FTemporary) RaiseKVTError(kErrCompactNotDiskDatabase, msg(kMsgOnlyDiskDatabase));
  std::u16string log;
  if (!RunDatabaseOperation(false, log, false, nullptr, nullptr, {}, {})) {
    RaiseKVTError(kErrCompactDatabaseFailed, msg(kMsgCompactFailed), {shown_file_name(), log});
  }
}

bool TKVTDatabase::RepairDatabase(std::u16string& Log, bool UseLowLevelTableAccess) {
  if (FInMemory || FTemporary) RaiseKVTError(kErrRepairNotDiskDatabase, msg(kMsgOnlyDiskDatabase));
  return RunDatabaseOperation(true, Log, UseLowLevelTableAccess, nullptr, nullptr, {}, {});
}

bool TKVTDatabase::RepairDatabase(bool UseLowLevelTableAccess) {
  std::u16string log;
  return RepairDatabase(log, UseLowLevelTableAccess);
}

bool TKVTDatabase::ChangeDatabaseSettings(const TKVTOptionsEditor* Options,
                                          const TKVTCryptoParamsEditor* CryptoParams) {
  if (FInMemory || FTemporary) {
    RaiseKVTError(kErrChangeSettingsNotDiskDatabase, msg(kMsgOnlyDiskDatabase));
  }
  std::u16string log;
  if (!RunDatabaseOperation(false, log, false, Options, CryptoParams, {}, {})) return false;
  // The file now has these settings; the next open needs them.
  if (Options != nullptr) FOptionsEditor->Assign(*Options);
  if (CryptoParams != nullptr) FCryptoParamsEditor->Assign(*CryptoParams);
  return true;
}

bool TKVTDatabase::CopyDatabase(std::u16string& Log, const std::string& NewDatabaseFileName,
                                const std::u16string& NewDatabaseFileNameUnicode) {
  CheckInactive();
  // Without a name the routine would rebuild this database in place.
  if (NewDatabaseFileName.empty() && NewDatabaseFileNameUnicode.empty()) {
    RaiseKVTError(kErrCopyDatabaseNoFileName, u"Error - file name is empty");
  }
  return RunDatabaseOperation(false, Log, false, nullptr, nullptr, NewDatabaseFileName,
                              NewDatabaseFileNameUnicode);
}

bool TKVTDatabase::CopyDatabase(const std::string& NewDatabaseFileName,
                                const std::u16string& NewDatabaseFileNameUnicode) {
  std::u16string log;
  return CopyDatabase(log, NewDatabaseFileName, NewDatabaseFileNameUnicode);
}

void TKVTDatabase::AbortDatabaseOperation(TKVTDatabase& TempDatabase, std::u16string& Log) {
  Log.append(u"\r\n").append(msg(kMsgOperationAborted));
  try {
    TempDatabase.Close();
    TempDatabase.DeleteDatabase();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // The file is removed with the operation's temporary file anyway.
  }
  Close();
}

bool TKVTDatabase::RunDatabaseOperation(bool Repair, std::u16string& Log,
                                        bool UseLowLevelTableAccess,
                                        const TKVTOptionsEditor* Options,
                                        const TKVTCryptoParamsEditor* CryptoParams,
                                        const std::string& NewDatabaseFileName,
                                        const std::u16string& NewDatabaseFileNameUnicode) {
  Log.clear();
  // The database is only read; its own setting comes back at the end.
  struct KeepReadOnly {
    TKVTDatabase& d;
    bool was;
    ~KeepReadOnly() { d.FReadOnly = was; }
  } keep_read_only{*this, FReadOnly};
  FReadOnly = true;

  TKVTDatabaseOperation operation =
      Repair ? TKVTDatabaseOperation::dbopRepair : TKVTDatabaseOperation::dbopCompact;
  if (Options != nullptr || CryptoParams != nullptr) {
    operation = TKVTDatabaseOperation::dbopChangeDatabaseSettings;
  }
  const bool copy = !NewDatabaseFileName.empty() || !NewDatabaseFileNameUnicode.empty();
  if (copy) operation = TKVTDatabaseOperation::dbopCopy;
  const bool low_level = operation == TKVTDatabaseOperation::dbopRepair && UseLowLevelTableAccess;

  CheckInactiveForChange();
  if (!copy && !FExclusive) {
    RaiseKVTError(kErrDatabaseNotExclusive, msg(kMsgNotExclusive), {FDatabaseName});
  }
  const std::string target = copy ? file_name_pair_path(NewDatabaseFileName,
                                                        NewDatabaseFileNameUnicode, false)
                                  : file_path(false);
  bool abort = false;
  const auto progress = [&](double percent) {
    DoProgress(percent, operation, abort);
    return abort;
  };
  // This database is closed again on every way out.
  struct CloseOnExit {
    TKVTDatabase& d;
    ~CloseOnExit() {
      try {
        d.Close();
      } catch (...) {
      }
    }
  } close_on_exit{*this};

  // Declared before the component, so the file goes after it is closed.
  TemporaryDatabaseFile temporary_file;
  auto temp = std::make_unique<TKVTDatabase>(nullptr);
  temp->SetSessionName(FSessionName);
  temp->SetDatabaseName(MakeUniqueName("TempDatabase"));
  temp->LockParams().Assign(*FLockParamsEditor);
  temp->SetExclusive(true);

  // The database is opened first: its editors then show the file's own
  // settings, which the new database takes unless others are given.
  try {
    Open();
  } catch (...) {
    Log.append(format_text(msg(kMsgCannotOpenDatabaseFile),
                           {shown_file_name(), maintenance_error_text()}));
    return false;
  }
  temp->Options().Assign(Options != nullptr ? *Options : *FOptionsEditor);
  temp->CryptoParams().Assign(CryptoParams != nullptr ? *CryptoParams : *FCryptoParamsEditor);
  try {
    temporary_file.Path = create_temporary_beside(target);
    temp->SetDatabaseFileNameUnicode(utf8_to_utf16(temporary_file.Path));
    temp->CreateDatabase();
  } catch (...) {
    Log.append(format_text(msg(kMsgCannotCreateDatabaseFile),
                           {utf8_to_utf16(temporary_file.Path.empty() ? target
                                                                      : temporary_file.Path),
                            maintenance_error_text()}));
    return false;
  }
  TKVTWideStringList names;
  try {
    GetTablesList(&names);
  } catch (...) {
    Log.append(format_text(msg(kMsgCannotGetTablesList),
                           {shown_file_name(), maintenance_error_text()}));
    return false;
  }
  if (progress(0)) {
    AbortDatabaseOperation(*temp, Log);
    return false;
  }
  try {
    temp->Open();
  } catch (...) {
    Log.append(format_text(msg(kMsgCannotOpenDatabaseFile),
                           {utf8_to_utf16(temporary_file.Path), maintenance_error_text()}));
    return false;
  }
  // Disposable until it is put in place: written without syncs (one sync
  // before the rename).
  if (auto* data = static_cast<TKVTLocalSession*>(temp->Handle())->DatabaseData()) {
    if (auto* disk = dynamic_cast<TKVTDiskPageManager*>(data->FPageManager)) {
      disk->SetSyncMode(SyncMode::Off);
    }
  }

  // Stored functions, one by one; one that cannot be made is left out.
  {
    TKVTWideStringList functions, scripts;
    try {
      GetStoredFunctions(functions, &scripts, false);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      scripts.Clear();
    }
    for (std::int32_t i = 0; i < scripts.Count(); ++i) {
      try {
        temp->CreateStoredFunction(scripts.GetStrings(i));
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
      }
    }
  }

  // The names list holds the views too; they are made after the tables.
  std::vector<std::u16string> tables;
  std::vector<KeptView> views;
  for (std::int32_t i = 0; i < names.Count(); ++i) {
    std::u16string name = names.GetStrings(i);
    if (const TKVTViewDef* view = FHandle->FindView(name)) {
      KeptView kept{name, view->FSelectStatement, {}, view->FWithCheckOption, view->FComment};
      for (std::int32_t c = 0; c < view->FColumnNames.Count(); ++c) {
        kept.Columns.push_back(view->FColumnNames.GetString(c));
      }
      views.push_back(std::move(kept));
    } else {
      tables.push_back(std::move(name));
    }
  }

  bool failed = false;  // a repair that went on after a failure
  if (!tables.empty()) {
    auto table = std::make_unique<TKVTTable>();
    table->SetSessionName(FSessionName);
    table->SetDatabaseName(FDatabaseName);
    table->SetExclusive(true);
    std::vector<std::unique_ptr<TKVTForeignKeyDefs>> keys;
    const auto count = static_cast<double>(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
      table->OnProgress = OnTableProgress;
      table->Close();
      table->SetTableName(tables[i]);
      keys.push_back(std::make_unique<TKVTForeignKeyDefs>());
      const std::size_t log_before = Log.size();
      bool copied = false;
      try {
        copied = table->RepairTable(Log, low_level, temp.get(), keys.back().get());
      } catch (...) {
        Log.append(u"Error - repair table '").append(tables[i]).append(u"' failed due to error: \r\n")
            .append(maintenance_error_text())
            .append(u"\r\n");
      }
      // A repair that logged lost rows copied the table, but not whole.
      const bool whole = copied && Log.size() == log_before;
      if (!whole && operation != TKVTDatabaseOperation::dbopRepair) {
        AbortDatabaseOperation(*temp, Log);
        return false;
      }
      if (!whole) failed = true;
      if (!copied) keys.back()->Clear();  // the table is not in the new database
      if (progress(static_cast<double>(i + 1) * 100.0 / count)) {
        AbortDatabaseOperation(*temp, Log);
        return false;
      }
    }
    // Second pass: the foreign keys, once every table exists.
    table->Close();
    table->OnProgress = nullptr;
    table->SetDatabaseName(temp->DatabaseName());
    for (std::size_t i = 0; i < tables.size(); ++i) {
      for (std::int32_t k = 0; k < keys[i]->Count(); ++k) {
        const TKVTForeignKeyDef& key = *keys[i]->Items(k);
        try {
          table->Close();
          table->SetTableName(tables[i]);
          table->AddForeignKey(key);
        } catch (...) {
          Log.append(format_text(msg(kMsgCannotAddForeignKey),
                                 {key.Name, tables[i], maintenance_error_text()}));
        }
      }
    }
    table.reset();
  }

  // Views, in rounds: one may read another that is made in a later round.
  std::vector<std::u16string> view_errors(views.size());
  std::vector<bool> made(views.size(), false);
  for (bool progressed = true; progressed;) {
    progressed = false;
    for (std::size_t i = 0; i < views.size(); ++i) {
      if (made[i]) continue;
      const KeptView& v = views[i];
      TKVTWideStringList columns;
      for (const std::u16string& c : v.Columns) columns.Add(c);
      try {
        temp->CreateView(v.Name, v.SelectStatement, v.Columns.empty() ? nullptr : &columns,
                         v.WithCheckOption, v.Comment);
        made[i] = progressed = true;
      } catch (...) {
        view_errors[i] = maintenance_error_text();
      }
    }
  }
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (made[i]) continue;
    Log.append(u"Cannot create view '").append(views[i].Name).append(u"' due to error: \r\n")
        .append(view_errors[i])
        .append(u"\r\n");
    if (operation != TKVTDatabaseOperation::dbopRepair) {
      AbortDatabaseOperation(*temp, Log);
      return false;
    }
    failed = true;
  }

  try {
    temp->Close();
  } catch (...) {
    Log.append(format_text(msg(kMsgCannotCloseDatabaseFile),
                           {utf8_to_utf16(temporary_file.Path), maintenance_error_text()}));
    return false;
  }
  try {
    Close();
  } catch (...) {
    Log.append(format_text(msg(kMsgCannotCloseDatabaseFile),
                           {shown_file_name(), maintenance_error_text()}));
    return false;
  }
  temp.reset();
  // A clean close leaves no journal that matters beside the new file.
  remove_journal(temporary_file.Path);
  // A repair that lost something keeps the original beside the result.
  const std::string kept = failed ? before_repair_name(target) : std::string();
  replace_with_temporary(temporary_file.Path, target, kept);
  temporary_file.Installed = true;
  if (!kept.empty()) {
    Log.append(u"The original database file is kept as '").append(utf8_to_utf16(kept))
        .append(u"'\r\n");
  }
  progress(100);
  return !failed;
}

}  // namespace kvt
