#pragma once
// KVTRng: the cipher library's random generators. TRandom is a 32-bit
// congruential generator; TRandom_LFSR a byte-wide linear feedback shift
// register of 32 to 2032 bits. Both are TProtection objects (KVTCyxUtil3.h):
// they can act as a keystream coder, be chained to a protection object that
// scrambles their output, and save and restore their state as text. The
// engine uses TRandom_LFSR with a 2032-bit register for random keys, vectors
// and the crypto header's control block (KVTCrypto.h). ScrambleWithSeed and
// TimeSeed are the two primitives the generators are built on.
//
// A generator is seeded at construction (unless its size is <= 0), reseeded
// by every coding run, and reset to its basic-seed state at destruction.
// The state blobs' byte layouts are tabled in KVTRng.cpp above their codec.
// Ownership: a generator owns a copy of its password (wiped when freed) and
// shares its chained protection object.
// Thread safety: a generator belongs to one thread; the free functions are
// reentrant.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/crypto/KVTCyxUtil3.h"
#include "engine/crypto/secret_bytes.h"

namespace kvt {

class TKVTStream;

class ERandom : public Exception {
 public:
  using Exception::Exception;
  const char* class_name() const noexcept override { return "ERandom"; }
};

// The platform's silent abort: stops an operation without an error message.
class EAbort : public Exception {
 public:
  EAbort() : Exception(u"Operation aborted") {}
  const char* class_name() const noexcept override { return "EAbort"; }
};

// The basic seed of every new generator.
inline constexpr std::uint32_t RandomBasicSeed = 0x3A5C96E1u;

// For each byte b of Buffer: Seed := ((Seed with its low byte xor b) x
// 0x08088405 + 1) mod 2^32, then b := the top byte of Seed. Returns the
// final Seed; Seed unchanged for a null Buffer or Size <= 0.
std::uint32_t ScrambleWithSeed(std::uint32_t Seed, void* Buffer, std::int32_t Size) noexcept;
// Milliseconds since midnight (UTC) xor the low and the high 32 bits of the
// high-resolution counter (CLOCK_MONOTONIC_RAW in nanoseconds).
std::uint32_t TimeSeed() noexcept;

struct TLFSRSize {
  std::int32_t Bits;    // register size in bits
  std::uint8_t Taps;    // feedback tap byte
};
inline constexpr std::array<TLFSRSize, 34> LFSRSizeTable = {{
    {32, 0xF5},   {40, 0x9C},   {48, 0xED},   {56, 0xA9},   {64, 0xD8},   {72, 0xFA},
    {80, 0xF5},   {96, 0xBB},   {120, 0xE7},  {128, 0xE1},  {144, 0xA9},  {152, 0xB2},
    {160, 0xB4},  {176, 0xBD},  {200, 0xB4},  {216, 0xD1},  {304, 0xFC},  {320, 0xD8},
    {336, 0xC9},  {352, 0xBD},  {400, 0xB4},  {408, 0xFA},  {440, 0xD8},  {480, 0xBB},
    {488, 0xD8},  {504, 0xFA},  {536, 0x95},  {672, 0xF6},  {712, 0x9C},  {728, 0xB8},
    {824, 0xFC},  {1128, 0xD1}, {1232, 0xF3}, {2032, 0xA3},
}};

// The congruential generator.
class TRandom : public TProtection {
 public:
  // Takes APassword; sets the register size from ASize; when ASize > 0
  // seeds from the time (ARandomize) or from the password's bytes.
  explicit TRandom(std::string_view APassword = {}, std::int32_t ASize = 0,
                   bool ARandomize = false, std::shared_ptr<TProtection> AProtection = nullptr);
  // Resets the register to its basic-seed state; wipes the password.
  ~TRandom() override;

  const char* ClassName() const noexcept override { return "TRandom"; }

  // TRandom: always 32 bits.
  virtual void SetRegisterSize(std::int32_t Value);
  // Seeds the register: from ASize bytes of ABuffer (ASize > 0), from the
  // time and the output count (ASize < 0), or to the basic seed (otherwise).
  virtual void Seed(const void* ABuffer, std::int32_t ASize);
  // ASize random bytes into ABuffer. Nothing for ASize < 1.
  virtual void Buffer(void* ABuffer, std::int32_t ASize);
  // A random number: 4 bytes as a signed value R; R when ARange or R is 0;
  // otherwise R mod (|ARange| + 1), taken non-negative when ARange > 0.
  virtual std::int32_t Int(std::int32_t ARange);

  // The state blob as base64 text (string format 4196).
  virtual std::string GetStateText();
  // Restores a state blob. Throws ERandom "Invalid Random Data detected."
  // for a blob of the wrong size, bad flags, a bad check or fields that do
  // not fit the register, and "Random Data are protected." for a protected
  // blob without a chained protection object; the generator is then
  // unchanged.
  virtual void SetStateText(std::string_view Value);

  // The name, four hexadecimal digits of the body length, CR LF, and the
  // state text with CR LF after every 64 characters.
  virtual void SaveToStream(TKVTStream& Stream);
  // Reads what SaveToStream writes. Throws EAbort when the name differs,
  // ERandom for a bad length field, ECYXException "Stream read error" for a
  // short stream, else as SetStateText.
  virtual void LoadFromStream(TKVTStream& Stream);
  void SaveToFile(const std::filesystem::path& FileName);
  void LoadFromFile(const std::filesystem::path& FileName);

  // Keystream coding: each run starts and ends by reseeding (from the time
  // for paWipe, else from the password); CodeBlock XORs the data with the
  // generator's output (paCalc: a scratch copy; the data stays unchanged).
  void BeginCoding(TPAction Action) override;
  void EndCoding(TPAction Action) override;
  void CodeBlock(void* Buffer, std::int32_t BufferSize, TPAction Action) override;

  std::int32_t Size() const noexcept { return FSize; }
  std::int32_t Count() const noexcept { return FCount; }
  std::int32_t BasicSeed() const noexcept { return FBasicSeed; }

 protected:
  // Sets up the fields without seeding: the constructor of a descendant
  // calls construct() itself, so that its own SetRegisterSize and Seed run.
  struct NoSetup {};
  TRandom(NoSetup, std::string_view APassword, std::shared_ptr<TProtection> AProtection);
  void construct(std::int32_t ASize, bool ARandomize);

  // The class's state blob (fields in its byte order from FSize on),
  // without noise, check and flags; and the reverse, from a blob of the
  // right size (throws ERandom, changing nothing, for fields that do not
  // fit).
  virtual std::string save_state() const;
  virtual void load_state(std::string_view Blob);
  virtual std::size_t state_size() const noexcept;
  // Codes Size bytes of the output with the chained protection (paScramble).
  void scramble_output(void* Buffer, std::int32_t Size);

  SecretBytes FPassword;
  std::int32_t FCount = 0;       // bytes produced
  std::int32_t FSize = -1;       // register size in bits
  std::int32_t FBasicSeed = 0;
  bool reset_done_ = false;      // a descendant's destructor has reset it

 private:
  std::uint32_t FRegister = 0;
};

// The linear feedback shift register.
class TRandom_LFSR : public TRandom {
 public:
  explicit TRandom_LFSR(std::string_view APassword = {}, std::int32_t ASize = 0,
                        bool ARandomize = false,
                        std::shared_ptr<TProtection> AProtection = nullptr);
  ~TRandom_LFSR() override;

  const char* ClassName() const noexcept override { return "TRandom_LFSR"; }

  // Selects the last LFSRSizeTable entry of at most Value bits (Value < 1:
  // 128; below 32: the 128-bit entry), builds the feedback table and resets
  // the register. Nothing when Value equals the current size.
  void SetRegisterSize(std::int32_t Value) override;
  void Seed(const void* ABuffer, std::int32_t ASize) override;
  // Produces the bytes from the last one of ABuffer towards the first.
  void Buffer(void* ABuffer, std::int32_t ASize) override;

  std::int32_t RegisterBytes() const noexcept { return FLast + 1; }
  // The LFSRSizeTable entry SetRegisterSize(Value) selects.
  static TLFSRSize select_size(std::int32_t Value) noexcept;

 protected:
  std::string save_state() const override;
  void load_state(std::string_view Blob) override;
  std::size_t state_size() const noexcept override;

 private:
  std::int32_t FPtr = 0;   // current register byte
  std::int32_t FLast = 0;  // index of the last register byte
  std::array<std::uint16_t, 256> FTable{};
  std::array<std::uint8_t, 256> FRegister{};
};

}  // namespace kvt
