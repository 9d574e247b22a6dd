#pragma once
// TApp_web_upgrade: the web upgrade's service. It keeps the last manifest
// read from the update server, answers whether the server offers a newer
// application or firmware, downloads one file with progress and unpacks an
// archive into a folder.
//
// Only https addresses are used; a download is capped in size and ends after
// a stretch without data, and a failed one writes nothing. Downloads are
// saved through the atomic writer. A manifest `File` that is not a bare file
// name counts as "no newer version" for its part.
//
// Ownership: owns its manifest. Thread safety: the GUI thread only (the
// transfers run a local event loop on it).
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/upgrade/upgrade_manifest.h"
#include "app/upgrade/zip_extract.h"

namespace app {

struct WebUpgradeOptions {
  // The update server's base address (ends with "/"); its folder "updates/"
  // holds the manifest and the archives.
  QString base_address;
  // The largest file downloaded, and the time without data after which a
  // transfer ends.
  std::int64_t max_download_bytes = kMaxDownloadBytes;
  int idle_timeout_ms = kDownloadIdleTimeoutMs;
  ZipBounds zip_bounds;
  // When not empty, the only certificate authorities trusted (tests).
  QList<QSslCertificate> ca_certificates;

  static constexpr std::int64_t kMaxDownloadBytes = 64ll << 20;
  static constexpr int kDownloadIdleTimeoutMs = 30000;
  static constexpr std::int64_t kMaxManifestBytes = 1 << 20;
};

class TApp_web_upgrade {
 public:
  // Default options: the built-in base address.
  TApp_web_upgrade();
  explicit TApp_web_upgrade(WebUpgradeOptions options);

  const WebUpgradeOptions& options() const { return options_; }
  // The address of the manifest: base + "updates/" + "ZuMEK_update.xml".
  QString ManifestAddress() const;
  // The address of a file of the update folder.
  QString UpdateFileAddress(const QString& file) const;

  // Fetches the manifest; false (the previous manifest kept) when the
  // request fails or the answer is not a manifest.
  bool ReadLatestRevFromWeb(const QString& WebAddr);
  // Takes `bytes` as the latest manifest; false (the previous manifest kept)
  // when they are not a manifest.
  bool ReadManifest(const QByteArray& bytes);
  QString GetAppRevisionString() const;
  QString GetFwRevisionString() const;
  QString GetAppFileName() const;
  QString GetFwFileName() const;

  // 100 x the number before the first point + the number after it; true.
  // Throws kvt::EConvertError when either part is not a decimal integer
  // (also for a text without a point).
  static bool ConvertVersionStringToNumber(const QString& rev, int& RevNo);
  // True when the manifest offers a newer version than `rev` with a usable
  // archive name. Throws kvt::EConvertError when `rev` does not convert; a
  // manifest revision that does not convert (or is missing) is no newer
  // version.
  bool IsNewAppRevision(const QString& rev) const;
  bool IsNewFwRevision(const QString& rev) const;

  // Called with the percentage while a download runs: the bytes so far x
  // 100 / Content-Length, only for answers with a length and not chunked.
  std::function<void(int percent)> OnProgress;

  // Downloads WebAddr into LocalFileName (absolute) through the atomic
  // writer. False when the transfer fails, passes the cap or stalls;
  // nothing is written then.
  bool DownloadFileFromWeb(const QString& WebAddr, const std::filesystem::path& LocalFileName);

  // Checks and unpacks the archive into `folder` (see zip_extract.h); the
  // result tells what was written. The archive itself is left to the caller.
  ZipExtractResult UnzipAllZipFile(const std::filesystem::path& ZipFileName, const std::filesystem::path& folder,
                                   const std::string& executable_name, const std::string& required_file) const;

  // Why the last transfer failed (for logs and tests).
  const QString& LastError() const { return last_error_; }

 private:
  bool is_newer(const QString& local, const QString& remote, const QString& file) const;

  WebUpgradeOptions options_;
  std::optional<UpgradeManifest> manifest_;
  QString last_error_;
};

}  // namespace app
