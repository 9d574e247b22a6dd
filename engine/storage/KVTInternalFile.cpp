/*
 * Keeps one internal file as a chain of disk pages whose first page carries a 10-byte file header,
 * and moves its content between that chain and memory. OpenFile records the start page; ReadFile
 * walks and checks the chain, rebuilds FPages, FSize and the compression fields, and, unless the
 * file uses direct access, gathers the content into FDataStream and decompresses it. WriteFile may
 * compress the stream, resizes the chain with ResizeFile and writes it with write_chain, all in
 * one write group. CreateFile, EmptyFile and DeleteFile change the chain the same way. FFileRead
 * must be set, by ReadFile or CreateFile, before any write, empty, delete or direct byte access.
 */
#include "engine/storage/KVTInternalFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/crypto/KVTCompression.h"
#include "engine/crypto/KVTCrypto.h"
#include "engine/crypto/data_codec.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/le_bytes.h"
#include "engine/foundation/engine_routines.h"
#include "engine/storage/KVTCache.h"

namespace kvt {

// Internal file layout, little-endian. PDS = PageDataSize = PageSize - 21.
//
// Every page of the chain: the 21-byte page header (KVTPage.h) with
// NextPageNo = the next page of the chain (-1 on the last), ObjectID = the
// file's object id, PageType = the file's page type id.
//
// First page, data area:
//  off size field                 meaning, valid values          bad value
//   0   4   signature            "KVSF"                          11847
//   4   4   Size                 stored content bytes            11883 when the
//                                                                 chain is shorter
//   8   1   CompressionAlgorithm 0 none, 1 zlib                  11873 at decode
//   9   1   CompressionMode      0, or 1 with zlib               ignored on read
//  10  PDS-10 content bytes 0 ...
// Page i > 0, data area: the next PDS content bytes.
//
// Header and content form one logical stream of Size + 10 bytes; page i
// holds stream bytes i*PDS .. i*PDS + PDS - 1, so the chain has
// ceil((Size + 10) / PDS) pages. Bytes after the stream's end in the last
// page are written as zeros by this writer and ignored by the reader.
//
// Compressed content (CompressionAlgorithm 1) is the data codec's
// compression-only form (data_codec.cpp), zlib, mode 1, no cipher:
//   0  4  UncompressedSize  Int32 > 0, <= (Size - 4) * 1032 + 64  11873
//   4  .. the zlib stream (CompressBuffer, mode 1)               11873
//
// A chain is accepted only when every page number lies in
// 3 .. TotalPageCount - 1, none repeats, and it has exactly the number of
// pages that Size needs (11883 otherwise): a damaged or cyclic chain ends
// in an error, never in a loop or a read past the file.
namespace {

// The offsets follow the first-page table above; the static_assert ties the last field to
// kInternalFileHeaderSize, which is 10.
constexpr std::size_t kOffSignature = 0, kOffSize = 4, kOffAlgorithm = 8, kOffMode = 9;
static_assert(kOffMode + 1 == static_cast<std::size_t>(kInternalFileHeaderSize));
constexpr std::uint8_t kFileSignature[4] = {'K', 'V', 'S', 'F'};
// Pages 0 to 2 are never part of a file chain, so OpenFile and ReadFile refuse any page number
// below 3.
constexpr std::int32_t kFirstFilePage = 3;
// Largest expansion a zlib stream can encode (deflate's limit is 1032:1).
constexpr std::int64_t kMaxZlibRatio = 1032;
// The compression mode of compressed content (zlib level 1).
constexpr std::uint8_t kStoredCompressionMode = 1;

// Raised for every damaged chain and for sizes that would overflow, always with the 11883 code.
[[noreturn]] void raise_chain(std::uint16_t type, std::int32_t page_no) {
  RaiseKVTError(kErrInternalFileChain, u"Invalid internal file chain, type = %d, pageNo = %d",
                {static_cast<std::int64_t>(type), static_cast<std::int64_t>(page_no)});
}


}  // namespace

// Only without direct access does the file get an in-memory content stream; with direct access its
// content is reached through file offsets (DirectReadBuffer and DirectWriteBuffer) and never
// loaded.
TKVTInternalDBFile::TKVTInternalDBFile(TKVTDiskPageManager* PageManager, std::uint16_t PageTypeID,
                                       std::int32_t ObjectID, bool bDirectAccess,
                                       bool bCompressed, TKVTCache* Cache)
    : LPageManager(PageManager),
      LCache(Cache),
      FPageTypeID(PageTypeID),
      FObjectID(ObjectID),
      FDirectAccess(bDirectAccess),
      FCompressed(bCompressed) {
  if (!PageManager) RaiseNilPointer(kErrNilPageManager);
  if (!FDirectAccess) FDataStream = std::make_unique<TKVTMemoryStream>();
}

TKVTInternalDBFile::~TKVTInternalDBFile() = default;

std::int32_t TKVTInternalDBFile::page_data_size() const noexcept {
  return LPageManager->PageDataSize();
}

// The content position is shifted by the 10-byte file header. With PDS 4075, p = 4064 gives page 0
// at offset 4074, and p = 4065 gives page 1 at offset 0.
std::int32_t TKVTInternalDBFile::GetPageIndex(std::int64_t p, std::int32_t PageDataSize) noexcept {
  return static_cast<std::int32_t>((p + kInternalFileHeaderSize) / PageDataSize);
}

std::int32_t TKVTInternalDBFile::GetInPageOffset(std::int64_t p,
                                                 std::int32_t PageDataSize) noexcept {
  return static_cast<std::int32_t>((p + kInternalFileHeaderSize) % PageDataSize);
}

// Reads nothing: the chain holds only the start page until ReadFile walks it, and FFileRead stays
// false, so writes are refused until then.
void TKVTInternalDBFile::OpenFile(std::int32_t StartPageNo) {
  if (StartPageNo < kFirstFilePage) {
    RaiseKVTError(kErrOpenInternalFile,
                  u"Error - cannot open internal file, type = %d, pageNo = %d",
                  {static_cast<std::int64_t>(FPageTypeID), static_cast<std::int64_t>(StartPageNo)});
  }
  FStartPageNo = StartPageNo;
  FPages.Clear();
  FPages.Insert(StartPageNo);
  FSize = 0;
  FTotalSize = kInternalFileHeaderSize;
  if (FDataStream) FDataStream->SetSize(0);
  FFileRead = false;
}

// The chain needs ceil((NewSize + 10) / PDS) pages. With PDS 4075, NewSize 0 needs 1 page and
// NewSize 4066 needs (4076 + 4074) / 4075 = 2. Pages are added or removed through the cache when
// there is one, otherwise directly on the page manager. FSize, FTotalSize and FStartPageNo change
// only after the chain has been resized.
void TKVTInternalDBFile::ResizeFile(std::uint32_t NewSize, std::int32_t SessionID,
                                    TKVTDBStateType StateType, std::uint32_t State) {
  const std::int64_t pds = page_data_size();
  const std::int64_t needed64 =
      (static_cast<std::int64_t>(NewSize) + kInternalFileHeaderSize + pds - 1) / pds;
  // A size close to UINT32_MAX with a small PDS would not fit the Int32 page count.
  if (needed64 > INT32_MAX) raise_chain(FPageTypeID, FStartPageNo);
  const auto needed = static_cast<std::int32_t>(needed64);
  const std::int32_t current = FPages.Count();
  try {
    if (needed > current) {
      const std::int32_t add = needed - current;
      if (LCache) {
        // A single new page goes through AddPage; AddPages takes several at once and is given
        // !FDirectAccess as well.
        if (add == 1) {
          TKVTPage* page = LCache->AddPage(SessionID, StateType, State, true);
          FPages.Insert(page->PageNo());
        } else {
          LCache->AddPages(FPages, add, !FDirectAccess, SessionID, StateType, State, true);
        }
      } else if (add == 1) {
        FPages.Insert(LPageManager->DirectAddPage());
      } else {
        LPageManager->DirectAddPages(FPages, add, !FDirectAccess);
      }
    } else if (needed < current) {
      if (LCache) {
        LCache->RemovePages(FPages, SessionID, StateType, State, current - needed);
      } else {
        LPageManager->DirectRemovePages(FPages, current - needed);
      }
      FPages.SetSize(needed);
    }
  } catch (...) {
    // Page numbers inserted before the failure are dropped, so FPages is back to the count it had
    // before this call.
    if (FPages.Count() > current) FPages.SetSize(current);
    throw;
  }
  FSize = NewSize;
  FTotalSize = NewSize + kInternalFileHeaderSize;
  // When the chain was empty before, as in CreateFile after DeleteFile, the first page added
  // becomes the start page.
  FStartPageNo = FPages[0];
}

// With a cache, the page comes from the cache for reading or for update. Without one, a single
// private page object is reused and only its number changes, so the caller must read or write its
// buffer itself with DirectReadPage or DirectWritePage.
TKVTPage* TKVTInternalDBFile::take_page(std::int32_t PageNo, bool for_update,
                                        std::int32_t SessionID, TKVTDBStateType StateType,
                                        std::uint32_t State) {
  if (LCache) {
    return LCache->GetPage(SessionID, PageNo, StateType, State, !for_update, for_update, false);
  }
  if (!FPage) {
    FPage = std::make_unique<TKVTPage>(LPageManager, nullptr);
    LPageManager->InitPage(FPage.get());
  }
  FPage->SetPageNo(PageNo);
  return FPage.get();
}

void TKVTInternalDBFile::give_back(TKVTPage* page) noexcept {
  // Only cache pages are handed back; the private page stays with this object for the next call.
  if (LCache && page) LCache->PutPage(page);
}

// Existing header fields are kept when the buffer already holds a page signature; otherwise the
// header is initialised first. The first page also gets the file header from FSize and the
// compression fields, so these must be set before write_chain runs.
void TKVTInternalDBFile::WritePageHeader(std::byte* buffer, std::int32_t NextPageNo,
                                         bool first) const {
  TKVTDiskPageHeader h = TKVTDiskPageHeader::decode(buffer);
  if (!h.has_signature()) {
    InitPageHeader(buffer);
    h = TKVTDiskPageHeader::decode(buffer);
  }
  h.NextPageNo = NextPageNo;
  h.ObjectID = FObjectID;
  h.PageType = FPageTypeID;
  h.encode(buffer);
  if (first) {
    std::byte* data = buffer + kDiskPageHeaderSize;
    std::memcpy(data + kOffSignature, kFileSignature, 4);
    put_le_u32(data + kOffSize, FSize);
    data[kOffAlgorithm] = static_cast<std::byte>(FCompressionAlgorithm);
    data[kOffMode] = static_cast<std::byte>(FCompressionMode);
  }
}

// Page i covers stream bytes i*PDS up to i*PDS + PDS - 1, and content starts at stream offset 10.
// With PDS 4075 and stored_size 5000 the stream is 5010 bytes: page 0 takes stored[0..4065) at
// data offset 10, and page 1 takes stored[4065..5000) at offset 0.
void TKVTInternalDBFile::write_chain(const std::uint8_t* stored, std::uint32_t stored_size,
                                     bool header_only, std::int32_t SessionID,
                                     TKVTDBStateType StateType, std::uint32_t State) {
  const std::int64_t pds = page_data_size();
  const std::int64_t total = static_cast<std::int64_t>(stored_size) + kInternalFileHeaderSize;
  const std::int32_t count = FPages.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t next = i + 1 < count ? FPages[i + 1] : -1;
    TKVTPage* page = take_page(FPages[i], true, SessionID, StateType, State);
    try {
      std::byte* buffer = page->PageBuffer();
      WritePageHeader(buffer, next, i == 0);
      // Used for direct access without a cache. Only the page header, plus the file header on the
      // first page, reaches the disk.
      if (header_only) {
        // Direct access without cache: only the header bytes, never
        // encrypted; the content area keeps what the file holds there.
        LPageManager->WritePagePart(buffer, FPages[i], true,
                                    kDiskPageHeaderSize + (i == 0 ? kInternalFileHeaderSize : 0),
                                    0);
      } else {
        std::byte* data = buffer + kDiskPageHeaderSize;
        const std::int64_t page_start = i * pds;
        const std::int64_t from = std::max<std::int64_t>(page_start, kInternalFileHeaderSize);
        const std::int64_t to = std::min<std::int64_t>(page_start + pds, total);
        if (to > from) {
          if (stored) {
            std::memcpy(data + (from - page_start), stored + (from - kInternalFileHeaderSize),
                        static_cast<std::size_t>(to - from));
          } else {
            // A null source (CreateFile, EmptyFile) writes the content as zeros.
            std::memset(data + (from - page_start), 0, static_cast<std::size_t>(to - from));
          }
        }
        // The private page is reused from page to page: clear what lies
        // after the stream so no bytes of another page are stored here.
        if (!LCache) {
          // end is where the stream stops in this page; everything from there to the end of the
          // data area is zeroed.
          const std::int64_t end = std::max(to, std::max(from, page_start));
          std::memset(data + (end - page_start), 0, static_cast<std::size_t>(page_start + pds - end));
        }
        // With a cache the page is in the session's change set and is
        // written at its commit.
        if (!LCache) LPageManager->DirectWritePage(page);
      }
    } catch (...) {
      give_back(page);
      throw;
    }
    give_back(page);
  }
}

// Builds the chain from whatever pages FPages holds and writes FileSize zero bytes (or only the
// headers in header-only mode) with algorithm 0. FFileRead is set afterwards, so WriteFile works
// without a ReadFile first.
void TKVTInternalDBFile::CreateFile(std::uint32_t FileSize, std::int32_t SessionID,
                                    TKVTDBStateType StateType, std::uint32_t State) {
  if (FDataStream) FDataStream->SetSize(0);
  FCompressionAlgorithm = 0;
  FCompressionMode = 0;
  FFileRead = false;
  RunInWriteGroup(*LPageManager, [&] {
    ResizeFile(FileSize, SessionID, StateType, State);
    write_chain(nullptr, FileSize, FDirectAccess && !LCache, SessionID, StateType, State);
  });
  FFileRead = true;
}

// Every page number is checked against 3 .. TotalPageCount - 1 and against repeats before it is
// read. With Size 5000 and PDS 4075, max_pages is 2. A chain that goes on to a third page fails at
// the walked >= max_pages check before that page is read, and a chain that ends after one page
// fails the final walked check.
void TKVTInternalDBFile::ReadFile(std::int32_t SessionID, TKVTDBStateType StateType,
                                  std::uint32_t State) {
  // FStartPageNo is -1 after DeleteFile, until OpenFile or CreateFile sets it again.
  if (FStartPageNo == -1) {
    RaiseKVTError(kErrInternalFileNotOpened, u"Error - internal file is not opened, type = %d",
                  {static_cast<std::int64_t>(FPageTypeID)});
  }
  FFileRead = false;
  const std::int64_t pds = page_data_size();
  const std::int32_t total_pages = LPageManager->GetTotalPageCount();
  FPages.Clear();
  if (FDataStream) FDataStream->SetSize(0);
  std::int64_t total = kInternalFileHeaderSize;
  std::int64_t max_pages = 1;
  std::int32_t page_no = FStartPageNo;
  std::int32_t walked = 0;
  std::vector<std::byte> head;
  for (;;) {
    if (page_no < kFirstFilePage || page_no >= total_pages || FPages.Contains(page_no)) {
      raise_chain(FPageTypeID, page_no);
    }
    FPages.Insert(page_no);
    const bool first = walked == 0;
    std::int32_t next = -1;
    const std::byte* data = nullptr;
    TKVTPage* page = nullptr;
    // Reads 31 bytes from the first page and 21 from the others, without decryption, because only
    // the chain links and the file header are needed. There is no data stream to fill in this
    // mode.
    if (FDirectAccess && !LCache) {
      // Header bytes only, never decrypted.
      head.assign(static_cast<std::size_t>(kDiskPageHeaderSize + kInternalFileHeaderSize),
                  std::byte{0});
      LPageManager->ReadPagePart(head.data(), page_no, true,
                                 kDiskPageHeaderSize + (first ? kInternalFileHeaderSize : 0), 0);
      next = TKVTDiskPageHeader::decode(head.data()).NextPageNo;
      data = head.data() + kDiskPageHeaderSize;
    } else {
      page = take_page(page_no, false, SessionID, StateType, State);
      if (!LCache) LPageManager->DirectReadPage(page);
    }
    try {
      if (page) {
        next = TKVTDiskPageHeader::decode(page->PageBuffer()).NextPageNo;
        data = page->PageBuffer() + kDiskPageHeaderSize;
      }
      if (first) {
        if (std::memcmp(data + kOffSignature, kFileSignature, 4) != 0) {
          std::string found(reinterpret_cast<const char*>(data + kOffSignature), 4);
          RaiseKVTError(kErrInternalFileSignature, u"Invalid signature = %s. Should be %s",
                        {found, "KVSF"});
        }
        FSize = le_u32(data + kOffSize);
        total = static_cast<std::int64_t>(FSize) + kInternalFileHeaderSize;
        // A Size near UINT32_MAX plus the 10 header bytes would not fit FTotalSize.
        if (total > UINT32_MAX) raise_chain(FPageTypeID, page_no);
        FTotalSize = static_cast<std::uint32_t>(total);
        FCompressionAlgorithm = static_cast<std::uint8_t>(data[kOffAlgorithm]);
        FCompressionMode = static_cast<std::uint8_t>(data[kOffMode]);
        max_pages = (total + pds - 1) / pds;
        // A chain cannot hold more pages than the file has.
        if (max_pages > total_pages) raise_chain(FPageTypeID, page_no);
      }
      // Only the part of this page that lies in the stream and after the file header is appended,
      // in chain order, so the stream holds exactly Size stored bytes.
      if (FDataStream) {
        const std::int64_t page_start = walked * pds;
        const std::int64_t from = std::max<std::int64_t>(page_start, kInternalFileHeaderSize);
        const std::int64_t to = std::min<std::int64_t>(page_start + pds, total);
        if (to > from) FDataStream->Write(data + (from - page_start), to - from);
      }
    } catch (...) {
      give_back(page);
      throw;
    }
    give_back(page);
    ++walked;
    if (next == -1) break;
    if (walked >= max_pages) raise_chain(FPageTypeID, next);
    page_no = next;
  }
  if (walked != max_pages) raise_chain(FPageTypeID, page_no);
  if (FDataStream) DecompressData();
  FFileRead = true;
}

// With algorithm 0 the stream already holds the content and is only rewound.
void TKVTInternalDBFile::DecompressData() {
  if (FCompressionAlgorithm != 0) {
    const std::int64_t size = FDataStream->StreamSize();
    // A file marked as compressed but holding no stored bytes is refused.
    if (size <= 0) {
      RaiseKVTError(kErrInternalFileStreamSize, u"Invalid stream size = %d. Should be = %d",
                    {size, static_cast<std::int64_t>(FSize)});
    }
    std::int32_t out_size = 0;
    EngineBuffer out;
    bool ok = false;
    // Only the algorithms the codec knows are handed to it; an expected size
    // beyond what the stored bytes can decode to is refused by the codec
    // before anything is allocated for it.
    if (size > 4 && FCompressionAlgorithm <= acaPPM) {
      out = make_engine_buffer(size);
      std::memcpy(out.get(), FDataStream->Buffer(), static_cast<std::size_t>(size));
      out_size = static_cast<std::int32_t>(size);
      // The cap on the decoded size comes from the stored byte count. For 104 stored bytes it is
      // 100 * 1032 + 64 = 103264, and it is also limited by kMaxDecodedBufferSize.
      const auto bound = std::min<std::int64_t>((size - 4) * kMaxZlibRatio + 64, kMaxDecodedBufferSize);
      // The codec works on the copy in out and leaves the decoded bytes and their count there; the
      // stream is replaced only after this call succeeds.
      ok = DecryptAndDecompressBuffer(TKVTCryptoInfo{},
                                      static_cast<TKVTCompressionAlgorithm>(FCompressionAlgorithm),
                                      kStoredCompressionMode, out, out_size,
                                      static_cast<std::int32_t>(bound));
    }
    if (!ok || out_size <= 0) {
      RaiseKVTError(
          kErrInternalFileDecompress,
          u"Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
          {static_cast<std::int64_t>(FCompressionAlgorithm), static_cast<std::int64_t>(FSize),
           static_cast<std::int64_t>(ok ? out_size : 0)});
    }
    FDataStream->SetSize(0);
    FDataStream->Write(out.get(), out_size);
  }
  FDataStream->Seek(0, soBeginning);
}

// Only the in-memory mode can write: direct-access files change through DirectWriteBuffer. Content
// larger than the compression threshold (strictly larger) is stored as zlib when the file was
// created compressed; otherwise it is stored as is.
void TKVTInternalDBFile::WriteFile(std::int32_t SessionID, TKVTDBStateType StateType,
                                   std::uint32_t State) {
  if (!FFileRead) {
    RaiseKVTError(kErrWriteFileNotRead, u"Error - internal file is not read, type = %d",
                  {static_cast<std::int64_t>(FPageTypeID)});
  }
  if (FDirectAccess || !FDataStream) RaiseNotSupportedYet(kErrWriteFileNotSupported);
  const std::int64_t content_size = FDataStream->StreamSize();
  // Keeps content_size + 10 within Int32, so the stored size and the page count stay in range.
  if (content_size > static_cast<std::int64_t>(INT32_MAX) - kInternalFileHeaderSize) {
    raise_chain(FPageTypeID, FStartPageNo);
  }
  const auto* content = reinterpret_cast<const std::uint8_t*>(FDataStream->Buffer());
  // CompressData: the stored bytes go to a buffer of their own, so the
  // stream keeps the uncompressed content whatever happens below.
  CodecOutput encoded;
  const std::uint8_t* stored = content;
  auto stored_size = static_cast<std::uint32_t>(content_size);
  std::uint8_t algorithm = 0;
  std::uint8_t mode = 0;
  if (FCompressed && content_size > InternalFileCompressionThreshold.load()) {
    // The codec raises when zlib produces nothing; the stored bytes are its
    // compression-only form (no cipher: the pages are encrypted as a whole).
    encoded = EncryptAndCompressBuffer(TKVTCryptoInfo{}, acaZLIB, kStoredCompressionMode, content,
                                       static_cast<std::int32_t>(content_size));
    stored = reinterpret_cast<const std::uint8_t*>(encoded.OutBuffer);
    stored_size = static_cast<std::uint32_t>(encoded.OutSize);
    algorithm = acaZLIB;
    mode = kStoredCompressionMode;
  }
  // The new compression fields must be in place before write_chain, because WritePageHeader writes
  // them into the first page. If the write fails they are restored to match the file's last good
  // state.
  const std::uint8_t old_algorithm = FCompressionAlgorithm;
  const std::uint8_t old_mode = FCompressionMode;
  FCompressionAlgorithm = algorithm;
  FCompressionMode = mode;
  try {
    RunInWriteGroup(*LPageManager, [&] {
      ResizeFile(stored_size, SessionID, StateType, State);
      write_chain(stored, stored_size, false, SessionID, StateType, State);
    });
  } catch (...) {
    FCompressionAlgorithm = old_algorithm;
    FCompressionMode = old_mode;
    // The chain in memory may no longer match the file (the group was
    // rolled back): the owner reads the file again before using it.
    FFileRead = false;
    throw;
  }
  FDataStream->Seek(0, soBeginning);
}

// The chain shrinks to its first page, and the file header records Size 0 with no compression. The
// file stays open and read, so it can be written again at once.
void TKVTInternalDBFile::EmptyFile(std::int32_t SessionID, TKVTDBStateType StateType,
                                   std::uint32_t State) {
  if (!FFileRead) {
    RaiseKVTError(kErrEmptyFileNotRead, u"Error - internal file is not read, type = %d",
                  {static_cast<std::int64_t>(FPageTypeID)});
  }
  FCompressionAlgorithm = 0;
  FCompressionMode = 0;
  try {
    RunInWriteGroup(*LPageManager, [&] {
      ResizeFile(0, SessionID, StateType, State);
      write_chain(nullptr, 0, FDirectAccess && !LCache, SessionID, StateType, State);
    });
  } catch (...) {
    FFileRead = false;
    throw;
  }
  if (FDataStream) FDataStream->SetSize(0);
}

// If the write group fails, the state below is left untouched and the chain is still in memory.
// After success, ReadFile needs OpenFile or CreateFile again.
void TKVTInternalDBFile::DeleteFile(std::int32_t SessionID, TKVTDBStateType StateType,
                                    std::uint32_t State) {
  if (!FFileRead) {
    RaiseKVTError(kErrDeleteFileNotRead, u"Error - internal file is not read, type = %d",
                  {static_cast<std::int64_t>(FPageTypeID)});
  }
  // Every page of the chain is released, the first one too.
  RunInWriteGroup(*LPageManager, [&] {
    if (LCache) {
      LCache->RemovePages(FPages, SessionID, StateType, State, 0);
    } else {
      LPageManager->DirectRemovePages(FPages, 0);
    }
  });
  FPages.Clear();
  FStartPageNo = -1;
  FSize = 0;
  FTotalSize = kInternalFileHeaderSize;
  if (FDataStream) FDataStream->SetSize(0);
  FFileRead = false;
}

// The checks run in this order: a negative value gives code_size, a first byte beyond the chain
// gives code_first, a last byte beyond the chain gives code_last, and an end past FSize gives
// code_size. With PDS 4075, one page and FSize 100, Position 50 and Count 60 pass the page checks
// but end at 110, so code_size is raised.
void TKVTInternalDBFile::check_range(std::int64_t Position, std::int64_t Count,
                                     std::int32_t code_first, std::int32_t code_last,
                                     std::int32_t code_size) const {
  const std::int32_t pds = page_data_size();
  const std::int32_t page_count = FPages.Count();
  const auto fail = [&](std::int32_t code) {
    RaiseKVTError(code,
                  u"Cannot read from file. Position = %d, Count = %d, PageCount = %d, FSize = %d",
                  {Position, Count, static_cast<std::int64_t>(page_count),
                   static_cast<std::int64_t>(FSize)});
  };
  if (Position < 0 || Count < 0) fail(code_size);
  if (GetPageIndex(Position, pds) >= page_count) fail(code_first);
  if (GetPageIndex(Position + Count - 1, pds) >= page_count) fail(code_last);
  if (Position + Count > FSize) fail(code_size);
}

// Splits a content range into one piece per page and turns each into an absolute file offset,
// skipping the page header. With PDS 4075, Position 4060 and Count 20, the first piece is 5 bytes
// at page 0's data offset 4070 and the second is 15 bytes at page 1's data offset 0. Stops early
// and returns true as soon as piece returns true.
template <typename Piece>
bool TKVTInternalDBFile::for_each_piece(std::int64_t Position, std::int64_t Count,
                                        Piece&& piece) const {
  const std::int64_t pds = page_data_size();
  const std::int64_t begin = Position + kInternalFileHeaderSize;
  const std::int64_t end = begin + Count;
  for (std::int64_t i = begin / pds; i <= (end - 1) / pds; ++i) {
    const std::int64_t from = std::max(begin, i * pds);
    const std::int64_t to = std::min(end, (i + 1) * pds);
    const std::int64_t offset = LPageManager->GetPageOffset(FPages[static_cast<std::int32_t>(i)]) +
                                kDiskPageHeaderSize + (from - i * pds);
    if (piece(from - begin, offset, to - from)) return true;
  }
  return false;
}

void TKVTInternalDBFile::DirectReadBuffer(void* Buffer, std::int32_t Count,
                                          std::int32_t Position, bool DoNotEncrypt) {
  if (!FFileRead) {
    RaiseKVTError(kErrDirectReadNotRead, u"Error - internal file is not read, type = %d",
                  {static_cast<std::int64_t>(FPageTypeID)});
  }
  // A zero count returns before the range check, so it is accepted at any position.
  if (Count == 0) return;
  check_range(Position, Count, kErrDirectReadFirst, kErrDirectReadLast, kErrDirectReadSize);
  auto* out = static_cast<std::uint8_t*>(Buffer);
  for_each_piece(Position, Count, [&](std::int64_t at, std::int64_t offset, std::int64_t length) {
    LPageManager->ReadFileBuffer(out + at, kErrDirectReadBuffer, offset, length);
    return false;
  });
  // The bytes are read raw from disk; when the database is encrypted the whole buffer is decrypted
  // in place afterwards, unless DoNotEncrypt is set.
  if (!DoNotEncrypt && LPageManager->Encrypted()) {
    DecryptBuffer(LPageManager->CryptoInfo(), Buffer, Count);
  }
}

void TKVTInternalDBFile::DirectWriteBuffer(const void* Buffer, std::int32_t Count,
                                           std::int32_t Position, bool DoNotEncrypt) {
  if (!FFileRead) {
    RaiseKVTError(kErrDirectWriteNotRead, u"Error - internal file is not read, type = %d",
                  {static_cast<std::int64_t>(FPageTypeID)});
  }
  if (Count == 0) return;
  check_range(Position, Count, kErrDirectWriteFirst, kErrDirectWriteLast, kErrDirectWriteSize);
  std::vector<std::uint8_t> encrypted;
  const auto* in = static_cast<const std::uint8_t*>(Buffer);
  // A copy is encrypted so the caller's buffer is left unchanged.
  if (!DoNotEncrypt && LPageManager->Encrypted()) {
    encrypted.assign(in, in + Count);
    EncryptBuffer(LPageManager->CryptoInfo(), encrypted.data(), Count);
    in = encrypted.data();
  }
  // All pieces go into one write group, so a range that crosses pages is written as one unit.
  RunInWriteGroup(*LPageManager, [&] {
    for_each_piece(Position, Count, [&](std::int64_t at, std::int64_t offset, std::int64_t length) {
      LPageManager->WriteFileBuffer(in + at, kErrDirectWriteBuffer, offset, length);
      return false;
    });
  });
}

// Waits in 1 ms steps with no timeout until the page manager grants the lock, so it returns only
// true. Byte 0 of the start page lies in the page header, and byte_place never maps to it, so this
// lock never meets a LockByte lock.
bool TKVTInternalDBFile::LockFile(bool Exclusive) {
  while (!LPageManager->LockPageByte(FStartPageNo, 0, Exclusive)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FExclusiveLock = Exclusive;
  return true;
}

bool TKVTInternalDBFile::UnlockFile(bool Exclusive) {
  const bool result = LPageManager->UnlockPageByte(FStartPageNo, 0, Exclusive);
  // Only an exclusive unlock clears the flag; a shared unlock leaves it as it was.
  if (Exclusive) FExclusiveLock = false;
  return result;
}

namespace {
[[noreturn]] void raise_byte(std::int32_t code, std::int64_t ByteNo, std::int64_t page_count,
                             std::int64_t size) {
  RaiseKVTError(code,
                u"Cannot access byte in the file. Position = %d, Count = %d, PageCount = %d, "
                u"FSize = %d",
                {ByteNo, 1, page_count, size});
}
}  // namespace

// Maps a content byte to its chain page and to its offset inside the page, past both headers.
// ByteNo 0 gives the start page at offset 10 + 21 = 31. Only LockByte asks for the byte to lie
// below FSize; unlocking and querying accept any byte whose page is in the chain.
std::pair<std::int32_t, std::uint16_t> TKVTInternalDBFile::byte_place(std::int32_t ByteNo,
                                                                    std::int32_t code,
                                                                    bool within_size) const {
  const std::int32_t pds = page_data_size();
  if (ByteNo < 0 || GetPageIndex(ByteNo, pds) >= FPages.Count() ||
      (within_size && static_cast<std::uint32_t>(ByteNo) >= FSize)) {
    raise_byte(code, ByteNo, FPages.Count(), FSize);
  }
  return {FPages[GetPageIndex(ByteNo, pds)],
          static_cast<std::uint16_t>(GetInPageOffset(ByteNo, pds) + kDiskPageHeaderSize)};
}

bool TKVTInternalDBFile::LockByte(std::int32_t ByteNo) {
  const auto [page, offset] = byte_place(ByteNo, kErrLockByteNo, true);
  return LPageManager->LockPageByte(page, offset, true);
}

bool TKVTInternalDBFile::UnlockByte(std::int32_t ByteNo) {
  const auto [page, offset] = byte_place(ByteNo, kErrUnlockByteNo, false);
  return LPageManager->UnlockPageByte(page, offset, true);
}

bool TKVTInternalDBFile::IsByteLocked(std::int32_t ByteNo) {
  const auto [page, offset] = byte_place(ByteNo, kErrIsByteLockedNo, false);
  return LPageManager->IsPageByteLocked(page, offset);
}

// Returns true when any per-page piece of the range is locked in the database file; a count of
// zero or less raises before the range is checked.
bool TKVTInternalDBFile::IsRegionLocked(std::int32_t Position, std::int32_t Count) {
  if (Count <= 0) {
    RaiseKVTError(kErrInvalidItemCount, u"Invalid item count - ItemCount = %d",
                  {static_cast<std::int64_t>(Count)});
  }
  check_range(Position, Count, kErrRegionLockedFirst, kErrRegionLockedLast, kErrRegionLockedSize);
  return for_each_piece(Position, Count,
                        [&](std::int64_t, std::int64_t offset, std::int64_t length) {
                          return LPageManager->IsFileRegionLocked(
                              offset, static_cast<std::int32_t>(length));
                        });
}

}  // namespace kvt
