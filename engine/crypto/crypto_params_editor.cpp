/*
 * Holds one set of encryption settings (key, vector, password, algorithm and mode). It moves them
 * into and out of a TKVTCryptoInfo record through SetCryptoParams and GetCryptoParams, and between
 * editors through Assign. Each key mutator checks its size or index, then calls clear_password, so
 * editing the key drops any password. The vector-filling methods also set UseInitVector. After
 * construction the password changes only through take_password or clear_password, and both
 * overwrite the old bytes with 0xFF before releasing them.
 */
#include "engine/crypto/crypto_params_editor.h"

#include <cstring>
#include <utility>

#include "engine/foundation/KVTExcept.h"

namespace kvt {

namespace {

// Format texts for RaiseKVTError: the first %d takes the rejected value and the second takes the
// limit.
constexpr char16_t kBadVectorIndex[] =
    u"Error setting InitVector, invalid index = %d. Index should be >= 0 and < %d";
constexpr char16_t kBadKeySize[] =
    u"Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d";
constexpr char16_t kBadKeyIndex[] =
    u"Error setting Key, invalid index = %d. Index should be >= 0 and < %d";
// Signed copies of the capacities, so the limits compare directly with the int32 arguments and go
// into the error argument lists as int32.
constexpr std::int32_t kKeyCapacity = static_cast<std::int32_t>(kCryptoKeyCapacity);
constexpr std::int32_t kVectorCapacity = static_cast<std::int32_t>(kInitVectorCapacity);

}  // namespace

// The key size starts at full capacity, and the key bytes keep whatever their holder initialised
// them to.
TKVTCryptoParamsEditor::TKVTCryptoParamsEditor() : FPassword(std::string_view("KVTmoonbeam")) {
  FKey.KeySize = static_cast<std::uint16_t>(kCryptoKeyCapacity);
}

// Filling before clearing keeps the old characters from lingering in the buffer once the length
// drops to zero.
void TKVTCryptoParamsEditor::clear_password() noexcept {
  FPassword.fill(0xFF);
  FPassword.clear();
}

// The conversion runs before take_password, so a throwing password_bytes leaves the current
// password untouched.
void TKVTCryptoParamsEditor::SetPassword(std::u16string_view Value) {
  take_password(password_bytes(Value));
}

void TKVTCryptoParamsEditor::take_password(SecretBytes Bytes) noexcept {
  FPassword.fill(0xFF);
  FPassword = std::move(Bytes);
}

void TKVTCryptoParamsEditor::SetCryptoParams(const TKVTCryptoInfo& Params) {
  FUseInitVector = Params.UseInitVector;
  FKey = Params.KeyInfo.Clone();
  // Records are clamped silently rather than refused, so KeySize 60 becomes 56, unlike SetKeySize,
  // which throws.
  if (FKey.KeySize > kCryptoKeyCapacity) FKey.KeySize = static_cast<std::uint16_t>(kCryptoKeyCapacity);
  FInitVector = Params.InitVector.Clone();
  take_password(Params.Password.Clone());
  // An out-of-range algorithm or mode is ignored without an error, and the editor keeps its
  // current value.
  if (Params.CryptoAlgorithm <= kMaxCryptoAlgorithm) FCryptoAlgorithm = Params.CryptoAlgorithm;
  if (Params.CryptoMode <= kMaxCryptoMode) FCryptoMode = Params.CryptoMode;
}

// FInitVectorSize is not copied, so the record's vector size stays at its default.
TKVTCryptoInfo TKVTCryptoParamsEditor::GetCryptoParams() const {
  TKVTCryptoInfo info;
  info.UseInitVector = FUseInitVector;
  info.KeyInfo = FKey.Clone();
  info.InitVector = FInitVector.Clone();
  info.Password = FPassword.Clone();
  info.CryptoAlgorithm = FCryptoAlgorithm;
  info.CryptoMode = FCryptoMode;
  return info;
}

void TKVTCryptoParamsEditor::Assign(const TKVTCryptoParamsEditor& Source) {
  // Assigning an editor to itself does nothing.
  if (&Source == this) return;
  FKey = Source.FKey.Clone();
  FInitVector = Source.FInitVector.Clone();
  take_password(Source.FPassword.Clone());
  FCryptoAlgorithm = Source.FCryptoAlgorithm;
  FCryptoMode = Source.FCryptoMode;
  FUseInitVector = Source.FUseInitVector;
}

// Only the length changes, both ways; key bytes beyond the new size are kept, not zeroed.
void TKVTCryptoParamsEditor::SetKeySize(std::int32_t Value) {
  if (Value < 0 || Value > kKeyCapacity)
    RaiseKVTError(kErrSetKeySizeInvalid, kBadKeySize, {Value, kKeyCapacity});
  FKey.KeySize = static_cast<std::uint16_t>(Value);
  clear_password();
}

void TKVTCryptoParamsEditor::SetKey(const void* Key, std::int32_t KeySize) {
  if (KeySize < 0 || KeySize > kKeyCapacity) {
    RaiseKVTError(kErrSetKeyInvalidSize, kBadKeySize, {KeySize, kKeyCapacity});
  }
  // Size 0 skips the copy, so Key is not read and the key becomes empty.
  if (KeySize > 0) std::memcpy(FKey.Key.data(), Key, static_cast<std::size_t>(KeySize));
  FKey.KeySize = static_cast<std::uint16_t>(KeySize);
  clear_password();
}

std::uint8_t TKVTCryptoParamsEditor::GetKeyValue(std::int32_t Index) const {
  // The bound is the current KeySize, not the capacity, so bytes past the key's end are
  // unreachable here.
  if (Index < 0 || Index >= FKey.KeySize) {
    RaiseKVTError(kErrGetKeyValueIndex, kBadKeyIndex,
                  {Index, static_cast<std::int32_t>(FKey.KeySize)});
  }
  return FKey.Key[static_cast<std::size_t>(Index)];
}

void TKVTCryptoParamsEditor::SetKeyValue(std::int32_t Index, std::uint8_t Value) {
  if (Index < 0 || Index >= FKey.KeySize) {
    RaiseKVTError(kErrSetKeyValueIndex, kBadKeyIndex,
                  {Index, static_cast<std::int32_t>(FKey.KeySize)});
  }
  FKey.Key[static_cast<std::size_t>(Index)] = Value;
  clear_password();
}

void TKVTCryptoParamsEditor::MakeRandomKey(std::int32_t KeySize) {
  if (KeySize < 0 || KeySize > kKeyCapacity) {
    RaiseKVTError(kErrRandomKeyInvalidSize, kBadKeySize, {KeySize, kKeyCapacity});
  }
  FKey.KeySize = static_cast<std::uint16_t>(KeySize);
  // Only the first KeySize bytes are refilled, and the rest of the key array keeps its old
  // contents.
  MakeRandomBytes(FKey.Key.data(), KeySize);
  clear_password();
}

void TKVTCryptoParamsEditor::MakeRandomInitVector() { MakeRandomInitVector(kVectorCapacity); }

void TKVTCryptoParamsEditor::MakeRandomInitVector(std::int32_t VectorSize) {
  if (VectorSize < 0 || VectorSize > kVectorCapacity) {
    RaiseKVTError(kErrRandomInitVectorInvalidSize, kBadVectorIndex, {VectorSize, kVectorCapacity});
  }
  // The range check throws before anything changes, so a refused size leaves the bytes, size and
  // flag as they were.
  MakeRandomBytes(FInitVector.data(), VectorSize);
  FInitVectorSize = static_cast<std::uint16_t>(VectorSize);
  FUseInitVector = true;
}

void TKVTCryptoParamsEditor::SetInitVector(const void* Vector, std::int32_t VectorSize) {
  if (VectorSize < 0 || VectorSize > kVectorCapacity) {
    RaiseKVTError(kErrSetInitVectorInvalidSize, kBadVectorIndex, {VectorSize, kVectorCapacity});
  }
  if (VectorSize > 0) std::memcpy(FInitVector.data(), Vector, static_cast<std::size_t>(VectorSize));
  FInitVectorSize = static_cast<std::uint16_t>(VectorSize);
  FUseInitVector = true;
}

std::uint8_t TKVTCryptoParamsEditor::GetInitVectorValue(std::int32_t Index) const {
  // The bound is the full capacity, not FInitVectorSize, so every slot can be read whatever the
  // current size.
  if (Index < 0 || Index >= kVectorCapacity) {
    RaiseKVTError(kErrGetInitVectorValueIndex, kBadVectorIndex, {Index, kVectorCapacity});
  }
  return FInitVector[static_cast<std::size_t>(Index)];
}

void TKVTCryptoParamsEditor::SetInitVectorValue(std::int32_t Index, std::uint8_t Value) {
  if (Index < 0 || Index >= kVectorCapacity) {
    RaiseKVTError(kErrSetInitVectorValueIndex, kBadVectorIndex, {Index, kVectorCapacity});
  }
  FInitVector[static_cast<std::size_t>(Index)] = Value;
  // The size only grows: with size 8, index 15 gives 16, while index 3 leaves 8.
  if (Index >= FInitVectorSize) FInitVectorSize = static_cast<std::uint16_t>(Index + 1);
  FUseInitVector = true;
}

}  // namespace kvt
