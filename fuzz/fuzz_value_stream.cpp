// Feeds arbitrary bytes to the loaders of the value stream form and of the
// SQL parameter list stream form. Every input must end in an engine error
// or in values that hold their type's layout: a loaded value is written
// back byte for byte, read as text, hashed and compared with itself.
//
// Input: byte 0 bit 0 selects the loader (0 = one value, 1 = a parameter
// list); the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"

namespace {

using namespace kvt;

void exercise(const TKVTVariant& v) {
  (void)v.GetBinaryHash();
  (void)v.StrLen();
  try {
    (void)v.AsString();
    (void)v.AsWideString();
  } catch (const Exception&) {
    // A value without a text form (bytes, null dates) refuses it.
  }
  try {
    (void)v.Compare(v, true, true, true);
  } catch (const Exception&) {
    // Types without an order refuse it.
  }
  TKVTVariant copy;
  copy.Assign(&v, true, false);
  try {
    copy.Cast(bftWideVarchar);
  } catch (const Exception&) {
  }
}

// A loaded value writes back the bytes it was read from.
void check_round_trip(TKVTMemoryStream& in, std::int64_t from, const TKVTVariant& v) {
  TKVTMemoryStream out;
  v.SaveToStream(out);
  const std::int64_t n = in.Position() - from;
  if (v.IsNull()) return;  // a size <= 0 or a raw null flag writes differently
  if (out.StreamSize() != n ||
      std::memcmp(out.Buffer(), in.Buffer() + from, static_cast<std::size_t>(n)) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  TKVTMemoryStream in;
  if (size > 1) in.Write(data + 1, static_cast<std::int64_t>(size - 1));
  in.SetPosition(0);
  try {
    if ((data[0] & 1) == 0) {
      TKVTVariant v;
      v.LoadFromStream(in);
      check_round_trip(in, 0, v);
      exercise(v);
    } else {
      TKVTSQLParams params;
      params.LoadFromStream(in);
      for (std::int32_t i = 0; i < params.Count(); ++i) exercise(*params.Items(i));
      (void)params.GetHashValue();
      TKVTMemoryStream out;
      params.SaveToStream(out);
    }
  } catch (const Exception&) {
    // Refused input: the expected outcome for most of it.
  }
  return 0;
}
