// Takes arbitrary bytes as a backup file: asks whether it is one, reads
// its information and restores it over an existing database, with a fixed
// password in the backup settings. Every input must end in a result or in
// an engine or database error; nothing may crash or hang, and a restore
// that fails must leave the database byte for byte as it was and no
// temporary file beside it. The files live in a folder of their own under
// the system's temporary folder, made once per process.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The process-wide state, the folder, the target database and its bytes.
struct Harness {
  kvt::KVTMainScope main;
  fs::path dir;
  fs::path database;
  fs::path backup;
  std::string database_bytes;
  kvt::TKVTDatabase* db = nullptr;  // owned by the session

  Harness() {
    std::string tmpl = (fs::temp_directory_path() / "kvt_fuzz_backup_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ::abort();
    dir = tmpl;
    database = dir / "target.kvt";
    backup = dir / "input.kvtb";
    kvt::TKVTSession& session = kvt::SessionList().OpenSession("FuzzBackup");
    db = new kvt::TKVTDatabase(&session);
    db->SetDatabaseName("Target");
    db->SetDatabaseFileNameAnsi(database.string());
    db->CreateDatabase();
    db->BackupParams().CryptoParams().SetPassword(u"fuzz");
    database_bytes = read_all(database);
  }
  ~Harness() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Only the database and the input lie in the folder.
  bool clean() const {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path() != database && e.path() != backup) return false;
    }
    return true;
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  write_all(h.backup, data, size);
  const std::string input = h.backup.string();
  try {
    h.db->IsKuvetraBackupFile(input, u"");
    h.db->IsKuvetraBackupFileCryptoParamsValid(input, u"");
  } catch (const kvt::Exception&) {
  }
  try {
    kvt::TKVTWideStringList tables;
    h.db->GetBackupInfo(input, &tables, u"");
  } catch (const kvt::Exception&) {
  }
  bool restored = false;
  try {
    h.db->Restore(input, u"");
    restored = true;
  } catch (const kvt::Exception&) {
  }
  if (!h.clean()) ::abort();
  if (restored) {
    write_all(h.database, reinterpret_cast<const std::uint8_t*>(h.database_bytes.data()),
              h.database_bytes.size());
  } else if (read_all(h.database) != h.database_bytes) {
    ::abort();
  }
  return 0;
}
