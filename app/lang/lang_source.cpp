/*
 * Parses the translation source: each line that is neither empty nor starting with '#' must hold
 * exactly four tab-separated fields (key, Czech, English, German). Each row keeps its line number,
 * and a key repeated in any ASCII case is refused. Every error throws std::invalid_argument naming
 * the line.
 */
#include "app/lang/lang_source.h"

#include <set>
#include <stdexcept>

namespace app::lang {

namespace {

// Only ASCII letters are lowered; other bytes pass through unchanged.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::vector<SourceRow> parse_lang_source(std::string_view text) {
  std::vector<SourceRow> rows;
  std::set<std::string> keys;
  std::size_t line_no = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_no;
    // CRLF files are accepted by dropping the carriage return.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      // Empty fields are kept: "a\tb\t\tc" yields "a", "b", "", "c".
      fields.emplace_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    const auto fail = [&](const std::string& what) {
      throw std::invalid_argument("line " + std::to_string(line_no) + ": " + what);
    };
    if (fields.size() != 4) fail("expected 4 tab-separated fields, found " + std::to_string(fields.size()));
    if (fields[0].empty()) fail("empty key");
    // "Main.Caption" and "main.caption" clash.
    if (!keys.insert(lower_ascii(fields[0])).second) fail("key '" + fields[0] + "' given twice");
    rows.push_back({line_no, fields[0], fields[1], fields[2], fields[3]});
  }
  return rows;
}

}  // namespace app::lang
