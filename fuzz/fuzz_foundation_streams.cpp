// Loads arbitrary bytes through the stream forms of the engine foundation.
// Every input must end in a loaded object or an engine error (kvt::Exception):
// never a crash, a hang or an allocation larger than the input warrants.
// What loads must write back and load again to the same content.
//
// Input: byte 0 chooses the form (data[0] % kFormCount); the rest is the
// stream. One case per stream form; a unit that gains a stream form adds
// its case here (and seeds starting with its selector byte).
//   0  TKVTObjectNameArray
//   1  TKVTWideStringList
//   2  field helpers: wide strings, Booleans, record addresses, integers
//   3  TKVTBitsArray
//   4  TKVTCompressedStreamBlockHeadersArray
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTObjectNameArray.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/bits_array.h"
#include "engine/foundation/block_headers_array.h"

namespace {

using namespace kvt;

constexpr std::uint8_t kFormCount = 5;

void check(bool ok) {
  if (!ok) std::abort();
}

void fill(TKVTMemoryStream& s, const std::uint8_t* data, std::size_t size) {
  if (size > 0) s.Write(data, static_cast<std::int64_t>(size));
  s.SetPosition(0);
}

void object_names(TKVTMemoryStream& in) {
  TKVTObjectNameArray names;
  names.LoadFromStream(in);
  TKVTMemoryStream out;
  names.SaveToStream(out, false);
  out.SetPosition(0);
  TKVTObjectNameArray again;
  again.LoadFromStream(out);
  check(again.Count() == names.Count());
  for (std::int32_t i = 0; i < names.Count(); ++i) check(again.GetString(i) == names.GetString(i));
}

void wide_string_list(TKVTMemoryStream& in) {
  TKVTWideStringList list;
  list.LoadFromStream(in);
  TKVTMemoryStream out;
  list.SaveToStream(out);
  out.SetPosition(0);
  TKVTWideStringList again;
  again.LoadFromStream(out);
  // The UTF-16 form leaves out the final line break, so trailing empty
  // strings do not come back; everything else does.
  std::vector<std::u16string> before, after;
  list.ExportToTstrings(&before);
  again.ExportToTstrings(&after);
  while (!before.empty() && before.back().empty()) before.pop_back();
  while (!after.empty() && after.back().empty()) after.pop_back();
  check(before == after);
}

void field_helpers(TKVTMemoryStream& in) {
  // Read fields chosen by a leading kind byte until the stream runs out.
  while (stream_remaining(in) > 0) {
    const auto kind = load_le_from_stream<std::uint8_t>(in, 1);
    switch (kind % 4) {
      case 0: {
        std::u16string text;
        LoadWideStringFromStream(text, in, 2);
        break;
      }
      case 1: {
        bool b = false;
        LoadBooleanFromStream(b, in, 3);
        break;
      }
      case 2:
        (void)LoadRecordIDFromStream(in, 4);
        break;
      case 3: {
        const auto count = load_le_from_stream<std::int32_t>(in, 5);
        require_stream_bytes(in, count, 6);
        in.Seek(count, soCurrent);
        break;
      }
    }
  }
}

void bits_array(TKVTMemoryStream& in) {
  TKVTBitsArray bits;
  bits.LoadFromStream(in);
  const std::int32_t set = bits.NonZeroBitCount();
  check(set == bits.CountNonZeroBits() && set >= 0 && set <= bits.Size());
  // Rank queries and searches stay within the bits.
  if (set > 0) {
    const std::int32_t last = bits.GetBitNoByBitPosition(set - 1);
    check(bits.GetBit(last) && bits.GetBitPositionByBitNo(last) == set - 1);
    std::int32_t first = -1;
    check(bits.Find(true, first) && bits.GetBitNoByBitPosition(0) == first);
  }
  std::int32_t clear = -1;
  if (bits.Find(false, clear)) check(clear < bits.Size() && !bits.GetBit(clear));
  TKVTMemoryStream out;
  bits.SaveToStream(out);
  out.SetPosition(0);
  TKVTBitsArray again;
  again.LoadFromStream(out);
  check(again.Size() == bits.Size() && again.NonZeroBitCount() == set);
  for (std::int32_t i = 0; i < bits.Size() && i < 4096; ++i)
    check(again.GetBit(i) == bits.GetBit(i));
}

void block_headers(TKVTMemoryStream& in) {
  // Walk a chain of headers as a compressed BLOB's scan does: each header
  // names the distance to the next; the walk ends at the first header that
  // is inconsistent or points past the data.
  TKVTCompressedStreamBlockHeadersArray headers;
  for (int i = 0; i < 10000 && stream_remaining(in) >= kBlockHeaderSize; ++i) {
    const std::int64_t pos = in.Position();
    const TKVTCompressedStreamBlockHeader h = LoadBlockHeaderFromStream(in, 7);
    headers.AppendItem(h, pos);
    if (!block_header_is_consistent(h) || h.OffsetToNextHeader > in.Size() - pos) break;
    in.SetPosition(pos + h.OffsetToNextHeader);
  }
  for (std::int64_t i = 0; i < headers.ItemCount(); ++i) {
    const std::int64_t pos = headers.Position(i);
    check(headers.FindPosition(pos) == i);
    check(headers.FindPosition(pos - 1) == (i == 0 ? 0 : i - 1));
    // Every header writes back to the bytes it was read from.
    TKVTMemoryStream out;
    SaveBlockHeaderToStream(headers.Item(i), out, 8);
    in.SetPosition(pos);
    std::uint8_t original[kBlockHeaderSize];
    LoadDataFromStream(original, kBlockHeaderSize, in, 9);
    check(std::memcmp(out.Buffer(), original, kBlockHeaderSize) == 0);
  }
  headers.SetSize(0);
  check(headers.FindPosition(0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  TKVTMemoryStream in;
  fill(in, data + 1, size - 1);
  try {
    switch (data[0] % kFormCount) {
      case 0:
        object_names(in);
        break;
      case 1:
        wide_string_list(in);
        break;
      case 2:
        field_helpers(in);
        break;
      case 3:
        bits_array(in);
        break;
      case 4:
        block_headers(in);
        break;
    }
  } catch (const kvt::Exception&) {
    // Rejected input: the expected outcome for most random bytes.
  }
  return 0;
}
