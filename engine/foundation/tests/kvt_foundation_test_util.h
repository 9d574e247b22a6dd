#pragma once
// Test helpers shared by the foundation's tests.
#include <gtest/gtest.h>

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
