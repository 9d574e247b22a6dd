#pragma once
// A small HTTPS server for the web-upgrade tests: its own thread, 127.0.0.1
// on a free port, a key and a self-signed certificate for 127.0.0.1 made at
// start. Each path answers as the test set it (status, body, chunked or
// with a length, a redirect, a stall after some bytes); other paths 404.
// Counts the requests it received.
// Thread safety: set()/requests() from the test's thread; the server runs
// on its own.
#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>

namespace app::test {

struct TestResponse {
  int status = 200;
  QByteArray body;
  bool chunked = false;
  qint64 declared_length = -1;  // Content-Length sent (default: the body's size)
  qsizetype stall_after = -1;   // body bytes sent before the server falls silent
  QByteArray location;          // Location of a redirect
};

class HttpsTestServer {
 public:
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  quint16 port() const { return port_; }
  // "https://127.0.0.1:<port>/".
  QString base() const;
  const QSslCertificate& certificate() const { return certificate_; }
  void set(const QString& path, TestResponse response);
  int requests() const;
  QStringList paths() const;

  // Used by the server's thread.
  TestResponse response_for(const QString& path);

 private:
  class Thread;
  QSslCertificate certificate_;
  quint16 port_ = 0;
  mutable std::mutex mutex_;
  std::map<QString, TestResponse> responses_;
  QStringList paths_;
  std::unique_ptr<Thread> thread_;
};

// A key and a self-signed certificate for 127.0.0.1 (PEM).
struct TestIdentity {
  QByteArray key_pem;
  QByteArray certificate_pem;
};
TestIdentity make_test_identity();

}  // namespace app::test
