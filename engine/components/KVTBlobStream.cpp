#include "engine/components/KVTBlobStream.h"

#include <cstdint>
#include <utility>

#include "engine/components/KVTDataSet.h"
#include "engine/components/component_messages.h"
#include "engine/components/framework/error_hook.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/whole_stream_read.h"
#include "engine/schema/KVTCursor.h"
#include "engine/tables/KVTLocalBLOBStream.h"

namespace kvt {

namespace {

using component_messages::kMsgNilPointer;
using component_messages::kMsgNotEditing;
using component_messages::kMsgReadOnly;

constexpr std::size_t kMsgNotKVTDataSet = 266;

TKVTBLOBOpenMode engine_mode(TBlobStreamMode Mode) noexcept {
  switch (Mode) {
    case bmRead:
      return bomRead;
    case bmWrite:
      return bomWrite;
    case bmReadWrite:
      break;
  }
  return bomReadWrite;
}

}  // namespace

// What the cursor's stream points back to. The cursor deletes it when it
// releases its stream while the link is in place; the TKVTBlobStream
// deletes it (unlinked first) when it closes.
class TKVTBlobStream::CursorLink final : public TKVTStream {
 public:
  CursorLink(TKVTBlobStream& Owner, TKVTLocalBLOBStream& Cursors)
      : owner_(&Owner), cursors_(&Cursors) {
    cursors_->FUserBLOBStream = this;
  }
  ~CursorLink() override {
    if (owner_ != nullptr) owner_->released();
  }
  // Unlinks from the cursor's stream before the owner deletes the link.
  void detach() noexcept {
    if (cursors_->FUserBLOBStream == this) cursors_->FUserBLOBStream = nullptr;
    owner_ = nullptr;
  }
  // The cursor never reads or writes through the link.
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  void SetSize(std::int64_t) override {}

 private:
  TKVTBlobStream* owner_;         // null once detached
  TKVTLocalBLOBStream* cursors_;  // borrowed
};

EngineBuffer TKVTBlobStream::ReadWhole(std::int64_t MaxBytes, std::int64_t& Size) {
  return ReadWholeStream(*this, MaxBytes, 2, kErrGetBLOBValueRead, Size);
}

TKVTBlobStream::TKVTBlobStream(dbf::Field& AField, TBlobStreamMode Mode)
    : FField(&AField), FDataSet(dynamic_cast<TKVTDataSet*>(&AField.GetDataSet())) {
  if (Mode != bmRead && !AField.GetDataSet().CanModify())
    throw EKVTException(kErrBlobStreamReadOnly, kMessageTable[kMsgReadOnly]);
  if (FDataSet == nullptr)
    throw EKVTException(kErrBlobStreamNotKVTDataSet, kMessageTable[kMsgNotKVTDataSet]);
  TKVTDataSet& ds = *FDataSet;
  std::byte* record = ds.GetActiveRecordBuffer();
  TKVTCursor* c = ds.Handle();
  if (c == nullptr) throw EKVTException(kErrBlobNoCursor, kMessageTable[kMsgNilPointer]);
  c->FCurrentRecordBuffer = record;
  const dbf::Field& f = ds.FieldByName(AField.FieldName());
  const dbf::DataSetState state = ds.State();
  const bool inserting = state == dbf::DataSetState::Insert;
  if (Mode != bmRead && !inserting && state != dbf::DataSetState::Edit)
    throw EKVTException(kErrBlobStreamNotEditing, kMessageTable[kMsgNotEditing]);
  if (record != nullptr && !inserting) {
    // The cursor opens the value of the record shown.
    const TKVTRecordID id = LoadRecordID(record + c->FBookmarkOffset);
    if (!(id == c->CurrentRecordID)) {
      c->CurrentRecordID = id;
      c->FirstPosition = c->LastPosition = false;
      ds.CursorPosChanged();
    }
  }
  TKVTStream* opened = c->InternalCreateBlobStream(record == nullptr || inserting, f.FieldNo() - 1,
                                                   engine_mode(Mode));
  FBlobStream = opened;
  if (auto* local = dynamic_cast<TKVTLocalBLOBStream*>(opened))
    FLink = new CursorLink(*this, *local);
  SetBlockSize(opened->BlockSize());
  opened->SetModified(false);
  if (Mode == bmWrite) {
    // Writing replaces the content, and counts as a change even when
    // nothing is written.
    try {
      opened->Seek(0, soBeginning);
      Truncate();
    } catch (...) {
      opened->SetModified(false);
      try {
        Close();
      } catch (...) {
        // The truncation's error is the one reported.
      }
      throw;
    }
  }
}

TKVTBlobStream::~TKVTBlobStream() {
  try {
    Close();
  } catch (...) {
    dbf::HandleCurrentApplicationError(FDataSet);
  }
}

TKVTStream& TKVTBlobStream::stream() const {
  if (FBlobStream == nullptr) throw EKVTException(kErrBlobNoCursor, kMessageTable[kMsgNilPointer]);
  return *FBlobStream;
}

void TKVTBlobStream::Close() {
  if (FBlobStream == nullptr) return;
  const bool modified = std::exchange(FBlobStream, nullptr)->Modified();
  if (FLink != nullptr) {
    FLink->detach();
    delete std::exchange(FLink, nullptr);
  }
  close_field(modified);
}

void TKVTBlobStream::released() noexcept {
  FLink = nullptr;  // being deleted by the cursor
  if (FBlobStream == nullptr) return;
  const bool modified = std::exchange(FBlobStream, nullptr)->Modified();
  // A cursor that its dataset let go of (closing, its fields already gone)
  // discards its streams: nothing is left to close or to tell.
  const TKVTCursor* c = FDataSet->Handle();
  if (c == nullptr || c->Dataset == nullptr) return;
  try {
    close_field(modified);
  } catch (...) {
    // The cursor that releases the stream reports the close's failure.
  }
}

void TKVTBlobStream::close_field(bool Modified) {
  FDataSet->CloseBlob(*FField);
  if (!Modified) return;
  const dbf::DataSetState state = FDataSet->State();
  if (state != dbf::DataSetState::Edit && state != dbf::DataSetState::Insert) return;
  try {
    FDataSet->SetModified(true);
    FDataSet->DataEvent(dbf::DataEvent::FieldChange, reinterpret_cast<std::intptr_t>(FField));
  } catch (...) {
    dbf::HandleCurrentApplicationError(FDataSet);
  }
}

std::int64_t TKVTBlobStream::Read(void* Buffer, std::int64_t Count) {
  return stream().Read(Buffer, Count);
}

std::int64_t TKVTBlobStream::Write(const void* Buffer, std::int64_t Count) {
  TKVTStream& s = stream();
  const std::int64_t written = s.Write(Buffer, Count);
  if (written > 0) s.SetModified(true);
  return written;
}

std::int64_t TKVTBlobStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  return stream().Seek(Offset, Origin);
}

void TKVTBlobStream::SetSize(std::int64_t NewSize) {
  TKVTStream& s = stream();
  s.SetSize(NewSize);
  if (s.GetSize() == NewSize) s.SetModified(true);
}

std::int64_t TKVTBlobStream::GetSize() { return stream().GetSize(); }

void TKVTBlobStream::Truncate() { SetSize(Position()); }

}  // namespace kvt
