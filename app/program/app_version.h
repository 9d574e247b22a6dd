#pragma once
// The program's two version strings: AppBuild, the build's four-part version
// (major.minor.patch.build, set by CMake when the program is built), and
// AppVersion, the same text without its third and later components, which
// the main window's title shows and the web upgrade compares.
// Thread safety: pure functions; the two strings are set once at start-up.
#include <string>

namespace app {

// The build's version text as CMake wrote it ("1.2.5.36").
std::string GetAppFileVersion();
// AppVersion of `AppBuild`: everything before the point that ends its second
// component ("1.2.5.36" -> "1.2", "1.2" -> "1", "12" -> "").
std::string GetShortVersion(const std::string& AppBuild);

struct VersionStrings {
  std::string AppBuild;
  std::string AppVersion;
};
// AppBuild := GetAppFileVersion, AppVersion := GetShortVersion(AppBuild).
VersionStrings InitVersionStrings();

}  // namespace app
