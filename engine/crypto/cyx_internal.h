#pragma once
// Internals shared by the hash, older-generation and random units of the
// cipher library: the assertion failure raised for a caller's broken
// precondition (negative sizes), a checked byte count of a byte string, and
// the exact stream transfers of the library's stream operations.
// Thread safety: pure functions; the stream helpers use the caller's stream.
#include <cstdint>
#include <string_view>

namespace kvt {
class TKVTStream;
}

namespace kvt::detail {

// Throws ECYXException "Assertion failure (<file name>, line <Line>)".
[[noreturn]] void raise_assertion_failure(const char* File, int Line);

// The length of S as a 32-bit count; the assertion failure when it does not
// fit.
std::int32_t byte_count(std::string_view S);

// Reads exactly Count bytes; throws ECYXException "Stream read error" when
// the stream ends early.
void read_exact(TKVTStream& Stream, void* Buffer, std::int64_t Count);
// Writes exactly Count bytes; throws ECYXException "Stream write error" when
// the stream takes fewer.
void write_exact(TKVTStream& Stream, const void* Buffer, std::int64_t Count);

}  // namespace kvt::detail
