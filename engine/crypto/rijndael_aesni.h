#pragma once
// The AES rounds on the processor's AES instructions (x86-64 AES-NI), for
// TCipher_Rijndael: single blocks, the decryption round keys, and whole runs
// of blocks in ECB, CBC and this library's CTS mode with the round keys held
// in registers and, where the mode allows it (ECB both ways, CBC and CTS
// decoding), eight blocks in flight at once. Only these functions are
// compiled for the AES instructions (a target attribute), so the rest of the
// build needs no -maes; call them only when available() is true.
//
// Round keys are in memory byte order, 16 bytes per round, rounds + 1 of
// them (rounds 10, 12 or 14), at any alignment. Source and Dest may be the
// same buffer. Not a public header; no state, any thread.
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KVT_HAVE_AESNI 1
#endif

#ifdef KVT_HAVE_AESNI

namespace kvt::detail::aesni {

// Whether the processor has the AES instructions (asked once).
bool available() noexcept;

// The round keys of the equivalent inverse cipher from the encryption round
// keys Ek: in reverse order, InvMixColumns (aesimc) applied to the inner
// ones. Dk must not overlap Ek.
void decryption_keys(const std::uint8_t* Ek, int Rounds, std::uint8_t* Dk) noexcept;

// One 16-byte block with the encryption (Ek) or decryption (Dk) keys.
void encrypt_block(const std::uint8_t* Ek, int Rounds, const void* Source, void* Dest) noexcept;
void decrypt_block(const std::uint8_t* Dk, int Rounds, const void* Source, void* Dest) noexcept;

// Count blocks in ECB: Keys are Ek when encrypting, Dk when decrypting.
void ecb(const std::uint8_t* Keys, int Rounds, bool Encrypt, const std::uint8_t* Source,
         std::uint8_t* Dest, std::size_t Count) noexcept;

// Count blocks in CBC (Cts false) or CTS, continuing from and updating the
// 16-byte Feedback:
//   CBC encode T := E(S xor F), F := T;      decode T := D(S) xor F, F := S;
//   CTS encode T := E(S xor F), F := F xor T; decode T := D(S) xor F, F := F xor S.
void cbc_encrypt(const std::uint8_t* Ek, int Rounds, bool Cts, const std::uint8_t* Source,
                 std::uint8_t* Dest, std::size_t Count, std::uint8_t* Feedback) noexcept;
void cbc_decrypt(const std::uint8_t* Dk, int Rounds, bool Cts, const std::uint8_t* Source,
                 std::uint8_t* Dest, std::size_t Count, std::uint8_t* Feedback) noexcept;

}  // namespace kvt::detail::aesni

#endif  // KVT_HAVE_AESNI
