#pragma once
// Test helpers shared by the foundation's tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/foundation/KVTExcept.h"

// Expects `expr` to throw EKVTException with native code `code`.
#define EXPECT_KVT_ERROR(expr, code)                                              \
  do {                                                                            \
    try {                                                                         \
      (void)(expr);                                                               \
      ADD_FAILURE() << #expr " did not throw EKVTException " << (code);           \
    } catch (const ::kvt::EKVTException& kvt_error_) {                            \
      EXPECT_EQ(kvt_error_.NativeError(), (code)) << kvt_error_.what();           \
    } catch (const std::exception& other_) {                                      \
      ADD_FAILURE() << #expr " threw another exception: " << other_.what();       \
    }                                                                             \
  } while (0)

namespace kvt::test {

// The tag an error text carries for native code `code` (non-negative):
// "Native error: " and the code with at least five digits.
inline std::u16string native_error_tag(std::int32_t code) {
  std::string digits = std::to_string(code);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return u"Native error: " + std::u16string(digits.begin(), digits.end());
}

// The native code of what Call raised (and its message into Message when
// given); 0 when Call returned.
template <typename F>
std::int32_t code_of(F&& Call, std::u16string* Message = nullptr) {
  try {
    Call();
  } catch (const ::kvt::EKVTException& e) {
    if (Message != nullptr) *Message = e.message();
    return e.NativeError();
  }
  return 0;
}

}  // namespace kvt::test
