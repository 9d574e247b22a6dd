#pragma once
// CodePage: the engine's 8-bit ("ANSI") character set and its conversions to
// and from UTF-16, plus the 8-bit case tables.
//
// Every ANSI text of the engine (record buffers, ANSI string lists, 8-bit
// names) is bytes of one process-wide code page, Windows-1250 unless the
// program chooses another at start. Bytes the code page leaves undefined map
// to the C1 control of the same number (0x81 -> U+0081), so decoding and
// encoding back is lossless for every byte; characters the code page cannot
// represent encode as '?'.
// Thread safety: CodePage objects are immutable after construction.
// engine_code_page() may be read from any thread; set_engine_code_page() is
// for program start, before engine threads run.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvt {

class CodePage {
 public:
  // The Windows code page number, e.g. 1250.
  int number() const noexcept { return number_; }

  // Byte -> UTF-16 code unit (every byte has one).
  char16_t to_unicode(std::uint8_t b) const noexcept { return to_unicode_[b]; }
  // UTF-16 code unit -> byte, or nothing when the code page lacks it.
  std::optional<std::uint8_t> from_unicode(char32_t cp) const noexcept;

  std::u16string decode(std::string_view bytes) const;
  // Each code point the code page lacks becomes one '?' (a surrogate pair
  // counts as one code point, so does a lone surrogate).
  std::string encode(std::u16string_view text) const;
  // True when every character of `text` has a byte in this code page, so
  // encode() followed by decode() gives `text` back.
  bool can_encode(std::u16string_view text) const noexcept;

  // 8-bit case mapping: decode, map the character with the Unicode simple
  // case mapping, encode; a byte whose mapped character the code page lacks
  // stays as it is.
  std::uint8_t to_upper(std::uint8_t b) const noexcept { return upper_[b]; }
  std::uint8_t to_lower(std::uint8_t b) const noexcept { return lower_[b]; }
  std::string upper(std::string_view bytes) const;
  std::string lower(std::string_view bytes) const;

  // The built-in code pages.
  static const CodePage& windows_1250();
  static const CodePage& windows_1252();
  // The built-in code page with this number; nullptr when there is none.
  static const CodePage* find(int number) noexcept;

 private:
  CodePage(int number, const std::array<char16_t, 256>& table);

  int number_;
  std::array<char16_t, 256> to_unicode_;
  // Reverse map for the code points 0x80..0xFFFF that the table uses,
  // kept sorted by code point for binary search (0x00..0x7F are identity).
  std::array<std::pair<char16_t, std::uint8_t>, 128> reverse_;
  std::array<std::uint8_t, 256> upper_;
  std::array<std::uint8_t, 256> lower_;
};

namespace detail {
// The engine's code page once chosen or first asked for; null before.
extern std::atomic<const CodePage*> g_engine_code_page;
// engine_code_page() on its first call: settles the default.
const CodePage& engine_code_page_first() noexcept;
}  // namespace detail

// The engine's code page (Windows-1250 unless changed at start); after the
// first call one load, inline.
inline const CodePage& engine_code_page() noexcept {
  const CodePage* cp = detail::g_engine_code_page.load(std::memory_order_acquire);
  return cp != nullptr ? *cp : detail::engine_code_page_first();
}
// Chooses the engine's code page by number (1250 or 1252). Call at program
// start only. Returns false, changing nothing, for an unknown number.
bool set_engine_code_page(int number) noexcept;

}  // namespace kvt
