// Firmware files (".fw") as the firmware upgrade reads them: arbitrary bytes
// written to a file, loaded as the in-memory database, then the parameter
// row and the words read into the image buffer. Every input must end in an
// engine error or a result; nothing may crash, hang, or write past the
// image buffer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/components/KVTMain.h"
#include "fuzz/fw_file_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The components' process-wide state and the reader live for one input,
  // so each input starts from nothing.
  kvt::KVTMainScope main_scope;
  app::TFFWdatCryptDBFileSupport fw;
  static const std::string path = "/tmp/fuzz_fw_file_" + std::to_string(::getpid()) + ".fw";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  try {
    if (!app::fuzz::read_fw_file(fw, path).guard_intact) std::abort();
  } catch (const std::exception&) {
  }
  std::remove(path.c_str());
  return 0;
}
