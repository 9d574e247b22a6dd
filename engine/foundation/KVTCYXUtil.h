#pragma once
// KVTCYXUtil: the base of the cipher library. TCYXObject with its class
// identity and the process-wide class registry (CYXClassList), the library's
// exception ECYXException, the progress interface ICYXProgress, and the
// buffer routines every cipher, hash and text form uses (XorBytes,
// WipeBuffer, WipeByteString, ReverseBytes32).
//
// Classes are described by a TCYXClassInfo (name as the library spells it,
// parent, factory), the counterpart of a class reference: an identity is
// computed from that name, never from a C++ type name. A TCYXObject is
// zero-filled when it is deleted, so key schedules and digests held in its
// members do not outlive it in freed memory.
// Thread safety: the registry is internally synchronized (registration
// normally happens once at start); the buffer routines are reentrant.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTExcept.h"

namespace kvt {

// The library's exception: a message, no native code. It shares
// kvt::Exception with EKVTException so callers can catch both at once.
class ECYXException : public Exception {
 public:
  using Exception::Exception;
  const char* class_name() const noexcept override { return "ECYXException"; }
};

// Progress of the stream and file operations of ciphers and hashes: called
// with the start position, the end position and the current position.
class ICYXProgress {
 public:
  virtual ~ICYXProgress() = default;
  virtual void Report(std::int64_t Min, std::int64_t Max, std::int64_t Pos) = 0;
};

class TCYXObject;

// A class reference. Instances live in static storage and never change.
struct TCYXClassInfo {
  const char* Name;                          // e.g. "TCipher_Blowfish"
  const TCYXClassInfo* Parent;               // nullptr only for TCYXObject
  std::unique_ptr<TCYXObject> (*Create)();   // nullptr for abstract classes
};
using TCYXClass = const TCYXClassInfo*;

inline constexpr std::uint32_t IdentitySeed = 0x25844852u;

class TCYXObject {
 public:
  TCYXObject() = default;
  TCYXObject(const TCYXObject&) = default;
  TCYXObject& operator=(const TCYXObject&) = default;
  virtual ~TCYXObject() = default;

  static const TCYXClassInfo ClassInfo;
  // The class of this object (each descendant overrides it).
  virtual TCYXClass ClassType() const noexcept { return &ClassInfo; }
  const char* ClassName() const noexcept { return ClassType()->Name; }

  // Every instance is zero-filled, over its whole dynamic size, before its
  // memory goes back to the heap.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
};

// Identity of a class: Crc32Std continued from IdentitySeed over the UTF-16LE
// bytes of "Z" repeated (256 - length) times followed by the upper-cased name.
std::uint32_t Identity(TCYXClass Class);
std::uint32_t Identity(std::string_view ClassName);

// Adds Class to CYXClassList unless it is there already.
// Throws ECYXException when another registered class has the same identity.
void Register(TCYXClass Class);
// The registered classes in registration order (a copy).
std::vector<TCYXClass> CYXClassList();
// The registered class with this identity, or nullptr.
TCYXClass find_registered_class(std::uint32_t identity);

// True when Class is Ancestor or descends from it.
bool InheritsFrom(TCYXClass Class, TCYXClass Ancestor) noexcept;
// True when Object is not null and its class is Class or descends from it.
// (Objects are held by owning pointers, so no dangling pointer can reach it.)
bool IsValidObjectOf(const TCYXObject* Object, TCYXClass Class) noexcept;

// Name without everything up to and including its first "_" (unchanged
// when there is none): "TFormat_HEX" -> "HEX".
std::string StripClassPrefix(std::string_view Name);
// StripClassPrefix of the class's name; empty for nullptr.
std::string ShortClassName(TCYXClass Class);

// Dest[i] = I1[i] xor I2[i] for Size bytes, from the last byte down, so Dest
// may be I1 or I2. Nothing happens for Size <= 0.
void XorBytes(const void* I1, const void* I2, std::ptrdiff_t Size, void* Dest) noexcept;
// Fills Size bytes with 85, 170, 255 and then 0 (the buffer ends zero). The
// stores are not optimised away. Nothing happens for Size <= 0.
void WipeBuffer(void* Buffer, std::ptrdiff_t Size) noexcept;
// Wipes the bytes of S with WipeBuffer, then S becomes empty and releases
// its storage.
void WipeByteString(std::string& S) noexcept;
// Value with its byte order reversed.
constexpr std::uint32_t ReverseBytes32(std::uint32_t Value) noexcept {
  return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}

// The factory for a concrete class T: TCYXClassInfo{..., &create_cyx_object<T>}.
template <typename T>
std::unique_ptr<TCYXObject> create_cyx_object() {
  return std::make_unique<T>();
}

}  // namespace kvt
