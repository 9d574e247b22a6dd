#pragma once
// Zip archives for the web-upgrade tests and the fuzz seeds, built with
// libzip: each entry a name, its bytes and its kind (file, folder, link or
// device, stored in the Unix external attributes).
#include <QByteArray>
#include <string>
#include <vector>

namespace app::test {

enum class EntryKind { File, Folder, Link, Device };

struct ArchiveEntry {
  std::string name;
  QByteArray data;
  EntryKind kind = EntryKind::File;
};

// The archive's bytes; `store` keeps entries uncompressed.
QByteArray make_zip(const std::vector<ArchiveEntry>& entries, bool store = false);

}  // namespace app::test
