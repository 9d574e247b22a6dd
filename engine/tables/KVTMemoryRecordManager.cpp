#include "engine/tables/KVTMemoryRecordManager.h"

#include <bit>
#include <cstring>
#include <exception>
#include <limits>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/record_buffer.h"

namespace kvt {

namespace {

constexpr std::u16string_view kTextInvalidRecordSize = u"Invalid record size = 0";
constexpr std::u16string_view kTextRetrieving = u"Error retreiving record";
constexpr std::u16string_view kTextInvalidRecordNo = u"Invalid record No = %d";
constexpr std::u16string_view kTextInvalidBitNo = u"Invalid bit no = %d, number of bits = %d";

// Slots of capacity beyond the last live slot that a loaded state may keep:
// above this many bytes the array is cut to end at the last slot.
constexpr std::int64_t kMaxLoadedSpareBytes = std::int64_t{128} << 20;

constexpr std::int64_t bitmap_bytes(std::int64_t slots) noexcept { return (slots + 7) / 8; }

constexpr std::array<std::uint8_t, 256> make_zero_bit_table() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<std::uint8_t>(8 - std::popcount(unsigned(b)));
  return t;
}

// Grows or shrinks an engine buffer to Size bytes, keeping its content (a
// new one when empty). The handle never loses track of the block, also
// when ReallocMem throws.
void resize_buffer(EngineBuffer& buffer, std::int64_t size) {
  if (!buffer) {
    buffer = make_engine_buffer(size);
    return;
  }
  void* p = buffer.release();
  try {
    EngineMemoryManager().ReallocMem(p, size, false);
  } catch (...) {
    buffer.reset(static_cast<std::byte*>(p));
    throw;
  }
  buffer.reset(static_cast<std::byte*>(p));
}

void raise_bad_state(std::int64_t value) {
  RaiseKVTError(kErrMemoryRecordsBadState, kTextInvalidRecordNo, {value});
}

}  // namespace

const std::array<std::uint8_t, 256> TKVTMemoryRecordManager::FBitsTable = make_zero_bit_table();

TKVTMemoryRecordManager::TKVTMemoryRecordManager(const TKVTFieldDefs& FieldDefs,
                                                 std::int32_t RecordBufferSize,
                                                 std::int32_t AllocRecordsBy, BlobBlockSink* Sink)
    : TKVTBaseRecordManager(RecordBufferSize),
      FieldDefs_(FieldDefs),
      sink_(Sink),
      FAllocRecordsBy(AllocRecordsBy) {
  if (RecordBufferSize <= 0) RaiseKVTError(kErrInvalidRecordSize, kTextInvalidRecordSize);
  for (std::int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TKVTFieldDef& def = *FieldDefs.GetDef(i);
    if (!IsBlobBaseFieldType(def.FBaseFieldType)) continue;
    // The slot (address and marker word) and the NULL bit must lie inside
    // the record, or every BLOB access below would run past it.
    const std::int64_t end = std::int64_t{def.FMemoryOffset} + def.FDiskDataSize + 2;
    if (def.FMemoryOffset < null_bitmap_size(FieldDefs.GetCount()) || end > RecordBufferSize ||
        def.FDiskDataSize < static_cast<std::int32_t>(kBLOBBlockAddressSize))
      raise_range_error();
    blob_fields_.push_back(i);
  }
}

TKVTMemoryRecordManager::~TKVTMemoryRecordManager() { Empty(-1); }

// ---------------------------------------------------------------------------
// Slots and flags
// ---------------------------------------------------------------------------

std::byte* TKVTMemoryRecordManager::slot_ptr(std::int32_t Slot) const noexcept {
  return FRecordBuffer.get() + std::int64_t{Slot} * FRecordBufferSize;
}

const std::byte* TKVTMemoryRecordManager::slot_data(std::int32_t Slot) const noexcept {
  return slot_ptr(Slot);
}

bool TKVTMemoryRecordManager::slot_flagged(std::int32_t Slot) const noexcept {
  return (std::to_integer<unsigned>(FDeleteFlagBuffer[Slot / 8]) >> (Slot % 8)) & 1u;
}

void TKVTMemoryRecordManager::set_flag(std::int32_t Slot, bool Deleted) noexcept {
  const std::byte bit{static_cast<std::uint8_t>(1u << (Slot % 8))};
  if (Deleted) {
    FDeleteFlagBuffer[Slot / 8] |= bit;
  } else {
    FDeleteFlagBuffer[Slot / 8] &= ~bit;
  }
}

void TKVTMemoryRecordManager::grow_to(std::int32_t NewCount) {
  const std::int64_t old_bitmap = bitmap_bytes(FAllocatedRecordCount);
  const std::int64_t new_bitmap = bitmap_bytes(NewCount);
  resize_buffer(FRecordBuffer, checked_mul<std::int64_t>(NewCount, FRecordBufferSize));
  resize_buffer(FDeleteFlagBuffer, new_bitmap);
  if (new_bitmap > old_bitmap) {
    // New slots are free; heap bytes never reach a saved bitmap.
    std::memset(FDeleteFlagBuffer.get() + old_bitmap, 0xFF,
                static_cast<std::size_t>(new_bitmap - old_bitmap));
  }
  FAllocatedRecordCount = NewCount;
}

void TKVTMemoryRecordManager::SetAllocatedRecordCount(std::int32_t n) {
  if (n < 0 || (FRecordCount > 0 && n <= FLastRecordID)) raise_range_error();
  if (n == 0) {
    free_engine_buffer(FRecordBuffer);
    free_engine_buffer(FDeleteFlagBuffer);
    FAllocatedRecordCount = 0;
    return;
  }
  grow_to(n);
}

void TKVTMemoryRecordManager::Empty(std::int32_t /*SessionID*/) {
  FAllocatedRecordCount = 0;
  FRecordCount = 0;
  FRecordBuffer.reset();
  FDeleteFlagBuffer.reset();
  FFirstRecordID = 0;
  FLastRecordID = 0;
  FLoadingRecordInfo = {};
  loaded_expected_ = 0;
}

// ---------------------------------------------------------------------------
// Add, update, delete
// ---------------------------------------------------------------------------

bool TKVTMemoryRecordManager::AddRecord(std::byte* RecordBuffer, TKVTRecordID& RecordID,
                                        std::int32_t /*SessionID*/) {
  const std::int64_t slot = FRecordCount == 0 ? 0 : std::int64_t{FLastRecordID} + 1;
  try {
    if (slot >= FAllocatedRecordCount) {
      std::int64_t count;
      if (FAllocRecordsBy <= 0) {
        count = slot + 1;
      } else if (FAllocatedRecordCount == 0) {
        count = std::max<std::int64_t>(FAllocRecordsBy, slot + 1);
      } else {
        std::int64_t step = GetAllocationStep(checked_mul(slot + 1, std::int64_t{FRecordBufferSize}));
        const std::int64_t need = (slot + 1 - FAllocatedRecordCount) * FRecordBufferSize;
        step = std::max(step, need);
        count = FAllocatedRecordCount + step / FRecordBufferSize;
      }
      if (count > std::numeric_limits<std::int32_t>::max()) return false;
      grow_to(static_cast<std::int32_t>(count));
    }
  } catch (const std::exception&) {
    return false;  // memory refused: nothing changed
  }
  const auto s = static_cast<std::int32_t>(slot);
  std::memmove(slot_ptr(s), RecordBuffer, static_cast<std::size_t>(FRecordBufferSize));
  set_flag(s, false);
  ++FRecordCount;
  FFirstRecordID = std::min(FFirstRecordID, s);
  FLastRecordID = std::max(FLastRecordID, s);
  RecordID.PageNo = s;
  RecordID.PageItemNo = 0;
  return true;
}

void TKVTMemoryRecordManager::hand_over(std::span<void* const> Blocks) {
  if (Blocks.empty()) return;
  if (sink_ != nullptr) {
    sink_->TakeReleasedBlocks(Blocks);
    return;
  }
  for (void* block : Blocks) adopt_engine_buffer(block).reset();  // wipes when enabled
}

void TKVTMemoryRecordManager::collect_blocks(const std::byte* Record,
                                             std::vector<void*>& Blocks) const {
  for (const std::int32_t f : blob_fields_) {
    if (IsFieldNull(Record, f)) continue;
    if (void* block = blob_block_address(Record, *FieldDefs_.GetDef(f))) Blocks.push_back(block);
  }
}

void TKVTMemoryRecordManager::RewriteBLOBValues(std::byte* SourceRecordBuffer,
                                                std::byte* DestRecordBuffer) {
  if (blob_fields_.empty()) return;
  std::vector<void*> released;
  std::vector<std::int32_t> settled;  // fields whose new value becomes the stored one
  for (const std::int32_t f : blob_fields_) {
    const TKVTFieldDef& def = *FieldDefs_.GetDef(f);
    const bool new_null = IsFieldNull(SourceRecordBuffer, f);
    if (IsFieldNull(DestRecordBuffer, f)) {
      settled.push_back(f);
    } else if (new_null || IsBLOBModified(SourceRecordBuffer, def)) {
      void* old_block = blob_block_address(DestRecordBuffer, def);
      void* new_block = new_null ? nullptr : blob_block_address(SourceRecordBuffer, def);
      // A buffer that still points at the stored block keeps it alive.
      if (old_block != nullptr && old_block != new_block) released.push_back(old_block);
      settled.push_back(f);
    }
  }
  hand_over(released);  // may throw: nothing changed yet
  for (const std::int32_t f : settled) {
    const TKVTFieldDef& def = *FieldDefs_.GetDef(f);
    SetFieldNull(DestRecordBuffer, f, true);
    SetBLOBModified(false, SourceRecordBuffer, def);
  }
}

bool TKVTMemoryRecordManager::UpdateRecord(std::byte* RecordBuffer, const TKVTRecordID& RecordID,
                                           std::int32_t /*SessionID*/) {
  const std::int32_t slot = RecordID.PageNo;
  // A free slot between first and last would take a row whose BLOB blocks
  // were already released: refused like a slot outside the range.
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID || slot_flagged(slot))
    return false;
  std::byte* stored = slot_ptr(slot);
  try {
    RewriteBLOBValues(RecordBuffer, stored);
  } catch (const std::exception&) {
    return false;
  }
  std::memmove(stored, RecordBuffer, static_cast<std::size_t>(FRecordBufferSize));
  return true;
}

bool TKVTMemoryRecordManager::DeleteRecord(TKVTRecordID& RecordID, std::int32_t /*SessionID*/) {
  RecordID.PageItemNo = 0;
  const std::int32_t slot = RecordID.PageNo;
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID || slot_flagged(slot))
    return false;
  try {
    std::vector<void*> blocks;
    collect_blocks(slot_ptr(slot), blocks);
    hand_over(blocks);
  } catch (const std::exception&) {
    return false;
  }
  --FRecordCount;
  if (FRecordCount == 0) {
    Empty(-1);
  } else {
    set_flag(slot, true);
    if (slot == FFirstRecordID) {
      TKVTRecordID id{FFirstRecordID, 0};
      StepFromRecord(grmNext, id);
      FFirstRecordID = id.PageNo;
    }
    if (slot == FLastRecordID) {
      TKVTRecordID id{FLastRecordID, 0};
      StepFromRecord(grmPrior, id);
      FLastRecordID = id.PageNo;
      RecordID.PageNo = FLastRecordID;
    }
  }
  FNoRecordsDeleted = false;
  return true;
}

bool TKVTMemoryRecordManager::IsRecordExists(TKVTRecordID& RecordID, std::int32_t /*SessionID*/) {
  const std::int32_t slot = RecordID.PageNo;
  return FRecordCount > 0 && slot >= FFirstRecordID && slot <= FLastRecordID &&
         slot < FAllocatedRecordCount && !slot_flagged(slot);
}

void TKVTMemoryRecordManager::RestoreRecord(std::int32_t Slot, const std::byte* Image) {
  if (Slot < 0 || Slot == std::numeric_limits<std::int32_t>::max()) raise_range_error();
  if (Slot >= FAllocatedRecordCount) grow_to(Slot + 1);
  const bool live = FRecordCount > 0 && Slot >= FFirstRecordID && Slot <= FLastRecordID &&
                    !slot_flagged(Slot);
  std::memmove(slot_ptr(Slot), Image, static_cast<std::size_t>(FRecordBufferSize));
  if (live) return;
  set_flag(Slot, false);
  if (FRecordCount == 0) {
    FFirstRecordID = Slot;
    FLastRecordID = Slot;
  } else {
    FFirstRecordID = std::min(FFirstRecordID, Slot);
    FLastRecordID = std::max(FLastRecordID, Slot);
  }
  ++FRecordCount;
}

TKVTMemoryRecordManager::TakenRows TKVTMemoryRecordManager::take_rows() noexcept {
  TakenRows rows;
  rows.records = std::move(FRecordBuffer);
  rows.flags = std::move(FDeleteFlagBuffer);
  rows.allocated = FAllocatedRecordCount;
  rows.first = FFirstRecordID;
  rows.last = FLastRecordID;
  rows.count = FRecordCount;
  Empty(-1);
  return rows;
}

void TKVTMemoryRecordManager::put_back_rows(TakenRows& Rows) {
  if (Rows.count == 0) {
    Rows = TakenRows{};
    return;
  }
  if (FRecordCount == 0) {
    Empty(-1);
    FRecordBuffer = std::move(Rows.records);
    FDeleteFlagBuffer = std::move(Rows.flags);
    FAllocatedRecordCount = Rows.allocated;
    FFirstRecordID = Rows.first;
    FLastRecordID = Rows.last;
    FRecordCount = Rows.count;
    Rows = TakenRows{};
    return;
  }
  // Grow once to the taken tail so the restores below cannot fail halfway.
  if (Rows.last >= FAllocatedRecordCount) grow_to(Rows.last + 1);
  for (std::int32_t slot = Rows.first; slot <= Rows.last; ++slot) {
    const std::byte bit{static_cast<std::uint8_t>(1u << (slot % 8))};
    if ((Rows.flags[slot / 8] & bit) != std::byte{0}) continue;
    RestoreRecord(slot, Rows.records.get() + std::int64_t{slot} * FRecordBufferSize);
  }
  Rows = TakenRows{};
}

void TKVTMemoryRecordManager::release_blob_values() {
  if (blob_fields_.empty() || FRecordCount == 0) return;
  std::vector<void*> blocks;
  for (std::int32_t slot = FFirstRecordID; slot <= FLastRecordID; ++slot) {
    if (slot_flagged(slot)) continue;
    blocks.clear();
    collect_blocks(slot_ptr(slot), blocks);
    hand_over(blocks);
    for (const std::int32_t f : blob_fields_) SetFieldNull(slot_ptr(slot), f, true);
  }
}

// ---------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------

TKVTGetRecordResult TKVTMemoryRecordManager::StepFromFirst(TKVTGetRecordMode GetRecordMode,
                                                           TKVTRecordID& RecordID) const {
  switch (GetRecordMode) {
    case grmNext:
      RecordID.PageNo = FFirstRecordID;
      return grrOK;
    case grmPrior:
      return grrBOF;
    default:
      return grrError;
  }
}

TKVTGetRecordResult TKVTMemoryRecordManager::StepFromLast(TKVTGetRecordMode GetRecordMode,
                                                          TKVTRecordID& RecordID) const {
  switch (GetRecordMode) {
    case grmNext:
      return grrEOF;
    case grmPrior:
      RecordID.PageNo = FLastRecordID;
      return grrOK;
    default:
      return grrError;
  }
}

TKVTGetRecordResult TKVTMemoryRecordManager::StepFromRecord(TKVTGetRecordMode GetRecordMode,
                                                            TKVTRecordID& RecordID) const {
  const std::int32_t slot = RecordID.PageNo;
  switch (GetRecordMode) {
    case grmCurrent:
      if (FRecordCount == 0 || slot > FLastRecordID || slot < FFirstRecordID || slot_flagged(slot))
        return grrError;
      return grrOK;
    case grmNext: {
      if (FRecordCount == 0 || slot >= FAllocatedRecordCount - 1) return grrEOF;
      // A position before the first live slot steps to the first.
      std::int32_t s = std::max(slot, FFirstRecordID - 1) + 1;
      while (s <= FLastRecordID) {
        if (s % 8 == 0 && s + 7 <= FLastRecordID &&
            FDeleteFlagBuffer[s / 8] == std::byte{0xFF}) {
          s += 8;  // a whole byte of free slots
          continue;
        }
        if (!slot_flagged(s)) {
          RecordID.PageNo = s;
          return grrOK;
        }
        ++s;
      }
      return grrEOF;
    }
    case grmPrior: {
      if (FRecordCount == 0 || slot <= 0) return grrBOF;
      // A position past the last live slot steps to the last.
      std::int32_t s = std::min(slot, FLastRecordID + 1) - 1;
      while (s >= FFirstRecordID) {
        if (s % 8 == 7 && s - 7 >= FFirstRecordID &&
            FDeleteFlagBuffer[s / 8] == std::byte{0xFF}) {
          s -= 8;
          continue;
        }
        if (!slot_flagged(s)) {
          RecordID.PageNo = s;
          return grrOK;
        }
        --s;
      }
      return grrBOF;
    }
    default:
      return grrError;
  }
}

void TKVTMemoryRecordManager::GetRecordBuffer(TKVTNavigationInfo& NavigationInfo) {
  if (FRecordCount == 0) {
    NavigationInfo.GetRecordResult = grrEOF;
    return;
  }
  TKVTGetRecordResult result;
  if (NavigationInfo.FirstPosition) {
    result = StepFromFirst(NavigationInfo.GetRecordMode, NavigationInfo.RecordID);
    if (result == grrOK) NavigationInfo.FirstPosition = false;
  } else if (NavigationInfo.LastPosition) {
    result = StepFromLast(NavigationInfo.GetRecordMode, NavigationInfo.RecordID);
    if (result == grrOK) NavigationInfo.LastPosition = false;
  } else {
    result = StepFromRecord(NavigationInfo.GetRecordMode, NavigationInfo.RecordID);
  }
  NavigationInfo.RecordID.PageItemNo = 0;
  NavigationInfo.GetRecordResult = result;
  if (result != grrOK) return;
  if (NavigationInfo.RecordBuffer == nullptr)
    RaiseKVTError(kErrRetrievingNilBuffer, kTextRetrieving);
  std::memcpy(NavigationInfo.RecordBuffer, slot_ptr(NavigationInfo.RecordID.PageNo),
              static_cast<std::size_t>(FRecordBufferSize));
}

void TKVTMemoryRecordManager::PrefetchRecord(const TKVTRecordID& RecordID) const noexcept {
  const std::int32_t slot = RecordID.PageNo;
  if (slot < 0 || slot >= FAllocatedRecordCount || FRecordBufferSize <= 0) return;
  // Every cache line the row spans: the first byte's and the last byte's
  // (rows are at most a few lines; the hardware fetches the rest in order).
  const std::byte* row = slot_ptr(slot);
  __builtin_prefetch(row);
  __builtin_prefetch(row + FRecordBufferSize - 1);
}

// ---------------------------------------------------------------------------
// Record numbers
// ---------------------------------------------------------------------------

std::int64_t TKVTMemoryRecordManager::GetApproximateRecNo(const TKVTRecordID& RecordID,
                                                          std::int32_t /*SessionID*/) {
  const std::int32_t slot = RecordID.PageNo;
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return -1;
  if (FRecordCount == 1) return 1;
  // (slot - first) / count * (last - first), rounded half to even, exactly.
  const __int128 num = static_cast<__int128>(slot - FFirstRecordID) * (FLastRecordID - FFirstRecordID);
  const __int128 den = FRecordCount;
  __int128 q = num / den;
  const __int128 twice_rest = 2 * (num % den);
  if (twice_rest > den || (twice_rest == den && (q & 1) != 0)) ++q;
  return static_cast<std::int64_t>(q) + 1;
}

namespace {

// 64 delete flags starting at slot 64 * Word, with every slot above Last
// reading as flagged.
std::uint64_t flag_word(const std::byte* bitmap, std::int64_t Word, std::int64_t Last) {
  std::uint64_t w = ~std::uint64_t{0};
  const std::int64_t first_byte = Word * 8;
  const std::int64_t bytes = std::min<std::int64_t>(8, bitmap_bytes(Last + 1) - first_byte);
  for (std::int64_t i = 0; i < bytes; ++i) {
    w &= ~(std::uint64_t{0xFF} << (8 * i));
    w |= std::uint64_t{std::to_integer<std::uint8_t>(bitmap[first_byte + i])} << (8 * i);
  }
  const std::int64_t last_in_word = Last - Word * 64;  // bits above it are flagged
  if (last_in_word < 63) w |= ~std::uint64_t{0} << (last_in_word + 1);
  return w;
}

}  // namespace

std::int64_t TKVTMemoryRecordManager::GetRecordIDByRecNo(std::int64_t N) const {
  if (N < 0 || N >= FRecordCount) return -1;
  if (FNoRecordsDeleted) return N;
  std::int64_t count = 0;
  const std::int64_t words = std::int64_t{FLastRecordID} / 64 + 1;
  for (std::int64_t w = 0; w < words; ++w) {
    const std::uint64_t flags = flag_word(FDeleteFlagBuffer.get(), w, FLastRecordID);
    const int live = 64 - std::popcount(flags);
    if (count + live <= N) {
      count += live;
      continue;
    }
    std::uint64_t clear = ~flags;
    for (std::int64_t skip = N - count; skip > 0; --skip) clear &= clear - 1;
    return w * 64 + std::countr_zero(clear);
  }
  RaiseKVTError(kErrRecordIDByRecNoBit, kTextInvalidBitNo, {N, FAllocatedRecordCount});
}

std::int64_t TKVTMemoryRecordManager::clear_flags_up_to(std::int64_t Slot) const noexcept {
  std::int64_t count = 0;
  for (std::int64_t w = 0; w <= Slot / 64; ++w)
    count += 64 - std::popcount(flag_word(FDeleteFlagBuffer.get(), w, Slot));
  return count;
}

std::int64_t TKVTMemoryRecordManager::GetRecNoByRecordID(std::int64_t Slot) const {
  if (Slot < 0 || Slot >= FAllocatedRecordCount || Slot > FLastRecordID || FRecordCount == 0)
    return -1;
  if (FNoRecordsDeleted) return Slot + 1;
  return clear_flags_up_to(Slot);
}

// ---------------------------------------------------------------------------
// Saved state, little-endian, right before the table's records:
//   off size field                  meaning, valid values        bad value
//   0   4    AllocatedRecordCount   slots allocated; >= 0,        10454
//                                   >= RecordCount
//   4   1    NoRecordsDeleted       255 until the first delete,   (any non-
//                                   then 0                        zero: true)
//   5   4    FirstRecordID          first live slot               10454
//   9   4    LastRecordID           last live slot;               10454
//                                   First <= Last < Allocated
//   13  n    delete-flag bitmap     n = ceil(Allocated / 8), only 10454 when
//                                   when Allocated > 0; bit i%8   the stream is
//                                   of byte i/8 set: slot i free  shorter
// Short reads raise the field's read code (10449 .. 10453), failed writes
// its write code (10444 .. 10448). The record count is not part of it (the
// table stream's header carries it).
//
// A loaded state must describe RecordCount live records: an empty state is
// 0, 0, 0; otherwise NoRecordsDeleted implies First = 0 and every slot up to
// Last live; First and Last must be live, and the live slots in
// [First, Last] must number RecordCount. Flags outside [First, Last] are
// set (free), whatever the file says. Capacity beyond Last + 1 is kept only
// up to 128 MiB of slots. All of it is checked before the slot array is
// allocated; a violation raises 10454.
// ---------------------------------------------------------------------------

void TKVTMemoryRecordManager::SaveToStream(TKVTStream& Stream) {
  save_le_to_stream<std::int32_t>(FAllocatedRecordCount, Stream, kErrMemoryRecordsWriteAllocated);
  SaveBooleanToStream(FNoRecordsDeleted, Stream, kErrMemoryRecordsWriteNoDeleted);
  save_le_to_stream<std::int32_t>(FFirstRecordID, Stream, kErrMemoryRecordsWriteFirst);
  save_le_to_stream<std::int32_t>(FLastRecordID, Stream, kErrMemoryRecordsWriteLast);
  if (FAllocatedRecordCount > 0)
    SaveDataToStream(FDeleteFlagBuffer.get(), bitmap_bytes(FAllocatedRecordCount), Stream,
                     kErrMemoryRecordsWriteBitmap);
}

void TKVTMemoryRecordManager::LoadFromStream(TKVTStream& Stream) { LoadFromStream(Stream, -1); }

void TKVTMemoryRecordManager::LoadFromStream(TKVTStream& Stream, std::int64_t RecordCount) {
  Empty(-1);
  const auto allocated = load_le_from_stream<std::int32_t>(Stream, kErrMemoryRecordsReadAllocated);
  bool no_deleted = false;
  LoadBooleanFromStream(no_deleted, Stream, kErrMemoryRecordsReadNoDeleted);
  const auto first = load_le_from_stream<std::int32_t>(Stream, kErrMemoryRecordsReadFirst);
  const auto last = load_le_from_stream<std::int32_t>(Stream, kErrMemoryRecordsReadLast);

  if (allocated < 0) raise_bad_state(allocated);
  if (RecordCount > allocated) raise_bad_state(RecordCount);
  if (allocated == 0) {
    if (first != 0 || last != 0 || RecordCount > 0) raise_bad_state(last);
    FNoRecordsDeleted = no_deleted;
    return;
  }
  const std::int64_t bytes = bitmap_bytes(allocated);
  require_stream_bytes(Stream, bytes, kErrMemoryRecordsBadState);
  if (first < 0 || first > last || last >= allocated) raise_bad_state(first < 0 ? first : last);
  if (no_deleted && first != 0) raise_bad_state(first);

  EngineBuffer bitmap = make_engine_buffer(bytes);  // bounded by the stream
  LoadDataFromStream(bitmap.get(), bytes, Stream, kErrMemoryRecordsReadBitmap);
  FDeleteFlagBuffer = std::move(bitmap);
  // Slots outside [first, last] are free whatever the file says; without
  // deletions every slot up to last is live.
  for (std::int64_t b = 0; b < bytes; ++b) {
    auto flags = std::to_integer<std::uint8_t>(FDeleteFlagBuffer[b]);
    for (int bit = 0; bit < 8; ++bit) {
      const std::int64_t s = b * 8 + bit;
      if (s < first || s > last) {
        flags |= static_cast<std::uint8_t>(1u << bit);
      } else if (no_deleted) {
        flags &= static_cast<std::uint8_t>(~(1u << bit));
      }
    }
    FDeleteFlagBuffer[b] = std::byte{flags};
  }
  if (slot_flagged(first) || slot_flagged(last)) {
    const std::int32_t dead = slot_flagged(first) ? first : last;
    FDeleteFlagBuffer.reset();
    raise_bad_state(dead);
  }
  const std::int64_t live = clear_flags_up_to(last);
  if (RecordCount >= 0 && live != RecordCount) {
    FDeleteFlagBuffer.reset();
    raise_bad_state(RecordCount);
  }

  // Capacity beyond the last slot costs memory but holds nothing: keep it
  // only while it is moderate.
  std::int32_t kept = allocated;
  if ((std::int64_t{allocated} - last - 1) * FRecordBufferSize > kMaxLoadedSpareBytes) kept = last + 1;
  try {
    if (kept != allocated) resize_buffer(FDeleteFlagBuffer, bitmap_bytes(kept));
    FRecordBuffer = make_engine_buffer(checked_mul<std::int64_t>(kept, FRecordBufferSize));
  } catch (...) {
    FDeleteFlagBuffer.reset();
    throw;
  }
  FAllocatedRecordCount = kept;
  FNoRecordsDeleted = no_deleted;
  FFirstRecordID = first;
  FLastRecordID = last;
  loaded_expected_ = live;
}

void TKVTMemoryRecordManager::AddLoadedRecord(std::byte* RecordBuffer, std::int32_t& RecordPos) {
  if (RecordPos < -1)
    RaiseKVTError(kErrMemoryRecordsPastAllocated, kTextInvalidRecordNo, {RecordPos});
  std::int64_t pos = std::int64_t{RecordPos} + 1;
  TKVTLoadingRecordsInfo cursor = FLoadingRecordInfo;
  if (RecordPos == -1) {
    cursor = {};
  } else if (!FNoRecordsDeleted && ++cursor.BitNo > 7) {
    cursor.BitNo = 0;
    ++cursor.ByteNo;
  }
  for (;;) {
    if (pos >= FAllocatedRecordCount)
      RaiseKVTError(kErrMemoryRecordsPastAllocated, kTextInvalidRecordNo, {FAllocatedRecordCount});
    if (FNoRecordsDeleted) break;
    if (cursor.ByteNo > (FAllocatedRecordCount - 1) / 8) raise_bad_state(cursor.ByteNo);
    const bool flagged =
        (std::to_integer<unsigned>(FDeleteFlagBuffer[cursor.ByteNo]) >> cursor.BitNo) & 1u;
    if (!flagged) break;
    ++pos;
    if (++cursor.BitNo > 7) {
      cursor.BitNo = 0;
      ++cursor.ByteNo;
    }
  }
  if (pos > FLastRecordID) raise_bad_state(pos);
  const auto slot = static_cast<std::int32_t>(pos);
  std::memcpy(slot_ptr(slot), RecordBuffer, static_cast<std::size_t>(FRecordBufferSize));
  FLoadingRecordInfo = cursor;
  RecordPos = slot;
  ++FRecordCount;
}

void TKVTMemoryRecordManager::EndLoadedRecords() const {
  if (FRecordCount != loaded_expected_) raise_bad_state(FRecordCount);
}

}  // namespace kvt
