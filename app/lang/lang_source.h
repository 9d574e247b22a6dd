#pragma once
// The translation source kept in the repository as text: UTF-8, one key a
// line, four fields separated by tabs:
//   key <TAB> Czech <TAB> English <TAB> German
// An empty field is a missing text. Lines that are empty or begin with '#'
// are skipped. Without Qt: the build tool reads it.
// Thread safety: pure functions.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app::lang {

struct SourceRow {
  std::size_t line = 0;  // 1-based, for messages
  std::string key;       // UTF-8
  std::string czech, english, german;
};

// The rows of the source text. Throws std::invalid_argument naming the line
// for a line without exactly four fields, an empty key or a key given twice
// (keys compared without regard to ASCII case, as the index finds them).
std::vector<SourceRow> parse_lang_source(std::string_view text);

}  // namespace app::lang
