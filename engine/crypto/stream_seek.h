#pragma once
// The position a seek asks for, shared by the crypto library's streams
// (temporary file stream, compressed BLOB stream): Offset from the start,
// from Position or from Size. Throws ERangeError for an unknown origin and
// EIntOverflow when the sum does not fit 64 bits.
// Thread safety: a pure function.
#include <cstdint>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"

namespace kvt {

inline std::int64_t seek_target(std::int64_t Position, std::int64_t Size, std::int64_t Offset,
                                TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning:
      return Offset;
    case soCurrent:
      return checked_add(Position, Offset);
    case soEnd:
      return checked_add(Size, Offset);
  }
  raise_range_error();
}

}  // namespace kvt
