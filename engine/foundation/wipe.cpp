#include "engine/foundation/wipe.h"

#include <cstring>

#include "engine/foundation/KVTConst.h"

namespace kvt {

void secure_fill(void* p, std::size_t n, std::uint8_t value) noexcept {
  if (p == nullptr || n == 0) return;
  std::memset(p, value, n);
  // Tells the compiler the filled memory is read, so the memset stays.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

bool should_wipe(bool OnlyIfWipeEnabled) noexcept {
  return !OnlyIfWipeEnabled || EngineWipeEnabled;
}

namespace {

template <typename Str>
void wipe(Str& s) noexcept {
  // Old contents may sit past the current size: grow to the capacity (no
  // reallocation, so nothing can throw) and overwrite all of it.
  s.resize(s.capacity());
  secure_fill(s.data(), s.size() * sizeof(typename Str::value_type), 0xFF);
}

template <typename Str>
void wipe_and_free(Str& s, bool only_if_enabled) noexcept {
  if (should_wipe(only_if_enabled)) wipe(s);
  Str().swap(s);
}

}  // namespace

void wipe_string(std::string& S) noexcept { wipe(S); }
void wipe_string(std::u16string& S) noexcept { wipe(S); }

void WipeAndFreeAnsiString(std::string& S, bool OnlyIfWipeEnabled) noexcept {
  wipe_and_free(S, OnlyIfWipeEnabled);
}

void WipeAndFreeWideString(std::u16string& S, bool OnlyIfWipeEnabled) noexcept {
  wipe_and_free(S, OnlyIfWipeEnabled);
}

}  // namespace kvt
