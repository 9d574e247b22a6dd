#include "engine/tables/KVTLocalBLOBStream.h"

#include <utility>

#include "engine/foundation/KVTExcept.h"

namespace kvt {

TKVTLocalBLOBStream::TKVTLocalBLOBStream(
    std::unique_ptr<TKVTStream> Host,
    std::unique_ptr<TKVTCompressedBLOBStream> Value, TKVTCursor *Cursor,
    TKVTBLOBOpenMode OpenMode, std::int32_t FieldNo)
    : FHost(std::move(Host)), FTemporaryStream(std::move(Value)),
      FCursor(Cursor), FOpenMode(OpenMode), FFieldNo(FieldNo) {}

TKVTLocalBLOBStream::~TKVTLocalBLOBStream() {
  // A stored value was flushed and copied out already; what is pending now
  // goes with the host, so it is not compressed and written first. The
  // compressed stream borrows the host, so it goes first.
  FTemporaryStream->Discard();
  FTemporaryStream.reset();
  FHost.reset();
}

std::int64_t TKVTLocalBLOBStream::Read(void *Buffer, std::int64_t Count) {
  return FTemporaryStream->Read(Buffer, Count);
}

std::int64_t TKVTLocalBLOBStream::Write(const void *Buffer,
                                        std::int64_t Count) {
  if (FOpenMode == bomRead) {
    RaiseKVTError(kErrBLOBStreamReadOnlyWrite,
                  u"Cannot write to read only stream");
  }
  return FTemporaryStream->Write(Buffer, Count);
}

std::int64_t TKVTLocalBLOBStream::Seek(std::int64_t Offset,
                                       TSeekOrigin Origin) {
  return FTemporaryStream->Seek(Offset, Origin);
}

void TKVTLocalBLOBStream::SetSize(std::int64_t NewSize) {
  if (FOpenMode == bomRead) {
    RaiseKVTError(kErrBLOBStreamReadOnlySetSize,
                  u"Cannot write to read only stream");
  }
  FTemporaryStream->SetSize(NewSize);
}

std::int64_t TKVTLocalBLOBStream::GetSize() {
  return FTemporaryStream->GetSize();
}

} // namespace kvt
