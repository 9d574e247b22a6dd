#pragma once
// Shared by the component tests: a folder of its own per test, the
// process-wide component state for the test's life, and a small table
// (integer key with an index, a string, a BLOB) written and read through
// the engine session of a database component.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/framework/database_error.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/storage/tests/storage_test_util.h"
#include "engine/storage/write_group_journal.h"
#include "engine/crypto/KVTCrypto.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt::test {

namespace fs = std::filesystem;

// A fresh folder removed again at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag) {
    static int n = 0;
    dir_ = fs::temp_directory_path() /
           ("kvt_comp_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

inline std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One row of the test table T: ID (indexed integer), NAME, B (BLOB).
struct Row {
  std::int64_t id;
  std::u16string name;
  std::string blob;
  bool operator==(const Row&) const = default;
};

inline TKVTLocalSession& engine_session(TKVTDatabase& db) {
  return *static_cast<TKVTLocalSession*>(db.Handle());
}

inline std::unique_ptr<TKVTLocalCursor> open_cursor(TKVTDatabase& db, std::u16string_view table,
                                                    std::vector<std::byte>& buffer) {
  auto c = std::unique_ptr<TKVTLocalCursor>(
      static_cast<TKVTLocalCursor*>(engine_session(db).CreateCursor(table, false).release()));
  c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  buffer.assign(static_cast<std::size_t>(c->FRecordBufferSize), std::byte{0});
  c->FCurrentRecordBuffer = buffer.data();
  return c;
}

// Creates and opens database "D" in session: in memory, or as file d.kvt
// of dir. The session owns the database component.
inline TKVTDatabase* create_open_database(TKVTSession& session, const TempFolder& dir,
                                          bool in_memory) {
  auto* db = new TKVTDatabase(&session);
  db->SetDatabaseName("D");
  if (in_memory)
    db->SetInMemory(true);
  else
    db->SetDatabaseFileNameAnsi(dir.path("d.kvt"));
  db->CreateDatabase();
  db->Open();
  return db;
}

// One column of a table made by create_table.
struct Column {
  std::u16string_view name;
  TKVTAdvancedFieldType type;
  std::int32_t size;
};

// Creates `table` with `columns` and an index IX_ID on the first column in
// the connected database of db, through a raw engine cursor.
inline void create_table(TKVTDatabase& db, std::u16string_view table,
                         std::initializer_list<Column> columns) {
  auto c = engine_session(db).CreateCursor(table, false);
  TKVTFieldDefs f;
  TKVTIndexDefs ix;
  TKVTConstraintDefs cons;
  for (const Column& col : columns) {
    TKVTFieldDef* d = f.AddCreated();
    d->SetName(std::u16string(col.name));
    d->SetFieldDefDataType(col.type, col.size);
  }
  TKVTIndexDef* i = ix.AddCreated();
  i->SetName(u"IX_ID");
  i->SetColumnCount(1);
  i->GetIndexColumn(0).SetFieldName(std::u16string(columns.begin()->name));
  c->CreateTable(f, ix, cons);
}

// The message of the dataset framework's database error f raises, or
// "(none)".
inline std::u16string db_error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const dbf::EDatabaseError& e) {
    return e.message();
  }
  return u"(none)";
}

// Creates table `table` (ID, NAME, B, index IX_ID) in the connected
// database of db and inserts rows.
inline void create_rows(TKVTDatabase& db, std::u16string_view table, const std::vector<Row>& rows) {
  create_table(db, table, {{u"ID", aftInteger, 0}, {u"NAME", aftWideString, 40}, {u"B", aftBlob, 0}});
  std::vector<std::byte> buffer;
  auto c = open_cursor(db, table, buffer);
  for (const Row& r : rows) {
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    TKVTVariant id, name;
    id.SetAsInt64(r.id);
    c->SetFieldValue(id, 0, false);
    name.SetAsWideString(r.name);
    c->SetFieldValue(name, 1, false);
    if (!r.blob.empty()) {
      TKVTStream* s = c->InternalCreateBlobStream(true, 2, bomWrite);
      s->Write(r.blob.data(), static_cast<std::int64_t>(r.blob.size()));
      s->SetModified(true);
      c->InternalCloseBLOB(2);
    }
    c->InternalPost(true);
    if (c->FErrorCode != 0) throw EKVTException(c->FErrorCode, c->FErrorMessage);
  }
}

// The rows of `table` in the order of index IX_ID.
inline std::vector<Row> read_rows(TKVTDatabase& db, std::u16string_view table) {
  std::vector<std::byte> buffer;
  auto c = open_cursor(db, table, buffer);
  c->SetIndexName(u"IX_ID");
  std::vector<Row> out;
  c->InternalFirst();
  while (c->GetRecordBuffer(grmNext) == grrOK) {
    Row r;
    TKVTVariant id, name;
    c->GetFieldValue(id, 0, false, true);
    r.id = id.AsInt64();
    c->GetFieldValue(name, 1, false, true);
    r.name = name.AsWideString();
    TKVTStream* s = c->InternalCreateBlobStream(false, 2, bomRead);
    r.blob.resize(static_cast<std::size_t>(s->GetSize()));
    if (!r.blob.empty()) s->Read(r.blob.data(), static_cast<std::int64_t>(r.blob.size()));
    c->InternalCloseBLOB(2);
    out.push_back(std::move(r));
  }
  return out;
}

inline std::vector<Row> sample_rows() {
  return {{3, u"three", std::string(5000, 'c')},
          {1, u"one", ""},
          {2, u"two \u00e9", std::string("b\0b", 3)}};
}

// A journal header beside the database at db: valid ("KVTJ" + CRC: a hot
// journal that a read-write open must roll back) or invalidated (zeros).
inline void write_journal(const std::string& db, bool valid) {
  std::array<std::uint8_t, kJournalHeaderSize> h{};
  if (valid) {
    h[0] = 'K', h[1] = 'V', h[2] = 'T', h[3] = 'J', h[4] = 2;
    const std::uint32_t crc = CalcBufferCRC32(0, h.data(), 508);
    for (int i = 0; i < 4; ++i) h[508 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  write_file(journal_path_for(db), std::string(h.begin(), h.end()));
}

// Call first in a forked child of a component test. The parent's page-cache
// thread does not exist in the child and its locks may have been copied
// held, so the child's new caches register with a manager of its own; and
// a child that still runs after five minutes has hung on some other copied
// lock: the alarm ends it, so that the test fails instead of hanging.
inline void begin_forked_child() {
  ::alarm(300);
  isolate_forked_child();
}

// Runs f in a child process; its exit status: 0 returned, 1 raised, 2
// anything else (a crash, a hang ended by the alarm). Files written by the
// child may not grow past limit bytes (writes beyond fail as on a full
// disk) when limit is given.
inline int run_in_child(const std::function<void()>& f, rlim_t limit = RLIM_INFINITY) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    begin_forked_child();
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
    try {
      f();
    } catch (const std::exception&) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? WEXITSTATUS(status) : 2;
}

// A child process of the test that opens a database and holds it open, so
// the test meets a database another process uses. `open` runs in the child
// (opening the test's database component there); the constructor returns
// once it has opened or failed. The child ends at release() or with the
// holder; begin_forked_child's alarm bounds a child that hangs.
// Not copyable; used from the test's thread.
class DatabaseHeldByChild {
 public:
  explicit DatabaseHeldByChild(const std::function<void()>& open) {
    int ready[2], done[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(done) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      begin_forked_child();
      ::close(ready[0]);
      ::close(done[1]);
      try {
        open();
      } catch (...) {
        ::_exit(1);
      }
      const char c = 'o';
      (void)!::write(ready[1], &c, 1);
      char d = 0;
      (void)!::read(done[0], &d, 1);  // ends when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char c = 0;
    opened_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~DatabaseHeldByChild() { release(); }
  DatabaseHeldByChild(const DatabaseHeldByChild&) = delete;
  DatabaseHeldByChild& operator=(const DatabaseHeldByChild&) = delete;

  // Whether the child opened the database and holds it now.
  bool opened() const { return opened_; }
  // Lets the child close the database and end, and waits for it: true when
  // it had opened and ended normally.
  bool release() {
    if (done_ >= 0) ::close(done_);
    done_ = -1;
    if (pid_ <= 0) return false;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return opened_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool opened_ = false;
};

// The component state for the life of a test.
class ComponentTest : public ::testing::Test {
 protected:
  KVTMainScope main_;
};

}  // namespace kvt::test
