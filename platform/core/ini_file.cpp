/*
 * Keeps an INI file in memory as its list of lines, so writes change only the affected lines and
 * everything else, comments included, survives a rewrite. Lookups find the first section whose
 * name matches case-insensitively, then the first key line before the next section header. Reads
 * fall back to the caller's default whenever a section, key or number is missing or malformed.
 * Nothing reaches the disk until UpdateFile() rewrites the whole file. A file that cannot be
 * opened simply yields no lines.
 */
#include "platform/core/ini_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

namespace plat {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The name of a "[section]" line, or nullopt.
std::optional<std::string_view> section_name(std::string_view line) {
  line = trim(line);
  // A line like "[abc" with no closing bracket is not a header; text after the first ']' is
  // ignored.
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(1, close - 1));
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Strips the carriage return of CRLF files, which UpdateFile() writes back.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
  }
}

std::optional<std::size_t> IniFile::find_section(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto name = section_name(lines_[i]);
    if (name && same_name(*name, section)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> IniFile::find_key(std::size_t section_line, std::string_view key) const {
  // Stops at the next section header. Lines without '=' are skipped, so comments and blank lines
  // never match.
  for (std::size_t i = section_line + 1; i < lines_.size(); ++i) {
    if (section_name(lines_[i])) break;
    const std::string_view line = lines_[i];
    const auto eq = line.find('=');
    if (eq != std::string_view::npos && same_name(trim(line.substr(0, eq)), key)) return i;
  }
  return std::nullopt;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  const auto s = find_section(section);
  if (!s) return std::string(fallback);
  const auto k = find_key(*s, key);
  if (!k) return std::string(fallback);
  const std::string_view line = lines_[*k];
  // Splits at the first '=', so a value may itself contain '='; surrounding spaces are trimmed.
  return std::string(trim(line.substr(line.find('=') + 1)));
}

long long IniFile::ReadInteger(std::string_view section, std::string_view key, long long fallback) const {
  const std::string text = ReadString(section, key, "");
  std::string_view digits = text;
  int base = 10;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // "0x1F" reads as 31 and "-0x1F" as -31. A bare "0x" is too short for hex and then fails the
  // parse below.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // A missing key gives "" and so the fallback; so do trailing junk such as "12abc" and values out
  // of range.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return negative ? -value : value;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // Any nonzero integer reads as true; text that is not a number yields the fallback.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  auto s = find_section(section);
  // A missing section is appended at the end of the file with its one key.
  if (!s) {
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::move(line));
    return;
  }
  if (const auto k = find_key(*s, key)) {
    lines_[*k] = std::move(line);
    return;
  }
  // After the section's last key line, before any blank lines that end it.
  std::size_t at = *s + 1;
  // With the header at 0, keys at 1 and 2, a blank at 3 and the next header at 4, at ends as 3.
  // The new key lands after the last key, before the blank line.
  for (std::size_t i = *s + 1; i < lines_.size() && !section_name(lines_[i]); ++i) {
    if (!trim(lines_[i]).empty()) at = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool IniFile::UpdateFile() const {
  // Truncates and rewrites every line with CRLF endings; false if the file cannot be opened or a
  // write fails.
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (const auto& line : lines_) out << line << "\r\n";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace plat
