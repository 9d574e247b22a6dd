#pragma once
// Test helpers shared by the tests of the hash, older-generation, random
// and database-encryption units.
#include <string>

#include "engine/foundation/KVTExcept.h"

namespace kvt::cyx_test {

// The message of the kvt::Exception that f throws, or "(no exception)".
template <typename F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace kvt::cyx_test
