// Feeds arbitrary bytes as a database's stored crypto header through the
// check a database open makes: the 268 bytes are read into the header
// record, the settings take the header's algorithm and mode, and the control
// block is decrypted with a fixed password (and with a fixed key) and its CRC
// compared. Every input must end in success or in an engine exception (a
// wrong length, an unknown algorithm or mode, a wrong key, or the cipher
// library's length error of ECB); nothing may crash or read outside a
// buffer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/crypto/KVTCrypto.h"
#include "engine/foundation/KVTExcept.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvt;
  constexpr std::int32_t kHeaderReadError = 11295;
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    const TKVTCryptoHeader header = ReadCryptoHeader(bytes, kHeaderReadError);
    TKVTCryptoInfo by_password;
    by_password.Password.assign("abc");  // the password of the valid seed
    try {
      CheckDatabaseCryptoHeader(header, by_password, u"fuzz.kvt");
    } catch (const Exception&) {
    }
    TKVTCryptoInfo by_key;
    const std::uint8_t key[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    by_key.set_key(key, sizeof key);
    CheckDatabaseCryptoHeader(header, by_key, u"fuzz.kvt");
  } catch (const Exception&) {
    // Engine errors (and the cipher library's, which share the base) are the
    // expected end of a bad header.
  }
  return 0;
}
