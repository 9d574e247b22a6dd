#include "engine/crypto/KVTCYXCipher.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/crypto/cipher_internal.h"
#include "engine/crypto/cyx_internal.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"

namespace kvt {

using detail::xor_bytes;

const TCYXClassInfo TCYXCipher::ClassInfo = {"TCYXCipher", &TCYXObject::ClassInfo, nullptr};

namespace {

constexpr char16_t kPaddedText[] = u"Cipher has already been padded, cannot process message";
constexpr char16_t kInvalidStateText[] = u"Cipher is not in valid state for this action";
constexpr char16_t kMessageLengthText[] = u"Message length for %s must be a multiple of %d bytes";
constexpr char16_t kInvalidMacModeText[] = u"Invalid Cipher mode to compute MAC";

// Largest block of any cipher here; the framework keeps one block of saved
// ciphertext on the stack for in-place CBC decoding.
constexpr std::int32_t kMaxBufferSize = 64;

}  // namespace

// --- Life cycle --------------------------------------------------------------

// Data area layout (one allocation, 8-byte aligned because BufferSize is a
// multiple of 8 for every class):
//   vector (BS) | feedback (BS) | buffer (BS) | private area (UserSize)
//   | saved private area (UserSize, only with UserSave)
TCYXCipher::TCYXCipher(const TCipherContext& Context)
    : FContext(Context),
      FBufferSize(Context.BufferSize),
      FUserSize(Context.UserSize) {
  if (FBufferSize < 1 || FBufferSize > kMaxBufferSize || FUserSize < 0 ||
      FContext.BlockSize < 1 || FContext.BlockSize > FBufferSize) {
    throw ECYXException(u"Invalid cipher context");
  }
  FDataSize = 3 * FBufferSize + FUserSize + (FContext.UserSave ? FUserSize : 0);
  const std::size_t words = (static_cast<std::size_t>(FDataSize) + 7) / 8;
  FData = std::make_unique<std::uint64_t[]>(words);
  auto* base = reinterpret_cast<std::uint8_t*>(FData.get());
  FVector = base;
  FFeedback = FVector + FBufferSize;
  FBuffer = FFeedback + FBufferSize;
  FUser = FBuffer + FBufferSize;
  FUserSave = FContext.UserSave ? FUser + FUserSize : nullptr;
  Protect();
}

TCYXCipher::~TCYXCipher() {
  Protect();
  FData.reset();
  FBuffer = FVector = FFeedback = FUser = FUserSave = nullptr;
}

void TCYXCipher::Protect() noexcept {
  FState = csNew;
  FBufferIndex = 0;
  if (FData) WipeBuffer(FData.get(), FDataSize);
}

void TCYXCipher::SetMode(TCipherMode Value) {
  if (Value != FMode && (FState == csEncode || FState == csDecode || FState == csPadded)) {
    Done();
  }
  FMode = Value;
}

void TCYXCipher::check_block_size(std::int32_t Size, const char* File, int Line) const {
  if (Size != FContext.BlockSize) detail::raise_assertion_failure(File, Line);
}

void TCYXCipher::copy_fields_from(const TCYXCipher&) {}

bool TCYXCipher::code_buffers(TCipherMode, bool, const std::uint8_t*, std::uint8_t*, std::int64_t,
                              std::uint8_t*) {
  return false;
}

// --- Init and Done -----------------------------------------------------------

void TCYXCipher::Init(const void* Key, std::int32_t Size, const void* IVector,
                      std::int32_t IVectorSize, std::uint8_t IFiller) {
  Protect();
  SetupKey(Key, std::max(Size, 0));
  if (FUserSave != nullptr) std::memcpy(FUserSave, FUser, static_cast<std::size_t>(FUserSize));
  std::memset(FVector, IFiller, static_cast<std::size_t>(FBufferSize));
  if (IVectorSize <= 0 || IVector == nullptr) {
    EncryptBlock(FVector, FVector, FContext.BlockSize);
    if (FUserSave != nullptr) std::memcpy(FUser, FUserSave, static_cast<std::size_t>(FUserSize));
  } else {
    // A vector longer than the block uses the block's bytes only.
    std::memcpy(FVector, IVector, static_cast<std::size_t>(std::min(IVectorSize, FBufferSize)));
  }
  std::memcpy(FFeedback, FVector, static_cast<std::size_t>(FBufferSize));
  FState = csInitialized;
}

void TCYXCipher::Init(std::string_view Key, std::string_view IVector, std::uint8_t IFiller) {
  const auto clamp = [](std::size_t n) {
    return static_cast<std::int32_t>(std::min<std::size_t>(n, 0x7FFFFFFF));
  };
  Init(Key.data(), clamp(Key.size()), IVector.data(), clamp(IVector.size()), IFiller);
}

void TCYXCipher::Done() {
  // A cipher that was never initialised has no key: it stays csNew rather
  // than becoming ready to code with a wiped schedule.
  if (FState == csDone || FState == csNew) return;
  FState = csDone;
  FBufferIndex = 0;
  EncryptBlock(FFeedback, FBuffer, FContext.BlockSize);
  std::memcpy(FFeedback, FVector, static_cast<std::size_t>(FBufferSize));
  if (FUserSave != nullptr) std::memcpy(FUser, FUserSave, static_cast<std::size_t>(FUserSize));
}

// --- Re-use --------------------------------------------------------------------

void TCYXCipher::Assign(const TCYXCipher& Source) {
  if (&Source == this) return;
  if (Source.ClassType() != ClassType() || Source.FDataSize != FDataSize) {
    throw ECYXException(u"Cannot assign a cipher of another class");
  }
  std::memcpy(FData.get(), Source.FData.get(), static_cast<std::size_t>(FDataSize));
  FState = Source.FState;
  FMode = Source.FMode;
  FBufferIndex = Source.FBufferIndex;
  copy_fields_from(Source);
}

std::unique_ptr<TCYXCipher> TCYXCipher::Clone() const {
  std::unique_ptr<TCYXCipher> copy = CreateCipher(ClassType());
  copy->Assign(*this);
  return copy;
}

std::unique_ptr<TCYXCipher> CreateCipher(TCYXClass Class) {
  if (Class == nullptr || Class->Create == nullptr ||
      !InheritsFrom(Class, &TCYXCipher::ClassInfo)) {
    throw ECYXException(u"Not a cipher class");
  }
  std::unique_ptr<TCYXObject> object = Class->Create();
  auto* cipher = dynamic_cast<TCYXCipher*>(object.get());
  if (cipher == nullptr) throw ECYXException(u"Not a cipher class");
  object.release();
  return std::unique_ptr<TCYXCipher>(cipher);
}

// --- Encode and Decode -------------------------------------------------------

void TCYXCipher::check_state(TCipherState coding_state) const {
  if (FState == csPadded) throw ECYXException(kPaddedText);
  if (FState != csInitialized && FState != coding_state && FState != csDone) {
    throw ECYXException(kInvalidStateText);
  }
}

void TCYXCipher::Encode(const void* Source, void* Dest, std::int64_t DataSize) {
  check_state(csEncode);
  code(Source, Dest, DataSize, true);
}

void TCYXCipher::Decode(const void* Source, void* Dest, std::int64_t DataSize) {
  check_state(csDecode);
  code(Source, Dest, DataSize, false);
}

void TCYXCipher::code(const void* Source, void* Dest, std::int64_t DataSize, bool encoding) {
  const auto* s = static_cast<const std::uint8_t*>(Source);
  auto* d = static_cast<std::uint8_t*>(Dest);
  const TCipherState coding_state = encoding ? csEncode : csDecode;
  if (DataSize < 0) DataSize = 0;
  switch (FMode) {
    case cmECBx:
      ecb(s, d, DataSize, encoding);
      return;  // ecb sets the state itself
    case cmCBCx:
    case cmCTSx:
      FState = coding_state;
      cbc(s, d, DataSize, encoding, FMode == cmCTSx);
      return;
    case cmCFB8:
    case cmOFB8:
    case cmCFS8:
      FState = coding_state;
      byte_mode(s, d, DataSize, encoding, FMode);
      return;
    case cmCFBx:
    case cmOFBx:
    case cmCFSx:
      FState = coding_state;
      block_stream(s, d, DataSize, encoding);
      return;
  }
  throw ECYXException(kInvalidStateText);  // a mode value outside the enum
}

void TCYXCipher::ecb(const std::uint8_t* s, std::uint8_t* d, std::int64_t n, bool encoding) {
  const std::int32_t block = FContext.BlockSize;
  const auto run = [&](const std::uint8_t* src, std::uint8_t* dst, std::int32_t size) {
    if (encoding) {
      EncryptBlock(src, dst, size);
    } else {
      DecryptBlock(src, dst, size);
    }
  };
  if (block == 1) {
    // A byte cipher takes the whole buffer at once, in pieces its Size
    // parameter can hold.
    for (std::int64_t pos = 0; pos < n;) {
      const auto part = static_cast<std::int32_t>(std::min<std::int64_t>(n - pos, 0x40000000));
      run(s + pos, d + pos, part);
      pos += part;
    }
    return;
  }
  const std::int64_t bs = FBufferSize;
  std::int64_t pos = 0;
  if (n >= bs && code_buffers(cmECBx, encoding, s, d, n / bs, nullptr)) pos = n / bs * bs;
  for (; pos + bs <= n; pos += bs) run(s + pos, d + pos, block);
  const std::int64_t tail = n - pos;
  if (tail == 0) return;
  if (tail % block == 0) {
    run(s + pos, d + pos, static_cast<std::int32_t>(tail));
    return;
  }
  FState = csPadded;
  throw ECYXException(format_text(kMessageLengthText,
                                  {std::to_string(static_cast<int>(cmECBx)), block}));
}

// CBC:  encode T := E(S xor F), F := T;      decode T := D(S) xor F, F := S.
// CTS:  encode T := E(S xor F), F := F xor T; decode T := D(S) xor F, F := F xor S.
// A partial last block is coded by the byte mode (CFB8 after CBC, CFS8 after
// CTS) continuing from F, and leaves the cipher padded. The whole blocks go
// to the class's code_buffers first; the loops below code them only when it
// has no run form.
void TCYXCipher::cbc(const std::uint8_t* s, std::uint8_t* d, std::int64_t n, bool encoding,
                     bool cts) {
  const std::int32_t block = FContext.BlockSize;
  const auto bs = static_cast<std::size_t>(FBufferSize);
  std::uint8_t* F = FFeedback;
  std::int64_t pos = 0;
  if (n >= FBufferSize &&
      code_buffers(cts ? cmCTSx : cmCBCx, encoding, s, d, n / FBufferSize, F)) {
    pos = n / FBufferSize * FBufferSize;
  }
  if (encoding) {
    for (; pos + FBufferSize <= n; pos += FBufferSize) {
      xor_bytes(s + pos, F, bs, d + pos);
      EncryptBlock(d + pos, d + pos, block);
      if (cts) {
        xor_bytes(F, d + pos, bs, F);
      } else {
        std::memcpy(F, d + pos, bs);
      }
    }
  } else {
    std::uint8_t saved[kMaxBufferSize];
    for (; pos + FBufferSize <= n; pos += FBufferSize) {
      std::memcpy(saved, s + pos, bs);  // the ciphertext, before Dest overwrites it
      DecryptBlock(saved, d + pos, block);
      xor_bytes(d + pos, F, bs, d + pos);
      if (cts) {
        xor_bytes(F, saved, bs, F);
      } else {
        std::memcpy(F, saved, bs);
      }
    }
  }
  if (pos < n) {
    byte_mode(s + pos, d + pos, n - pos, encoding, cts ? cmCFS8 : cmCFB8);
    FState = csPadded;
  }
}

// Per byte: keystream := E(F); T := S xor keystream[0]; F shifts one byte
// towards its start and its last byte becomes the ciphertext byte (CFB8),
// keystream[0] (OFB8) or its old value xor the ciphertext byte (CFS8).
void TCYXCipher::byte_mode(const std::uint8_t* s, std::uint8_t* d, std::int64_t n, bool encoding,
                           TCipherMode mode) {
  const std::int32_t block = FContext.BlockSize;
  const auto last = static_cast<std::size_t>(FBufferSize - 1);
  std::uint8_t* F = FFeedback;
  std::uint8_t* keystream = FBuffer;
  for (std::int64_t i = 0; i < n; ++i) {
    EncryptBlock(F, keystream, block);
    const std::uint8_t in = s[i];
    const auto out = static_cast<std::uint8_t>(in ^ keystream[0]);
    d[i] = out;
    const std::uint8_t cipher_byte = encoding ? out : in;
    const std::uint8_t old_last = F[last];
    std::memmove(F, F + 1, last);
    switch (mode) {
      case cmCFB8:
        F[last] = cipher_byte;
        break;
      case cmOFB8:
        F[last] = keystream[0];
        break;
      default:  // cmCFS8
        F[last] = static_cast<std::uint8_t>(old_last ^ cipher_byte);
        break;
    }
  }
}

// Bytes [from, to) of the current keystream block. CFBx and CFSx take the
// keystream from the encrypted feedback (FBuffer) and feed the ciphertext
// back into F (copied or XORed); OFBx takes it from F itself.
void TCYXCipher::stream_part(const std::uint8_t* s, std::uint8_t* d, std::int32_t from,
                             std::int32_t to, bool encoding) {
  std::uint8_t* F = FFeedback;
  const std::uint8_t* keystream = FBuffer;
  const auto len = static_cast<std::size_t>(to - from);
  switch (FMode) {
    case cmOFBx:
      xor_bytes(s, F + from, len, d);
      break;
    case cmCFBx:
      if (encoding) {
        xor_bytes(s, keystream + from, len, d);
        std::memcpy(F + from, d, len);
      } else {
        std::memcpy(F + from, s, len);  // before Dest may overwrite it
        xor_bytes(F + from, keystream + from, len, d);
      }
      break;
    default:  // cmCFSx
      if (encoding) {
        xor_bytes(s, keystream + from, len, d);
        xor_bytes(F + from, d, len, F + from);
      } else {
        xor_bytes(F + from, s, len, F + from);
        xor_bytes(s, keystream + from, len, d);
      }
      break;
  }
}

void TCYXCipher::block_stream(const std::uint8_t* s, std::uint8_t* d, std::int64_t n,
                              bool encoding) {
  const std::int32_t block = FContext.BlockSize;
  const std::int32_t bs = FBufferSize;
  std::int64_t pos = 0;
  // 1. Carry on with the keystream block a previous call began.
  if (FBufferIndex > 0) {
    const auto k = FBufferIndex;
    const auto take = static_cast<std::int32_t>(std::min<std::int64_t>(bs - k, n));
    stream_part(s, d, k, k + take, encoding);
    FBufferIndex = k + take;
    if (FBufferIndex < bs) return;
    FBufferIndex = 0;
    pos = take;
  }
  // 2. Whole blocks while more than one block remains; 3. the last 1..BS.
  while (n - pos > 0) {
    const auto r = static_cast<std::int32_t>(std::min<std::int64_t>(n - pos, bs));
    if (FMode == cmOFBx) {
      EncryptBlock(FFeedback, FFeedback, block);
    } else {
      EncryptBlock(FFeedback, FBuffer, block);
    }
    stream_part(s + pos, d + pos, 0, r, encoding);
    pos += r;
    if (n - pos == 0) FBufferIndex = r;
  }
}

// --- Binary strings and MAC ----------------------------------------------------

std::string TCYXCipher::CalcMAC(TCYXFormatClass Format) {
  Done();
  if (FMode == cmECBx) throw ECYXException(kInvalidMacModeText);
  return FormatOrCopy(Format).Encode(FBuffer, FBufferSize);
}

std::string TCYXCipher::EncodeBinary(std::string_view Source, TCYXFormatClass Format) {
  if (Source.empty()) return {};
  std::string bytes(Source);
  Encode(bytes.data(), bytes.data(), static_cast<std::int64_t>(bytes.size()));
  std::string text = FormatOrCopy(Format).Encode(bytes);
  WipeByteString(bytes);
  return text;
}

std::string TCYXCipher::DecodeBinary(std::string_view Source, TCYXFormatClass Format) {
  if (Source.empty()) return {};
  std::string bytes = FormatOrCopy(Format).Decode(Source);
  Decode(bytes.data(), bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

// --- Streams and files ------------------------------------------------------------

void TCYXCipher::code_stream(TKVTStream& Source, TKVTStream& Dest, std::int64_t DataSize,
                             ICYXProgress* Progress, bool encoding) {
  check_state(encoding ? csEncode : csDecode);
  const std::int64_t start = Source.Position();
  if (DataSize < 0) DataSize = std::max<std::int64_t>(Source.Size() - start, 0);
  const std::int64_t end = checked_add(start, DataSize);
  // The chunk: CipherChunkSize rounded up to whole blocks, at most DataSize.
  std::int64_t chunk = CipherChunkSize.load();
  if (chunk < 1) chunk = 8192;
  const std::int64_t bs = FBufferSize;
  chunk = (chunk + bs - 1) / bs * bs;
  if (chunk > DataSize) chunk = DataSize;
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunk > 0 ? chunk : 1]);
  // Always at the end, also after a failure: wipe the chunk, report the end.
  const auto finish = [&] {
    WipeBuffer(buffer.get(), chunk);
    if (Progress != nullptr) Progress->Report(start, end, end);
  };
  try {
    for (std::int64_t left = DataSize; left > 0;) {
      if (Progress != nullptr) Progress->Report(start, end, end - left);
      const std::int64_t n = left < chunk ? left : chunk;
      detail::read_exact(Source, buffer.get(), n);
      code(buffer.get(), buffer.get(), n, encoding);
      detail::write_exact(Dest, buffer.get(), n);
      left -= n;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TCYXCipher::EncodeStream(TKVTStream& Source, TKVTStream& Dest, std::int64_t DataSize,
                              ICYXProgress* Progress) {
  code_stream(Source, Dest, DataSize, Progress, true);
}

void TCYXCipher::DecodeStream(TKVTStream& Source, TKVTStream& Dest, std::int64_t DataSize,
                              ICYXProgress* Progress) {
  code_stream(Source, Dest, DataSize, Progress, false);
}

void TCYXCipher::EncodeFile(const std::filesystem::path& Source, const std::filesystem::path& Dest,
                            ICYXProgress* Progress) {
  TKVTFileStream in(Source, file_mode::kOpenRead | file_mode::kShareDenyNone);
  TKVTFileStream out(Dest, file_mode::kCreate);
  EncodeStream(in, out, -1, Progress);
}

void TCYXCipher::DecodeFile(const std::filesystem::path& Source, const std::filesystem::path& Dest,
                            ICYXProgress* Progress) {
  TKVTFileStream in(Source, file_mode::kOpenRead | file_mode::kShareDenyNone);
  TKVTFileStream out(Dest, file_mode::kCreate);
  DecodeStream(in, out, -1, Progress);
}

}  // namespace kvt
