#pragma once
// Helpers shared by the schema tests for stored forms: loading a form with
// one byte changed, and loading every truncation of a form.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"

namespace kvt::test {

// One corrupt byte of a stored form and the error it must raise.
struct ByteFault {
  const char* what;
  std::size_t offset;
  std::uint8_t byte;
  std::int32_t code;
};

// Load(stream) on `good` with each fault applied must raise its code.
template <typename Load>
void expect_faults_refused(const Bytes& good, std::span<const ByteFault> faults, Load load) {
  for (const ByteFault& f : faults) {
    SCOPED_TRACE(f.what);
    ASSERT_LT(f.offset, good.size());
    Bytes bytes = good;
    bytes[f.offset] = f.byte;
    TKVTMemoryStream in;
    fill_stream(in, bytes);
    EXPECT_KVT_ERROR(load(in), f.code);
  }
}

// Load(stream) on every proper prefix of `full` must raise an engine error.
template <typename Load>
void expect_truncations_refused(const Bytes& full, Load load) {
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    TKVTMemoryStream in;
    fill_stream(in, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_THROW(load(in), EKVTException);
  }
}

}  // namespace kvt::test
