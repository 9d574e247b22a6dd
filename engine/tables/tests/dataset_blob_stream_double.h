#pragma once
// Test double of the dataset-side BLOB stream: what the dataset layer's
// stream does with the cursor's table BLOB stream. It opens the cursor's
// stream of a visible field, links itself through FUserBLOBStream, forwards
// reads, writes, seeks and size changes, and marks the cursor's stream
// modified after a write of at least one byte and after a size change that
// took effect. Its destructor unlinks itself, then closes the field through
// the cursor; the close's error cannot leave a destructor, so it is kept in
// `close_error` for the test.
//
// Ownership: made with new. Its holder deletes it, unless the cursor
// released the field first and deleted it then (the cursor's stream was
// still linked); `destroyed`, when set, counts destructions.
#include <cstdint>
#include <optional>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTCursor.h"
#include "engine/tables/KVTLocalBLOBStream.h"

namespace kvt::test {

class DatasetBlobStream final : public TKVTStream {
 public:
  DatasetBlobStream(TKVTCursor& Cursor, std::int32_t VisibleFieldNo, TKVTBLOBOpenMode Mode,
                    bool Inserting = false)
      : cursor_(Cursor), field_(VisibleFieldNo) {
    local_ = static_cast<TKVTLocalBLOBStream*>(
        Cursor.InternalCreateBlobStream(Inserting, VisibleFieldNo, Mode));
    local_->FUserBLOBStream = this;
  }
  ~DatasetBlobStream() override {
    local_->FUserBLOBStream = nullptr;
    try {
      cursor_.InternalCloseBLOB(field_);
    } catch (const EKVTException& e) {
      if (close_error != nullptr) *close_error = e.NativeError();
    }
    if (destroyed != nullptr) ++*destroyed;
  }

  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    return local_->Read(Buffer, Count);
  }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    const std::int64_t done = local_->Write(Buffer, Count);
    if (done > 0) local_->SetModified(true);
    return done;
  }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    return local_->Seek(Offset, Origin);
  }
  void SetSize(std::int64_t NewSize) override {
    local_->SetSize(NewSize);
    if (local_->GetSize() == NewSize) local_->SetModified(true);
  }
  std::int64_t GetSize() override { return local_->GetSize(); }

  TKVTLocalBLOBStream& local() const { return *local_; }

  int* destroyed = nullptr;
  std::optional<std::int32_t>* close_error = nullptr;

 private:
  TKVTCursor& cursor_;
  std::int32_t field_;
  TKVTLocalBLOBStream* local_ = nullptr;  // the cursor's, alive while linked
};

}  // namespace kvt::test
