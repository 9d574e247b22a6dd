/*
 * Implements the two random generators: a 32-bit register advanced byte by byte with
 * ScrambleWithSeed, and a byte-wide shift register whose feedback table is derived from an
 * LFSRSizeTable entry. Both produce bytes through Buffer, which can pass its output through the
 * chained protection object with paScramble; Int and CodeBlock draw their bytes from Buffer. State
 * is saved as noise, the class's fields, a CRC-16 check and flags, and then turned into base64
 * text; a descendant supplies only save_state, load_state and state_size. A descendant must seed
 * from its own constructor through construct, and every coding run reseeds at its start and at its
 * end.
 */
#include "engine/crypto/KVTRng.h"

#include <time.h>

#include <cstring>
#include <utility>

#include "engine/crypto/cipher_internal.h"
#include "engine/crypto/cyx_internal.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"

namespace kvt {

// ---------------------------------------------------------------------------
// Primitives
// ---------------------------------------------------------------------------

std::uint32_t ScrambleWithSeed(std::uint32_t Seed, void* Buffer, std::int32_t Size) noexcept {
  if (Buffer == nullptr || Size <= 0) return Seed;
  auto* p = static_cast<std::uint8_t*>(Buffer);
  for (std::int32_t i = 0; i < Size; ++i) {
    // Only the low byte of Seed takes in the data byte, but the multiply spreads it to the top
    // byte that is emitted, so each output byte depends on every earlier input byte and on the
    // starting Seed.
    Seed = ((Seed & 0xFFFFFF00u) | ((Seed ^ p[i]) & 0xFFu)) * 0x08088405u + 1u;
    p[i] = static_cast<std::uint8_t>(Seed >> 24);
  }
  return Seed;
}

std::uint32_t TimeSeed() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Always below 86,400,000, so it fits 32 bits; for example 3600 s past midnight plus 500,000,000
  // ns gives 3,600,500.
  const auto ms_of_day = static_cast<std::uint32_t>((now.tv_sec % 86400) * 1000 + now.tv_nsec / 1000000);
  timespec counter{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &counter);
  const std::uint64_t ns = static_cast<std::uint64_t>(counter.tv_sec) * 1000000000u +
                           static_cast<std::uint64_t>(counter.tv_nsec);
  // Folds both halves of the 64-bit nanosecond count into 32 bits, so the fast-changing low bits
  // and the high bits both reach the seed.
  return ms_of_day ^ static_cast<std::uint32_t>(ns) ^ static_cast<std::uint32_t>(ns >> 32);
}

// ---------------------------------------------------------------------------
// State blobs, little-endian.
//
// TRandom (22 bytes):
//  off size field       meaning                                    bad value
//   0   2   noise        two zero bytes scrambled with TimeSeed     ignored
//   2   4   FSize        register bits (always 32)                  -
//   6   4   FBasicSeed                                              -
//  10   4   FCount       bytes produced                             -
//  14   4   FRegister                                               -
//  18   2   check        not UpdateCrc16(0xFFFF, bytes 0..17)       ERandom
//  20   2   flags        0x0100, + 1 when coded by the chain        ERandom
//
// TRandom_LFSR (282 bytes):
//   0   2   noise                                                   ignored
//   2   4   FSize        register bits; selects the table entry     -
//   6 256   FRegister                                               -
// 262   4   FBasicSeed                                              -
// 266   4   FCount                                                  -
// 270   4   FPtr         0 .. FLast                                 ERandom
// 274   4   FLast        FSize / 8 - 1 of the selected entry        ERandom
// 278   2   check        not UpdateCrc16(0xFFFF, bytes 0..277)      ERandom
// 280   2   flags                                                   ERandom
//
// With flag bit 0, every byte before the flags (the check included) was
// coded by the chained protection object with paEncode after the check was
// computed over the plain bytes. A blob of another length is refused.
// ---------------------------------------------------------------------------

namespace {

constexpr std::size_t kNoiseSize = 2;
constexpr std::size_t kTrailerSize = 4;  // check and flags
// The 16 bytes are the four 32-bit fields FSize, FBasicSeed, FCount and FRegister: 2 + 16 + 4 =
// 22.
constexpr std::size_t kRandomBlobSize = kNoiseSize + 16 + kTrailerSize;
// Four bytes of FSize, the 256-byte register and four 32-bit fields (FBasicSeed, FCount, FPtr,
// FLast): 2 + 4 + 256 + 16 + 4 = 282.
constexpr std::size_t kLFSRBlobSize = kNoiseSize + 4 + 256 + 16 + kTrailerSize;
static_assert(kRandomBlobSize == 22 && kLFSRBlobSize == 282);
// SetStateText requires the high byte of the flags to equal this; the low bit is kFlagProtected.
constexpr std::uint16_t kFlagsBase = 0x0100;
constexpr std::uint16_t kFlagProtected = 0x0001;
constexpr std::int32_t kStateFormat = 4196;  // base64
constexpr std::int32_t kStateLineLength = 64;
constexpr std::int32_t kRngCodeChunk = 4096;

constexpr char16_t kInvalidData[] = u"Invalid Random Data detected.";

// Appends v as four little-endian bytes, the byte order the blob layout uses.
void put_u32(std::string& out, std::uint32_t v) {
  std::uint8_t bytes[4];
  put_le_u32(bytes, v);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

// Has no bounds check: the caller must ensure offset + 4 fits in. For load_state, SetStateText's
// exact-size check ensures it.
std::uint32_t get_u32(std::string_view in, std::size_t offset) {
  return le_u32(reinterpret_cast<const std::uint8_t*>(in.data()) + offset);
}

std::uint16_t get_u16(std::string_view in, std::size_t offset) {
  return le_u16(reinterpret_cast<const std::uint8_t*>(in.data()) + offset);
}

// "TRandom" -> "Random", "TRandom_LFSR" -> "LFSR".
std::string generator_name(const TProtection& generator) {
  std::string_view name = generator.ClassName();
  if (!name.empty() && name.front() == 'T') name.remove_prefix(1);
  return StripClassPrefix(name);
}

}  // namespace

// ---------------------------------------------------------------------------
// TRandom
// ---------------------------------------------------------------------------

TRandom::TRandom(NoSetup, std::string_view APassword, std::shared_ptr<TProtection> AProtection)
    : TProtection(std::move(AProtection)),
      FPassword(APassword),
      FBasicSeed(static_cast<std::int32_t>(RandomBasicSeed)) {}

TRandom::TRandom(std::string_view APassword, std::int32_t ASize, bool ARandomize,
                 std::shared_ptr<TProtection> AProtection)
    : TRandom(NoSetup{}, APassword, std::move(AProtection)) {
  // Runs here rather than in the NoSetup constructor, because a descendant must make the same call
  // from its own constructor so that its overrides of SetRegisterSize and Seed are the ones
  // dispatched.
  construct(ASize, ARandomize);
}

void TRandom::construct(std::int32_t ASize, bool ARandomize) {
  SetRegisterSize(ASize);
  if (ASize > 0) {
    if (ARandomize) {
      // A negative size selects the time-based branch of Seed.
      Seed(nullptr, -1);
    } else {
      Seed(FPassword.data(), static_cast<std::int32_t>(FPassword.size()));
    }
  }
}

TRandom::~TRandom() {
  // TRandom_LFSR's destructor runs first and sets reset_done_ after its own reset, so the base
  // does not reset a second time. The call is qualified because a virtual call made in a
  // destructor dispatches to this class anyway.
  if (!reset_done_) {
    try {
      TRandom::Seed(nullptr, 0);
    } catch (...) {  // a chained object's failure cannot leave a destructor
    }
  }
  FRegister = 0;
}

// Ignores the argument: this generator's register is always 32 bits.
void TRandom::SetRegisterSize(std::int32_t) { FSize = 32; }

void TRandom::scramble_output(void* Buffer, std::int32_t Size) {
  if (const std::shared_ptr<TProtection>& chained = GetChained()) {
    chained->CodeBlock(Buffer, Size, paScramble);
  }
}

void TRandom::Seed(const void* ABuffer, std::int32_t ASize) {
  if (ABuffer != nullptr && ASize > 0) {
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    const auto* p = static_cast<const std::uint8_t*>(ABuffer);
    // Sums the input bytes cyclically into four bytes, each modulo 256. For "ab" the bytes are
    // 0x61, 0x62, 0, 0, and FRegister becomes 0x00006261; a fifth byte would be added into the
    // first one.
    for (std::int32_t i = 0; i < ASize; ++i) bytes[i % 4] = static_cast<std::uint8_t>(bytes[i % 4] + p[i]);
    FRegister = le_u32(bytes);
  } else if (ASize < 0) {
    // Mixes in FCount so that two reseeds within the same time tick still start from different
    // values.
    FRegister = TimeSeed() + static_cast<std::uint32_t>(FCount) + 1u;
  } else {
    FRegister = static_cast<std::uint32_t>(FBasicSeed);
  }
  // A chained object scrambles the new register value as well, so the seed itself passes through
  // paScramble.
  if (GetChained()) {
    std::uint8_t bytes[4];
    put_le_u32(bytes, FRegister);
    scramble_output(bytes, 4);
    FRegister = le_u32(bytes);
  }
}

void TRandom::Buffer(void* ABuffer, std::int32_t ASize) {
  if (ABuffer == nullptr || ASize < 1) return;
  // Zeroing first makes the output depend only on FRegister, not on the caller's old bytes.
  std::memset(ABuffer, 0, static_cast<std::size_t>(ASize));
  FRegister = ScrambleWithSeed(FRegister, ABuffer, ASize);
  // The byte count wraps modulo 2^32 instead of overflowing the signed field.
  FCount = wrap<std::int32_t>(static_cast<std::uint32_t>(FCount) + static_cast<std::uint32_t>(ASize));
  scramble_output(ABuffer, ASize);
}

std::int32_t TRandom::Int(std::int32_t ARange) {
  std::uint8_t bytes[4];
  Buffer(bytes, 4);
  const auto r32 = static_cast<std::int32_t>(le_u32(bytes));
  if (ARange == 0 || r32 == 0) return r32;
  // In 64 bits, so that negating -2^31 and adding 1 to 2^31 - 1 cannot
  // overflow; the result always fits 32 bits.
  std::int64_t r = r32;
  std::int64_t range = ARange;
  // Example: r32 = -7 and ARange = 5 gives r = 7 and 7 % 6 = 1. With ARange = -5, r stays -7 and
  // the C++ remainder gives -1, so a negative range can yield negative results.
  if (range > 0 && r < 0) r = -r;
  if (range < 0) range = -range;
  // Counts four more bytes on top of the four that Buffer has already counted.
  FCount = wrap<std::int32_t>(static_cast<std::uint32_t>(FCount) + 4u);
  return static_cast<std::int32_t>(r % (range + 1));
}

std::size_t TRandom::state_size() const noexcept { return kRandomBlobSize; }

std::string TRandom::save_state() const {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(FSize));
  put_u32(out, static_cast<std::uint32_t>(FBasicSeed));
  put_u32(out, static_cast<std::uint32_t>(FCount));
  put_u32(out, FRegister);
  return out;
}

// Blob: FSize, FBasicSeed, FCount, FRegister.
void TRandom::load_state(std::string_view Blob) {
  SetRegisterSize(static_cast<std::int32_t>(get_u32(Blob, 0)));
  FBasicSeed = static_cast<std::int32_t>(get_u32(Blob, 4));
  FCount = static_cast<std::int32_t>(get_u32(Blob, 8));
  FRegister = get_u32(Blob, 12);
}

std::string TRandom::GetStateText() {
  // The two noise bytes start as zeros and are scrambled with a time seed, so identical states
  // give different texts; SetStateText skips them.
  std::string blob(kNoiseSize, '\0');
  ScrambleWithSeed(TimeSeed(), blob.data(), static_cast<std::int32_t>(kNoiseSize));
  blob += save_state();
  const std::uint16_t check = static_cast<std::uint16_t>(
      ~UpdateCrc16(0xFFFF, blob.data(), static_cast<std::int32_t>(blob.size())));
  blob.push_back(static_cast<char>(check));
  blob.push_back(static_cast<char>(check >> 8));
  std::uint16_t flags = kFlagsBase;
  if (const std::shared_ptr<TProtection>& chained = GetChained()) {
    // Codes noise, fields and check, everything except the flags. The flags stay plain, so
    // SetStateText can read them before it knows whether decoding is needed.
    chained->CodeBuffer(blob.data(), static_cast<std::int32_t>(blob.size()), paEncode);
    flags |= kFlagProtected;
  }
  blob.push_back(static_cast<char>(flags));
  blob.push_back(static_cast<char>(flags >> 8));
  std::string text = BytesToFormat(blob, kStateFormat);
  WipeByteString(blob);
  return text;
}

void TRandom::SetStateText(std::string_view Value) {
  std::string blob = FormatToBytes(Value, kStateFormat);
  // Wipes the decoded bytes on every exit, including each throw below.
  struct Wipe {
    std::string& s;
    ~Wipe() { WipeByteString(s); }
  } wipe{blob};
  if (blob.size() != state_size()) throw ERandom(kInvalidData);
  const std::size_t flags_at = blob.size() - 2;
  const std::uint16_t flags = get_u16(blob, flags_at);
  if ((flags & 0xFF00u) != kFlagsBase) throw ERandom(kInvalidData);
  if ((flags & kFlagProtected) != 0) {
    const std::shared_ptr<TProtection>& chained = GetChained();
    if (!chained) throw ERandom(u"Random Data are protected.");
    // Decodes exactly the bytes GetStateText encoded, namely everything before the flags, so the
    // check is then compared on plain bytes.
    chained->CodeBuffer(blob.data(), static_cast<std::int32_t>(flags_at), paDecode);
  }
  const std::size_t check_at = flags_at - 2;
  const std::uint16_t check = static_cast<std::uint16_t>(
      ~UpdateCrc16(0xFFFF, blob.data(), static_cast<std::int32_t>(check_at)));
  if (get_u16(blob, check_at) != check) throw ERandom(kInvalidData);
  // Passes only the fields between the noise and the check, matching what save_state produced.
  load_state(std::string_view(blob).substr(kNoiseSize, check_at - kNoiseSize));
}

void TRandom::SaveToStream(TKVTStream& Stream) {
  const std::string body = InsertLineBreaks(GetStateText(), kStateLineLength);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string head = generator_name(*this);
  // Four hex digits of the body length, most significant first; a 400-character body gives "0190",
  // so the header reads, for example, "LFSR0190" followed by CR LF.
  for (int shift = 12; shift >= 0; shift -= 4) head.push_back(kHex[(body.size() >> shift) & 0xF]);
  head += "\r\n";
  detail::write_exact(Stream, head.data(), static_cast<std::int64_t>(head.size()));
  detail::write_exact(Stream, body.data(), static_cast<std::int64_t>(body.size()));
}

void TRandom::LoadFromStream(TKVTStream& Stream) {
  const std::string name = generator_name(*this);
  std::string got(name.size(), '\0');
  detail::read_exact(Stream, got.data(), static_cast<std::int64_t>(got.size()));
  // The name is compared before anything else is read, so a file from the other generator class
  // aborts without touching the state.
  if (got != name) throw EAbort();
  char length_field[6];
  // The six bytes are the four digits and the CR LF that SaveToStream writes; only the digits are
  // parsed.
  detail::read_exact(Stream, length_field, 6);
  std::int64_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = length_field[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      throw ERandom(kInvalidData);
    }
    length = length * 16 + digit;
  }
  // At most 0xFFFF bytes by construction of the field; a stream shorter
  // than that fails the exact read.
  std::string body(static_cast<std::size_t>(length), '\0');
  detail::read_exact(Stream, body.data(), length);
  SetStateText(RemoveLineBreaks(body));
}

void TRandom::SaveToFile(const std::filesystem::path& FileName) {
  TKVTFileStream file(FileName, file_mode::kCreate);
  SaveToStream(file);
}

void TRandom::LoadFromFile(const std::filesystem::path& FileName) {
  TKVTFileStream file(FileName, file_mode::kOpenRead | file_mode::kShareDenyNone);
  LoadFromStream(file);
}

void TRandom::BeginCoding(TPAction Action) {
  if (Action == paWipe) {
    // paWipe uses a time-based seed, while the other actions reseed from the password, so every
    // non-wipe run starts from the same register state.
    Seed(nullptr, -1);
  } else {
    Seed(FPassword.data(), static_cast<std::int32_t>(FPassword.size()));
  }
  TProtection::BeginCoding(Action);
}

void TRandom::EndCoding(TPAction Action) {
  TProtection::EndCoding(Action);
  if (Action == paWipe) {
    Seed(nullptr, -1);
  } else {
    Seed(FPassword.data(), static_cast<std::int32_t>(FPassword.size()));
  }
}

void TRandom::CodeBlock(void* Buffer, std::int32_t BufferSize, TPAction Action) {
  // The base step runs before the XOR for every action except paDecode, where it runs after it, so
  // decoding reverses the encoding order.
  if (Action != paDecode) TProtection::CodeBlock(Buffer, BufferSize, Action);
  if (FActions.contains(Action) && Buffer != nullptr && BufferSize > 0) {
    std::uint8_t keystream[kRngCodeChunk];
    std::uint8_t scratch[kRngCodeChunk];
    auto* data = static_cast<std::uint8_t*>(Buffer);
    for (std::int32_t done = 0; done < BufferSize;) {
      // Works in chunks of at most 4096 bytes, so the stack buffers stay bounded for any
      // BufferSize.
      const std::int32_t n = BufferSize - done < kRngCodeChunk ? BufferSize - done : kRngCodeChunk;
      this->Buffer(keystream, n);
      if (Action == paCalc) {
        // paCalc XORs a copy, so the caller's data is unchanged, but the generator still advances
        // by n bytes.
        std::memcpy(scratch, data + done, static_cast<std::size_t>(n));
        XorBytes(scratch, keystream, n, scratch);
      } else {
        XorBytes(data + done, keystream, n, data + done);
      }
      done += n;
    }
    WipeBuffer(keystream, sizeof keystream);
    WipeBuffer(scratch, sizeof scratch);
  }
  if (Action == paDecode) TProtection::CodeBlock(Buffer, BufferSize, Action);
}

// ---------------------------------------------------------------------------
// TRandom_LFSR
// ---------------------------------------------------------------------------

TRandom_LFSR::TRandom_LFSR(std::string_view APassword, std::int32_t ASize, bool ARandomize,
                           std::shared_ptr<TProtection> AProtection)
    : TRandom(NoSetup{}, APassword, std::move(AProtection)) {
  construct(ASize, ARandomize);
}

TRandom_LFSR::~TRandom_LFSR() {
  try {
    Seed(nullptr, 0);
  } catch (...) {  // a chained object's failure cannot leave a destructor
  }
  // Marks the reset as done so that ~TRandom does not reset again.
  reset_done_ = true;
  WipeBuffer(FRegister.data(), static_cast<std::ptrdiff_t>(FRegister.size()));
}

TLFSRSize TRandom_LFSR::select_size(std::int32_t Value) noexcept {
  // A value below 32 matches no table entry, so the 128-bit default stays; for example, 100
  // selects {96, 0xBB}, the last entry of at most 100 bits.
  if (Value < 1) Value = 128;
  TLFSRSize entry{128, 0xE1};
  for (const TLFSRSize& e : LFSRSizeTable) {
    if (e.Bits <= Value) entry = e;
  }
  return entry;
}

void TRandom_LFSR::SetRegisterSize(std::int32_t Value) {
  if (Value < 1) Value = 128;
  // FSize starts at -1, so the first call always builds the table. Equal sizes skip both the
  // rebuild and the reset.
  if (Value == FSize) return;
  const TLFSRSize entry = select_size(Value);
  FSize = entry.Bits;
  // For example, 96 bits gives FLast = 11, a register of 12 bytes.
  FLast = entry.Bits / 8 - 1;
  // The feedback table: entry i is the carry-less product of i and the tap
  // byte with its bits reversed, within 16 bits.
  std::uint8_t taps = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // Reverses the tap byte, mapping bit 0 to bit 7 and so on.
    if ((entry.Taps >> bit) & 1) taps = static_cast<std::uint8_t>(taps | (0x80 >> bit));
  }
  for (int i = 0; i < 256; ++i) {
    std::uint16_t product = 0;
    for (int bit = 7; bit >= 0; --bit) {
      product = static_cast<std::uint16_t>(product << 1);
      // Shift-and-XOR with no carries; an 8-bit i times an 8-bit tap byte needs at most 15 bits,
      // so the 16-bit product never loses bits.
      if ((i >> bit) & 1) product ^= taps;
    }
    FTable[static_cast<std::size_t>(i)] = product;
  }
  // A new size invalidates FPtr and the register contents, so the register is reset to the
  // basic-seed state.
  Seed(nullptr, 0);
}

void TRandom_LFSR::Seed(const void* ABuffer, std::int32_t ASize) {
  FPtr = 0;
  if (ABuffer != nullptr && ASize > 0) {
    FRegister.fill(0);
    const auto* p = static_cast<const std::uint8_t*>(ABuffer);
    const std::int32_t bytes = FSize / 8;
    for (std::int32_t i = 0; i < ASize; ++i) {
      // Input bytes are summed cyclically into the first FSize / 8 bytes only. With a 128-bit
      // register and a 20-byte password, bytes 16 to 19 are added onto register bytes 0 to 3.
      std::uint8_t& r = FRegister[static_cast<std::size_t>(i % bytes)];
      r = static_cast<std::uint8_t>(r + p[i]);
    }
  } else if (ASize < 0) {
    // Unlike the other branches, this one does not clear the register first, so the old contents
    // are mixed with the time seed.
    ScrambleWithSeed(TimeSeed() + static_cast<std::uint32_t>(FCount) + 1u, FRegister.data(), 256);
  } else {
    FRegister.fill(0);
  }
  // Every branch is then scrambled with FBasicSeed over all 256 bytes, including those past the
  // active register size.
  ScrambleWithSeed(static_cast<std::uint32_t>(FBasicSeed), FRegister.data(), 256);
  scramble_output(FRegister.data(), 256);
}

void TRandom_LFSR::Buffer(void* ABuffer, std::int32_t ASize) {
  if (ABuffer == nullptr || ASize <= 0) return;
  auto* out = static_cast<std::uint8_t*>(ABuffer);
  const std::int32_t n = FLast + 1;
  std::int32_t p = FPtr;
  // Fills the output from its last byte towards the first while p walks forward through the
  // register.
  for (std::int32_t i = ASize - 1; i >= 0; --i) {
    const std::uint8_t value = FRegister[static_cast<std::size_t>(p)];
    out[i] = value;
    const std::uint16_t feedback = FTable[value];
    FRegister[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(feedback);
    const std::int32_t prev = p == 0 ? n - 1 : p - 1;
    // The high byte of the feedback goes into the preceding register byte, wrapping from byte 0 to
    // byte n - 1. With n = 4 and p = 0 it lands in byte 3, and p then advances to 1.
    FRegister[static_cast<std::size_t>(prev)] ^= static_cast<std::uint8_t>(feedback >> 8);
    p = p + 1 == n ? 0 : p + 1;
  }
  FPtr = p;
  scramble_output(ABuffer, ASize);
  FCount = wrap<std::int32_t>(static_cast<std::uint32_t>(FCount) + static_cast<std::uint32_t>(ASize));
}

std::size_t TRandom_LFSR::state_size() const noexcept { return kLFSRBlobSize; }

std::string TRandom_LFSR::save_state() const {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(FSize));
  out.append(reinterpret_cast<const char*>(FRegister.data()), FRegister.size());
  put_u32(out, static_cast<std::uint32_t>(FBasicSeed));
  put_u32(out, static_cast<std::uint32_t>(FCount));
  put_u32(out, static_cast<std::uint32_t>(FPtr));
  put_u32(out, static_cast<std::uint32_t>(FLast));
  return out;
}

// Blob: FSize, FRegister, FBasicSeed, FCount, FPtr, FLast. FPtr and FLast
// index the register, so they must fit the size the blob selects; a blob
// that says otherwise is refused before anything changes.
void TRandom_LFSR::load_state(std::string_view Blob) {
  const TLFSRSize entry = select_size(static_cast<std::int32_t>(get_u32(Blob, 0)));
  // The offsets are relative to the blob without noise: 4 + 256 + 8 = 268 for FPtr and 272 for
  // FLast.
  const auto ptr = static_cast<std::int32_t>(get_u32(Blob, 4 + 256 + 8));
  const auto last = static_cast<std::int32_t>(get_u32(Blob, 4 + 256 + 12));
  if (last != entry.Bits / 8 - 1 || ptr < 0 || ptr > last) throw ERandom(kInvalidData);
  // May reset the register through Seed, which also runs the chained scramble, but the memcpy
  // below then overwrites the register.
  SetRegisterSize(entry.Bits);
  std::memcpy(FRegister.data(), Blob.data() + 4, FRegister.size());
  FBasicSeed = static_cast<std::int32_t>(get_u32(Blob, 4 + 256));
  FCount = static_cast<std::int32_t>(get_u32(Blob, 4 + 256 + 4));
  FPtr = ptr;
  FLast = last;
}

}  // namespace kvt
