/*
 * Builds the archive as a file in a temporary folder with libzip, then returns that file's bytes;
 * the folder is removed when dir goes out of scope.
 */
#include "app/upgrade/tests/test_archives.h"

#include <sys/stat.h>
#include <zip.h>

#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

namespace app::test {

QByteArray make_zip(const std::vector<ArchiveEntry>& entries, bool store) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.zip"));
  int error = 0;
  zip_t* za = zip_open(path.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("zip_open");
  for (const ArchiveEntry& e : entries) {
    zip_int64_t index = -1;
    if (e.kind == EntryKind::Folder) {
      std::string name = e.name;
      // A trailing slash is dropped before zip_dir_add, so "doc/" and "doc" lead to the same call.
      if (!name.empty() && name.back() == '/') name.pop_back();
      index = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // libzip keeps the buffer until the archive is written.
      zip_source_t* source = zip_source_buffer(za, e.data.constData(), static_cast<zip_uint64_t>(e.data.size()), 0);
      // ZIP_FL_OVERWRITE makes a repeated name replace the earlier entry; ZIP_FL_ENC_RAW keeps the
      // name's bytes as given.
      index = zip_file_add(za, e.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error(std::string("zip entry ") + e.name + ": " + zip_strerror(za));
    const auto i = static_cast<zip_uint64_t>(index);
    if (store) zip_set_file_compression(za, i, ZIP_CM_STORE, 0);
    mode_t mode = S_IFREG | 0644;
    if (e.kind == EntryKind::Folder) mode = S_IFDIR | 0755;
    if (e.kind == EntryKind::Link) mode = S_IFLNK | 0777;
    if (e.kind == EntryKind::Device) mode = S_IFCHR | 0644;
    // The Unix mode goes in the high 16 bits of the external attributes: a file's S_IFREG | 0644,
    // which is 0100644, is shifted left by 16.
    zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16);
  }
  // zip_close writes the archive and reads the entries' buffers at that point, so they must still
  // exist here.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("read zip");
  return file.readAll();
}

}  // namespace app::test
