/*
 * Implements the option setters, which bound each value with std::clamp, and the copy routines,
 * which move values unchecked; the options editor's Assign goes through GetOptions and SetOptions.
 */
#include "engine/components/database_param_editors.h"

#include <algorithm>

namespace kvt {

void TKVTOptionsEditor::SetMaxSessionCount(std::uint32_t Value) noexcept {
  // The upper bound is the process-wide default, so 0 becomes 1 and 5 becomes 2.
  FMaxSessionCount = std::clamp<std::uint32_t>(Value, 1, kDefaultMaxSessionCount);
}

void TKVTOptionsEditor::SetPageSize(std::uint32_t Value) noexcept {
  FPageSize = std::clamp<std::uint32_t>(Value, 128, 65535);
}

void TKVTOptionsEditor::SetExtentPageCount(std::uint32_t Value) noexcept {
  // Clamped at full width before the narrowing cast: 70,000 becomes 256 rather than wrapping to
  // 4,464.
  FExtentPageCount = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(Value, 4, 256));
}

void TKVTOptionsEditor::SetRandomSearchRetryCount(std::uint32_t Value) noexcept {
  FRandomSearchRetryCount = std::clamp<std::uint32_t>(Value, 1, 100);
}

TKVTOptions TKVTOptionsEditor::GetOptions() const noexcept {
  TKVTOptions o;
  o.MaxSessionCount = FMaxSessionCount;
  o.PageSize = FPageSize;
  o.ExtentPageCount = FExtentPageCount;
  o.RandomSearchRetryCount = FRandomSearchRetryCount;
  return o;
}

void TKVTOptionsEditor::SetOptions(const TKVTOptions& Value) noexcept {
  FMaxSessionCount = Value.MaxSessionCount;
  FPageSize = Value.PageSize;
  FExtentPageCount = Value.ExtentPageCount;
  FRandomSearchRetryCount = Value.RandomSearchRetryCount;
}

void TKVTBackupParamsEditor::Assign(const TKVTBackupParamsEditor& Source) {
  CompressionAlgorithm = Source.CompressionAlgorithm;
  CompressionMode = Source.CompressionMode;
  Description = Source.Description;
  BlockSize = Source.BlockSize;
  // The unique_ptr stays this editor's own; only Assign is called on the crypto editor it holds.
  FCryptoParamsEditor->Assign(*Source.FCryptoParamsEditor);
}

}  // namespace kvt
