#pragma once
// Text conversions at the program's edges. Texts of the databases and of
// exported files are 8-bit strings in the engine's code page (Windows-1250
// unless the program chose another at start); file names are the UTF-8
// bytes of the path, as Linux stores them.
// Thread safety: pure functions; the code page is fixed after start.
#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// Engine code-page bytes <-> text. Every byte decodes (undefined bytes to the
// C1 control of the same number), so decoding and encoding back gives the
// same bytes; a character the code page lacks encodes as '?'.
QString from_ansi(std::string_view bytes);
std::string to_ansi(const QString& text);
// True when every character of `text` has a byte in the code page.
bool fits_ansi(const QString& text);

// File names: path text <-> the UTF-8 bytes the system uses.
std::string file_name_bytes(const QString& path);
QString file_name_text(std::string_view bytes);
std::filesystem::path to_path(const QString& path);
QString from_path(const std::filesystem::path& path);

}  // namespace app
