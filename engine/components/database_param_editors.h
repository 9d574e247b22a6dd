#pragma once
// The parameter editors of a database component: lock retries
// (TKVTLockParamsEditor), the options of a new database (TKVTOptionsEditor)
// and the backup settings (TKVTBackupParamsEditor). The property setters
// clamp or refuse values as the table beside each says; Assign, SetOptions
// and SetLockParams copy values without those limits.
// Ownership: the backup editor owns its crypto editor.
// Thread safety: one thread at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/crypto/crypto_params_editor.h"
#include "engine/foundation/engine_routines.h"
#include "engine/schema/KVTSession.h"

namespace kvt {

// The process-wide default (and cap) of MaxSessionCount.
inline constexpr std::uint32_t kDefaultMaxSessionCount = 2;

class TKVTLockParamsEditor {
 public:
  std::int32_t RetryCount() const noexcept { return FRetryCount; }
  // Taken only when above 0.
  void SetRetryCount(std::int32_t Value) noexcept {
    if (Value > 0) FRetryCount = Value;
  }
  std::int32_t Delay() const noexcept { return FDelay; }
  // Milliseconds; taken only when 0 or above.
  void SetDelay(std::int32_t Value) noexcept {
    if (Value >= 0) FDelay = Value;
  }
  TKVTLockParams GetLockParams() const noexcept { return {FRetryCount, FDelay}; }
  void SetLockParams(const TKVTLockParams& Value) noexcept {
    FRetryCount = Value.RetryCount;
    FDelay = Value.Delay;
  }
  void Assign(const TKVTLockParamsEditor& Source) noexcept { SetLockParams(Source.GetLockParams()); }

 private:
  std::int32_t FRetryCount = 1000;
  std::int32_t FDelay = 1;
};

class TKVTOptionsEditor {
 public:
  //  property                 default  written value
  //  MaxSessionCount          2        0 -> 1; above 2 -> 2
  //  PageSize                 4096     below 128 -> 128; above 65,535 -> 65,535
  //  ExtentPageCount          8        below 4 -> 4; above 256 -> 256
  //  RandomSearchRetryCount   10       0 -> 1; above 100 -> 100
  std::uint32_t MaxSessionCount() const noexcept { return FMaxSessionCount; }
  void SetMaxSessionCount(std::uint32_t Value) noexcept;
  std::uint32_t PageSize() const noexcept { return FPageSize; }
  void SetPageSize(std::uint32_t Value) noexcept;
  std::uint16_t ExtentPageCount() const noexcept { return FExtentPageCount; }
  // Takes the full width so that values above 65,535 clamp instead of
  // wrapping.
  void SetExtentPageCount(std::uint32_t Value) noexcept;
  std::uint32_t RandomSearchRetryCount() const noexcept { return FRandomSearchRetryCount; }
  void SetRandomSearchRetryCount(std::uint32_t Value) noexcept;

  TKVTOptions GetOptions() const noexcept;
  void SetOptions(const TKVTOptions& Value) noexcept;  // without limits
  void Assign(const TKVTOptionsEditor& Source) noexcept { SetOptions(Source.GetOptions()); }

 private:
  std::uint32_t FMaxSessionCount = kDefaultMaxSessionCount;
  std::uint32_t FPageSize = 4096;
  std::uint16_t FExtentPageCount = 8;
  std::uint32_t FRandomSearchRetryCount = 10;
};

// Compression of a backup, in the order of the engine's algorithms.
enum class TCompressionAlgorithm : std::uint8_t { caNone, caZLIB, caBZIP, caPPM };

class TKVTBackupParamsEditor {
 public:
  TCompressionAlgorithm CompressionAlgorithm = TCompressionAlgorithm::caNone;
  std::uint8_t CompressionMode = 1;
  std::u16string Description;
  std::int32_t BlockSize = 102400;
  TKVTCryptoParamsEditor& CryptoParams() noexcept { return *FCryptoParamsEditor; }
  void Assign(const TKVTBackupParamsEditor& Source);

 private:
  std::unique_ptr<TKVTCryptoParamsEditor> FCryptoParamsEditor =
      std::make_unique<TKVTCryptoParamsEditor>();
};

}  // namespace kvt
