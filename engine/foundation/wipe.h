#pragma once
// Wiping: overwriting engine data before its memory is released, so that
// secrets (passwords in SQL text, decrypted pages, keys) do not linger in
// freed memory. Whether ordinary data is wiped follows the engine switch
// EngineWipeEnabled (KVTConst.h); secrets are wiped always.
// Thread safety: the functions touch only their arguments.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvt {

// Fills n bytes at p with `value`; the compiler may not drop the stores even
// when the memory is freed right after.
void secure_fill(void* p, std::size_t n, std::uint8_t value) noexcept;

// Whether data should be wiped: always when !OnlyIfWipeEnabled, otherwise
// when EngineWipeEnabled is on.
bool should_wipe(bool OnlyIfWipeEnabled) noexcept;

// Overwrites every code unit of S, including its spare capacity, with 0xFF
// bytes; S keeps its storage and ends up as long as its capacity.
void wipe_string(std::string& S) noexcept;
void wipe_string(std::u16string& S) noexcept;

// When !OnlyIfWipeEnabled or EngineWipeEnabled is on: overwrites every byte
// of S, including spare capacity, with 0xFF. Then S becomes empty and its
// storage is released.
void WipeAndFreeAnsiString(std::string& S, bool OnlyIfWipeEnabled) noexcept;
// The same for a UTF-16 text (two 0xFF bytes per code unit).
void WipeAndFreeWideString(std::u16string& S, bool OnlyIfWipeEnabled) noexcept;

}  // namespace kvt
