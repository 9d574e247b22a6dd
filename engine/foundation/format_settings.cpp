/*
 * One function-local static FormatSettings, default-built on first use; the getter returns it and
 * the setter overwrites it.
 */
#include "engine/foundation/format_settings.h"

namespace kvt {

namespace {

FormatSettings& settings() noexcept {
  static FormatSettings s;
  return s;
}

}  // namespace

const FormatSettings& engine_format_settings() noexcept { return settings(); }

void set_engine_format_settings(const FormatSettings& Settings) { settings() = Settings; }

}  // namespace kvt
