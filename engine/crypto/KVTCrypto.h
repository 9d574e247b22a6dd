#pragma once
// KVTCrypto: the engine's only door to the cipher library. It turns the
// encryption settings record TKVTCryptoInfo into a configured cipher,
// encrypts or decrypts one buffer in place (EncryptBuffer, DecryptBuffer),
// makes and checks the 268-byte crypto header a database stores to
// recognise its key, and produces random bytes.
//
// Every buffer (page, temporary-file block, codec buffer) is coded on its
// own: a fresh cipher object initialised with the same key and the same
// vector, so no cipher state links two buffers. The expanded key schedule
// of recent keys is kept in a small cache (crypto_schedule_cache.h), which
// changes the cost, not the output.
//
// Ownership: key, vector and password live in wiping, move-only holders
// (secret_bytes.h); TKVTCryptoInfo::Clone() makes a deliberate copy.
// Thread safety: the functions keep no state of their own apart from the
// schedule cache (internally synchronized) and EngineWipeEnabled; any number
// of threads may code different buffers at once. A TKVTCryptoInfo is used by
// one thread at a time (or only read).
// The crypto header's byte layout is tabled in KVTCrypto.cpp above its codec.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/crypto/secret_bytes.h"

namespace kvt {

// Native error codes raised by the cipher set-up and the header check.
inline constexpr std::int32_t kErrUnknownCryptoAlgorithm = 10027;
inline constexpr std::int32_t kErrUnknownCryptoMode = 10028;
inline constexpr std::int32_t kErrInvalidEncryptionKey = 10712;

class TCYXCipher;

// The database cipher, one byte wherever stored.
enum TKVTCryptoAlgorithm : std::uint8_t {
  craNone = 0,          // no encryption
  craRijndael_128 = 1,  // TCipher_Rijndael, password digest RIPEMD-128
  craRijndael_256 = 2,  // TCipher_Rijndael, RIPEMD-256
  craBlowfish = 3,      // TCipher_Blowfish, RIPEMD-256
  craTwofish_128 = 4,   // TCipher_Twofish, RIPEMD-128
  craTwofish_256 = 5,   // TCipher_Twofish, RIPEMD-256
  craSquare = 6,        // TCipher_Square, RIPEMD-256
  craDES_Single_8 = 7,  // TCipher_1DES, RIPEMD-256 (all DES: RIPEMD-256)
  craDES_Double_8 = 8,  // TCipher_2DES
  craDES_Double_16 = 9,   // TCipher_2DDES
  craDES_Triple_8 = 10,   // TCipher_3DES
  craDES_Triple_16 = 11,  // TCipher_3DDES
  craDES_Triple_24 = 12,  // TCipher_3TDES
};
inline constexpr std::uint8_t kMaxCryptoAlgorithm = craDES_Triple_24;

// The cipher mode, one byte wherever stored. acmCFS8 selects the 8-bit
// output-feedback mode, the same as acmOFB8 (data on disk under mode 8 is
// OFB8 data).
enum TKVTCryptoMode : std::uint8_t {
  acmCTS = 0, acmCBC = 1, acmCFB = 2, acmOFB = 3, acmCFS = 4,
  acmECB = 5, acmCFB8 = 6, acmOFB8 = 7, acmCFS8 = 8,
};
inline constexpr std::uint8_t kMaxCryptoMode = acmCFS8;

inline constexpr std::size_t kCryptoKeyCapacity = 56;    // largest key
inline constexpr std::size_t kInitVectorCapacity = 32;   // largest vector

// Key material and the number of valid bytes (0..56).
struct TKVTCryptoKey {
  SecretArray<kCryptoKeyCapacity> Key;
  std::uint16_t KeySize = 0;

  TKVTCryptoKey Clone() const { return {Key.Clone(), KeySize}; }
};

// The engine's encryption settings. A non-empty Password takes precedence
// over KeyInfo; it holds the code-page bytes of the password text (set it
// from text with set_password, never from UTF-8 or other bytes). The algorithm and mode bytes may hold any value; unknown
// values are refused when a buffer is coded.
struct TKVTCryptoInfo {
  TKVTCryptoKey KeyInfo;
  SecretArray<kInitVectorCapacity> InitVector;
  std::uint16_t InitVectorSize = 0;  // valid vector bytes
  SecretBytes Password;              // bytes in the engine's code page; never stored
  TKVTCryptoAlgorithm CryptoAlgorithm = craNone;
  TKVTCryptoMode CryptoMode = acmCTS;
  bool UseInitVector = false;

  TKVTCryptoInfo Clone() const {
    return {KeyInfo.Clone(), InitVector.Clone(), InitVectorSize, Password.Clone(),
            CryptoAlgorithm,  CryptoMode,        UseInitVector};
  }
  // Copies KeySize bytes of Key (at most 56) and sets KeySize.
  void set_key(const void* Key, std::size_t KeySize);
  // Copies VectorSize bytes of Vector (at most 32), sets InitVectorSize and
  // UseInitVector.
  void set_init_vector(const void* Vector, std::size_t VectorSize);
  // Password := password_bytes(Text). Throws as password_bytes, leaving the
  // old password.
  void set_password(std::u16string_view Text);
};

// --- Passwords ---------------------------------------------------------------

// A password character that has no byte in the engine's code page.
inline constexpr std::int32_t kErrPasswordNotInCodePage = 10726;

// The bytes a password text is hashed into a key from: each character's byte
// in the engine's ANSI code page (Windows-1250 unless the program chose
// another at start; code_page.h), no terminator. Every password that becomes
// a key enters through here (TKVTCryptoInfo::set_password,
// TKVTCryptoParamsEditor::SetPassword), so a database encrypted under a
// non-ASCII password by a program that hashed the same ANSI bytes opens.
// Throws EKVTException kErrPasswordNotInCodePage "Error - the password
// contains a character that code page %d cannot represent, position = %d"
// (code page number, 1-based character position; the character itself is
// not shown) when a character has none: mapping it to '?' as other ANSI
// text does would let different passwords open the same database. A
// surrogate pair counts as one character, a lone surrogate too.
SecretBytes password_bytes(std::u16string_view Text);

// 256 random bytes, stored encrypted.
struct TKVTCryptoControlBlock {
  std::array<std::uint8_t, 256> Data{};
};

// The 268-byte record a database keeps in its file header.
struct TKVTCryptoHeader {
  TKVTCryptoControlBlock ControlBlock;  // encrypted with the database's settings
  std::uint32_t ControlBlockCRC = 0;    // CalcBufferCRC32(0, plain control block)
  std::uint8_t CryptoAlgorithm = 0;     // TKVTCryptoAlgorithm of the database
  std::uint8_t CryptoMode = 0;          // TKVTCryptoMode of the database
  std::uint8_t CryptoAskPassword = 0;   // 1: made from settings with a password
  std::array<std::uint8_t, 5> Reserverd{};
};
inline constexpr std::size_t kCryptoHeaderSize = 268;

// --- Buffer encryption ------------------------------------------------------

// Encrypts (decrypts) DataSize bytes of Buffer in place with a fresh cipher
// of Info's algorithm, mode, key (or password digest) and vector. Nothing
// when the algorithm is craNone; otherwise turns EngineWipeEnabled on.
// Throws EKVTException 10027 "Error - unknown crypto algorithm = %d", 10028
// "Error - unknown crypto mode = %d" (the algorithm is checked first), and
// passes the cipher library's ECYXException through (acmECB with a size
// that is not a multiple of the block size).
// A key longer than 56 bytes or a vector longer than 32 is cut there; a
// vector longer than the cipher's block is cut to the block.
void EncryptBuffer(const TKVTCryptoInfo& Info, void* Buffer, std::int64_t DataSize);
void DecryptBuffer(const TKVTCryptoInfo& Info, void* Buffer, std::int64_t DataSize);

// UpdateCRC32 continued from CRC over Size bytes. Throws ERangeError for a
// negative Size.
std::uint32_t CalcBufferCRC32(std::uint32_t CRC, const void* Buffer, std::int64_t Size);

// --- Random bytes ------------------------------------------------------------

// Count characters with codes 1..255 drawn from the process-wide random
// source (process_random.h) mixed with the engine tick count.
SecretBytes RandomSeedString(std::int32_t Count);
// Size random bytes: a 2032-bit TRandom_LFSR seeded from a 100-character
// RandomSeedString, then mixed with a time seed.
void MakeRandomBytes(void* Buffer, std::int32_t Size);

// --- Crypto header -----------------------------------------------------------

// Fills Header for Info: for craNone only the algorithm byte (all other
// bytes zero); otherwise 256 random control bytes, their CRC, the mode, the
// control block encrypted with Info, and CryptoAskPassword 1 when Info has a
// password. Throws as EncryptBuffer.
void MakeCryptoHeader(const TKVTCryptoInfo& Info, TKVTCryptoHeader& Header);
// Whether Info holds the key Header was made with: true for craNone in Info
// (whatever the header says); otherwise decrypts a copy of the control block
// with Info's algorithm, mode, key and vector (the header's own algorithm
// and mode are not consulted) and compares its CRC. Throws as
// DecryptBuffer.
bool CheckCryptoHeader(const TKVTCryptoHeader& Header, const TKVTCryptoInfo& Info);

// The key check of a database open: Info takes the header's algorithm and
// mode (keeping its key, vector and password), then CheckCryptoHeader must
// hold; then EngineWipeEnabled is turned on for an encrypted database (and
// never off). Throws EKVTException 10712 "Error opening database file '%s',
// invalid encryption key" (FileName), 10027 or 10028 for header bytes that
// name no algorithm or mode.
void CheckDatabaseCryptoHeader(const TKVTCryptoHeader& Header, TKVTCryptoInfo& Info,
                               std::u16string_view FileName);

// The stored form (table in KVTCrypto.cpp). ReadCryptoHeader throws
// EKVTException ErrorCode, the caller's code for the field, when Bytes is
// not exactly 268 bytes long.
TKVTCryptoHeader ReadCryptoHeader(std::span<const std::uint8_t> Bytes, std::int32_t ErrorCode);
void WriteCryptoHeader(const TKVTCryptoHeader& Header,
                       std::span<std::uint8_t, kCryptoHeaderSize> Bytes) noexcept;

// --- For the schedule cache and tests ----------------------------------------

// A cipher ready to code Info's buffers (initialised, mode set), from the
// schedule cache. Throws as EncryptBuffer; REQUIRES an algorithm other than
// craNone.
std::unique_ptr<TCYXCipher> make_info_cipher(const TKVTCryptoInfo& Info);
// The key Info's cipher is initialised with: the RIPEMD digest of the
// password's bytes as they are held (see password_bytes)
// (16 or 32 bytes) or the first KeySize (at most 56) key bytes.
SecretBytes derive_key(const TKVTCryptoInfo& Info);

}  // namespace kvt
