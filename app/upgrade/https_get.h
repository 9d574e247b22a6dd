#pragma once
// One HTTPS GET into memory, run in a local event loop that excludes user
// input (the GUI thread waits, windows still repaint). Only https addresses
// are fetched, with Qt's certificate checks; a redirect must stay on https.
// The body is bounded (a Content-Length above the cap ends the transfer at
// once, a body that grows past it ends it when it does) and the transfer
// ends after a stretch without data. A failure returns no bytes.
//
// Thread safety: a thread with a Qt event loop (the GUI thread in the
// program); one call at a time per thread.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace app {

struct HttpsGetOptions {
  std::int64_t max_bytes = 64ll << 20;
  int idle_timeout_ms = 30000;
  // When not empty, the only certificate authorities trusted (tests);
  // otherwise the system's trust store.
  QList<QSslCertificate> ca_certificates;
  // Called on the calling thread while data arrive: the bytes so far and
  // the response's Content-Length (-1 when unknown) and whether the answer
  // is chunked.
  std::function<void(std::int64_t received, std::int64_t length, bool chunked)> progress;
};

struct HttpsGetResult {
  std::optional<QByteArray> body;  // the whole body on success
  QString error;                   // why not (for logs and tests)
};

HttpsGetResult HttpsGet(const QString& address, const HttpsGetOptions& options);

}  // namespace app
