#pragma once
// The firmware-file reading path as the firmware upgrade runs it: load the
// file, read the parameter row, and, for a size within the 131,072-word
// image buffer, read the words into that buffer. Shared by the fuzz target
// and its seed builder. Needs the components' process-wide state.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/db/FWdatCryptDBFile.h"

namespace app::fuzz {

inline constexpr std::uint32_t kImageWords = 131072;
inline constexpr std::uint32_t kGuardWords = 16;
inline constexpr std::uint32_t kGuardValue = 0xA5A5A5A5;

// The outcome of reading one file. Raises what the load raises.
struct FwReadResult {
  bool params = false;     // ReadFwParamItems gave a row
  bool words = false;      // ReadFwDataItems read every word
  bool sum_matches = false;
  bool guard_intact = true;  // nothing written past the image buffer
  std::uint32_t size = 0;
};

inline FwReadResult read_fw_file(TFFWdatCryptDBFileSupport& fw, const std::string& path) {
  FwReadResult r;
  fw.LoadFile(path);
  std::u16string name;
  int revision = 0;
  double released = 0;
  std::uint32_t declared_sum = 0;
  r.params = fw.ReadFwParamItems(name, revision, released, r.size, declared_sum);
  if (!r.params || r.size > kImageWords) return r;
  std::vector<std::uint32_t> buffer(kImageWords + kGuardWords, kGuardValue);
  std::uint32_t sum = 0;
  r.words = fw.ReadFwDataItems(std::span(buffer).first(kImageWords), r.size, sum);
  r.sum_matches = r.words && sum == declared_sum;
  for (std::uint32_t i = kImageWords; i < buffer.size(); ++i) r.guard_intact &= buffer[i] == kGuardValue;
  return r;
}

}  // namespace app::fuzz
