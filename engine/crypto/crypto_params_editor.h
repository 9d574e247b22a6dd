#pragma once
// TKVTCryptoParamsEditor: the encryption settings object through which a
// database component (and its backup settings) edits a TKVTCryptoInfo:
// algorithm, mode, key or password, and vector. Setting any key material
// clears the password, so the settings switch from password to key. A new
// object holds the default password "KVTmoonbeam", so a database made with
// only an algorithm chosen is encrypted under that password.
//
// The record's vector size does not travel through GetCryptoParams,
// SetCryptoParams or Assign: a record from GetCryptoParams has
// InitVectorSize 0, so its vector bytes are never used by EncryptBuffer
// (files made through the settings object depend on this).
// Ownership: owns its key, vector and password (wiped when freed).
// Thread safety: one thread at a time.
#include <cstdint>
#include <string_view>

#include "engine/crypto/KVTCrypto.h"

namespace kvt {

// Native error codes raised by TKVTCryptoParamsEditor.
inline constexpr std::int32_t kErrSetKeySizeInvalid = 10720;
inline constexpr std::int32_t kErrSetKeyInvalidSize = 10719;
inline constexpr std::int32_t kErrGetKeyValueIndex = 10721;
inline constexpr std::int32_t kErrSetKeyValueIndex = 10722;
inline constexpr std::int32_t kErrRandomKeyInvalidSize = 10723;
inline constexpr std::int32_t kErrRandomInitVectorInvalidSize = 11984;
inline constexpr std::int32_t kErrSetInitVectorInvalidSize = 11985;
inline constexpr std::int32_t kErrGetInitVectorValueIndex = 10717;
inline constexpr std::int32_t kErrSetInitVectorValueIndex = 10718;

class TKVTCryptoParamsEditor {
 public:
  // Password "KVTmoonbeam", KeySize 56 with zero key bytes, zero vector,
  // craNone, acmCTS, UseInitVector false, vector size 0.
  TKVTCryptoParamsEditor();
  TKVTCryptoParamsEditor(const TKVTCryptoParamsEditor&) = delete;
  TKVTCryptoParamsEditor& operator=(const TKVTCryptoParamsEditor&) = delete;
  ~TKVTCryptoParamsEditor() = default;  // the holders wipe themselves

  // Loads the settings from a record: use-vector flag, key and KeySize, the
  // 32 vector bytes, the password (the old one overwritten with 0xFF first),
  // and the algorithm (0..12) and mode (0..8) when they are valid (else the
  // old ones stay). The vector size is not taken.
  void SetCryptoParams(const TKVTCryptoInfo& Params);
  // A fresh record of the settings; its InitVectorSize is 0.
  TKVTCryptoInfo GetCryptoParams() const;
  // Copies key, vector bytes, password, algorithm, mode and use-vector flag
  // (not the vector size) from Source; the old password is overwritten with
  // 0xFF first.
  void Assign(const TKVTCryptoParamsEditor& Source);

  TKVTCryptoAlgorithm CryptoAlgorithm() const noexcept { return FCryptoAlgorithm; }
  void SetCryptoAlgorithm(TKVTCryptoAlgorithm Value) noexcept { FCryptoAlgorithm = Value; }
  TKVTCryptoMode CryptoMode() const noexcept { return FCryptoMode; }
  void SetCryptoMode(TKVTCryptoMode Value) noexcept { FCryptoMode = Value; }
  // The password's bytes in the engine's code page (password_bytes).
  std::string_view Password() const noexcept { return FPassword.view(); }
  // The old password is overwritten with 0xFF, then replaced by
  // password_bytes(Value). Throws as password_bytes (a character the code
  // page lacks), leaving the old password.
  void SetPassword(std::u16string_view Value);
  bool UseInitVector() const noexcept { return FUseInitVector; }
  void SetUseInitVector(bool Value) noexcept { FUseInitVector = Value; }
  std::uint16_t InitVectorSize() const noexcept { return FInitVectorSize; }
  void SetInitVectorSize(std::uint16_t Value) noexcept { FInitVectorSize = Value; }

  std::int32_t KeySize() const noexcept { return FKey.KeySize; }
  // 0 <= Value <= 56, else EKVTException 10720; clears the password.
  void SetKeySize(std::int32_t Value);
  // 0 <= KeySize <= 56, else 10719; copies the key; clears the password.
  void SetKey(const void* Key, std::int32_t KeySize);
  // The 56 key bytes.
  const std::uint8_t* GetKey() const noexcept { return FKey.Key.data(); }
  // 0 <= Index < KeySize, else 10721 (get) or 10722 (set); setting clears
  // the password.
  std::uint8_t GetKeyValue(std::int32_t Index) const;
  void SetKeyValue(std::int32_t Index, std::uint8_t Value);
  // 0 <= KeySize <= 56, else 10723; KeySize random key bytes; clears the
  // password.
  void MakeRandomKey(std::int32_t KeySize);

  // 32 random vector bytes, vector size 32, UseInitVector true.
  void MakeRandomInitVector();
  // VectorSize <= 32, else 11984; VectorSize random bytes, vector size
  // VectorSize, UseInitVector true.
  void MakeRandomInitVector(std::int32_t VectorSize);
  // VectorSize <= 32, else 11985; copies, vector size VectorSize,
  // UseInitVector true.
  void SetInitVector(const void* Vector, std::int32_t VectorSize);
  // The 32 vector bytes.
  const std::uint8_t* GetInitVector() const noexcept { return FInitVector.data(); }
  // 0 <= Index < 32, else 10717 (get) or 10718 (set). Setting grows the
  // vector size to Index + 1 when needed and sets UseInitVector.
  std::uint8_t GetInitVectorValue(std::int32_t Index) const;
  void SetInitVectorValue(std::int32_t Index, std::uint8_t Value);

 private:
  // Overwrites the password's characters with 0xFF, then empties it.
  void clear_password() noexcept;
  // The same for the old password, then holds Bytes (already code-page
  // bytes: converted text, or another record's or object's password).
  void take_password(SecretBytes Bytes) noexcept;

  TKVTCryptoKey FKey;
  SecretArray<kInitVectorCapacity> FInitVector;
  std::uint16_t FInitVectorSize = 0;
  SecretBytes FPassword;
  TKVTCryptoAlgorithm FCryptoAlgorithm = craNone;
  TKVTCryptoMode FCryptoMode = acmCTS;
  bool FUseInitVector = false;
};

}  // namespace kvt
