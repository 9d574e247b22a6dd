#pragma once
// Text forms of BLOB values: the base64 text a table export writes
// (TOBLOB('<base64>', MIME64)) and the decoders of the hexadecimal and base64
// BLOB literals. The decoded bytes are the BLOB value, byte for byte, so an
// export followed by an import gives the same BLOB back.
//
// Ownership: the decoders return a new block of EngineMemoryManager(); the
// literal adopts it (its size is the block's size).
// Thread safety: pure functions.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/KVTMemory.h"

namespace kvt {

// The base64 text (RFC 2045 alphabet, "=" padding, no line breaks) of Size
// bytes at Buffer; empty for Size <= 0.
std::u16string BufferToBase64Text(const void* Buffer, std::int64_t Size);

// Decodes a hexadecimal BLOB literal. The text is narrowed to the engine
// code page first. An empty result gives an empty handle. Throws
// ECYXException "Input is not an valid HEX format." for a character that
// is not a hex digit or an "X"/"$" prefix mark (the caller reports it with
// its own code), and the memory manager's errors.
EngineBuffer HexTextToBuffer(std::u16string_view Text);
// The same for base64; characters outside the alphabet are skipped, so it
// throws only the memory manager's errors.
EngineBuffer Base64TextToBuffer(std::u16string_view Text);

}  // namespace kvt
