/*
 * Turns a TKVTCryptoInfo into an initialised cipher and uses it to code buffers in place and to
 * build and verify the database crypto header. It also supplies the CRC and random-byte helpers
 * that header needs. cipher_class and cipher_mode validate the algorithm and mode bytes, and
 * lookup_key packs everything the initialised cipher depends on into a cache key. derive_key then
 * produces the actual key from the password or the key bytes, and the cache returns a cipher whose
 * mode is set last. Temporary copies of key material are wiped on the normal exit and on throws.
 */
#include "engine/crypto/KVTCrypto.h"

#include <cstring>
#include <memory>
#include <optional>

#include "engine/crypto/KVTCYXCipher.h"
#include "engine/crypto/KVTCYXHash.h"
#include "engine/crypto/KVTRng.h"
#include "engine/crypto/cipher_internal.h"
#include "engine/crypto/crypto_schedule_cache.h"
#include "engine/crypto/process_random.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/engine_clock.h"

namespace kvt {

// ---------------------------------------------------------------------------
// Settings record helpers
// ---------------------------------------------------------------------------

void TKVTCryptoInfo::set_key(const void* Key, std::size_t KeySize) {
  // Wiping the whole array first means no bytes of a longer earlier key survive past the new
  // KeySize; a 64-byte key keeps only its first 56.
  const std::size_t n = KeySize < kCryptoKeyCapacity ? KeySize : kCryptoKeyCapacity;
  KeyInfo.Key.wipe();
  if (n > 0) std::memcpy(KeyInfo.Key.data(), Key, n);
  KeyInfo.KeySize = static_cast<std::uint16_t>(n);
}

void TKVTCryptoInfo::set_init_vector(const void* Vector, std::size_t VectorSize) {
  const std::size_t n = VectorSize < kInitVectorCapacity ? VectorSize : kInitVectorCapacity;
  InitVector.wipe();
  if (n > 0) std::memcpy(InitVector.data(), Vector, n);
  InitVectorSize = static_cast<std::uint16_t>(n);
  // UseInitVector becomes true even for size 0; vector_size then yields 0 and the cipher receives
  // a null vector.
  UseInitVector = true;
}

void TKVTCryptoInfo::set_password(std::u16string_view Text) { Password = password_bytes(Text); }

// ---------------------------------------------------------------------------
// Passwords
// ---------------------------------------------------------------------------

SecretBytes password_bytes(std::u16string_view Text) {
  const CodePage& code_page = engine_code_page();
  if (Text.empty()) return {};
  // Each UTF-16 unit yields at most one byte, and the loop stops at the first unit that yields
  // none, so Text.size() bytes always suffice.
  std::unique_ptr<std::uint8_t[]> raw(new std::uint8_t[Text.size()]);
  struct Wipe {
    std::uint8_t* p;
    std::size_t n;
    // The guard wipes the plain password bytes both on the normal return and when the error is
    // raised inside the loop.
    ~Wipe() { WipeBuffer(p, static_cast<std::ptrdiff_t>(n)); }
  } wipe{raw.get(), Text.size()};
  std::size_t n = 0;
  std::int32_t position = 0;
  for (const char16_t c : Text) {
    // Position is counted before the lookup, so it is 1-based: a failure on the third character
    // reports 3.
    ++position;
    // A surrogate (alone or the first of a pair) has no byte either, so the
    // loop stops on it before its second half is counted.
    const std::optional<std::uint8_t> b = code_page.from_unicode(c);
    if (!b) {
      RaiseKVTError(kErrPasswordNotInCodePage,
                    u"Error - the password contains a character that code page %d cannot "
                    u"represent, position = %d",
                    {code_page.number(), position});
    }
    raw[n++] = *b;
  }
  return SecretBytes(raw.get(), n);
}

// ---------------------------------------------------------------------------
// Algorithm and mode tables
// ---------------------------------------------------------------------------

namespace {

TCYXClass cipher_class(std::uint8_t algorithm) noexcept {
  switch (algorithm) {
    case craRijndael_128:
    // The _128 and _256 variants share one class; they differ only in the password digest, and so
    // in key length, which password_hash chooses.
    case craRijndael_256: return &TCipher_Rijndael::ClassInfo;
    case craBlowfish: return &TCipher_Blowfish::ClassInfo;
    case craTwofish_128:
    case craTwofish_256: return &TCipher_Twofish::ClassInfo;
    case craSquare: return &TCipher_Square::ClassInfo;
    case craDES_Single_8: return &TCipher_1DES::ClassInfo;
    case craDES_Double_8: return &TCipher_2DES::ClassInfo;
    case craDES_Double_16: return &TCipher_2DDES::ClassInfo;
    case craDES_Triple_8: return &TCipher_3DES::ClassInfo;
    case craDES_Triple_16: return &TCipher_3DDES::ClassInfo;
    case craDES_Triple_24: return &TCipher_3TDES::ClassInfo;
    default: return nullptr;
  }
}

// The digest that turns a password into a key: RIPEMD-128 (16 bytes) for
// the two "_128" algorithms, RIPEMD-256 (32 bytes) for the others.
TCYXHashClass password_hash(std::uint8_t algorithm) noexcept {
  return algorithm == craRijndael_128 || algorithm == craTwofish_128
             ? &THash_RipeMD128::ClassInfo
             : &THash_RipeMD256::ClassInfo;
}

bool cipher_mode(std::uint8_t mode, TCipherMode& out) noexcept {
  static constexpr TCipherMode kModes[] = {cmCTSx, cmCBCx, cmCFBx, cmOFBx, cmCFSx,
                                           cmECBx, cmCFB8, cmOFB8, cmOFB8};
  // The table must cover every mode byte up to kMaxCryptoMode, so adding a mode without a table
  // entry fails to compile; mode 8 repeats cmOFB8.
  static_assert(std::size(kModes) == kMaxCryptoMode + 1);
  if (mode > kMaxCryptoMode) return false;
  out = kModes[mode];
  return true;
}

// The vector bytes Info's cipher is initialised with (none: vector size 0,
// the cipher derives its vector from the filler byte).
std::size_t vector_size(const TKVTCryptoInfo& Info) noexcept {
  if (!Info.UseInitVector) return 0;
  // Clamped again here because InitVectorSize is a public field that can hold more than the
  // array's capacity.
  return Info.InitVectorSize < kInitVectorCapacity ? Info.InitVectorSize : kInitVectorCapacity;
}

// Everything the initialised cipher depends on, as one byte string:
// algorithm, 'P' + password or 'K' + key bytes, then the vector bytes.
SecretBytes lookup_key(const TKVTCryptoInfo& Info) {
  // The mode is left out of this key: make_info_cipher applies it after the cache lookup, so
  // settings that differ only in mode share one entry.
  const bool by_password = !Info.Password.empty();
  const std::size_t key_size =
      Info.KeyInfo.KeySize < kCryptoKeyCapacity ? Info.KeyInfo.KeySize : kCryptoKeyCapacity;
  const std::size_t material = by_password ? Info.Password.size() : key_size;
  const std::size_t iv = vector_size(Info);
  SecretBytes key;
  // The layout is two tag bytes, an 8-byte length, the material, one vector-length byte and the
  // vector; a 5-byte password without a vector needs 2 + 8 + 5 + 1 + 0 = 16 bytes.
  std::unique_ptr<std::uint8_t[]> raw(new std::uint8_t[2 + 8 + material + 1 + iv]);
  std::size_t n = 0;
  raw[n++] = Info.CryptoAlgorithm;
  raw[n++] = by_password ? 'P' : 'K';
  // The 8-byte little-endian length fixes where the material ends, so two different material and
  // vector pairs cannot run together into the same string.
  for (int i = 0; i < 8; ++i) raw[n++] = static_cast<std::uint8_t>(material >> (8 * i));
  std::memcpy(raw.get() + n, by_password ? Info.Password.data() : Info.KeyInfo.Key.data(), material);
  n += material;
  // The vector length fits in one byte because vector_size never exceeds 32.
  raw[n++] = static_cast<std::uint8_t>(iv);
  std::memcpy(raw.get() + n, Info.InitVector.data(), iv);
  n += iv;
  key.assign(raw.get(), n);
  // The temporary buffer is wiped once its bytes have been assigned to the result.
  WipeBuffer(raw.get(), static_cast<std::ptrdiff_t>(n));
  return key;
}

}  // namespace

SecretBytes derive_key(const TKVTCryptoInfo& Info) {
  // A non-empty password wins over any key bytes, matching the 'P' tag that lookup_key chooses.
  if (!Info.Password.empty()) {
    std::string digest = TCYXHash::CalcBuffer(password_hash(Info.CryptoAlgorithm),
                                              Info.Password.data(),
                                              static_cast<std::int64_t>(Info.Password.size()));
    SecretBytes key(digest);
    // The digest string is wiped once its bytes are held by the returned SecretBytes.
    WipeByteString(digest);
    return key;
  }
  const std::size_t n =
      Info.KeyInfo.KeySize < kCryptoKeyCapacity ? Info.KeyInfo.KeySize : kCryptoKeyCapacity;
  return SecretBytes(Info.KeyInfo.Key.data(), n);
}

std::unique_ptr<TCYXCipher> make_info_cipher(const TKVTCryptoInfo& Info) {
  const TCYXClass cls = cipher_class(Info.CryptoAlgorithm);
  if (cls == nullptr) {
    RaiseKVTError(kErrUnknownCryptoAlgorithm, u"Error - unknown crypto algorithm = %d",
                  {static_cast<std::uint8_t>(Info.CryptoAlgorithm)});
  }
  TCipherMode mode;
  if (!cipher_mode(Info.CryptoMode, mode)) {
    RaiseKVTError(kErrUnknownCryptoMode, u"Error - unknown crypto mode = %d",
                  {static_cast<std::uint8_t>(Info.CryptoMode)});
  }
  std::unique_ptr<TCYXCipher> cipher =
      crypto_schedule_cache().get(lookup_key(Info), [&]() -> std::unique_ptr<TCYXCipher> {
        std::unique_ptr<TCYXCipher> fresh = CreateCipher(cls);
        const SecretBytes key = derive_key(Info);
        const std::size_t iv = vector_size(Info);
        fresh->Init(key.data(), static_cast<std::int32_t>(key.size()),
                    iv > 0 ? Info.InitVector.data() : nullptr, static_cast<std::int32_t>(iv),
                    0xFF);
        return fresh;
      });
  // The mode is set on every call because it is not part of the cache key.
  cipher->SetMode(mode);
  return cipher;
}

namespace {

void code_buffer(const TKVTCryptoInfo& Info, void* Buffer, std::int64_t DataSize, bool encrypt) {
  // craNone returns before any check, so an unknown mode byte goes unchecked and the buffer is
  // left as it is.
  if (Info.CryptoAlgorithm == craNone) return;
  // Wiping is switched on before the cipher is built, so it stays on even if the algorithm or mode
  // is then refused.
  EngineWipeEnabled = true;
  const std::unique_ptr<TCYXCipher> cipher = make_info_cipher(Info);
  if (encrypt) {
    cipher->Encode(Buffer, Buffer, DataSize);
  } else {
    cipher->Decode(Buffer, Buffer, DataSize);
  }
}

}  // namespace

void EncryptBuffer(const TKVTCryptoInfo& Info, void* Buffer, std::int64_t DataSize) {
  code_buffer(Info, Buffer, DataSize, true);
}

void DecryptBuffer(const TKVTCryptoInfo& Info, void* Buffer, std::int64_t DataSize) {
  code_buffer(Info, Buffer, DataSize, false);
}

std::uint32_t CalcBufferCRC32(std::uint32_t CRC, const void* Buffer, std::int64_t Size) {
  if (Size < 0) throw ERangeError();
  const auto* p = static_cast<const std::uint8_t*>(Buffer);
  while (Size > 0) {
    // Chunks of at most 2^30 bytes keep each count within std::int32_t; 3 GiB is fed as three 1
    // GiB chunks, and Size 0 returns CRC unchanged.
    const std::int32_t n = Size > 0x40000000 ? 0x40000000 : static_cast<std::int32_t>(Size);
    CRC = UpdateCRC32(CRC, p, n);
    p += n;
    Size -= n;
  }
  return CRC;
}

// ---------------------------------------------------------------------------
// Random bytes
// ---------------------------------------------------------------------------

SecretBytes RandomSeedString(std::int32_t Count) {
  if (Count <= 0) return {};
  std::unique_ptr<std::uint8_t[]> chars(new std::uint8_t[static_cast<std::size_t>(Count)]);
  for (std::int32_t i = 0; i < Count; ++i) {
    // r % 255 + 1 maps any value into 1..255, so no seed character is zero: r = 254 gives 255, and
    // r = 255 gives 1.
    const std::uint32_t r = process_random().below(0x7FFFFFFF) ^ GetEngineTickCount();
    chars[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(r % 255 + 1);
  }
  SecretBytes seed(chars.get(), static_cast<std::size_t>(Count));
  // The plain staging array is wiped once the seed holds its bytes.
  WipeBuffer(chars.get(), Count);
  return seed;
}

void MakeRandomBytes(void* Buffer, std::int32_t Size) {
  if (Size <= 0) return;
  const SecretBytes seed = RandomSeedString(100);
  // Each call builds a fresh generator from 100 new seed characters, so no generator state carries
  // over between calls.
  TRandom_LFSR generator(seed.view(), 2032, false);
  generator.Seed(nullptr, -1);
  generator.Buffer(Buffer, Size);
}

// ---------------------------------------------------------------------------
// Crypto header, little-endian:
//  off size field              meaning                              bad value
//    0  256 ControlBlock       256 random bytes, encrypted with the  check fails
//                              database's key, vector and mode
//  256    4 ControlBlockCRC    UpdateCRC32 from 0 of the plain block check fails
//  260    1 CryptoAlgorithm    TKVTCryptoAlgorithm; 0 = unencrypted  10027
//  261    1 CryptoMode         TKVTCryptoMode                        10028
//  262    1 CryptoAskPassword  1 when made with a password, else 0   ignored
//  263    5 Reserverd          written 0                             ignored
// With CryptoAlgorithm 0 every other byte carries no meaning (shipped files
// have junk there): readers ignore them, writers write zeros.
// ---------------------------------------------------------------------------

namespace {
constexpr std::size_t kOffControlBlock = 0;
constexpr std::size_t kOffControlBlockCRC = 256;
constexpr std::size_t kOffCryptoAlgorithm = 260;
constexpr std::size_t kOffCryptoMode = 261;
constexpr std::size_t kOffCryptoAskPassword = 262;
constexpr std::size_t kOffReserved = 263;
// The last field must end at the header size, so moving an offset without fixing the layout fails
// to compile.
static_assert(kOffReserved + 5 == kCryptoHeaderSize);
}  // namespace

TKVTCryptoHeader ReadCryptoHeader(std::span<const std::uint8_t> Bytes, std::int32_t ErrorCode) {
  // Only the length is checked; the algorithm and mode bytes are taken as they are and refused
  // later, when a buffer is coded.
  if (Bytes.size() != kCryptoHeaderSize) {
    RaiseKVTError(ErrorCode, u"Invalid data size = %d", {Bytes.size()});
  }
  TKVTCryptoHeader h;
  std::memcpy(h.ControlBlock.Data.data(), Bytes.data() + kOffControlBlock, 256);
  h.ControlBlockCRC = le_u32(Bytes.data() + kOffControlBlockCRC);
  h.CryptoAlgorithm = Bytes[kOffCryptoAlgorithm];
  h.CryptoMode = Bytes[kOffCryptoMode];
  h.CryptoAskPassword = Bytes[kOffCryptoAskPassword];
  std::memcpy(h.Reserverd.data(), Bytes.data() + kOffReserved, h.Reserverd.size());
  return h;
}

void WriteCryptoHeader(const TKVTCryptoHeader& Header,
                       std::span<std::uint8_t, kCryptoHeaderSize> Bytes) noexcept {
  std::memcpy(Bytes.data() + kOffControlBlock, Header.ControlBlock.Data.data(), 256);
  put_le_u32(Bytes.data() + kOffControlBlockCRC, Header.ControlBlockCRC);
  Bytes[kOffCryptoAlgorithm] = Header.CryptoAlgorithm;
  Bytes[kOffCryptoMode] = Header.CryptoMode;
  Bytes[kOffCryptoAskPassword] = Header.CryptoAskPassword;
  std::memcpy(Bytes.data() + kOffReserved, Header.Reserverd.data(), Header.Reserverd.size());
}

void MakeCryptoHeader(const TKVTCryptoInfo& Info, TKVTCryptoHeader& Header) {
  TKVTCryptoHeader h;  // all zero
  h.CryptoAlgorithm = Info.CryptoAlgorithm;
  if (Info.CryptoAlgorithm != craNone) {
    MakeRandomBytes(h.ControlBlock.Data.data(), 256);
    // The CRC is taken over the plain block before encryption; CheckCryptoHeader decrypts the
    // block and compares against this value.
    h.ControlBlockCRC = CalcBufferCRC32(0, h.ControlBlock.Data.data(), 256);
    h.CryptoMode = Info.CryptoMode;
    EncryptBuffer(Info, h.ControlBlock.Data.data(), 256);
    h.CryptoAskPassword = Info.Password.empty() ? 0 : 1;
  }
  // Header is assigned only after EncryptBuffer has succeeded, so a throw leaves the caller's
  // header unchanged.
  Header = h;
  WipeBuffer(h.ControlBlock.Data.data(), 256);
}

bool CheckCryptoHeader(const TKVTCryptoHeader& Header, const TKVTCryptoInfo& Info) {
  if (Info.CryptoAlgorithm == craNone) return true;
  // A copy is decrypted so the header keeps its encrypted block; the guard wipes the plain copy on
  // return and on a throw from DecryptBuffer.
  TKVTCryptoControlBlock block = Header.ControlBlock;
  struct Wipe {
    TKVTCryptoControlBlock& b;
    ~Wipe() { WipeBuffer(b.Data.data(), 256); }
  } wipe{block};
  DecryptBuffer(Info, block.Data.data(), 256);
  // A wrong key decrypts to different bytes, whose CRC matches only by chance.
  return CalcBufferCRC32(0, block.Data.data(), 256) == Header.ControlBlockCRC;
}

void CheckDatabaseCryptoHeader(const TKVTCryptoHeader& Header, TKVTCryptoInfo& Info,
                               std::u16string_view FileName) {
  // Info is changed before the check, so after a throw it already carries the header's algorithm
  // and mode.
  Info.CryptoAlgorithm = static_cast<TKVTCryptoAlgorithm>(Header.CryptoAlgorithm);
  Info.CryptoMode = static_cast<TKVTCryptoMode>(Header.CryptoMode);
  // A header with algorithm 0 always passes, since CheckCryptoHeader returns true for craNone.
  if (!CheckCryptoHeader(Header, Info)) {
    RaiseKVTError(kErrInvalidEncryptionKey,
                  u"Error opening database file '%s', invalid encryption key", {FileName});
  }
  // On for an encrypted database; a plain one never turns it off again (the
  // switch is sticky), so an encrypted database still open keeps its wiping.
  EngineWipeEnabled = Info.CryptoAlgorithm != craNone;
}

}  // namespace kvt
