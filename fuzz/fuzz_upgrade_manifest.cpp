// Update manifests as the web upgrade reads them: arbitrary bytes taken as
// the server's answer, then the four texts and both version tests against a
// few local versions. Any input ends as a manifest or as "no update"; a
// newer version is only ever offered with a bare archive name, and an input
// that is not a manifest offers nothing.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/upgrade/Application_upgrade.h"
#include "app/upgrade/upgrade_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  app::WebUpgradeOptions options;
  options.base_address = QStringLiteral("https://127.0.0.1/");  // never asked
  app::TApp_web_upgrade web(options);
  const bool read = web.ReadManifest(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const QString texts[] = {web.GetAppRevisionString(), web.GetAppFileName(), web.GetFwRevisionString(),
                           web.GetFwFileName()};
  for (const QString& text : texts) {
    if (!read && !text.isEmpty()) std::abort();
  }
  for (const char* local : {"0.0", "1.2", "99.99"}) {
    const bool app = web.IsNewAppRevision(QString::fromLatin1(local));
    const bool fw = web.IsNewFwRevision(QString::fromLatin1(local));
    if (!read && (app || fw)) std::abort();
    if (app && !app::IsBareFileName(web.GetAppFileName())) std::abort();
    if (fw && !app::IsBareFileName(web.GetFwFileName())) std::abort();
  }
  return 0;
}
