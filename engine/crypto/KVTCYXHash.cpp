/*
 * Runs the incremental hash framework. Init allocates a zeroed block buffer and sets the chaining
 * values through the virtual InitState. Calc adds to a 256-bit bit count and passes each whole
 * block to the virtual CompressBlock. Done calls PadAndFinish, then wipes and drops the buffer,
 * and the digest stays readable through Digest. Whether the buffer exists is the only running/idle
 * marker, so Calc and Done both test it. The class operations and the KDF2/KDFx derivations each
 * create a fresh instance through CreateHash and drive it through Init, Calc and Done once per
 * digest they need.
 */
#include "engine/crypto/KVTCYXHash.h"

#include <bit>
#include <cstring>
#include <utility>

#include "engine/crypto/cipher_internal.h"
#include "engine/crypto/cyx_internal.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"

namespace kvt {

// Digest returns the chaining-value words as raw bytes, so the digest byte order equals the word
// byte order only on a little-endian target.
static_assert(std::endian::native == std::endian::little,
              "digests are read as the little-endian bytes of their words");

// Only the two RIPEMD entries carry a factory; a null Create marks TCYXHash and THashBaseMD4 as
// abstract, which CreateHash rejects.
const TCYXClassInfo TCYXHash::ClassInfo = {"TCYXHash", &TCYXObject::ClassInfo, nullptr};
const TCYXClassInfo THashBaseMD4::ClassInfo = {"THashBaseMD4", &TCYXHash::ClassInfo, nullptr};
const TCYXClassInfo THash_RipeMD128::ClassInfo = {"THash_RipeMD128", &THashBaseMD4::ClassInfo,
                                                  &create_cyx_object<THash_RipeMD128>};
const TCYXClassInfo THash_RipeMD256::ClassInfo = {"THash_RipeMD256", &THashBaseMD4::ClassInfo,
                                                  &create_cyx_object<THash_RipeMD256>};

namespace {

constexpr char16_t kNotInitialized[] = u"Hash must be initialized";
constexpr char16_t kTooManyBits[] = u"Hash function have to many bits processed";

// Wipes a byte string that held derived material before it is dropped.
struct WipeOnExit {
  std::string& s;
  ~WipeOnExit() { WipeByteString(s); }
};

}  // namespace

// ---------------------------------------------------------------------------
// TCYXHash
// ---------------------------------------------------------------------------

TCYXHash::~TCYXHash() { release_buffer(); }

void TCYXHash::release_buffer() noexcept {
  // Wipes FBufferSize bytes, which is 0 for the base class's one-byte marker buffer.
  if (buffer_) WipeBuffer(buffer_.get(), FBufferSize);
  buffer_.reset();
  FBufferSize = 0;
  FBufferIndex = 0;
}

void TCYXHash::Init() {
  release_buffer();
  const std::int32_t size = BlockSize();
  // The base class has no blocks; a one-byte buffer still marks it running.
  buffer_ = std::make_unique<std::uint8_t[]>(size > 0 ? static_cast<std::size_t>(size) : 1);
  FBufferSize = size;
  FBufferIndex = 0;
  // All eight count words are cleared so a reused instance starts a new message length.
  FCount.fill(0);
  InitState();
}

void TCYXHash::Calc(const void* Data, std::int64_t DataSize) {
  // This return comes before the running check, so a zero-size Calc on an idle instance does not
  // throw.
  if (DataSize <= 0) return;
  if (!buffer_) throw ECYXException(kNotInitialized);

  // FCount += 8 * DataSize over 256 bits.
  const auto bytes = static_cast<std::uint64_t>(DataSize);
  // Splits 8 * bytes into 32-bit parts. For example 0x20000001 bytes are 0x100000008 bits: 8 goes
  // into word 0 and 1 into word 1. For 2^61 bytes, add_lo is 0 and add_hi is 1, which goes into
  // word 2.
  std::uint64_t add_lo = bytes << 3;  // low 64 bits of the bit count added
  std::uint64_t add_hi = bytes >> 61;  // the rest
  std::uint64_t carry = 0;
  for (std::size_t w = 0; w < FCount.size(); ++w) {
    std::uint64_t part = carry;
    if (w == 0) part += add_lo & 0xFFFFFFFFu;
    if (w == 1) part += add_lo >> 32;
    if (w == 2) part += add_hi;
    const std::uint64_t sum = static_cast<std::uint64_t>(FCount[w]) + part;
    FCount[w] = static_cast<std::uint32_t>(sum);
    carry = sum >> 32;
  }
  // A carry out of word 7 means the 256-bit count wrapped.
  if (carry != 0) throw ECYXException(kTooManyBits);

  const auto* p = static_cast<const std::uint8_t*>(Data);
  std::uint64_t left = bytes;
  if (FBufferSize <= 0) return;  // a hash without blocks only counts
  const auto block = static_cast<std::uint64_t>(FBufferSize);
  // Tops up a partly filled buffer first. With a 64-byte block, 60 bytes waiting and 10 new bytes,
  // 4 complete the block, it is compressed, and the other 6 go through the code below.
  if (FBufferIndex > 0) {
    const std::uint64_t room = block - static_cast<std::uint64_t>(FBufferIndex);
    const std::uint64_t n = left < room ? left : room;
    std::memcpy(buffer_.get() + FBufferIndex, p, n);
    FBufferIndex += static_cast<std::int32_t>(n);
    p += n;
    left -= n;
    if (FBufferIndex < FBufferSize) return;
    CompressBlock(buffer_.get());
    FBufferIndex = 0;
  }
  // Whole blocks straight from the caller's data.
  while (left >= block) {
    CompressBlock(p);
    p += block;
    left -= block;
  }
  // The tail, shorter than a block, waits in the now empty buffer for the next Calc or the
  // padding.
  if (left > 0) {
    std::memcpy(buffer_.get(), p, left);
    FBufferIndex = static_cast<std::int32_t>(left);
  }
}

void TCYXHash::Done() {
  // An idle instance returns here, so a second Done leaves the digest of the first in place.
  if (!buffer_) return;
  PadAndFinish();
  release_buffer();
}

std::string TCYXHash::DigestStr(TCYXFormatClass Format) const {
  const std::uint8_t* digest = Digest();
  // The base class has no digest, so its text form is the empty string.
  if (digest == nullptr) return {};
  return FormatOrCopy(Format).Encode(digest, DigestSize());
}

void TCYXHash::CompressBlock(const std::uint8_t*) {}
void TCYXHash::InitState() {}
void TCYXHash::PadAndFinish() {}

std::unique_ptr<TCYXHash> CreateHash(TCYXHashClass HashClass) {
  if (HashClass == nullptr || HashClass->Create == nullptr ||
      !InheritsFrom(HashClass, &TCYXHash::ClassInfo)) {
    throw ECYXException(u"Not a hash class");
  }
  // The static_cast relies on the InheritsFrom check above that the created object is a TCYXHash.
  std::unique_ptr<TCYXObject> object = HashClass->Create();
  return std::unique_ptr<TCYXHash>(static_cast<TCYXHash*>(object.release()));
}

std::string TCYXHash::CalcBuffer(TCYXHashClass HashClass, const void* Buffer,
                                 std::int64_t BufferSize, TCYXFormatClass Format) {
  const std::unique_ptr<TCYXHash> hash = CreateHash(HashClass);
  hash->Init();
  hash->Calc(Buffer, BufferSize);
  hash->Done();
  return hash->DigestStr(Format);
}

std::string TCYXHash::CalcBinary(TCYXHashClass HashClass, std::string_view Data,
                                 TCYXFormatClass Format) {
  return CalcBuffer(HashClass, Data.data(), static_cast<std::int64_t>(Data.size()), Format);
}

std::string TCYXHash::CalcStream(TCYXHashClass HashClass, TKVTStream& Stream, std::int64_t Size,
                                 TCYXFormatClass Format, ICYXProgress* Progress) {
  const std::unique_ptr<TCYXHash> hash = CreateHash(HashClass);
  hash->Init();
  // A negative Size rewinds, so start becomes 0 and the whole stream is hashed.
  if (Size < 0) {
    Stream.SetPosition(0);
    Size = Stream.Size();
  }
  const std::int64_t start = Stream.Position();
  const std::int64_t end = checked_add(start, Size);
  // The chunk: HashChunkSize rounded up to whole blocks, at most Size.
  std::int64_t chunk = HashChunkSize.load();
  if (chunk < 1) chunk = 8192;
  const std::int64_t block = hash->BlockSize() > 0 ? hash->BlockSize() : 1;
  // Rounds up to whole blocks, then caps at Size. Chunk 100 with 64-byte blocks gives 128; for
  // Size 50 it becomes 50. Size 0 makes chunk 0 and a one-byte buffer, and the loop below does not
  // run.
  chunk = (chunk + block - 1) / block * block;
  if (chunk > Size) chunk = Size;
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunk > 0 ? chunk : 1]);
  // Always at the end, also after a failure: wipe the work buffer, report
  // (start, end, end).
  auto finish = [&] {
    WipeBuffer(buffer.get(), chunk);
    if (Progress != nullptr) Progress->Report(start, end, end);
  };
  try {
    for (std::int64_t left = Size; left > 0;) {
      if (Progress != nullptr) Progress->Report(start, end, end - left);
      const std::int64_t n = left < chunk ? left : chunk;
      detail::read_exact(Stream, buffer.get(), n);
      hash->Calc(buffer.get(), n);
      left -= n;
    }
  } catch (...) {
    // Wipes the buffer and sends the final progress report before the read or hash error
    // propagates.
    finish();
    throw;
  }
  finish();
  // Done runs only after the buffer has been wiped and the final progress reported.
  hash->Done();
  return hash->DigestStr(Format);
}

std::string TCYXHash::CalcFile(TCYXHashClass HashClass, const std::filesystem::path& FileName,
                               TCYXFormatClass Format, ICYXProgress* Progress) {
  TKVTFileStream file(FileName, file_mode::kOpenRead | file_mode::kShareDenyNone);
  return CalcStream(HashClass, file, -1, Format, Progress);
}

// KDF2, counter from 0 after the data:
//   N = ceil(MaskSize / DigestSize) runs of H(Data || C (32-bit BE) || Seed),
//   concatenated and cut to MaskSize bytes.
std::string TCYXHash::KDF2(TCYXHashClass HashClass, const void* Data, std::int32_t DataSize,
                           const void* Seed, std::int32_t SeedSize, std::int32_t MaskSize,
                           TCYXFormatClass Format) {
  if (DataSize < 0 || SeedSize < 0 || MaskSize < 0) {
    detail::raise_assertion_failure(__FILE__, __LINE__);
  }
  const std::unique_ptr<TCYXHash> hash = CreateHash(HashClass);
  const std::int32_t digest_size = hash->DigestSize();
  if (digest_size <= 0) detail::raise_assertion_failure(__FILE__, __LINE__);
  // Ceiling division. MaskSize 40 with a 16-byte digest gives 3 runs, 48 bytes, which are cut to
  // 40. MaskSize 0 gives no runs and an empty mask.
  const std::int64_t runs = (static_cast<std::int64_t>(MaskSize) + digest_size - 1) / digest_size;
  std::string mask;
  // The encoded return value is built before wipe_mask is destroyed, so wiping the mask does not
  // touch the result.
  WipeOnExit wipe_mask{mask};
  mask.reserve(static_cast<std::size_t>(runs * digest_size));
  for (std::int64_t c = 0; c < runs; ++c) {
    std::uint8_t counter[4];
    detail::store_be32(counter, static_cast<std::uint32_t>(c));
    // Init per run restarts the bit count and chaining values, so each run hashes Data, counter
    // and Seed alone.
    hash->Init();
    hash->Calc(Data, DataSize);
    hash->Calc(counter, 4);
    hash->Calc(Seed, SeedSize);
    hash->Done();
    mask.append(reinterpret_cast<const char*>(hash->Digest()), static_cast<std::size_t>(digest_size));
  }
  mask.resize(static_cast<std::size_t>(MaskSize));
  return FormatOrCopy(Format).Encode(mask);
}

std::string TCYXHash::KDF2(TCYXHashClass HashClass, std::string_view Data, std::string_view Seed,
                           std::int32_t MaskSize, TCYXFormatClass Format) {
  return KDF2(HashClass, Data.data(), detail::byte_count(Data), Seed.data(),
              detail::byte_count(Seed), MaskSize, Format);
}

std::string TCYXHash::MGF1(TCYXHashClass HashClass, const void* Data, std::int32_t DataSize,
                           std::int32_t MaskSize, TCYXFormatClass Format) {
  // A null seed with size 0 is never read, because Calc returns before using the pointer when the
  // size is not positive.
  return KDF2(HashClass, Data, DataSize, nullptr, 0, MaskSize, Format);
}

std::string TCYXHash::MGF1(TCYXHashClass HashClass, std::string_view Data, std::int32_t MaskSize,
                           TCYXFormatClass Format) {
  return KDF2(HashClass, Data, std::string_view(), MaskSize, Format);
}

// KDFx: byte I of the result is the XOR of the digest bytes of
//   H(I || R[0..I-1] || Index || SeedSize || Seed || DataSize || Data),
// all numbers 32-bit big-endian.
std::string TCYXHash::KDFx(TCYXHashClass HashClass, const void* Data, std::int32_t DataSize,
                           const void* Seed, std::int32_t SeedSize, std::int32_t MaskSize,
                           TCYXFormatClass Format, std::uint32_t Index) {
  if (DataSize < 0 || SeedSize < 0 || MaskSize < 0) {
    detail::raise_assertion_failure(__FILE__, __LINE__);
  }
  const std::unique_ptr<TCYXHash> hash = CreateHash(HashClass);
  // r starts zeroed and fills one byte per run, and each run hashes the bytes already made.
  std::string r(static_cast<std::size_t>(MaskSize), '\0');
  WipeOnExit wipe_r{r};
  std::uint8_t index_be[4];
  std::uint8_t seed_size_be[4];
  std::uint8_t data_size_be[4];
  detail::store_be32(index_be, Index);
  detail::store_be32(seed_size_be, static_cast<std::uint32_t>(SeedSize));
  detail::store_be32(data_size_be, static_cast<std::uint32_t>(DataSize));
  for (std::int32_t i = 0; i < MaskSize; ++i) {
    std::uint8_t i_be[4];
    detail::store_be32(i_be, static_cast<std::uint32_t>(i));
    hash->Init();
    hash->Calc(i_be, 4);
    // Feeds the i bytes made so far; for i = 0 this Calc does nothing.
    hash->Calc(r.data(), i);
    hash->Calc(index_be, 4);
    hash->Calc(seed_size_be, 4);
    hash->Calc(Seed, SeedSize);
    hash->Calc(data_size_be, 4);
    hash->Calc(Data, DataSize);
    hash->Done();
    std::uint8_t x = 0;
    const std::uint8_t* digest = hash->Digest();
    // Folds the whole digest into one byte by XOR, so MaskSize 32 costs 32 full hash runs.
    for (std::int32_t k = 0; k < hash->DigestSize(); ++k) x ^= digest[k];
    r[static_cast<std::size_t>(i)] = static_cast<char>(x);
  }
  return FormatOrCopy(Format).Encode(r);
}

std::string TCYXHash::KDFx(TCYXHashClass HashClass, std::string_view Data, std::string_view Seed,
                           std::int32_t MaskSize, TCYXFormatClass Format, std::uint32_t Index) {
  return KDFx(HashClass, Data.data(), detail::byte_count(Data), Seed.data(),
              detail::byte_count(Seed), MaskSize, Format, Index);
}

std::string TCYXHash::MGFx(TCYXHashClass HashClass, const void* Data, std::int32_t DataSize,
                           std::int32_t MaskSize, TCYXFormatClass Format, std::uint32_t Index) {
  return KDFx(HashClass, Data, DataSize, nullptr, 0, MaskSize, Format, Index);
}

std::string TCYXHash::MGFx(TCYXHashClass HashClass, std::string_view Data, std::int32_t MaskSize,
                           TCYXFormatClass Format, std::uint32_t Index) {
  return KDFx(HashClass, Data, std::string_view(), MaskSize, Format, Index);
}

// ---------------------------------------------------------------------------
// THashBaseMD4
// ---------------------------------------------------------------------------

THashBaseMD4::~THashBaseMD4() { WipeBuffer(FDigest.data(), sizeof FDigest); }

const std::uint8_t* THashBaseMD4::Digest() const noexcept {
  // The ten words are returned in place; DigestSize decides how many of their bytes count, 16 for
  // RIPEMD-128 and 32 for RIPEMD-256.
  return reinterpret_cast<const std::uint8_t*>(FDigest.data());
}

void THashBaseMD4::InitState() {
  FDigest = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u,
             0x76543210u, 0xFEDCBA98u, 0x89ABCDEFu, 0x01234567u, 0x3C2D1E0Fu};
}

// MD4-family padding: the padding byte, zeros up to BlockSize - 8, then the
// low 64 bits of the bit count little-endian; one extra block when the
// padding byte leaves fewer than 8 bytes.
void THashBaseMD4::PadAndFinish() {
  // Only the low 64 bits of the count go into the padding, so any bit in words 2 to 7 means the
  // length cannot be encoded.
  for (std::size_t w = 2; w < FCount.size(); ++w) {
    if (FCount[w] != 0) throw ECYXException(kTooManyBits);
  }
  std::uint8_t* buf = FBuffer();
  const std::int32_t block = FBufferSize;
  // The padding byte always fits, because a full buffer is compressed in Calc and FBufferIndex
  // stays below the block size.
  buf[FBufferIndex++] = PaddingByte() != 0 ? PaddingByte() : 0x80;
  // With 64-byte blocks, an index of 56 or less after the padding byte leaves room for the 8-byte
  // length. At 57 or more, the rest of this block is zeroed and compressed, and the length goes
  // into a fresh block of zeros.
  if (FBufferIndex > block - 8) {
    std::memset(buf + FBufferIndex, 0, static_cast<std::size_t>(block - FBufferIndex));
    CompressBlock(buf);
    FBufferIndex = 0;
  }
  std::memset(buf + FBufferIndex, 0, static_cast<std::size_t>(block - 8 - FBufferIndex));
  // The low count word goes first, giving the 64-bit bit count in little-endian order.
  put_le_u32(buf + block - 8, FCount[0]);
  put_le_u32(buf + block - 4, FCount[1]);
  CompressBlock(buf);
  FBufferIndex = 0;
}

void THash_RipeMD256::InitState() {
  THashBaseMD4::InitState();
  // Moves the starting values of the second line into words 4 to 7, where CompressBlock reads the
  // right line, replacing the base layout.
  FDigest[4] = 0x76543210u;
  FDigest[5] = 0xFEDCBA98u;
  FDigest[6] = 0x89ABCDEFu;
  FDigest[7] = 0x01234567u;
}

}  // namespace kvt
