#include "engine/storage/system_directory.h"

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/le_bytes.h"

namespace kvt {

// Directory content: an array of 5-byte entries, packed, little-endian.
//  off size field        meaning, valid values                  bad value
//   0   4   FirstPageNo  first page of the listed internal file  checked by
//                                                                its opener
//   4   1   FileID       TKVTDBFileType 0..3                     kept; never
//                                                                matches a lookup
// The entry count is the content length div 5; a trailing partial entry is
// ignored. A new database lists (4, 2), (5, 1), (6, 3): 15 bytes.
namespace {
constexpr std::int64_t kOffFirstPageNo = 0, kOffFileID = 4, kEntrySize = 5;
static_assert(kOffFileID + 1 == kEntrySize);
constexpr std::size_t kMinEntries = 2;
}  // namespace

TKVTSystemDirectory::TKVTSystemDirectory(TKVTDiskPageManager* PageManager)
    : LPageManager(PageManager),
      FHandle(std::make_unique<TKVTInternalDBFile>(PageManager, PageTypeIDFileSystemDirectory, -1,
                                                   false, true, nullptr)) {}

TKVTSystemDirectory::~TKVTSystemDirectory() = default;

void TKVTSystemDirectory::CreateDirectory() {
  FHandle->CreateFile(0, 0, TKVTDBStateType::dbstNone, 0);
  if (FHandle->StartPageNo() != kSystemDirectoryPageNo) {
    RaiseKVTError(kErrCreateSystemDirectory,
                  u"Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                  {static_cast<std::int64_t>(FHandle->StartPageNo()),
                   static_cast<std::int64_t>(kSystemDirectoryPageNo)});
  }
  FFileList.clear();
}

void TKVTSystemDirectory::LoadDirectory() {
  FHandle->OpenFile(kSystemDirectoryPageNo);
  FHandle->ReadFile(-1, TKVTDBStateType::dbstNone, 0);
  TKVTMemoryStream& stream = *FHandle->DataStream();
  const std::int64_t count = stream.StreamSize() / kEntrySize;
  if (count < static_cast<std::int64_t>(kMinEntries)) {
    RaiseKVTError(kErrLoadSystemDirectory,
                  u"Error loading system directory, files count - %d, PageNo = %d",
                  {count, static_cast<std::int64_t>(kSystemDirectoryPageNo)});
  }
  // count is bounded by the stream the file produced.
  std::vector<TKVTSystemDirectoryListItem> list(static_cast<std::size_t>(count));
  stream.Seek(0, soBeginning);
  for (auto& item : list) {
    std::uint8_t bytes[kEntrySize];
    LoadDataFromStream(bytes, kEntrySize, stream, kErrReadSystemDirectory);
    item.FirstPageNo = le_get<std::int32_t>(bytes + kOffFirstPageNo);
    item.FileID = static_cast<TKVTDBFileType>(bytes[kOffFileID]);
  }
  FFileList = std::move(list);
}

void TKVTSystemDirectory::SaveDirectory() {
  TKVTMemoryStream& stream = *FHandle->DataStream();
  stream.SetSize(0);
  for (const auto& item : FFileList) {
    std::uint8_t bytes[kEntrySize];
    le_put<std::int32_t>(bytes + kOffFirstPageNo, item.FirstPageNo);
    bytes[kOffFileID] = item.FileID;
    SaveDataToStream(bytes, kEntrySize, stream, kErrWriteSystemDirectory);
  }
  FHandle->WriteFile(-1, TKVTDBStateType::dbstNone, 0);
}

void TKVTSystemDirectory::CreateFile(TKVTDBFileType FileType, std::int32_t FirstPageNo) {
  FFileList.push_back({FirstPageNo, FileType});
}

std::int32_t TKVTSystemDirectory::GetFileFirstPageNo(TKVTDBFileType FileType) const {
  for (const auto& item : FFileList) {
    if (item.FileID == FileType) return item.FirstPageNo;
  }
  return -1;
}

}  // namespace kvt
