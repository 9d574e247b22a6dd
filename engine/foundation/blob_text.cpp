#include "engine/foundation/blob_text.h"

#include <cstring>

#include "engine/foundation/KVTCYXFmt.h"
#include "engine/foundation/KVTCYXUtil.h"
#include "engine/foundation/code_page.h"

namespace kvt {

namespace {

EngineBuffer decode_to_buffer(const TCYXFormat& format, std::u16string_view Text) {
  // The literal may be key material or private data: the temporary copies
  // are wiped, also when decoding fails.
  struct Scratch {
    std::string narrow, bytes;
    ~Scratch() {
      WipeByteString(narrow);
      WipeByteString(bytes);
    }
  } s;
  s.narrow = engine_code_page().encode(Text);
  s.bytes = format.Decode(s.narrow);
  EngineBuffer buffer;
  if (!s.bytes.empty()) {
    buffer = make_engine_buffer(static_cast<std::int64_t>(s.bytes.size()));
    std::memcpy(buffer.get(), s.bytes.data(), s.bytes.size());
  }
  return buffer;
}

}  // namespace

std::u16string BufferToBase64Text(const void* Buffer, std::int64_t Size) {
  const std::string text = TFormat_MIME64::Instance().Encode(Buffer, Size);
  return std::u16string(text.begin(), text.end());  // the alphabet is ASCII
}

EngineBuffer HexTextToBuffer(std::u16string_view Text) {
  return decode_to_buffer(TFormat_HEX::Instance(), Text);
}

EngineBuffer Base64TextToBuffer(std::u16string_view Text) {
  return decode_to_buffer(TFormat_MIME64::Instance(), Text);
}

}  // namespace kvt
