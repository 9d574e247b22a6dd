#include "engine/storage/KVTTableLockFile.h"

#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/database_header_format.h"

namespace kvt {

// Lock file content, little-endian; N = MaxSessionCount, sessions 0 .. N - 1.
//  off        size  content                                  reader on a bad value
//   0          1    X lock byte (exclusive table lock)       -
//   1          1    IRW lock byte                            -
//   2          1    RW lock byte                             -
//   3         11    header (below)                           not read
//  14          N    IS lock byte of session s at 14 + s      -
//  14 + N      N    S lock bytes                             -
//  14 + 2N     N    U lock bytes                             -
//  14 + 3N     N    U wait level of each session (UInt8)     -
//  14 + 4N    6N    record id each session waits to lock     -
//                   for update (TKVTRecordID form)
// A file shorter than 14 + 10 bytes is refused (11890); N is
// (size - 14) div 10. Written all zero and never changed afterwards: the
// lock bytes would be targets of byte locks, the rest would be written by
// the file-side lock operations, which this system leaves out (no table
// lock manager runs in file-server mode).
//
// Header (11 bytes at 3), all zero as written:
//   0  4  MinSessionID     Int32; registered sessions Min .. Max; -1 / -1 none
//   4  4  MaxSessionID     Int32
//   8  1  IRWMaxWaitLevel  highest wait level of a waiting IRW request, 0 none
//   9  1  RWMaxWaitLevel   the same for RW
//  10  1  SMaxWaitLevel    the same for S
namespace {

constexpr std::int64_t kOffLockHeader = 3;
constexpr std::int64_t kLockHeaderSize = 11;
static_assert(kOffLockHeader + kLockHeaderSize == kTableLockFileFixedSize);

[[noreturn]] void raise_lock_file_nil() { RaiseNilPointer(kErrTableLockNilPointer); }

}  // namespace

// Holds the internal file's exclusive file lock for one operation.
class TKVTTableLockFile::FileLock {
 public:
  explicit FileLock(TKVTInternalDBFile& file) : file_(file) { file_.LockFile(true); }
  ~FileLock() { file_.UnlockFile(true); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  TKVTInternalDBFile& file_;
};

TKVTTableLockFile::TKVTTableLockFile(TKVTDiskPageManager* aPageManager, TKVTCache* Cache,
                                     std::int32_t TableID, std::uint32_t /*MaxWaitTime*/)
    : PageManager(aPageManager) {
  if (!PageManager) raise_lock_file_nil();
  FHandle = std::make_unique<TKVTInternalDBFile>(PageManager, PageTypeIDTableLocks, TableID,
                                                 Cache == nullptr, false, Cache);
}

TKVTTableLockFile::~TKVTTableLockFile() = default;

std::int32_t TKVTTableLockFile::CreateFile(std::int32_t SessionID, std::uint32_t State) {
  const std::uint32_t n = PageManager->DBHeader().MaxSessionCount;
  if (n == 0 || n > (UINT32_MAX - kTableLockFileFixedSize) / kTableLockFileBytesPerSession) {
    RaiseKVTError(kErrCreateLockFileSessions, u"Error - invalid MaxSessionsCount = %d", {n});
  }
  const std::int64_t size = kTableLockFileFixedSize + kTableLockFileBytesPerSession * n;
  PageManager->BeginGroup();
  try {
    FHandle->CreateFile(static_cast<std::uint32_t>(size), SessionID, TKVTDBStateType::dbstNone, 0);
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size), 0);
    if (TKVTMemoryStream* stream = FHandle->DataStream()) {
      stream->SetSize(0);
      stream->Write(zeros.data(), size);
      FHandle->WriteFile(SessionID, TKVTDBStateType::dbstTableLockFile, State);
    } else {
      // Direct access writes only the chain's headers at creation: the
      // content area of a reused page still holds old bytes.
      FHandle->DirectWriteBuffer(zeros.data(), static_cast<std::int32_t>(size), 0, true);
    }
  } catch (...) {
    PageManager->FailGroup();
    throw;
  }
  PageManager->EndGroup();
  FMaxSessionCount = static_cast<std::int32_t>(n);
  FLastSessionNo = FMaxSessionCount - 1;
  return FHandle->StartPageNo();
}

void TKVTTableLockFile::OpenFile(std::int32_t StartPageNo) {
  FHandle->OpenFile(StartPageNo);
  {
    FileLock lock(*FHandle);
    FHandle->ReadFile(-1, TKVTDBStateType::dbstNone, 0);
  }
  const std::int64_t n =
      (static_cast<std::int64_t>(FHandle->Size()) - kTableLockFileFixedSize) /
      kTableLockFileBytesPerSession;
  if (n <= 0) {
    RaiseKVTError(kErrOpenLockFileSessions, u"Error - invalid MaxSessionsCount = %d", {n});
  }
  FMaxSessionCount = static_cast<std::int32_t>(n);
  FLastSessionNo = FMaxSessionCount - 1;
}

void TKVTTableLockFile::DeleteFile(std::int32_t StartPageNo, std::int32_t SessionID,
                                   std::uint32_t State) {
  FHandle->OpenFile(StartPageNo);
  FHandle->ReadFile(SessionID, TKVTDBStateType::dbstTableLockFile, State);
  FHandle->DeleteFile(SessionID, TKVTDBStateType::dbstTableLockFile, State);
  FMaxSessionCount = 0;
  FLastSessionNo = -1;
}

std::int32_t TKVTTableLockFile::GetStartPageNo() const {
  if (!FHandle || FHandle->StartPageNo() < 0) raise_lock_file_nil();
  return FHandle->StartPageNo();
}

}  // namespace kvt
