#pragma once
// KVTCYXHash: the hash side of the cipher library. TCYXHash is the abstract
// incremental hash (Init, Calc as often as needed, Done, then Digest) with
// one-call class operations (CalcBuffer, CalcBinary, CalcStream, CalcFile)
// and four mask and key derivation functions (MGF1, KDF2, KDFx, MGFx);
// THashBaseMD4 adds MD4-family block buffering and length padding; the two
// hashes of the engine are THash_RipeMD128 and THash_RipeMD256 (the
// published RIPEMD-128 and RIPEMD-256). The database encryption turns a
// password into a key with CalcBuffer of these two.
//
// States: idle (no block buffer) after construction and after Done;
// running after Init. Done keeps the digest readable until the next Init or
// the destructor. An instance owns its block buffer and wipes it (and the
// digest) before releasing it.
// Thread safety: an instance belongs to one thread; the class operations are
// reentrant; HashChunkSize is atomic.
// Sources: KVTCYXHash.cpp (framework, derivations), KVTCYXHash_ripemd.cpp
// (the two compression functions).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/KVTCYXFmt.h"
#include "engine/foundation/KVTCYXUtil.h"

namespace kvt {

class TKVTStream;

// The class reference of a hash class (TCYXHash or a descendant).
using TCYXHashClass = const TCYXClassInfo*;

// Chunk size of CalcStream and CalcFile; a value below 1 is read as 8192.
inline std::atomic<std::int32_t> HashChunkSize{8192};

class TCYXHash : public TCYXObject {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }

  TCYXHash() = default;
  // Wipes the digest (DigestSize bytes) and the block buffer.
  ~TCYXHash() override;
  TCYXHash(const TCYXHash&) = delete;
  TCYXHash& operator=(const TCYXHash&) = delete;

  // Starts a new message: an empty, zeroed block buffer of BlockSize bytes,
  // a zero bit count and the initial chaining values.
  void Init();
  // Adds DataSize bytes of Data to the message. Nothing for DataSize <= 0.
  // Throws ECYXException "Hash must be initialized" on an idle instance, and
  // "Hash function have to many bits processed" when the 256-bit bit count
  // would overflow.
  virtual void Calc(const void* Data, std::int64_t DataSize);
  // Pads and finishes the message; wipes and releases the block buffer.
  // The padding throws as PadAndFinish says (MD4 family: more than 2^64
  // bits). On an idle instance: nothing.
  void Done();

  // The digest bytes (DigestSize of them), or nullptr for the base class.
  virtual const std::uint8_t* Digest() const noexcept { return nullptr; }
  // The digest in the text form Format (none: the raw bytes).
  std::string DigestStr(TCYXFormatClass Format = nullptr) const;
  virtual std::int32_t DigestSize() const noexcept { return 0; }
  virtual std::int32_t BlockSize() const noexcept { return 0; }

  // The byte that starts the padding; 0 means 0x80.
  std::uint8_t PaddingByte() const noexcept { return FPaddingByte; }
  void SetPaddingByte(std::uint8_t Value) noexcept { FPaddingByte = Value; }

  // The message length so far in bits, word 0 least significant.
  const std::array<std::uint32_t, 8>& Count() const noexcept { return FCount; }

  // --- Class operations: each makes an instance of HashClass, runs it and
  // frees it. HashClass must name a concrete hash class (CreateHash). -----

  // The digest of BufferSize bytes of Buffer, in the text form Format.
  static std::string CalcBuffer(TCYXHashClass HashClass, const void* Buffer,
                                std::int64_t BufferSize, TCYXFormatClass Format = nullptr);
  static std::string CalcBinary(TCYXHashClass HashClass, std::string_view Data,
                                TCYXFormatClass Format = nullptr);
  // The digest of Size bytes of Stream from its current position; a negative
  // Size hashes the whole stream from position 0. Reads with the stream's
  // exact read (a stream that ends early raises its read error). Progress,
  // when given, gets (start, start + Size, position) before each chunk and
  // (start, end, end) at the end.
  static std::string CalcStream(TCYXHashClass HashClass, TKVTStream& Stream, std::int64_t Size,
                                TCYXFormatClass Format = nullptr,
                                ICYXProgress* Progress = nullptr);
  // The digest of a whole file, opened for reading with sharing allowed.
  static std::string CalcFile(TCYXHashClass HashClass, const std::filesystem::path& FileName,
                              TCYXFormatClass Format = nullptr,
                              ICYXProgress* Progress = nullptr);

  // The mask generation function of PKCS #1 with this hash: KDF2 with an
  // empty seed.
  static std::string MGF1(TCYXHashClass HashClass, const void* Data, std::int32_t DataSize,
                          std::int32_t MaskSize, TCYXFormatClass Format = nullptr);
  static std::string MGF1(TCYXHashClass HashClass, std::string_view Data, std::int32_t MaskSize,
                          TCYXFormatClass Format = nullptr);
  // MaskSize bytes of H(Data || C || Seed) for C = 0, 1, ... (C as a 32-bit
  // big-endian number). Negative sizes throw the assertion failure.
  static std::string KDF2(TCYXHashClass HashClass, const void* Data, std::int32_t DataSize,
                          const void* Seed, std::int32_t SeedSize, std::int32_t MaskSize,
                          TCYXFormatClass Format = nullptr);
  static std::string KDF2(TCYXHashClass HashClass, std::string_view Data, std::string_view Seed,
                          std::int32_t MaskSize, TCYXFormatClass Format = nullptr);
  // One output byte per hash run (the XOR of the digest bytes over the
  // index, the bytes made so far, Index, Seed and Data). Negative sizes
  // throw the assertion failure.
  static std::string KDFx(TCYXHashClass HashClass, const void* Data, std::int32_t DataSize,
                          const void* Seed, std::int32_t SeedSize, std::int32_t MaskSize,
                          TCYXFormatClass Format = nullptr, std::uint32_t Index = 1);
  static std::string KDFx(TCYXHashClass HashClass, std::string_view Data, std::string_view Seed,
                          std::int32_t MaskSize, TCYXFormatClass Format = nullptr,
                          std::uint32_t Index = 1);
  // KDFx with an empty seed.
  static std::string MGFx(TCYXHashClass HashClass, const void* Data, std::int32_t DataSize,
                          std::int32_t MaskSize, TCYXFormatClass Format = nullptr,
                          std::uint32_t Index = 1);
  static std::string MGFx(TCYXHashClass HashClass, std::string_view Data, std::int32_t MaskSize,
                          TCYXFormatClass Format = nullptr, std::uint32_t Index = 1);

 protected:
  // Compresses one block of BlockSize bytes into the chaining values.
  virtual void CompressBlock(const std::uint8_t* Buffer);
  // Sets the initial chaining values.
  virtual void InitState();
  // Pads the message held in the buffer and compresses the last block(s).
  virtual void PadAndFinish();

  // For PadAndFinish: the running block buffer (FBufferSize bytes).
  std::uint8_t* FBuffer() noexcept { return buffer_.get(); }
  std::int32_t FBufferSize = 0;   // BlockSize while running, 0 when idle
  std::int32_t FBufferIndex = 0;  // bytes waiting in the buffer
  std::array<std::uint32_t, 8> FCount{};  // bits so far, least significant first

 private:
  void release_buffer() noexcept;

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint8_t FPaddingByte = 0;
};

// A new hash of the class HashClass. Throws ECYXException when HashClass is
// null, abstract or not a hash class.
std::unique_ptr<TCYXHash> CreateHash(TCYXHashClass HashClass);

// MD4-family base: 64-byte blocks, little-endian length padding, ten 32-bit
// chaining values of which a descendant uses the first four or eight.
class THashBaseMD4 : public TCYXHash {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }

  // Wipes the chaining values.
  ~THashBaseMD4() override;

  const std::uint8_t* Digest() const noexcept override;
  std::int32_t DigestSize() const noexcept override { return 16; }
  std::int32_t BlockSize() const noexcept override { return 64; }

 protected:
  void InitState() override;
  // Throws ECYXException "Hash function have to many bits processed" when
  // more than 2^64 bits were hashed.
  void PadAndFinish() override;

  std::array<std::uint32_t, 10> FDigest{};  // chaining values
};

// RIPEMD-128: 16-byte digest, the first four chaining values little-endian.
class THash_RipeMD128 : public THashBaseMD4 {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }

 protected:
  void CompressBlock(const std::uint8_t* Buffer) override;
};

// RIPEMD-256: 32-byte digest, eight chaining values little-endian.
class THash_RipeMD256 : public THashBaseMD4 {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }

  std::int32_t DigestSize() const noexcept override { return 32; }

 protected:
  void InitState() override;
  void CompressBlock(const std::uint8_t* Buffer) override;
};

}  // namespace kvt
