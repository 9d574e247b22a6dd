#pragma once
// KVTCYXCipher: the block-cipher framework TCYXCipher with its nine cipher
// modes, and the ten block ciphers built on it (Blowfish, Twofish, Rijndael,
// Square, DES and the triple-DES family).
//
// A cipher object owns one data area (vector, feedback, buffer, the key
// schedule and, where the class asks for it, a saved copy of the schedule),
// allocated once at construction and wiped with the 85/170/255/0 pattern on
// Init, Protect and destruction. Coding allocates nothing.
//
// States and the calls behind each transition:
//
//   csNew --Init--> csInitialized --Encode--> csEncode --Done--> csDone
//                                 \--Decode--> csDecode --Done--/   |
//   csEncode/csDecode --a partial last block (CBC, CTS, bad ECB tail)-->
//   csPadded (refuses Encode/Decode until Done or Init); csDone --Encode or
//   Decode--> a new message with the same key and vector. Protect and
//   destruction lead back to csNew.
//
// Cheap re-use of one key schedule (the database encryption codes each page
// with "a fresh cipher, the same key and the same vector"): Init once, keep
// the object as a prototype, and per buffer either Clone() it or Assign() it
// into a cipher of the same class. Both copy the data area and give output
// identical to a fresh object initialised with the same key and vector.
//
// Thread safety: one thread at a time per object; a prototype that is only
// read (Clone, Assign as source) may be shared by threads. CipherChunkSize is
// atomic. Sources: KVTCYXCipher.cpp (framework), KVTCYXCipher_blowfish.cpp,
// KVTCYXCipher_twofish.cpp, KVTCYXCipher_rijndael.cpp (with
// rijndael_aesni.cpp, its AES-NI form), KVTCYXCipher_square.cpp,
// KVTCYXCipher_des.cpp; constant tables in KVTCYXData.h.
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

// The cipher modes, in their fixed order. cmCTSx, cmCFSx and cmCFS8 are this
// library's own modes (not ciphertext stealing, not a published mode).
enum TCipherMode : std::uint8_t {
  cmCTSx, cmCBCx, cmCFB8, cmCFBx, cmOFB8, cmOFBx, cmCFS8, cmCFSx, cmECBx
};

enum TCipherState : std::uint8_t {
  csNew, csInitialized, csEncode, csDecode, csPadded, csDone
};

// What a cipher class says about itself.
struct TCipherContext {
  std::int32_t KeySize = 0;     // largest key in bytes
  std::int32_t BlockSize = 0;   // block of the block operation in bytes
  std::int32_t BufferSize = 0;  // vector, feedback and buffer size in bytes
  std::int32_t UserSize = 0;    // bytes of the private area (key schedule)
  bool UserSave = false;        // Done restores the private area from a copy
};

// Chunk size of stream and file coding; a value below 1 is read as 8192.
inline std::atomic<std::int32_t> CipherChunkSize{8192};

class TCYXCipher : public TCYXObject {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }

  // Wipes the data area (Protect) and releases it.
  ~TCYXCipher() override;
  TCYXCipher(const TCYXCipher&) = delete;
  TCYXCipher& operator=(const TCYXCipher&) = delete;

  // The class operation of the base: all zero. Each cipher class hides it
  // with its own; CipherContext() gives the one of this object's class.
  static TCipherContext Context() noexcept { return {}; }
  const TCipherContext& CipherContext() const noexcept { return FContext; }

  TCipherMode Mode() const noexcept { return FMode; }
  // Ends a message in progress (Done) when Value differs from the mode and
  // the state is csEncode, csDecode or csPadded; then sets the mode.
  void SetMode(TCipherMode Value);
  TCipherState State() const noexcept { return FState; }

  // Builds the key schedule from Size bytes of Key (each class decides which
  // bytes it uses) and sets the vector: filled with IFiller, then either
  // encrypted (IVectorSize 0) or overwritten by the first
  // min(IVectorSize, BufferSize) bytes of IVector. State csInitialized.
  // A negative Size or IVectorSize counts as 0.
  void Init(const void* Key, std::int32_t Size, const void* IVector, std::int32_t IVectorSize,
            std::uint8_t IFiller = 0xFF);
  // The same with the strings' bytes (an empty string means size 0).
  void Init(std::string_view Key, std::string_view IVector, std::uint8_t IFiller = 0xFF);

  // Codes DataSize bytes from Source to Dest in the current mode; Source and
  // Dest may be the same buffer. Throws ECYXException:
  //   "Cipher has already been padded, cannot process message" in csPadded;
  //   "Cipher is not in valid state for this action" in csNew, or Encode
  //     after a Decode (or the other way round) without Done;
  //   "Message length for %s must be a multiple of %d bytes" for a cmECBx
  //     tail that is not a multiple of the block size (after the whole
  //     blocks are coded and the state set to csPadded).
  // DataSize <= 0 codes nothing (the state check still applies).
  void Encode(const void* Source, void* Dest, std::int64_t DataSize);
  void Decode(const void* Source, void* Dest, std::int64_t DataSize);

  // Ends the message: the buffer becomes E(feedback) (the MAC block), the
  // feedback is reset to the vector, state csDone. Nothing in csDone.
  void Done();

  // State csNew; the whole data area is wiped (it ends zero).
  virtual void Protect() noexcept;

  // Done, then the buffer (BufferSize bytes) in the text form Format (none:
  // raw bytes). Throws ECYXException "Invalid Cipher mode to compute MAC" in
  // cmECBx.
  std::string CalcMAC(TCYXFormatClass Format = nullptr);
  // Encodes a copy of Source and returns it in the text form Format.
  std::string EncodeBinary(std::string_view Source, TCYXFormatClass Format = nullptr);
  // Turns the text form Format of Source into bytes and decodes them.
  std::string DecodeBinary(std::string_view Source, TCYXFormatClass Format = nullptr);

  // Codes DataSize bytes from the position of Source to the position of
  // Dest (DataSize < 0: up to the end of Source), in chunks of
  // CipherChunkSize rounded up to whole blocks, each read exactly (a short
  // Source throws ECYXException "Stream read error", a short write "Stream
  // write error") and coded in place. Progress, when given, gets Report(start,
  // end, position) before each chunk and Report(start, end, end) at the end.
  // The chunk buffer is wiped before it is released.
  void EncodeStream(TKVTStream& Source, TKVTStream& Dest, std::int64_t DataSize,
                    ICYXProgress* Progress = nullptr);
  void DecodeStream(TKVTStream& Source, TKVTStream& Dest, std::int64_t DataSize,
                    ICYXProgress* Progress = nullptr);
  // Codes the whole file Source (opened for reading, sharing allowed) into
  // Dest (created or truncated). File errors are those of TKVTFileStream.
  void EncodeFile(const std::filesystem::path& Source, const std::filesystem::path& Dest,
                  ICYXProgress* Progress = nullptr);
  void DecodeFile(const std::filesystem::path& Source, const std::filesystem::path& Dest,
                  ICYXProgress* Progress = nullptr);

  // --- Re-use of one key schedule ---------------------------------------
  // A new object of this class with the same data area, mode and state.
  std::unique_ptr<TCYXCipher> Clone() const;
  // Copies Source's data area, mode and state into this object. REQUIRES:
  // Source is of the same class (throws ECYXException otherwise).
  void Assign(const TCYXCipher& Source);

  // --- The block operations each class supplies --------------------------
  // One block of BlockSize bytes; Source and Dest may be the same. A Size
  // other than the block size throws ECYXException "Assertion failure".
  virtual void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) = 0;
  virtual void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) = 0;

  // Read-only views for tests and MAC users (BufferSize bytes each).
  const std::uint8_t* Vector() const noexcept { return FVector; }
  const std::uint8_t* Feedback() const noexcept { return FFeedback; }
  const std::uint8_t* Buffer() const noexcept { return FBuffer; }
  std::int32_t BufferSize() const noexcept { return FBufferSize; }

 protected:
  // Lays out and wipes a data area for a class with context Context.
  explicit TCYXCipher(const TCipherContext& Context);

  // Builds the key schedule in the private area from Size (>= 0) bytes.
  virtual void SetupKey(const void* Key, std::int32_t Size) = 0;

  // The private area (UserSize bytes, 8-byte aligned).
  std::uint8_t* User() noexcept { return FUser; }
  const std::uint8_t* User() const noexcept { return FUser; }

  // Throws the assertion failure when Size is not the block size.
  void check_block_size(std::int32_t Size, const char* File, int Line) const;
  // Assign copies the data area; a class with state outside it (Rijndael's
  // round count) copies that here. Source is of the same class.
  virtual void copy_fields_from(const TCYXCipher& Source);
  // The whole buffers of cmECBx, cmCBCx or cmCTSx in one call, for a class
  // that codes a run of blocks faster than one block operation at a time:
  // Count (> 0) buffers of BufferSize bytes from Source to Dest (which may
  // be the same), continuing from and updating Feedback (unused by cmECBx).
  // Must give the bytes and feedback of the per-block loops in
  // KVTCYXCipher.cpp. Returns false, having touched nothing, when the class
  // has no such form for Mode; the framework then goes block by block. The
  // base has none.
  virtual bool code_buffers(TCipherMode Mode, bool Encoding, const std::uint8_t* Source,
                            std::uint8_t* Dest, std::int64_t Count, std::uint8_t* Feedback);

 private:
  void check_state(TCipherState coding_state) const;
  void code_stream(TKVTStream& Source, TKVTStream& Dest, std::int64_t DataSize,
                   ICYXProgress* Progress, bool encoding);
  void code(const void* Source, void* Dest, std::int64_t DataSize, bool encoding);
  void ecb(const std::uint8_t* s, std::uint8_t* d, std::int64_t n, bool encoding);
  void cbc(const std::uint8_t* s, std::uint8_t* d, std::int64_t n, bool encoding, bool cts);
  void byte_mode(const std::uint8_t* s, std::uint8_t* d, std::int64_t n, bool encoding,
                 TCipherMode mode);
  void block_stream(const std::uint8_t* s, std::uint8_t* d, std::int64_t n, bool encoding);
  // Bytes [from, to) of one keystream block in the block stream modes.
  void stream_part(const std::uint8_t* s, std::uint8_t* d, std::int32_t from, std::int32_t to,
                   bool encoding);

  const TCipherContext FContext;
  TCipherState FState = csNew;
  TCipherMode FMode = cmCTSx;
  std::unique_ptr<std::uint64_t[]> FData;  // the one data area, owned
  std::int32_t FDataSize = 0;
  std::int32_t FBufferSize = 0;
  std::int32_t FBufferIndex = 0;
  std::int32_t FUserSize = 0;
  // Views into FData.
  std::uint8_t* FBuffer = nullptr;
  std::uint8_t* FVector = nullptr;
  std::uint8_t* FFeedback = nullptr;
  std::uint8_t* FUser = nullptr;
  std::uint8_t* FUserSave = nullptr;  // null unless the class sets UserSave
};

// A new cipher of the class Class. Throws ECYXException when Class is null,
// abstract or not a cipher class.
std::unique_ptr<TCYXCipher> CreateCipher(TCYXClass Class);

// --- The ten ciphers ------------------------------------------------------
// Key use: each SetupKey reads at most the bytes named here; shorter keys
// are zero-padded (Blowfish cycles over its key instead).

// Blowfish: all key bytes, cycled over the P-array (a 0-byte key leaves it
// unmixed); 8-byte blocks as two big-endian words.
class TCipher_Blowfish : public TCYXCipher {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static TCipherContext Context() noexcept { return {56, 8, 8, 4168, false}; }
  TCipher_Blowfish() : TCYXCipher(Context()) {}
  void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
  void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) override;

 protected:
  void SetupKey(const void* Key, std::int32_t Size) override;
};

// Twofish: the key zero-padded to 16, 24 or 32 bytes; bytes past 32 ignored.
class TCipher_Twofish : public TCYXCipher {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static TCipherContext Context() noexcept { return {32, 16, 16, 4256, false}; }
  TCipher_Twofish() : TCYXCipher(Context()) {}
  void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
  void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) override;

 protected:
  void SetupKey(const void* Key, std::int32_t Size) override;
};

// Rijndael with 128-bit blocks (AES): 10, 12 or 14 rounds for keys of up to
// 16, 24 or more bytes, zero-padded; bytes past 32 ignored.
class TCipher_Rijndael : public TCYXCipher {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static TCipherContext Context() noexcept { return {32, 16, 16, 480, false}; }
  TCipher_Rijndael() : TCYXCipher(Context()) {}
  std::int32_t Rounds() const noexcept { return FRounds; }
  // Whether the key schedule is laid out for the processor's AES
  // instructions (decided when the key is set; copies keep it).
  bool AesInstructions() const noexcept { return FAesInstructions; }
  void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
  void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) override;

 protected:
  void SetupKey(const void* Key, std::int32_t Size) override;
  void copy_fields_from(const TCYXCipher& Source) override;
  bool code_buffers(TCipherMode Mode, bool Encoding, const std::uint8_t* Source,
                    std::uint8_t* Dest, std::int64_t Count, std::uint8_t* Feedback) override;

 private:
  const std::uint8_t* decryption_keys() const noexcept;

  std::int32_t FRounds = 0;
  bool FAesInstructions = false;  // the schedule is laid out for AES-NI
};

// Square: the first 16 key bytes, zero-padded; 8 rounds.
class TCipher_Square : public TCYXCipher {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static TCipherContext Context() noexcept { return {16, 16, 16, 288, false}; }
  TCipher_Square() : TCYXCipher(Context()) {}
  void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
  void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) override;

 protected:
  void SetupKey(const void* Key, std::int32_t Size) override;
};

// DES: the first 8 key bytes, zero-padded (parity bits ignored). The private
// area holds 32-word round-key schedules: E(K1), D(K1).
class TCipher_1DES : public TCYXCipher {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static TCipherContext Context() noexcept { return {8, 8, 8, 256, false}; }
  TCipher_1DES() : TCYXCipher(Context()) {}
  void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
  void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) override;

 protected:
  explicit TCipher_1DES(const TCipherContext& Context) : TCYXCipher(Context) {}
  void SetupKey(const void* Key, std::int32_t Size) override;
  // Schedule number i (32 words) of the private area.
  const std::uint32_t* schedule(int i) const noexcept;
  std::uint32_t* schedule(int i) noexcept;
};

// Two-key triple DES (EDE, K1 K2 K1): key bytes 0..15, zero-padded.
// Schedules: E(K1), D(K2), D(K1), E(K2).
class TCipher_2DES : public TCipher_1DES {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static TCipherContext Context() noexcept { return {16, 8, 8, 512, false}; }
  TCipher_2DES() : TCipher_1DES(Context()) {}
  void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
  void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) override;

 protected:
  explicit TCipher_2DES(const TCipherContext& Context) : TCipher_1DES(Context) {}
  void SetupKey(const void* Key, std::int32_t Size) override;
};

// Three-key triple DES (EDE, K1 K2 K3): key bytes 0..23, zero-padded.
// Schedules: E(K1), D(K2), E(K3), D(K3), E(K2), D(K1).
class TCipher_3DES : public TCipher_1DES {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static TCipherContext Context() noexcept { return {24, 8, 8, 768, false}; }
  TCipher_3DES() : TCipher_1DES(Context()) {}
  void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
  void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) override;

 protected:
  explicit TCipher_3DES(const TCipherContext& Context) : TCipher_1DES(Context) {}
  void SetupKey(const void* Key, std::int32_t Size) override;
};

// This library's two-key DES on 16-byte blocks (two DES halves mixed by a
// word swap between the stages).
class TCipher_2DDES : public TCipher_2DES {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static TCipherContext Context() noexcept { return {16, 16, 16, 512, false}; }
  TCipher_2DDES() : TCipher_2DES(Context()) {}
  void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
  void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
};

// This library's three-key DES on 16-byte blocks.
class TCipher_3DDES : public TCipher_3DES {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static TCipherContext Context() noexcept { return {24, 16, 16, 768, false}; }
  TCipher_3DDES() : TCipher_3DES(Context()) {}
  void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
  void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
};

// This library's three-key DES on 24-byte blocks.
class TCipher_3TDES : public TCipher_3DES {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static TCipherContext Context() noexcept { return {24, 24, 24, 768, false}; }
  TCipher_3TDES() : TCipher_3DES(Context()) {}
  void EncryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
  void DecryptBlock(const void* Source, void* Dest, std::int32_t Size) override;
};

}  // namespace kvt
