/*
 * Implements the web upgrade service: ReadLatestRevFromWeb fetches the manifest through HttpsGet
 * and hands the bytes to ReadManifest, which replaces manifest_ only when they parse. The revision
 * and file getters read that manifest, and IsNewAppRevision and IsNewFwRevision compare its
 * revision with a local one through ConvertVersionStringToNumber. DownloadFileFromWeb saves one
 * body through the atomic writer, and UnzipAllZipFile passes the configured bounds to
 * ExtractZipSafely. Every transfer and parse records why it failed in last_error_ and clears it on
 * success.
 */
#include "app/upgrade/Application_upgrade.h"

#include <limits>

#include "app/upgrade/https_get.h"
#include "engine/components/database_file_ops.h"
#include "engine/foundation/KVTExcept.h"
#include "link/logger_protocol.h"

namespace app {

namespace {

// A decimal integer (optional sign, digits only, within int); nothing else.
std::optional<int> decimal(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  bool negative = false;
  if (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+')) {
    negative = text[0] == QLatin1Char('-');
    i = 1;
  }
  // A lone sign has no digits, so "+" and "-" are rejected.
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    value = value * 10 + (c.unicode() - '0');
    // The check runs after each digit, so value stays at most INT_MAX before the next multiply and
    // the long long cannot overflow. The magnitude is capped at INT_MAX for either sign, so
    // "-2147483648" is rejected too.
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

namespace {
WebUpgradeOptions built_in_options() {
  WebUpgradeOptions options;
  options.base_address = QString::fromLatin1(logger::kUpdateBaseAddress);
  return options;
}
}  // namespace

TApp_web_upgrade::TApp_web_upgrade() : TApp_web_upgrade(built_in_options()) {}

TApp_web_upgrade::TApp_web_upgrade(WebUpgradeOptions options) : options_(std::move(options)) {
  if (!options_.base_address.endsWith(QLatin1Char('/'))) options_.base_address += QLatin1Char('/');
}

QString TApp_web_upgrade::ManifestAddress() const { return UpdateFileAddress(QStringLiteral("ZuMEK_update.xml")); }

QString TApp_web_upgrade::UpdateFileAddress(const QString& file) const {
  return options_.base_address + QStringLiteral("updates/") + file;
}

bool TApp_web_upgrade::ReadLatestRevFromWeb(const QString& WebAddr) {
  HttpsGetOptions get;
  get.max_bytes = WebUpgradeOptions::kMaxManifestBytes;
  get.idle_timeout_ms = options_.idle_timeout_ms;
  get.ca_certificates = options_.ca_certificates;
  HttpsGetResult answer = HttpsGet(WebAddr, get);
  // On a failed request manifest_ is left untouched, so the getters keep answering from the
  // previous manifest.
  if (!answer.body) {
    last_error_ = answer.error;
    return false;
  }
  return ReadManifest(*answer.body);
}

bool TApp_web_upgrade::ReadManifest(const QByteArray& bytes) {
  std::optional<UpgradeManifest> manifest = UpgradeManifest::Parse(bytes);
  if (!manifest) {
    last_error_ = QStringLiteral("not a manifest");
    return false;
  }
  manifest_ = std::move(manifest);
  last_error_.clear();
  return true;
}

// With no manifest yet these return empty strings, and an empty revision fails to convert, which
// is_newer treats as no newer version.
QString TApp_web_upgrade::GetAppRevisionString() const { return manifest_ ? manifest_->AppRevision() : QString(); }
QString TApp_web_upgrade::GetFwRevisionString() const { return manifest_ ? manifest_->FwRevision() : QString(); }
QString TApp_web_upgrade::GetAppFileName() const { return manifest_ ? manifest_->AppFile() : QString(); }
QString TApp_web_upgrade::GetFwFileName() const { return manifest_ ? manifest_->FwFile() : QString(); }

bool TApp_web_upgrade::ConvertVersionStringToNumber(const QString& rev, int& RevNo) {
  const qsizetype point = rev.indexOf(QLatin1Char('.'));
  // Without a point the major part is empty, so decimal rejects it and the call throws, for
  // example "12". Only the first point splits, so in "1.2.3" the minor part "2.3" is rejected.
  const QString major = point < 0 ? QString() : rev.left(point);
  const QString minor = point < 0 ? rev : rev.mid(point + 1);
  const std::optional<int> a = decimal(major);
  const std::optional<int> b = decimal(minor);
  auto fail = [](const QString& part) {
    throw kvt::EConvertError(u"'" + part.toStdU16String() + u"' is not a valid integer value");
  };
  if (!a) fail(major);
  if (!b) fail(minor);
  // For example "1.23" gives 100 x 1 + 23 = 123 and "2.5" gives 205. The product is formed in long
  // long, so it cannot overflow before the range check below.
  const long long number = 100LL * *a + *b;
  if (number > std::numeric_limits<int>::max() || number < std::numeric_limits<int>::min()) fail(rev);
  RevNo = static_cast<int>(number);
  return true;
}

bool TApp_web_upgrade::is_newer(const QString& local, const QString& remote, const QString& file) const {
  int local_number = 0;
  ConvertVersionStringToNumber(local, local_number);  // a local text that does not convert raises
  int remote_number = 0;
  // Only the remote side is caught. A bad local revision still propagates EConvertError to the
  // caller, as the header states.
  try {
    ConvertVersionStringToNumber(remote, remote_number);
  } catch (const kvt::EConvertError&) {
    return false;
  }
  // A newer number alone is not enough: the file name must also be bare.
  return local_number < remote_number && IsBareFileName(file);
}

bool TApp_web_upgrade::IsNewAppRevision(const QString& rev) const {
  return is_newer(rev, GetAppRevisionString(), GetAppFileName());
}

bool TApp_web_upgrade::IsNewFwRevision(const QString& rev) const {
  return is_newer(rev, GetFwRevisionString(), GetFwFileName());
}

bool TApp_web_upgrade::DownloadFileFromWeb(const QString& WebAddr, const std::filesystem::path& LocalFileName) {
  HttpsGetOptions get;
  get.max_bytes = options_.max_download_bytes;
  get.idle_timeout_ms = options_.idle_timeout_ms;
  get.ca_certificates = options_.ca_certificates;
  get.progress = [this](std::int64_t received, std::int64_t length, bool chunked) {
    // 64-bit arithmetic: received x 100 passes 32 bits above 21 MB.
    if (!chunked && length > 0 && OnProgress) OnProgress(static_cast<int>(received * 100 / length));
  };
  HttpsGetResult answer = HttpsGet(WebAddr, get);
  if (!answer.body) {
    last_error_ = answer.error;
    return false;
  }
  try {
    kvt::AtomicFileWriter writer(LocalFileName.string());
    const auto size = static_cast<std::int64_t>(answer.body->size());
    // A short write returns before Commit, leaving the writer uncommitted.
    if (writer.Stream().Write(answer.body->constData(), size) != size) {
      last_error_ = QStringLiteral("cannot write ") + QString::fromStdString(LocalFileName.string());
      return false;
    }
    writer.Commit();
  } catch (const kvt::Exception& e) {
    last_error_ = QString::fromStdU16String(e.message());
    return false;
  }
  last_error_.clear();
  return true;
}

ZipExtractResult TApp_web_upgrade::UnzipAllZipFile(const std::filesystem::path& ZipFileName,
                                                   const std::filesystem::path& folder,
                                                   const std::string& executable_name,
                                                   const std::string& required_file) const {
  return ExtractZipSafely(ZipFileName.string(), folder.string(), executable_name, required_file, options_.zip_bounds);
}

}  // namespace app
