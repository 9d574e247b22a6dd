#pragma once
// KVTObjectNameArray: a compact array of names kept in one engine-memory
// block, which is also its stream form byte for byte (layout in
// KVTObjectNameArray.cpp), plus the offset of each name in the block.
//
// Ownership: the array owns its block (wiped on release when
// EngineWipeEnabled is on).
// Thread safety: one owner; the owner's lock covers every use.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/KVTArrays.h"
#include "engine/foundation/KVTMemory.h"

namespace kvt {

// Native error codes raised by TKVTObjectNameArray: a short write, a short
// read of the total, a block that does not fit the stream or its header.
inline constexpr std::int32_t kErrObjectNamesSaveShort = 11954;
inline constexpr std::int32_t kErrObjectNamesLoadTotalShort = 11955;
inline constexpr std::int32_t kErrObjectNamesLoadBlockShort = 11956;

class TKVTStream;

class TKVTObjectNameArray {
 public:
  TKVTObjectNameArray();
  TKVTObjectNameArray(const TKVTObjectNameArray&) = delete;
  TKVTObjectNameArray& operator=(const TKVTObjectNameArray&) = delete;

  // Back to the empty 8-byte block.
  void Clear();
  std::int32_t Count() const noexcept;
  // The name, or an empty string for an index out of range.
  std::u16string GetString(std::int32_t ItemIndex) const;
  // Replaces the name in place; an index out of range is ignored.
  void SetString(std::int32_t ItemIndex, std::u16string_view Name);
  // Appends Name. Throws EIntOverflow when the block would pass 2 GiB.
  void Add(std::u16string_view Name);
  // Removes the name; an index out of range is ignored.
  void Delete(std::int32_t ItemIndex);
  // Becomes a copy of Source; a null Source changes nothing.
  void Assign(const TKVTObjectNameArray* Source);

  // CountSize: writes nothing and returns the stream form's size.
  // Otherwise writes the stream form and returns 0 (11954 when the write
  // falls short).
  std::int32_t SaveToStream(TKVTStream& Stream, bool CountSize) const;
  // Reads the stream form. A total size of 0 or less (only those 4 bytes
  // are read) gives an empty array. Throws EKVTException 11955 when the
  // total size cannot be read, 11956 when the rest is short, or its count
  // or name lengths do not fit the total exactly (checked before anything
  // is allocated or indexed); the array is then unchanged.
  void LoadFromStream(TKVTStream& Stream);

  // The used part of the block (TotalSize bytes) and the allocated size.
  std::int32_t TotalSize() const noexcept;
  std::int32_t AllocatedSize() const noexcept { return FAllocatedSize; }

 private:
  void SetBufferTotalSize(std::int32_t NewTotal);
  std::int32_t name_bytes(std::int32_t ItemIndex) const noexcept;

  EngineBuffer FBuffer;
  std::int32_t FAllocatedSize = 0;
  TKVTIntegerArray FItemOffsets{0, 10, 100};
};

}  // namespace kvt
