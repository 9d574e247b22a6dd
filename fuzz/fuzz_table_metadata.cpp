// Feeds arbitrary bytes to the loaders of the table metadata block and of
// the view definitions. Every input must end in an engine error (or a
// platform error kind from a value inside a definition) or in definitions
// that are stable: what they write reads back and writes the same bytes
// again, and their record layout can be computed.
//
// Input: byte 0 selects the loader and the format version: bit 0 = 0 the
// metadata block, 1 the view definitions; bit 1 = 0 version 7.0, 1 version
// 2.0. The rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/schema/table_metadata.h"

namespace {

using namespace kvt;

bool same(const TKVTMemoryStream& a, const TKVTMemoryStream& b) {
  return a.StreamSize() == b.StreamSize() &&
         (a.StreamSize() == 0 ||
          std::memcmp(a.Buffer(), b.Buffer(), static_cast<std::size_t>(a.StreamSize())) == 0);
}

void check_metadata(TableMetadata& m, double version) {
  m.Fields.RecalcFieldOffsets();
  (void)m.Fields.GetMemoryRecordBufferSize();
  TKVTMemoryStream once;
  save_table_metadata(m, once, version);
  once.SetPosition(0);
  TableMetadata again;
  load_table_metadata(again, once, version);
  TKVTMemoryStream twice;
  save_table_metadata(again, twice, version);
  if (!same(once, twice)) std::abort();
}

void check_views(TKVTViewDefs& views) {
  TKVTMemoryStream once;
  views.SaveToStream(once);
  once.SetPosition(0);
  TKVTViewDefs again;
  again.LoadFromStream(once);
  TKVTMemoryStream twice;
  again.SaveToStream(twice);
  if (!same(once, twice)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  TKVTMemoryStream in;
  if (size > 1) in.Write(data + 1, static_cast<std::int64_t>(size - 1));
  in.SetPosition(0);
  const double version = (data[0] & 2) != 0 ? 2.0 : kDefaultEngineVersion;
  try {
    if ((data[0] & 1) == 0) {
      TableMetadata m;
      load_table_metadata(m, in, version);
      check_metadata(m, version);
    } else {
      TKVTViewDefs views;
      views.LoadFromStream(in);
      check_views(views);
    }
  } catch (const Exception&) {
    // Refused input: the expected outcome for most of it.
  }
  return 0;
}
