#include "app/upgrade/https_get.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

namespace app {

namespace {
constexpr qint64 kHttpsGetReadBuffer = 64 * 1024;
}  // namespace

HttpsGetResult HttpsGet(const QString& address, const HttpsGetOptions& options) {
  HttpsGetResult result;
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    result.error = QStringLiteral("not an https address: ") + address;
    return result;
  }
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  // Redirects are followed only from https to https.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  request.setTransferTimeout(options.idle_timeout_ms);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  if (!options.ca_certificates.isEmpty()) tls.setCaCertificates(options.ca_certificates);
  request.setSslConfiguration(tls);

  QNetworkReply* reply = manager.get(request);
  // The reply holds at most this much before readyRead hands it over, so a
  // fast transfer still arrives, and reports its progress, in steps, and the
  // network layer never keeps a second copy of a large archive.
  reply->setReadBufferSize(kHttpsGetReadBuffer);
  QByteArray body;
  QString failure;
  QEventLoop loop;
  auto fail = [&](const QString& why) {
    if (failure.isEmpty()) failure = why;
    reply->abort();
  };
  auto content_length = [reply]() -> std::int64_t {
    const QVariant v = reply->header(QNetworkRequest::ContentLengthHeader);
    return v.isValid() ? v.toLongLong() : -1;
  };
  auto chunked = [reply] { return reply->rawHeader("Transfer-Encoding").toLower().contains("chunked"); };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    if (content_length() > options.max_bytes) fail(QStringLiteral("the answer is larger than allowed"));
  });
  // Progress counts the bytes taken so far. The reply's own progress signal
  // is held back to a few per second, so a fast transfer would show none
  // between 0 and 100.
  auto report = [&] {
    if (options.progress && failure.isEmpty()) options.progress(body.size(), content_length(), chunked());
  };
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    const QByteArray part = reply->readAll();
    if (body.size() + part.size() > options.max_bytes) {
      fail(QStringLiteral("the answer is larger than allowed"));
      return;
    }
    body += part;
    report();
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (failure.isEmpty() && reply->error() != QNetworkReply::NoError) failure = reply->errorString();
  if (failure.isEmpty()) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300) failure = QStringLiteral("HTTP status ") + QString::number(status);
    else if (reply->url().scheme() != QLatin1String("https")) failure = QStringLiteral("left https");
  }
  if (failure.isEmpty()) {
    const QByteArray rest = reply->readAll();
    if (body.size() + rest.size() > options.max_bytes) failure = QStringLiteral("the answer is larger than allowed");
    else if (!rest.isEmpty()) {
      body += rest;
      report();
    }
  }
  delete reply;
  if (!failure.isEmpty()) {
    result.error = failure;
    return result;
  }
  result.body = std::move(body);
  return result;
}

}  // namespace app
