#pragma once
// KVTInternalFile: internal files of a disk database (TKVTInternalDBFile),
// byte strings of any length kept in a chain of pages linked through the
// page header's NextPageNo; the first page's data area starts with a
// 10-byte "KVSF" file header. The stored layout is tabled in
// KVTInternalFile.cpp above the reader and writer.
//
// A file is read and written whole through DataStream() (optionally zlib
// compressed above InternalFileCompressionThreshold bytes), or, in direct
// access, read and written in place at content positions.
//
// States: closed (start page -1) --OpenFile--> opened --ReadFile--> read;
// closed --CreateFile--> read. WriteFile, EmptyFile, DeleteFile and the
// direct operations require "read".
//
// Ownership: borrows the page manager and the cache (either may not be
// destroyed while this object lives); owns the data stream and, without a
// cache, its private page.
// Thread safety: one thread at a time (the owner serialises with its own
// locks). Each write sequence runs inside one write group of the page
// manager's journal.
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/foundation/KVTStream.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTPageArray.h"

namespace kvt {

// Native error codes raised by TKVTInternalDBFile (not opened and a bad
// item count are also raised by the sessions file).
inline constexpr std::int32_t kErrInternalFileChain = 11883;
inline constexpr std::int32_t kErrOpenInternalFile = 10698;
inline constexpr std::int32_t kErrInternalFileNotOpened = 11849;
inline constexpr std::int32_t kErrInternalFileSignature = 11847;
inline constexpr std::int32_t kErrInternalFileStreamSize = 11872;
inline constexpr std::int32_t kErrInternalFileDecompress = 11873;
inline constexpr std::int32_t kErrWriteFileNotRead = 11850;
inline constexpr std::int32_t kErrWriteFileNotSupported = 11851;
inline constexpr std::int32_t kErrEmptyFileNotRead = 11852;
inline constexpr std::int32_t kErrDeleteFileNotRead = 11835;
inline constexpr std::int32_t kErrDirectReadNotRead = 11853;
inline constexpr std::int32_t kErrDirectReadFirst = 10647;
inline constexpr std::int32_t kErrDirectReadLast = 10648;
inline constexpr std::int32_t kErrDirectReadSize = 10649;
inline constexpr std::int32_t kErrDirectReadBuffer = 10650;
inline constexpr std::int32_t kErrDirectWriteNotRead = 11854;
inline constexpr std::int32_t kErrDirectWriteFirst = 10651;
inline constexpr std::int32_t kErrDirectWriteLast = 10652;
inline constexpr std::int32_t kErrDirectWriteSize = 10653;
inline constexpr std::int32_t kErrDirectWriteBuffer = 10654;
inline constexpr std::int32_t kErrLockByteNo = 10655;
inline constexpr std::int32_t kErrUnlockByteNo = 10656;
inline constexpr std::int32_t kErrIsByteLockedNo = 10657;
inline constexpr std::int32_t kErrInvalidItemCount = 10729;
inline constexpr std::int32_t kErrRegionLockedFirst = 10658;
inline constexpr std::int32_t kErrRegionLockedLast = 10659;
inline constexpr std::int32_t kErrRegionLockedSize = 10660;

class TKVTCache;

// Size of the "KVSF" header at the start of an internal file's first data
// area: signature (4), Size (4), CompressionAlgorithm (1), CompressionMode (1).
inline constexpr std::int32_t kInternalFileHeaderSize = 10;

class TKVTInternalDBFile {
 public:
  // Closed (start page -1), sizes 0, an empty chain; a data stream unless
  // bDirectAccess. Cache may be null (pages then go straight to the page
  // manager).
  TKVTInternalDBFile(TKVTDiskPageManager* PageManager, std::uint16_t PageTypeID,
                     std::int32_t ObjectID, bool bDirectAccess, bool bCompressed,
                     TKVTCache* Cache);
  ~TKVTInternalDBFile();
  TKVTInternalDBFile(const TKVTInternalDBFile&) = delete;
  TKVTInternalDBFile& operator=(const TKVTInternalDBFile&) = delete;

  // Remembers the start page (10698 below 3); not read yet.
  void OpenFile(std::int32_t StartPageNo);
  // A new file of FileSize content bytes; afterwards it counts as read.
  void CreateFile(std::uint32_t FileSize, std::int32_t SessionID, TKVTDBStateType StateType,
                  std::uint32_t State);
  // Reads the chain and (unless direct access) the content into the
  // stream, positioned at 0. 11849 when not opened; 11847 without "KVSF";
  // 11883 for a damaged chain (a page outside the file, a page met twice,
  // more pages than the size needs, or a chain that ends early); 11872 /
  // 11873 for compressed content that does not decode.
  void ReadFile(std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State);
  // Stores the stream's content (11850 not read, 11851 direct access).
  void WriteFile(std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State);
  // Keeps only the first page, with Size 0 (11852 not read).
  void EmptyFile(std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State);
  // Releases every page of the chain and closes the file (11835 not read).
  void DeleteFile(std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State);

  // Count content bytes at content position Position, in place, bypassing
  // the cache; decrypted / encrypted unless DoNotEncrypt when the database
  // is encrypted. Read: 11853, 10647-10650; write: 11854, 10651-10654.
  void DirectReadBuffer(void* Buffer, std::int32_t Count, std::int32_t Position,
                        bool DoNotEncrypt);
  void DirectWriteBuffer(const void* Buffer, std::int32_t Count, std::int32_t Position,
                         bool DoNotEncrypt);

  // Byte locks (the file layer's byte locks lock nothing: they succeed and
  // the region test answers False).
  bool LockFile(bool Exclusive);
  bool UnlockFile(bool Exclusive);
  bool LockByte(std::int32_t ByteNo);     // 10655 outside the file
  bool UnlockByte(std::int32_t ByteNo);   // 10656 when its page is missing
  bool IsByteLocked(std::int32_t ByteNo); // 10657 when its page is missing
  bool IsRegionLocked(std::int32_t Position, std::int32_t Count);  // 10729, 10658-10660

  // The content (nullptr in direct access).
  TKVTMemoryStream* DataStream() noexcept { return FDataStream.get(); }
  std::int32_t StartPageNo() const noexcept { return FStartPageNo; }
  std::uint32_t Size() const noexcept { return FSize; }
  std::uint32_t TotalSize() const noexcept { return FTotalSize; }
  const TKVTPageArray& Pages() const noexcept { return FPages; }
  std::uint8_t CompressionAlgorithm() const noexcept { return FCompressionAlgorithm; }
  std::uint8_t CompressionMode() const noexcept { return FCompressionMode; }
  bool FileRead() const noexcept { return FFileRead; }
  bool ExclusiveLock() const noexcept { return FExclusiveLock; }

  // Page of the chain and offset in its data area of content byte p.
  static std::int32_t GetPageIndex(std::int64_t p, std::int32_t PageDataSize) noexcept;
  static std::int32_t GetInPageOffset(std::int64_t p, std::int32_t PageDataSize) noexcept;

 private:
  void ResizeFile(std::uint32_t NewSize, std::int32_t SessionID, TKVTDBStateType StateType,
                  std::uint32_t State);
  // Writes `stored` (the file's stored content) into every page of the
  // chain; header only (plus nothing else) when header_only.
  void write_chain(const std::uint8_t* stored, std::uint32_t stored_size, bool header_only,
                   std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State);
  TKVTPage* take_page(std::int32_t PageNo, bool for_update, std::int32_t SessionID,
                      TKVTDBStateType StateType, std::uint32_t State);
  void give_back(TKVTPage* page) noexcept;
  void WritePageHeader(std::byte* buffer, std::int32_t NextPageNo, bool first) const;
  void DecompressData();
  void check_range(std::int64_t Position, std::int64_t Count, std::int32_t code_first,
                   std::int32_t code_last, std::int32_t code_size) const;
  std::int32_t page_data_size() const noexcept;
  // The chain page and in-page offset of content byte ByteNo; `code` when
  // its page is missing (or, with within_size, when it lies past Size).
  std::pair<std::int32_t, std::uint16_t> byte_place(std::int32_t ByteNo, std::int32_t code,
                                                    bool within_size) const;
  // Calls piece(offset in the range, file offset, length) for each page's
  // part of the checked content range, in order, until one returns true.
  template <typename Piece>
  bool for_each_piece(std::int64_t Position, std::int64_t Count, Piece&& piece) const;

  TKVTDiskPageManager* const LPageManager;  // borrowed
  TKVTCache* const LCache;                  // borrowed, may be null
  std::unique_ptr<TKVTMemoryStream> FDataStream;
  std::int32_t FStartPageNo = -1;
  const std::uint16_t FPageTypeID;
  const std::int32_t FObjectID;
  const bool FDirectAccess;
  const bool FCompressed;
  std::unique_ptr<TKVTPage> FPage;  // private page when there is no cache
  bool FExclusiveLock = false;
  TKVTPageArray FPages;
  std::uint32_t FSize = 0;
  std::uint32_t FTotalSize = kInternalFileHeaderSize;
  std::uint8_t FCompressionAlgorithm = 0;
  std::uint8_t FCompressionMode = 0;
  bool FFileRead = false;
};

}  // namespace kvt
