/*
 * Small helpers for the cipher library. One throws an assertion exception naming only the source
 * file's base name, one refuses byte strings longer than the int32 maximum, and two throw unless a
 * stream moves the full count.
 */
#include "engine/crypto/cyx_internal.h"

#include <cstring>
#include <limits>

#include "engine/foundation/KVTCYXUtil.h"
#include "engine/foundation/KVTStream.h"

namespace kvt::detail {

void raise_assertion_failure(const char* File, int Line) {
  // This keeps the text after the last '/', so "a/b/c.cpp" gives "c.cpp"; a null File gives an
  // empty name.
  const char* slash = File ? std::strrchr(File, '/') : nullptr;
  const char* name = slash ? slash + 1 : (File ? File : "");
  throw ECYXException(format_text(u"Assertion failure (%s, line %d)", {name, Line}));
}

std::int32_t byte_count(std::string_view S) {
  if (S.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    raise_assertion_failure(__FILE__, __LINE__);
  }
  return static_cast<std::int32_t>(S.size());
}

void read_exact(TKVTStream& Stream, void* Buffer, std::int64_t Count) {
  // Zero or negative counts return at once without touching the stream.
  if (Count <= 0) return;
  if (Stream.Read(Buffer, Count) != Count) throw ECYXException(u"Stream read error");
}

void write_exact(TKVTStream& Stream, const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return;
  if (Stream.Write(Buffer, Count) != Count) throw ECYXException(u"Stream write error");
}

}  // namespace kvt::detail
