// Hexadecimal forms of identity bit patterns.
#include "app/db/model_id.h"

namespace app {

std::u16string id_hex(double id, int min_digits) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::uint64_t bits = id_bit_pattern(id);
  std::u16string out;
  // The do-while writes at least one digit, so a zero pattern gives "0"; a shorter result is then
  // left-padded with zeros to min_digits.
  do {
    out.insert(out.begin(), kDigits[bits & 0xF]);
    bits >>= 4;
  } while (bits != 0);
  if (static_cast<int>(out.size()) < min_digits)
    out.insert(0, static_cast<std::size_t>(min_digits) - out.size(), u'0');
  return out;
}

}  // namespace app
