#pragma once
// plat::IniFile: a settings file of sections and "key=value" lines with the
// lookup rules of Windows profile files: section and key names match without
// regard to case, the first match wins, values are trimmed, and an update
// rewrites the one line in place, keeping every other line as it was.
// Text is UTF-8; lines end in CR LF when written.
//
// Ownership: holds the file's lines in memory; UpdateFile() writes them back.
// Thread safety: one thread at a time.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class IniFile {
 public:
  // Reads `path` when it exists; a missing file is an empty one.
  explicit IniFile(std::string path);

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // A decimal (or "0x" hexadecimal) integer; `fallback` when absent or unparsable.
  long long ReadInteger(std::string_view section, std::string_view key, long long fallback) const;
  // Written as "1" / "0"; read as an integer, non-zero meaning true.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, long long value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Writes the lines back to the file; false when it cannot be written.
  bool UpdateFile() const;

 private:
  std::optional<std::size_t> find_section(std::string_view section) const;
  std::optional<std::size_t> find_key(std::size_t section_line, std::string_view key) const;

  std::string path_;
  std::vector<std::string> lines_;
};

}  // namespace plat
