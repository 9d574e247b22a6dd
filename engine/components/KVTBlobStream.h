#pragma once
// KVTBlobStream: TKVTBlobStream, the stream a dataset hands out over one
// BLOB field of its active record (TKVTDataSet::CreateBlobStream), and the
// native error codes of the dataset's field access, BLOB streams and
// operations on all visible records (KVTDataSet_fields.cpp).
//
// The stream wraps the stream the dataset's cursor opens over the field
// and forwards reads, writes, seeks and size changes to it. A stream opened
// with bmWrite starts empty (its content is replaced) and always counts as
// a change. Closing the stream (Close, or destroying it) closes the field
// through the dataset (CloseBlob): a stream opened for writing then writes
// its content into the record buffer, and a changed field is signalled to
// the dataset's links. The table receives the value when the record is
// posted.
//
// The cursor may release its stream first: closing the field through
// another stream, posting or cancelling the record, or closing the dataset
// releases every stream of the field. The stream then closes as above at
// that moment, and every later read, write, seek or size change raises
// "Nil pointer occured" (10108); destroying it does nothing more.
//
// Ownership: the caller owns a TKVTBlobStream. It borrows its field and
// dataset, and the cursor's stream while the cursor keeps it; a small link
// object that the cursor's stream points to (and may delete) tells it when
// the cursor lets go.
// Thread safety: the dataset's thread.
#include <cstdint>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {

namespace dbf {
class Field;
}
class TKVTDataSet;

// Native error codes (text "Nil pointer occured" unless named).
inline constexpr std::int32_t kErrDataSetNotEditingForField = 10007;  // "Dataset not in edit or insert mode"
inline constexpr std::int32_t kErrDataSetGetFieldDataNoCursor = 10050;
inline constexpr std::int32_t kErrDataSetSetFieldDataNoCursor = 10051;
inline constexpr std::int32_t kErrBlobStreamReadOnly = 10106;      // "Dataset is in read only mode"
inline constexpr std::int32_t kErrCreateBlobStreamReadOnly = 10107;  // "Dataset is in read only mode"
inline constexpr std::int32_t kErrBlobNoCursor = 10108;
inline constexpr std::int32_t kErrBlobStreamNotEditing = 10111;    // "Dataset not in edit or insert mode"
inline constexpr std::int32_t kErrGetFieldValueNoCursor = 10315;
inline constexpr std::int32_t kErrSetFieldValueNoCursor = 10316;
inline constexpr std::int32_t kErrApplyProjectionNoCursor = 10320;
inline constexpr std::int32_t kErrWideMemoNoCursor = 11233;
inline constexpr std::int32_t kErrWideMemoFieldNo = 11234;  // "Invalid field number - FieldNo = %d, FieldCount = %d"
inline constexpr std::int32_t kErrDeleteVisibleNotOpen = 11304;   // "Dataset is not opened"
inline constexpr std::int32_t kErrDeleteVisibleReadOnly = 11305;  // "Dataset is in read only mode"
inline constexpr std::int32_t kErrDeleteVisibleNoCursor = 11306;
inline constexpr std::int32_t kErrUpdateVisibleNotOpen = 11463;
inline constexpr std::int32_t kErrUpdateVisibleReadOnly = 11464;
inline constexpr std::int32_t kErrUpdateVisibleNoCursor = 11465;
inline constexpr std::int32_t kErrOptimalPageSizeNotOpen = 11623;
inline constexpr std::int32_t kErrOptimalPageSizeNoCursor = 11624;
inline constexpr std::int32_t kErrOptimalPageSizeRecordSize = 11626;  // "Invalid record size = 0"
inline constexpr std::int32_t kErrDiskRecordSizeNotOpen = 11627;
inline constexpr std::int32_t kErrDiskRecordSizeNoCursor = 11628;
inline constexpr std::int32_t kErrDiskRecordSizeInvalid = 11629;  // "Invalid record size = 0"
inline constexpr std::int32_t kErrBlobStreamNotKVTDataSet = 11633;  // "The dataset object is not TKVTdataset compatible"
inline constexpr std::int32_t kErrFieldNotInCurrentIndex = 20019;   // "Field %s is not in the current index"
inline constexpr std::int32_t kErrGetCalcFieldData = 60733;  // "Error getting field data - FieldNo = %d, ..."

// How a BLOB stream is opened: reading only, writing a new content,
// reading and changing the content.
enum TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

class TKVTBlobStream : public TKVTStream {
 public:
  // Opens the cursor's stream over Field of its dataset's active record.
  // Throws EKVTException: 10106 for a writing mode on a read-only dataset;
  // 11633 when Field's dataset is no TKVTDataSet; 10108 without a cursor;
  // 10111 for a writing mode outside Edit and Insert; and the cursor's
  // errors (a second writing stream on the field is refused there).
  TKVTBlobStream(dbf::Field& Field, TBlobStreamMode Mode);
  // Close; its error goes to the application's error handler.
  ~TKVTBlobStream() override;

  // Closes the field (see the header comment) and raises what the close
  // raises; a second call does nothing.
  void Close();

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  // Marks the content changed when at least one byte was written.
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  // Marks the content changed when the size is then NewSize.
  void SetSize(std::int64_t NewSize) override;
  std::int64_t GetSize() override;
  // Cuts the content at the position.
  void Truncate();

  dbf::Field& Field() const noexcept { return *FField; }
  // False once closed or released by the cursor.
  bool IsOpen() const noexcept { return FBlobStream != nullptr; }

  // The whole content of this BLOB in a new engine block of Size + 2
  // bytes, the last two zero (ReadWholeStream: the stated size is checked
  // before anything is allocated and believed only as far as the content
  // goes; a short content raises 10117). MaxBytes bounds Size + 2.
  EngineBuffer ReadWhole(std::int64_t MaxBytes, std::int64_t& Size);

 private:
  class CursorLink;
  friend class CursorLink;
  TKVTStream& stream() const;
  // The cursor released its stream: close the field as Close does,
  // keeping errors away from the cursor.
  void released() noexcept;
  // CloseBlob and the change signal; the cursor's stream is unlinked first.
  void close_field(bool Modified);

  TKVTStream* FBlobStream = nullptr;  // the cursor's, while it keeps it
  dbf::Field* FField;                 // borrowed
  TKVTDataSet* FDataSet;              // borrowed
  CursorLink* FLink = nullptr;        // owned until the cursor takes it
};

}  // namespace kvt
