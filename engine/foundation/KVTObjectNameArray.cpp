#include "engine/foundation/KVTObjectNameArray.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/le_bytes.h"

namespace kvt {

// The block, which is also the stream form (little-endian):
//  off  size  field        meaning, valid values                 reader on a bad value
//   0    4    total size   bytes of the used block, header       <= 0: empty array;
//                          included; 8 when empty                1..7: 11956
//   4    4    count        number of names; >= 0                 11956
//   8    ...  names        per name: 4-byte byte length L (even,  11956 when L is negative
//                          2 per UTF-16 code unit), then L        or odd, or a name runs
//                          bytes of UTF-16LE text, no terminator  past the total, or the
//                                                                 names do not end at it
// The allocated block may be longer than the total; its tail is not part
// of the stream form.
namespace {

constexpr std::int32_t kOffTotalSize = 0;
constexpr std::int32_t kOffCount = 4;
constexpr std::int32_t kHeaderSize = 8;
constexpr std::int32_t kLengthSize = 4;
static_assert(kOffCount + 4 == kHeaderSize);

// The growth step of the block by the total it must hold.
std::int32_t block_step(std::int32_t total) noexcept {
  if (total < 128) return 128;
  if (total < 512) return 256;
  if (total < 1024) return 512;
  if (total < 5120) return 1024;
  if (total < 51200) return 5120;
  if (total <= 102400) return 10240;
  return 102400;
}

}  // namespace

TKVTObjectNameArray::TKVTObjectNameArray() { Clear(); }

void TKVTObjectNameArray::Clear() {
  FBuffer = make_engine_buffer(kHeaderSize);
  FAllocatedSize = kHeaderSize;
  le_put<std::int32_t>(FBuffer.get() + kOffTotalSize, kHeaderSize);
  le_put<std::int32_t>(FBuffer.get() + kOffCount, 0);
  FItemOffsets.SetSize(0);
}

std::int32_t TKVTObjectNameArray::TotalSize() const noexcept {
  return le_get<std::int32_t>(FBuffer.get() + kOffTotalSize);
}

std::int32_t TKVTObjectNameArray::Count() const noexcept {
  return le_get<std::int32_t>(FBuffer.get() + kOffCount);
}

std::int32_t TKVTObjectNameArray::name_bytes(std::int32_t ItemIndex) const noexcept {
  return le_get<std::int32_t>(FBuffer.get() + FItemOffsets.Items()[static_cast<std::size_t>(ItemIndex)]);
}

// Grows the block by at least a step, or cuts it to exactly NewTotal when
// the surplus passes a tenth of the block; then records NewTotal.
void TKVTObjectNameArray::SetBufferTotalSize(std::int32_t NewTotal) {
  const std::int32_t old_total = TotalSize();
  if (NewTotal == old_total) return;
  if (FAllocatedSize < NewTotal) {
    const std::int32_t grow = std::max(NewTotal - FAllocatedSize, block_step(NewTotal));
    const std::int32_t size = checked_add(FAllocatedSize, grow);
    EngineBuffer fresh = make_engine_buffer(size);
    std::memcpy(fresh.get(), FBuffer.get(), static_cast<std::size_t>(old_total));
    FBuffer = std::move(fresh);
    FAllocatedSize = size;
  } else if (NewTotal < old_total && FAllocatedSize - NewTotal > FAllocatedSize / 10) {
    EngineBuffer fresh = make_engine_buffer(NewTotal);
    std::memcpy(fresh.get(), FBuffer.get(), static_cast<std::size_t>(NewTotal));
    FBuffer = std::move(fresh);
    FAllocatedSize = NewTotal;
  }
  le_put<std::int32_t>(FBuffer.get() + kOffTotalSize, NewTotal);
}

std::u16string TKVTObjectNameArray::GetString(std::int32_t ItemIndex) const {
  if (ItemIndex < 0 || ItemIndex >= FItemOffsets.ItemCount()) return {};
  const std::int32_t offset = FItemOffsets.Items()[static_cast<std::size_t>(ItemIndex)];
  const std::int32_t bytes = le_get<std::int32_t>(FBuffer.get() + offset);
  std::u16string name(static_cast<std::size_t>(bytes / 2), u'\0');
  if (!name.empty()) std::memcpy(name.data(), FBuffer.get() + offset + kLengthSize, name.size() * 2);
  return name;
}

void TKVTObjectNameArray::Add(std::u16string_view Name) {
  const std::int32_t bytes = checked_mul(narrow<std::int32_t>(Name.size()), 2);
  const std::int32_t offset = TotalSize();  // the names end at the total
  SetBufferTotalSize(checked_add(checked_add(offset, kLengthSize), bytes));
  le_put<std::int32_t>(FBuffer.get() + offset, bytes);
  // An empty view may carry a null pointer, which memcpy must not get.
  if (bytes > 0) {
    std::memcpy(FBuffer.get() + offset + kLengthSize, Name.data(), static_cast<std::size_t>(bytes));
  }
  le_put<std::int32_t>(FBuffer.get() + kOffCount, Count() + 1);
  FItemOffsets.Append(offset);
}

void TKVTObjectNameArray::SetString(std::int32_t ItemIndex, std::u16string_view Name) {
  if (ItemIndex < 0 || ItemIndex >= FItemOffsets.ItemCount()) return;
  const std::int32_t new_bytes = checked_mul(narrow<std::int32_t>(Name.size()), 2);
  const std::int32_t offset = FItemOffsets.Items()[static_cast<std::size_t>(ItemIndex)];
  const std::int32_t old_bytes = name_bytes(ItemIndex);
  const std::int32_t delta = new_bytes - old_bytes;
  if (delta != 0) {
    const std::int32_t old_total = TotalSize();
    const std::int32_t tail_from = offset + kLengthSize + old_bytes;
    const std::int32_t tail_size = old_total - tail_from;
    const std::int32_t new_total = checked_add(old_total, delta);
    if (delta > 0) SetBufferTotalSize(new_total);
    std::memmove(FBuffer.get() + tail_from + delta, FBuffer.get() + tail_from,
                 static_cast<std::size_t>(tail_size));
    auto offsets = FItemOffsets.Items();
    for (std::size_t i = static_cast<std::size_t>(ItemIndex) + 1; i < offsets.size(); ++i) {
      offsets[i] += delta;
    }
    if (delta < 0) SetBufferTotalSize(new_total);
  }
  le_put<std::int32_t>(FBuffer.get() + offset, new_bytes);
  if (new_bytes > 0) {
    std::memcpy(FBuffer.get() + offset + kLengthSize, Name.data(),
                static_cast<std::size_t>(new_bytes));
  }
}

void TKVTObjectNameArray::Delete(std::int32_t ItemIndex) {
  if (ItemIndex < 0 || ItemIndex >= FItemOffsets.ItemCount()) return;
  const std::int32_t offset = FItemOffsets.Items()[static_cast<std::size_t>(ItemIndex)];
  const std::int32_t removed = kLengthSize + name_bytes(ItemIndex);
  const std::int32_t old_total = TotalSize();
  std::memmove(FBuffer.get() + offset, FBuffer.get() + offset + removed,
               static_cast<std::size_t>(old_total - offset - removed));
  FItemOffsets.Delete(ItemIndex);
  auto offsets = FItemOffsets.Items();
  for (std::size_t i = static_cast<std::size_t>(ItemIndex); i < offsets.size(); ++i) {
    offsets[i] -= removed;
  }
  SetBufferTotalSize(old_total - removed);
  le_put<std::int32_t>(FBuffer.get() + kOffCount, Count() - 1);
}

void TKVTObjectNameArray::Assign(const TKVTObjectNameArray* Source) {
  if (Source == nullptr || Source == this) return;
  if (Source->Count() == 0) {
    Clear();
    return;
  }
  const std::int32_t total = Source->TotalSize();
  EngineBuffer copy = make_engine_buffer(total);
  std::memcpy(copy.get(), Source->FBuffer.get(), static_cast<std::size_t>(total));
  FItemOffsets.Assign(Source->FItemOffsets);
  FBuffer = std::move(copy);
  FAllocatedSize = total;
}

std::int32_t TKVTObjectNameArray::SaveToStream(TKVTStream& Stream, bool CountSize) const {
  if (CountSize) return TotalSize();
  SaveDataToStream(FBuffer.get(), TotalSize(), Stream, kErrObjectNamesSaveShort);
  return 0;
}

void TKVTObjectNameArray::LoadFromStream(TKVTStream& Stream) {
  const auto total = load_le_from_stream<std::int32_t>(Stream, kErrObjectNamesLoadTotalShort);
  if (total <= 0) {
    Clear();
    return;
  }
  // The block must hold its header, and the rest of it must be in the
  // stream before a block of that size is taken.
  if (total < kHeaderSize) raise_stream_read_error(Stream, kErrObjectNamesLoadBlockShort, total, 4);
  require_stream_bytes(Stream, total - kOffCount, kErrObjectNamesLoadBlockShort);

  EngineBuffer block = make_engine_buffer(total);
  le_put<std::int32_t>(block.get() + kOffTotalSize, total);
  LoadDataFromStream(block.get() + kOffCount, total - kOffCount, Stream,
                     kErrObjectNamesLoadBlockShort);

  // Rebuild the offsets, checking that every name lies inside the total
  // and that the names fill it exactly.
  const std::int32_t count = le_get<std::int32_t>(block.get() + kOffCount);
  if (count < 0) raise_stream_read_error(Stream, kErrObjectNamesLoadBlockShort, total, total);
  TKVTIntegerArray offsets(0, 10, 100);
  std::int32_t offset = kHeaderSize;
  for (std::int32_t i = 0; i < count; ++i) {
    if (total - offset < kLengthSize) {
      raise_stream_read_error(Stream, kErrObjectNamesLoadBlockShort, total, total);
    }
    const std::int32_t bytes = le_get<std::int32_t>(block.get() + offset);
    if (bytes < 0 || bytes % 2 != 0 || bytes > total - offset - kLengthSize) {
      raise_stream_read_error(Stream, kErrObjectNamesLoadBlockShort, total, total);
    }
    offsets.Append(offset);
    offset += kLengthSize + bytes;
  }
  if (offset != total) raise_stream_read_error(Stream, kErrObjectNamesLoadBlockShort, total, total);

  FBuffer = std::move(block);
  FAllocatedSize = total;
  FItemOffsets.Assign(offsets);
}

}  // namespace kvt
