/*
 * Converts Qt text to and from the engine's code-page bytes through kvt::engine_code_page(), and
 * path text to and from the UTF-8 bytes used for file names; to_path and from_path reuse that
 * UTF-8 pair, so a file name never passes through the code page.
 */
#include "app/gui/text_convert.h"

#include "engine/foundation/code_page.h"

namespace app {

QString from_ansi(std::string_view bytes) {
  return QString::fromStdU16String(kvt::engine_code_page().decode(bytes));
}

std::string to_ansi(const QString& text) {
  return kvt::engine_code_page().encode(text.toStdU16String());
}

bool fits_ansi(const QString& text) {
  return kvt::engine_code_page().can_encode(text.toStdU16String());
}

std::string file_name_bytes(const QString& path) { return path.toUtf8().toStdString(); }

QString file_name_text(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::filesystem::path to_path(const QString& path) {
  return std::filesystem::path(file_name_bytes(path));
}

QString from_path(const std::filesystem::path& path) { return file_name_text(path.native()); }

}  // namespace app
