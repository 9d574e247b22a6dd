// TKVTTableData: BLOB values in record buffers. A BLOB field's value that a
// cursor inserts or edits lives in an engine memory block owned by the
// record buffer; the field's slot holds the block's 48-bit address and a
// marker (record_buffer.h). Streams over a field are compressed BLOB
// streams over a temporary stream holding the value's compressed bytes.
//
// Value block (engine memory, its size from the memory manager):
//  off  size  field             meaning                          bad value
//  0    4     NumBlocks         Int32, the descriptor's blocks   checked by the
//                                (low 32 bits), sign-extended      compressed
//                                stream
//  4    8     UncompressedSize  Int64, the value's size          checked by the
//                                                                  compressed
//                                                                  stream
//  12   n     chain             compressed block headers and blocks as the
//                               compressed BLOB stream writes them; n = block
//                               size - 12 (a block below 12 bytes: 20308)
//
// Every freed block is zero-filled first while EngineWipeEnabled is on.
#include <cstring>
#include <memory>
#include <utility>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/crypto/KVTTemporaryStream.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/le_bytes.h"
#include "engine/schema/record_buffer.h"
#include "engine/tables/KVTLocalBLOBStream.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/table_data_internal.h"

namespace kvt {

using table_data_internal::field_descriptor;

namespace {

constexpr std::int64_t kBlockHeadSize = 12;

// Frees a value block that is not (or no longer) in a slot.
void free_value_block(void *Block) noexcept {
  try {
    EngineMemoryManager().WipeAndFreeMem(Block);
  } catch (...) {
    // Only a block the manager did not hand out fails here; nothing is
    // freed then, and the caller's own error is the one to report.
  }
}

} // namespace

const TKVTFieldDef &TKVTTableData::blob_field_def(std::int32_t FieldNo) const {
  const TKVTFieldDefs &defs = FieldDefs();
  if (FieldNo < 0 || FieldNo >= defs.Count()) {
    RaiseKVTError(kErrBLOBFieldNoInvalid,
                  u"Invalid field number - FieldNo = %d, FieldCount = %d",
                  {FieldNo, defs.Count()});
  }
  const TKVTFieldDef *f = defs.GetDef(FieldNo);
  if (!IsBlobBaseFieldType(f->FBaseFieldType)) {
    RaiseKVTError(kErrNotABLOBField, u"Field '%s' is not a BLOB field",
                  {f->Name()});
  }
  return *f;
}

TKVTStream *TKVTTableData::InternalCreateBlobStream(TKVTCursor &Cursor,
                                                    bool /*ToInsert*/,
                                                    std::int32_t FieldNo,
                                                    TKVTBLOBOpenMode OpenMode) {
  const TKVTFieldDef &f = blob_field_def(FieldNo);
  if (f.FBLOBBlockSize == 0) {
    RaiseKVTError(kErrBLOBStreamBlockSizeZero,
                  u"Stream block size = 0 is not allowed");
  }
  const std::byte *buffer = Cursor.FCurrentRecordBuffer;
  if (OpenMode == bomWrite || buffer == nullptr ||
      IsFieldNull(buffer, FieldNo)) {
    auto host = std::make_unique<TKVTTemporaryStream>();
    auto value = std::make_unique<TKVTCompressedBLOBStream>(
        *host, field_descriptor(f), true, false);
    return new TKVTLocalBLOBStream(std::move(host), std::move(value), &Cursor,
                                   OpenMode, FieldNo);
  }
  if (!IsBLOBModified(buffer, f))
    return CreateStoredBLOBStream(Cursor, FieldNo, OpenMode);
  return CreateBLOBStreamFromBlock(Cursor, buffer, FieldNo, OpenMode);
}

TKVTStream *TKVTTableData::CreateStoredBLOBStream(TKVTCursor &Cursor,
                                                  std::int32_t FieldNo,
                                                  TKVTBLOBOpenMode OpenMode) {
  return CreateBLOBStreamFromBlock(Cursor, Cursor.FCurrentRecordBuffer, FieldNo,
                                   OpenMode);
}

TKVTStream *TKVTTableData::CreateBLOBStreamFromBlock(
    TKVTCursor &Cursor, const std::byte *RecordBuffer, std::int32_t FieldNo,
    TKVTBLOBOpenMode OpenMode) {
  const TKVTFieldDef &f = blob_field_def(FieldNo);
  const auto *block =
      static_cast<const std::byte *>(blob_block_address(RecordBuffer, f));
  if (block == nullptr) RaiseNilPointer(kErrBLOBValueNilOnRead);
  const std::int64_t size = EngineMemoryManager().GetMemoryBufferSize(block);
  if (size < kBlockHeadSize) {
    RaiseKVTError(kErrBLOBValueBlockDamaged,
                  u"Value block of field '%s' is damaged", {f.Name()});
  }
  TKVTBLOBDescriptor d = field_descriptor(f);
  d.NumBlocks =
      static_cast<std::int32_t>(le_u32(block));
  d.UncompressedSize = static_cast<std::int64_t>(le_u64(block + 4));
  auto host = std::make_unique<TKVTTemporaryStream>();
  const std::int64_t n = size - kBlockHeadSize;
  const std::int64_t written = host->Write(block + kBlockHeadSize, n);
  if (written != n) {
    RaiseKVTError(kErrBLOBValueCopyShortWrite,
                  u"Cannot write to stream. Position = %d, Stream size = %d, "
                  u"Block size = %d, "
                  u"Bytes Written = %d",
                  {std::int64_t{0}, n, n, written});
  }
  host->SetPosition(0);
  auto value =
      std::make_unique<TKVTCompressedBLOBStream>(*host, d, false, false);
  return new TKVTLocalBLOBStream(std::move(host), std::move(value), &Cursor,
                                 OpenMode, FieldNo);
}

void TKVTTableData::WriteBLOBFieldToRecordBuffer(TKVTCursor &Cursor,
                                                 std::int32_t FieldNo,
                                                 TKVTStream &BLOBStream) {
  if (!BLOBStream.Modified())
    return;
  const TKVTFieldDef &f = blob_field_def(FieldNo);
  std::byte *buffer = Cursor.FCurrentRecordBuffer;
  auto *local = dynamic_cast<TKVTLocalBLOBStream *>(&BLOBStream);
  if (buffer == nullptr || local == nullptr) {
    RaiseNilPointer(kErrBLOBWriteNoStreamOrBuffer);
  }
  // The whole value reaches the host first: a failed store (now or in an
  // earlier write) raises here, and the field keeps the value it had.
  TKVTCompressedBLOBStream &value = local->TemporaryStream();
  value.Flush();
  if (BLOBStream.GetSize() == 0) {
    if (IsBLOBModified(buffer, f))
      ClearBLOBFieldInRecordBuffer(buffer, FieldNo);
    set_blob_block_address(nullptr, buffer, f);
    SetFieldNull(buffer, FieldNo, true);
    return;
  }
  // The new block is complete before the old one goes, so every failure
  // below leaves the field as it was.
  const TKVTBLOBDescriptor d = value.BLOBDescriptor();
  TKVTStream &compressed = value.CompressedStream();
  const std::int64_t n = compressed.GetSize();
  void *block = EngineMemoryManager().GetMem(checked_add(n, kBlockHeadSize));
  auto *bytes = static_cast<std::byte *>(block);
  put_le_u32(bytes,
             static_cast<std::uint32_t>(static_cast<std::int32_t>(d.NumBlocks)));
  put_le_u64(bytes + 4, static_cast<std::uint64_t>(d.UncompressedSize));
  std::int64_t read = 0;
  try {
    compressed.SetPosition(0);
    while (read < n) {
      const std::int64_t got =
          compressed.Read(bytes + kBlockHeadSize + read, n - read);
      if (got <= 0)
        break;
      read += got;
    }
    if (read < n) {
      RaiseKVTError(kErrBLOBValueShortRead,
                    u"Cannot read from stream. Position = %d, Stream size = "
                    u"%d, Block size = %d, "
                    u"Bytes Read = %d",
                    {std::int64_t{0}, n, n, read});
    }
    if (IsBLOBModified(buffer, f))
      ClearBLOBFieldInRecordBuffer(buffer, FieldNo);
    set_blob_block_address(block, buffer, f);
  } catch (...) {
    free_value_block(block);
    throw;
  }
  SetBLOBModified(true, buffer, f);
  SetFieldNull(buffer, FieldNo, false);
}

void TKVTTableData::ClearBLOBFieldInRecordBuffer(std::byte *RecordBuffer,
                                                 std::int32_t FieldNo) {
  if (!FBLOBFieldsPresent || RecordBuffer == nullptr)
    return;
  const TKVTFieldDef &f = blob_field_def(FieldNo);
  if (IsFieldNull(RecordBuffer, FieldNo))
    return;
  void *block = blob_block_address(RecordBuffer, f);
  if (block == nullptr) RaiseNilPointer(kErrBLOBValueNilOnFree);
  EngineMemoryManager().WipeAndFreeMem(block);
  // The slot keeps no address of a freed block.
  set_blob_block_address(nullptr, RecordBuffer, f);
  SetFieldNull(RecordBuffer, FieldNo, true);
}

void TKVTTableData::ClearBLOBFieldsInRecordBuffer(std::byte *RecordBuffer) {
  if (!FBLOBFieldsPresent || RecordBuffer == nullptr)
    return;
  const TKVTFieldDefs &defs = FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    if (IsBlobBaseFieldType(defs.GetDef(i)->FBaseFieldType)) {
      ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
    }
  }
}

void TKVTTableData::ClearTemporaryBLOBValues(TKVTCursor &Cursor) {
  std::byte *buffer = Cursor.FCurrentRecordBuffer;
  if (!FBLOBFieldsPresent || buffer == nullptr)
    return;
  const TKVTFieldDefs &defs = FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTFieldDef *f = defs.GetDef(i);
    if (IsBlobBaseFieldType(f->FBaseFieldType) && IsBLOBModified(buffer, *f)) {
      ClearBLOBFieldInRecordBuffer(buffer, i);
    }
  }
}

std::vector<std::int32_t>
TKVTTableData::SetBLOBValuesModified(bool Modified, TKVTCursor &Cursor) {
  std::vector<std::int32_t> changed;
  std::byte *buffer = Cursor.FCurrentRecordBuffer;
  if (!FBLOBFieldsPresent || buffer == nullptr)
    return changed;
  const TKVTFieldDefs &defs = FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTFieldDef *f = defs.GetDef(i);
    if (!IsBlobBaseFieldType(f->FBaseFieldType) || IsFieldNull(buffer, i))
      continue;
    if (IsBLOBModified(buffer, *f) != Modified)
      changed.push_back(i);
    SetBLOBModified(Modified, buffer, *f);
  }
  return changed;
}

void TKVTTableData::RestoreBLOBValuesModified(
    bool Modified, TKVTCursor &Cursor,
    const std::vector<std::int32_t> &FieldNos) {
  std::byte *buffer = Cursor.FCurrentRecordBuffer;
  if (buffer == nullptr)
    return;
  for (const std::int32_t i : FieldNos)
    SetBLOBModified(!Modified, buffer, blob_field_def(i));
}

void TKVTTableData::CancelRecord(TKVTCursor &Cursor, bool /*ToInsert*/) {
  ClearTemporaryBLOBValues(Cursor);
}

} // namespace kvt
