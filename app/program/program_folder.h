#pragma once
// Where the program lives and whether it may write there: the settings file
// and the databases are kept beside the executable, so the start-up refuses
// to run from a folder it cannot create files in.
// Thread safety: pure functions over the file system; any thread.
#include <filesystem>
#include <string>

namespace app {

// The folder of the running executable (from /proc/self/exe); empty when the
// link cannot be read.
std::filesystem::path program_folder();

// True when a new file can be created in `folder`: creates "chk.tmp" there
// exclusively (an existing one counts as not writable) and removes it again,
// so nothing is left behind.
bool IsDirWritable(const std::string& folder);

}  // namespace app
