#pragma once
// The database fuzz targets' files, kept in memory: the fuzz input is
// served as a database file and its write-group journal is a buffer, both
// through the storage layer's file wrapper hook (engine/storage/posix_file.h),
// so an input costs no disk write and no sync. The open path still checks
// that the file exists and opens a descriptor: an empty placeholder file
// (one per process, removed at exit) answers that, and the wrapper puts the
// in-memory file in its place. The journal's path is mapped as well; the
// placeholder the journal creates is removed by the page manager itself
// when it closes (an empty journal on disk).
//
// The files are capped: a write or length past kMaxMemoryFileBytes plus
// twice the input's size fails with ENOSPC, as a full disk would, so a
// header asking for a huge file costs an error, not memory.
//
// The first call also makes new page caches register with a cache manager
// that runs no thread: a target's caches go with its page manager, and no
// sweep runs beside an input, so a run of an input does the same work
// every time.
//
// Thread safety: one input at a time (libFuzzer calls from one thread).
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvt::fuzz {

inline constexpr std::size_t kMaxMemoryFileBytes = 4u << 20;

// Makes data[0, size) the content of the in-memory database file (its
// journal empty) and returns the path to open it by.
const std::string& use_as_database_file(const std::uint8_t* data, std::size_t size);

}  // namespace kvt::fuzz
