// Backup files through the database component: round trips for every data
// form, the header layout, what GetBackupInfo reads, and that interrupted
// or refused operations and hostile backup files leave the previous backup
// and the existing database byte-identical with no temporary file behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>

#include <cstring>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/database_file_ops.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/le_bytes.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace database_backup_test {
namespace {

using test::db_error_of;
using test::file_bytes;
using test::TempFolder;
using test::write_file;
namespace fs = std::filesystem;

// The message Restore gives for a malformed backup file; the hostile-file test accepts it as one
// of the allowed outcomes.
constexpr char16_t kInvalidBackup[] = u"Error - invalid backup file";

// File bytes as a string, so whole files and header slices can be compared byte for byte with
// substr and ==.
std::string as_string(const std::vector<char>& v) { return {v.begin(), v.end()}; }

class DatabaseBackup : public test::ComponentTest {
 protected:
  // Builds d.kvt through a separate component: table tA holds the three sample rows and tB holds
  // one row with a 20000-byte BLOB. db_ then names the same file but stays closed, which is the
  // state Backup and Restore need.
  DatabaseBackup() {
    TKVTDatabase* maker = test::create_open_database(session_, dir_, false);
    test::create_rows(*maker, u"tA", test::sample_rows());
    test::create_rows(*maker, u"tB", {{7, u"seven", std::string(20000, 'x')}});
    maker->Close();
    delete maker;
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("B");
    db_->SetDatabaseFileNameAnsi(database_);
  }

  // Files of the folder other than the database and the named ones.
  std::vector<std::string> strays(std::initializer_list<std::string> known) {
    // Compares full paths and returns bare file names. A temporary file left behind by an
    // interrupted or refused operation therefore shows up by name in a failed expectation.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.dir())) {
      const std::string p = e.path().string();
      if (p == database_ || std::find(known.begin(), known.end(), p) != known.end()) continue;
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Sets algorithm, mode and password on the component's backup crypto parameters. Plain cases
  // pass craNone, so the password is set either way.
  void encrypt(TKVTCryptoAlgorithm a, TKVTCryptoMode m, std::u16string_view password) {
    TKVTCryptoParamsEditor& c = db_->BackupParams().CryptoParams();
    c.SetCryptoAlgorithm(a);
    c.SetCryptoMode(m);
    c.SetPassword(password);
  }

  TKVTSession& session_ = SessionList().OpenSession("Backup");
  // Members are built in declaration order, so dir_ must come before database_ and backup_, which
  // take their paths from it.
  TempFolder dir_{"backup"};
  const std::string database_ = dir_.path("d.kvt");
  const std::string backup_ = dir_.path("d.kvtb");
  TKVTDatabase* db_ = nullptr;  // owned by the session
};

TEST_F(DatabaseBackup, RoundTripsGiveTheSameFileForEveryDataForm) {
  const std::string original = as_string(file_bytes(database_));
  // Used to choose a block size that does not divide the file evenly.
  const auto size = static_cast<std::int32_t>(original.size());
  struct Case {
    TCompressionAlgorithm compression;
    bool encrypted;
    std::int32_t block;
  };
  std::vector<Case> cases;
  for (auto c : {TCompressionAlgorithm::caNone, TCompressionAlgorithm::caZLIB,
                 TCompressionAlgorithm::caBZIP, TCompressionAlgorithm::caPPM}) {
    for (bool e : {false, true}) {
      // size / 3 + 7 gives three blocks with a short last one. For example, a 30000-byte file
      // gives blocks of 10007, 10007 and 9986 bytes.
      for (std::int32_t b : {4096, 102400, size / 3 + 7}) cases.push_back({c, e, b});
    }
  }
  // Blocks of one byte: the plain copy.
  cases.push_back({TCompressionAlgorithm::caNone, false, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.compression) << " enc " << c.encrypted << " block "
                                    << c.block);
    db_->BackupParams().CompressionAlgorithm = c.compression;
    db_->BackupParams().BlockSize = c.block;
    encrypt(c.encrypted ? craRijndael_128 : craNone, acmCBC, u"secret");
    // Overwriting the database with junk means only a complete restore can bring back the original
    // bytes.
    db_->Backup(backup_, u"");
    write_file(database_, "overwritten");
    // Another cipher mode set: the stored algorithm and mode are used.
    if (c.encrypted) db_->BackupParams().CryptoParams().SetCryptoMode(acmCFB);
    db_->Restore(backup_, u"");
    // ASSERT stops at the first failing case, and SCOPED_TRACE names it.
    ASSERT_EQ(as_string(file_bytes(database_)), original);
  }
  EXPECT_TRUE(strays({backup_}).empty());
  // The restored file must open and hold all sample rows, not only match byte for byte.
  db_->Open();
  EXPECT_EQ(test::read_rows(*db_, u"tA").size(), test::sample_rows().size());
}

TEST_F(DatabaseBackup, HeaderInformationAndZlibBlocksAreWrittenAsStored) {
  const std::string original = as_string(file_bytes(database_));
  db_->BackupParams().Description = u"Test";
  db_->Backup(backup_, u"");
  const std::string b = as_string(file_bytes(backup_));
  // With default parameters the data is stored unchanged. The file is a 306-byte header, then 20
  // bytes of information, then the database itself, which the last substring check also confirms.
  ASSERT_EQ(b.size(), 306 + 20 + original.size());
  EXPECT_EQ(b.substr(0, 10), std::string("KVTB\x00\x90\x01\x00\x00\x01", 10));
  EXPECT_EQ(b.substr(10, 268), std::string(268, '\0'));
  std::string tail(20, '\0');
  // The header tail starts at 286. It holds the 8-byte database size, then three int32 values: 2
  // (one per table, matching TableCount), 8 (the description's byte length, "Test" in UTF-16) and
  // 20 (the information size).
  le_put(tail.data(), static_cast<std::int64_t>(original.size()));
  le_put(tail.data() + 8, std::int32_t{2});
  le_put(tail.data() + 12, std::int32_t{8});
  le_put(tail.data() + 16, std::int32_t{20});
  EXPECT_EQ(b.substr(286, 20), tail);
  // The information block is a 4-byte description length, the UTF-16 description, then the table
  // names, each ending in CR LF. That is 4 + 8 + 8 = 20 bytes.
  EXPECT_EQ(b.substr(306, 20),
            std::string("\x08\0\0\0T\0e\0s\0t\0tA\r\ntB\r\n", 20));
  EXPECT_EQ(b.substr(326), original);

  TKVTWideStringList tables;
  // Here the file is named by the third, UTF-16 parameter with the first left empty; the other
  // tests pass the name as the first.
  TKVTBackupInfo info = db_->GetBackupInfo("", &tables, utf8_to_utf16(backup_));
  EXPECT_EQ(info.Description, u"Test");
  EXPECT_EQ(info.TableCount, 2);
  EXPECT_EQ(info.FileSize, static_cast<std::int64_t>(original.size()));
  EXPECT_FALSE(info.Encrypted);
  EXPECT_EQ(tables.Count(), 2);
  EXPECT_GT(info.Date, 40000.0);

  // zlib blocks are zlib's own compression of each chunk at the level.
  db_->BackupParams().CompressionAlgorithm = TCompressionAlgorithm::caZLIB;
  // The level given to compress2 below; blocks must match zlib's output at this level exactly.
  db_->BackupParams().CompressionMode = 6;
  db_->BackupParams().BlockSize = 65536;
  db_->Backup(backup_, u"");
  const std::string z = as_string(file_bytes(backup_));
  std::size_t at = 326;
  // Each block is an int32 compressed length, an int32 chunk length, then the compressed bytes.
  // For a 100000-byte file the chunks are 65536 and 34464 bytes.
  for (std::size_t from = 0; from < original.size(); from += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, original.size() - from);
    std::vector<Bytef> expect(compressBound(n));
    uLongf len = expect.size();
    ASSERT_EQ(compress2(expect.data(), &len, reinterpret_cast<const Bytef*>(original.data() + from),
                        n, 6),
              Z_OK);
    ASSERT_EQ(le_get<std::int32_t>(z.data() + at), static_cast<std::int32_t>(len));
    ASSERT_EQ(le_get<std::int32_t>(z.data() + at + 4), static_cast<std::int32_t>(n));
    ASSERT_EQ(z.substr(at + 8, len), std::string(expect.begin(), expect.begin() + len));
    at += 8 + len;
  }
  // Ending exactly at the file's size shows no bytes follow the last block.
  EXPECT_EQ(at, z.size());
}

TEST_F(DatabaseBackup, SignatureChecksAndWrongPasswordInfo) {
  const std::string f305 = dir_.path("305"), f306 = dir_.path("306");
  write_file(f305, "KVTB" + std::string(301, '\0'));
  write_file(f306, "KVTB" + std::string(302, '\0'));
  // 305 bytes, one short of the 306-byte header, is refused even with the signature; 306 bytes is
  // accepted.
  EXPECT_FALSE(db_->IsKuvetraBackupFile(f305, u""));
  EXPECT_TRUE(db_->IsKuvetraBackupFile(f306, u""));
  EXPECT_FALSE(db_->IsKuvetraBackupFile(dir_.path("none"), u""));
  EXPECT_FALSE(db_->IsKuvetraBackupFile(database_, u""));

  encrypt(craBlowfish, acmCTS, u"right");
  db_->BackupParams().Description = u"kept";
  // Writes the backup through the UTF-16 name parameter.
  db_->Backup("", utf8_to_utf16(backup_));
  EXPECT_TRUE(db_->IsKuvetraBackupFileCryptoParamsValid(backup_, u""));
  db_->BackupParams().CryptoParams().SetPassword(u"wrong");
  EXPECT_FALSE(db_->IsKuvetraBackupFileCryptoParamsValid(backup_, u""));
  TKVTWideStringList tables;
  tables.Add(u"untouched");
  // With the wrong password, GetBackupInfo still reports that the file is password-encrypted. It
  // returns no description, counts or size, and leaves the caller's list alone; the pre-filled
  // "untouched" entry proves the list was not cleared.
  const TKVTBackupInfo info = db_->GetBackupInfo(backup_, &tables, u"");
  EXPECT_TRUE(info.Encrypted);
  EXPECT_TRUE(info.EncryptedByPassword);
  EXPECT_EQ(info.Description, u"");
  EXPECT_EQ(info.TableCount, 0);
  EXPECT_EQ(info.FileSize, 0);
  ASSERT_EQ(tables.Count(), 1);
  EXPECT_EQ(tables.GetStrings(0), u"untouched");
  const std::string before = as_string(file_bytes(database_));
  EXPECT_EQ(db_error_of([&] { db_->Restore(backup_, u""); }),
            u"Error - invalid crypto parameters for the backup file");
  // The refused restore must not have touched the database.
  EXPECT_EQ(as_string(file_bytes(database_)), before);
}

TEST_F(DatabaseBackup, InterruptedOperationsKeepThePreviousFiles) {
  db_->Backup(backup_, u"");
  const std::string old_backup = as_string(file_bytes(backup_));
  const std::string old_db = as_string(file_bytes(database_));
  db_->BackupParams().BlockSize = 4096;
  for (auto compression : {TCompressionAlgorithm::caNone, TCompressionAlgorithm::caZLIB}) {
    db_->BackupParams().CompressionAlgorithm = compression;
    int calls = 0;
    db_->OnProgress = [&](dbf::Component*, double, TKVTDatabaseOperation, bool& abort) {
      // abort becomes true on exactly the third progress report; calls restarts before each
      // operation.
      abort = ++calls == 3;
    };
    // Another backup aborted midway keeps the previous backup.
    test::create_rows(*[&] { db_->Open(); return db_; }(), u"tC", {{1, u"new", ""}});
    db_->Close();
    const std::string changed_db = as_string(file_bytes(database_));
    // An aborted backup returns without raising.
    EXPECT_NO_THROW(db_->Backup(backup_, u""));
    EXPECT_EQ(as_string(file_bytes(backup_)), old_backup);
    // A restore aborted midway keeps the database.
    calls = 0;
    EXPECT_NO_THROW(db_->Restore(backup_, u""));
    EXPECT_EQ(as_string(file_bytes(database_)), changed_db);
    db_->OnProgress = nullptr;
    // Restoring the old backup removes tC again, so the next compression round can create it anew.
    db_->Restore(backup_, u"");
    EXPECT_EQ(as_string(file_bytes(database_)), old_db);
    EXPECT_TRUE(strays({backup_}).empty());
  }
  // A block size of 0 or less copies nothing.
  for (std::int32_t block : {0, -1}) {
    db_->BackupParams().BlockSize = block;
    EXPECT_EQ(test::code_of([&] { db_->Backup(backup_, u""); }), kErrSaveToStreamBlockSize);
    EXPECT_EQ(as_string(file_bytes(backup_)), old_backup);
  }
  db_->BackupParams().BlockSize = 4096;
  // An empty name gives a separate engine code for backup and for restore, while a missing backup
  // file gives a database error message.
  EXPECT_EQ(test::code_of([&] { db_->Backup("", u""); }), kErrBackupFileNameEmpty);
  EXPECT_EQ(test::code_of([&] { db_->Restore("", u""); }), kErrRestoreFileNameEmpty);
  EXPECT_EQ(db_error_of([&] { db_->Restore(dir_.path("none"), u""); }),
            u"Error - backup file does not exists");
}

TEST_F(DatabaseBackup, OpenOrUnrecoveredDatabasesAreRefused) {
  db_->Backup(backup_, u"");
  const std::string old_backup = as_string(file_bytes(backup_));
  const std::string old_db = as_string(file_bytes(database_));
  // The same message is expected whether this component, another session or another process holds
  // the database.
  const std::u16string open4 = u"Cannot perform this operation on an open database 4";
  // Opened by this component, and by another component of the file.
  db_->Open();
  EXPECT_EQ(db_error_of([&] { db_->Backup(backup_, u""); }), open4);
  EXPECT_EQ(db_error_of([&] { db_->Restore(backup_, u""); }), open4);
  db_->Close();
  TKVTSession& other_session = SessionList().OpenSession("Other");
  auto* other = new TKVTDatabase(&other_session);
  other->SetDatabaseName("O");
  other->SetDatabaseFileNameAnsi(database_);
  other->SetExclusive(false);
  // A second session holds the same file open non-exclusively while db_ itself is closed.
  other->Open();
  // Changing the description means any backup written here would differ from old_backup, which the
  // checks after this would catch.
  db_->BackupParams().Description = u"changed";
  EXPECT_NE(db_error_of([&] { db_->Restore(backup_, u""); }), u"(none)");
  other->Close();
  EXPECT_EQ(as_string(file_bytes(backup_)), old_backup);
  EXPECT_EQ(as_string(file_bytes(database_)), old_db);
  // A hot journal: refused until an open has rolled it back; a restore
  // removes the old database's journal.
  test::write_journal(database_, true);
  EXPECT_EQ(test::code_of([&] { db_->Backup(backup_, u""); }), kErrDatabaseNeedsRecovery);
  EXPECT_EQ(as_string(file_bytes(backup_)), old_backup);
  // Restore is allowed despite the hot journal, and afterwards the journal file must be gone.
  db_->Restore(backup_, u"");
  EXPECT_FALSE(fs::exists(journal_path_for(database_)));
  EXPECT_EQ(as_string(file_bytes(database_)), old_db);
}

TEST_F(DatabaseBackup, HostileBackupFilesChangeNothing) {
  const std::string old_db = as_string(file_bytes(database_));
  // Each call overwrites backup_, so only the returned strings keep the three forms.
  const auto make = [&](TCompressionAlgorithm c, bool encrypted) {
    db_->BackupParams().CompressionAlgorithm = c;
    db_->BackupParams().BlockSize = 65536;
    encrypt(encrypted ? craRijndael_128 : craNone, acmCBC, u"pw");
    db_->Backup(backup_, u"");
    return as_string(file_bytes(backup_));
  };
  const std::string plain = make(TCompressionAlgorithm::caNone, false);
  const std::string packed = make(TCompressionAlgorithm::caZLIB, false);
  const std::string sealed = make(TCompressionAlgorithm::caZLIB, true);
  // The information size sits at offset 302, so the packed forms' first block begins at 306 plus
  // that size.
  const std::size_t info = le_get<std::uint32_t>(plain.data() + 302);
  const std::size_t data = 306 + info;  // first block of the packed forms
  // Takes the string by value, so each case patches a fresh copy of the intact backup.
  const auto set32 = [](std::string s, std::size_t at, std::int64_t v) {
    le_put(s.data() + at, static_cast<std::int32_t>(v));
    return s;
  };
  const auto set8 = [](std::string s, std::size_t at, int v) {
    s[at] = static_cast<char>(v);
    return s;
  };
  // The first block's compressed length, read from its 8-byte block header, gives the cut points
  // of the two truncation cases.
  const std::int32_t first_packed = le_get<std::int32_t>(packed.data() + data);
  struct Case {
    const char* name;
    std::string bytes;
    bool encrypted;
  };
  // "info size past end" sets the size to file size minus 305, so 306 plus it is one byte past the
  // end. "description length differs" changes the copy at 306 while the header's copy at 298
  // stays.
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"305 zeros", std::string(305, '\0'), false},
      {"306 zeros", std::string(306, '\0'), false},
      {"header only", plain.substr(0, 306), false},
      {"block size 0", set32(plain, 4, 0), false},
      {"block size -1", set32(plain, 4, -1), false},
      {"block size max", set32(plain, 4, 0x7fffffff), false},
      {"compression 4", set8(plain, 8, 4), false},
      {"compression 255", set8(plain, 8, 255), false},
      {"level 10", set8(plain, 9, 10), false},
      {"crypto algorithm unknown", set8(plain, 270, 200), false},
      {"info size -1", set32(plain, 302, -1), false},
      {"info size past end", set32(plain, 302, plain.size() - 305), false},
      {"info size max", set32(plain, 302, 0x7fffffff), false},
      {"description odd", set32(plain, 298, 7), false},
      {"description past info", set32(plain, 298, info + 2), false},
      {"description length differs", set32(plain, 306, 2), false},
      {"data short", plain.substr(0, plain.size() - 1), false},
      {"data long", plain + "x", false},
      {"compressed size 0", set32(packed, data, 0), false},
      {"compressed size -1", set32(packed, data, -1), false},
      {"compressed size past end", set32(packed, data, packed.size()), false},
      {"uncompressed size 0", set32(packed, data + 4, 0), false},
      {"uncompressed size above block", set32(packed, data + 4, 65537), false},
      {"uncompressed size above inflated", set32(packed, data + 4, 65535), false},
      {"block cut", packed.substr(0, data + 8 + first_packed / 2), false},
      {"trailing bytes", packed + std::string(3, '\1'), false},
      {"last block missing", packed.substr(0, data + 8 + first_packed), false},
      {"flipped byte in an encrypted block", set8(sealed, data + 20, sealed[data + 20] ^ 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(backup_, c.bytes);
    // The component's crypto parameters match each case's form with the right password, so only
    // the file's own fault can cause a failure.
    encrypt(c.encrypted ? craRijndael_128 : craNone, acmCBC, u"pw");
    // A database error names the file's fault; an engine error is a
    // stream read error of a block.
    std::u16string error = u"(none)";
    try {
      db_->Restore(backup_, u"");
    } catch (const dbf::EDatabaseError& e) {
      error = e.message();
    } catch (const EKVTException& e) {
      error = u"engine error";
    }
    EXPECT_TRUE(error == kInvalidBackup || error == u"engine error" ||
                (c.encrypted && error == u"Error - invalid crypto parameters for the backup file"))
        << utf16_to_utf8(error);
    // A hostile file must not make the signature check throw.
    EXPECT_NO_THROW(db_->IsKuvetraBackupFile(backup_, u""));
    // GetBackupInfo may raise either kind of error here; only the database bytes and the
    // stray-file check below are required.
    try {
      TKVTWideStringList t;
      db_->GetBackupInfo(backup_, &t, u"");
    } catch (const dbf::EDatabaseError&) {
    } catch (const EKVTException&) {
    }
    ASSERT_EQ(as_string(file_bytes(database_)), old_db);
    ASSERT_TRUE(strays({backup_}).empty());
  }
}


TEST_F(DatabaseBackup, FailedWritesAndKilledProcessesKeepThePreviousFiles) {
  db_->BackupParams().BlockSize = 4096;
  db_->Backup(backup_, u"");
  const std::string old_backup = as_string(file_bytes(backup_));
  const std::string old_db = as_string(file_bytes(database_));
  for (auto compression : {TCompressionAlgorithm::caNone, TCompressionAlgorithm::caZLIB}) {
    db_->BackupParams().CompressionAlgorithm = compression;
    db_->BackupParams().Description = u"another";
    const std::string probe = dir_.path("probe.kvtb");
    db_->Backup(probe, u"");
    // A probe made with the same parameters gives the full size this backup would reach. It is
    // removed so the stray check below stays meaningful.
    const auto full = static_cast<rlim_t>(fs::file_size(probe));
    fs::remove(probe);
    // Writes that fail at the header, in the information, at a block in
    // the middle and at the last one.
    for (rlim_t limit : {rlim_t{0}, rlim_t{310}, full / 2, full - 1}) {
      SCOPED_TRACE(limit);
      // The backup runs in a forked copy, so db_ in the parent is unchanged; exit status 1 means
      // it raised.
      EXPECT_EQ(test::run_in_child([&] { db_->Backup(backup_, u""); }, limit), 1);
      EXPECT_TRUE(as_string(file_bytes(backup_)) == old_backup);
      EXPECT_TRUE(strays({backup_}).empty());
    }
    const auto db_size = static_cast<rlim_t>(old_db.size());
    // backup_ still holds a backup of old_db, so even a completed restore would leave old_db. Only
    // exit status 1 shows that the write limit actually made the restore fail.
    for (rlim_t limit : {rlim_t{0}, rlim_t{310}, db_size / 2, db_size - 1}) {
      SCOPED_TRACE(limit);
      EXPECT_EQ(test::run_in_child([&] { db_->Restore(backup_, u""); }, limit), 1);
      EXPECT_TRUE(as_string(file_bytes(database_)) == old_db);
      EXPECT_TRUE(strays({backup_}).empty());
    }
  }
  // A process killed in the middle of a backup and of a restore: the
  // child stops in its progress handler and is killed there.
  for (auto operation : {TKVTDatabaseOperation::dbopBackup, TKVTDatabaseOperation::dbopRestore}) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      test::begin_forked_child();
      ::close(pipe_fds[0]);
      // Stops only after real progress but before the end: it signals the parent through the pipe
      // and then pauses until killed.
      db_->OnProgress = [&](dbf::Component*, double percent, TKVTDatabaseOperation, bool&) {
        if (percent > 10 && percent < 100) {
          const char c = 'x';
          (void)!::write(pipe_fds[1], &c, 1);
          for (;;) ::pause();
        }
      };
      try {
        if (operation == TKVTDatabaseOperation::dbopBackup)
          db_->Backup(backup_, u"");
        else
          db_->Restore(backup_, u"");
      } catch (...) {
      }
      ::_exit(3);
    }
    // The child's end closes with it: a child that ends without stopping
    // in its handler shows as a read of nothing.
    ::close(pipe_fds[1]);
    char c = 0;
    const auto got = ::read(pipe_fds[0], &c, 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe_fds[0]);
    ASSERT_EQ(got, 1) << "the child ended with status " << status;
    EXPECT_TRUE(as_string(file_bytes(backup_)) == old_backup);
    EXPECT_TRUE(as_string(file_bytes(database_)) == old_db);
  }
}

TEST_F(DatabaseBackup, AnotherProcessHoldingTheDatabaseIsRefused) {
  db_->Backup(backup_, u"");
  const std::string old_backup = as_string(file_bytes(backup_));
  const std::string old_db = as_string(file_bytes(database_));
  // The open runs only in the forked child, so db_ in this process stays closed. The refusal must
  // come from the other process holding the file.
  test::DatabaseHeldByChild holder([&] {
    db_->SetExclusive(false);
    db_->Open();
  });
  ASSERT_TRUE(holder.opened());
  const std::u16string open4 = u"Cannot perform this operation on an open database 4";
  db_->BackupParams().Description = u"changed";
  EXPECT_EQ(db_error_of([&] { db_->Backup(backup_, u""); }), open4);
  EXPECT_EQ(db_error_of([&] { db_->Restore(backup_, u""); }), open4);
  // true shows the child had opened the database and ended normally after release.
  EXPECT_TRUE(holder.release());
  EXPECT_TRUE(as_string(file_bytes(backup_)) == old_backup);
  EXPECT_TRUE(as_string(file_bytes(database_)) == old_db);
  EXPECT_TRUE(strays({backup_}).empty());
}

}  // namespace
}  // namespace database_backup_test
}  // namespace kvt
