#pragma once
// Test helpers for stored formats: hand-written hex records, memory streams
// over them, and the bytes a stream holds.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTStream.h"

namespace kvt::test {

using Bytes = std::vector<std::uint8_t>;

// "06 00 00 00 61 00" -> bytes; blanks, line breaks and '|' are ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '|') continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      throw std::invalid_argument("bad hex digit");
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

// A memory stream holding `bytes`, positioned at 0.
inline void fill_stream(TKVTMemoryStream& stream, const Bytes& bytes) {
  stream.Reset();
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
}

// A memory stream that accepts at most `room` more bytes: for short writes.
class CappedStream : public TKVTMemoryStream {
 public:
  explicit CappedStream(std::int64_t room) : room_(room) {}
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    const std::int64_t n = Count < room_ ? Count : room_;
    room_ -= n;
    return n > 0 ? TKVTMemoryStream::Write(Buffer, n) : 0;
  }

 private:
  std::int64_t room_;
};

// Every byte of a memory stream, whatever its position.
inline Bytes stream_bytes(const TKVTMemoryStream& stream) {
  Bytes out(static_cast<std::size_t>(stream.StreamSize()));
  if (!out.empty()) std::memcpy(out.data(), stream.Buffer(), out.size());
  return out;
}

}  // namespace kvt::test
