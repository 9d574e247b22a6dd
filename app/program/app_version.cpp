#include "app/program/app_version.h"

#ifndef ZUMEK_FILE_VERSION
#error "ZUMEK_FILE_VERSION is set by app/program/CMakeLists.txt"
#endif

namespace app {

std::string GetAppFileVersion() { return ZUMEK_FILE_VERSION; }

std::string GetShortVersion(const std::string& AppBuild) {
  // R := AppBuild without everything up to its first point, twice; the
  // version is what stands before R and the point in front of it.
  std::string rest = AppBuild;
  for (int i = 0; i < 2; ++i) {
    const auto point = rest.find('.');
    if (point != std::string::npos) rest.erase(0, point + 1);
  }
  const std::size_t cut = rest.size() + 1;
  if (AppBuild.size() <= cut) return {};
  return AppBuild.substr(0, AppBuild.size() - cut);
}

VersionStrings InitVersionStrings() {
  VersionStrings v;
  v.AppBuild = GetAppFileVersion();
  v.AppVersion = GetShortVersion(v.AppBuild);
  return v;
}

}  // namespace app
