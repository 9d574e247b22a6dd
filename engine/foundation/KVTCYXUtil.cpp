/*
 * Implements the object base, the class registry and the buffer routines. Objects are wiped on
 * release through the class-level delete. Classes are recorded in a mutex-guarded list that
 * Register, CYXClassList and find_registered_class share. An identity is a CRC of a fixed-length,
 * padded, upper-cased name, and Register refuses a second class with the same identity.
 * InheritsFrom and the name helpers only read the static TCYXClassInfo chain and take no lock.
 */
#include "engine/foundation/KVTCYXUtil.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string.h>  // explicit_bzero

#include "engine/foundation/KVTCYXCRC.h"

namespace kvt {

const TCYXClassInfo TCYXObject::ClassInfo = {"TCYXObject", nullptr, nullptr};

void* TCYXObject::operator new(std::size_t size) { return ::operator new(size); }

void TCYXObject::operator delete(void* p, std::size_t size) noexcept {
  // The sized form receives the size of the most derived object when deleted through the virtual
  // destructor, so every member is zeroed; explicit_bzero keeps the store from being removed as
  // dead.
  if (p != nullptr) explicit_bzero(p, size);
  ::operator delete(p);
}

namespace {

struct ClassRegistry {
  std::mutex lock;
  std::vector<TCYXClass> classes;  // registration order
};

ClassRegistry& registry() {
  // Never destroyed, so registration or lookup from other static destructors still finds a live
  // registry.
  static ClassRegistry* r = new ClassRegistry;  // immortal: used until exit
  return *r;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

std::uint32_t Identity(std::string_view ClassName) {
  // "Z" * (256 - length) + NAME, as UTF-16LE. Class names are ASCII; a name of
  // 256 characters or more gets no padding.
  std::string bytes;
  // "TFormat_HEX" (11 characters) gets 245 "Z"s, 256 characters or 512 bytes in all; a null class
  // hashes as 256 "Z"s.
  const std::size_t pad = ClassName.size() < 256 ? 256 - ClassName.size() : 0;
  bytes.reserve(2 * (pad + ClassName.size()));
  for (std::size_t i = 0; i < pad; ++i) {
    bytes.push_back('Z');
    bytes.push_back('\0');
  }
  for (const char c : ClassName) {
    bytes.push_back(ascii_upper(c));
    bytes.push_back('\0');
  }
  return Crc32Std(IdentitySeed, bytes.data(), bytes.size());
}

std::uint32_t Identity(TCYXClass Class) { return Identity(Class ? Class->Name : ""); }

void Register(TCYXClass Class) {
  if (Class == nullptr) return;
  const std::uint32_t id = Identity(Class);
  ClassRegistry& r = registry();
  const std::lock_guard guard(r.lock);
  // A class already present returns quietly before its identity is compared; otherwise each
  // registered identity is recomputed and compared under the lock, so the list never holds two
  // classes with equal identities.
  for (const TCYXClass c : r.classes) {
    if (c == Class) return;
    if (Identity(c) == id) {
      throw ECYXException(format_text(
          u"Another class \"%s\" with the same identity as \"%s\" has already been registered.",
          {c->Name, Class->Name}));
    }
  }
  r.classes.push_back(Class);
}

std::vector<TCYXClass> CYXClassList() {
  ClassRegistry& r = registry();
  const std::lock_guard guard(r.lock);
  return r.classes;
}

TCYXClass find_registered_class(std::uint32_t identity) {
  ClassRegistry& r = registry();
  const std::lock_guard guard(r.lock);
  for (const TCYXClass c : r.classes) {
    // Identities are unique within the list, so the first match is the only one.
    if (Identity(c) == identity) return c;
  }
  return nullptr;
}

bool InheritsFrom(TCYXClass Class, TCYXClass Ancestor) noexcept {
  // Walks Parent links until nullptr, so a null Class or a null Ancestor gives false.
  for (TCYXClass c = Class; c != nullptr; c = c->Parent) {
    if (c == Ancestor) return true;
  }
  return false;
}

bool IsValidObjectOf(const TCYXObject* Object, TCYXClass Class) noexcept {
  return Object != nullptr && InheritsFrom(Object->ClassType(), Class);
}

std::string StripClassPrefix(std::string_view Name) {
  const std::size_t pos = Name.find('_');
  // "TCYXFormat" has no underscore and comes back whole.
  if (pos == std::string_view::npos) return std::string(Name);
  return std::string(Name.substr(pos + 1));
}

std::string ShortClassName(TCYXClass Class) {
  if (Class == nullptr) return {};
  return StripClassPrefix(Class->Name);
}

void XorBytes(const void* I1, const void* I2, std::ptrdiff_t Size, void* Dest) noexcept {
  if (Size <= 0) return;
  const auto* a = static_cast<const std::uint8_t*>(I1);
  const auto* b = static_cast<const std::uint8_t*>(I2);
  auto* d = static_cast<std::uint8_t*>(Dest);
  // Byte by byte from the end: reading each source byte before the store to
  // the same index keeps Dest == I1 or Dest == I2 correct.
  for (std::ptrdiff_t i = Size - 1; i >= 0; --i) {
    d[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
  }
}

void WipeBuffer(void* Buffer, std::ptrdiff_t Size) noexcept {
  if (Buffer == nullptr || Size <= 0) return;
  auto* p = static_cast<volatile std::uint8_t*>(Buffer);
  // The volatile pointer keeps each pass from being dropped or merged, and explicit_bzero then
  // leaves every byte zero.
  for (const std::uint8_t pattern : {std::uint8_t{85}, std::uint8_t{170}, std::uint8_t{255}}) {
    for (std::ptrdiff_t i = 0; i < Size; ++i) p[i] = pattern;
  }
  explicit_bzero(Buffer, static_cast<std::size_t>(Size));
}

void WipeByteString(std::string& S) noexcept {
  WipeBuffer(S.data(), static_cast<std::ptrdiff_t>(S.size()));
  S.clear();
  // clear keeps the capacity; swapping with a fresh string hands the old storage to the temporary,
  // which frees it.
  std::string().swap(S);
}

}  // namespace kvt
