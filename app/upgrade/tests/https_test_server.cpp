#include "app/upgrade/tests/https_test_server.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <future>
#include <stdexcept>

namespace app::test {

namespace {

// Copies the memory BIO's bytes into a QByteArray; this must happen before the BIO is freed, since
// BIO_get_mem_data only points into the BIO's buffer.
QByteArray bio_bytes(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return QByteArray(data, static_cast<qsizetype>(size));
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject, so the extensions are resolved against itself, as
  // for a self-signed certificate.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

TestIdentity make_test_identity() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("key generation");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from one hour before now to one day after now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  X509_sign(cert, key, EVP_sha256());
  TestIdentity identity;
  BIO* kb = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr);
  identity.key_pem = bio_bytes(kb);
  BIO_free(kb);
  BIO* cb = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cb, cert);
  identity.certificate_pem = bio_bytes(cb);
  BIO_free(cb);
  X509_free(cert);
  EVP_PKEY_free(key);
  return identity;
}

class HttpsTestServer::Thread final : public QThread {
 public:
  Thread(HttpsTestServer& owner, TestIdentity identity) : owner_(owner), identity_(std::move(identity)) {}
  std::promise<quint16> listening;

 protected:
  void run() override {
    serve_until_quit();
    // Frees this thread's OpenSSL state now: QThread::wait() returns before
    // the thread's own exit handlers run, so the process could end first and
    // that state would be reported as a leak.
    OPENSSL_thread_stop();
  }

 private:
  void serve_until_quit() {
    QSslServer server;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(identity_.certificate_pem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(identity_.key_pem, QSsl::Ec, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(tls);
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
      while (QTcpSocket* socket = server.nextPendingConnection()) serve(socket);
    });
    // Port 0 lets the system pick a free port; on failure 0 is reported, which the constructor
    // turns into an exception.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
      listening.set_value(0);
      return;
    }
    listening.set_value(server.serverPort());
    // Runs the event loop until quit() comes from the destructor; the server and its sockets live
    // and are served on this thread.
    exec();
  }

 private:
  void serve(QTcpSocket* socket) {
    // Shared with the lambda so that the bytes of one request gather across several readyRead
    // calls.
    auto request = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
      *request += socket->readAll();
      const qsizetype end = request->indexOf("\r\n\r\n");
      if (end < 0) return;
      // The path is the second word of the request line: "GET /f HTTP/1.1" gives "/f", and a line
      // with one word gives an empty path.
      const QList<QByteArray> words = request->left(request->indexOf("\r\n")).split(' ');
      const QString path = words.size() > 1 ? QString::fromLatin1(words[1]) : QString();
      request->clear();
      answer(socket, owner_.response_for(path));
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

  static void answer(QTcpSocket* socket, const TestResponse& r) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\n";
    if (!r.location.isEmpty()) head += "Location: " + r.location + "\r\n";
    // With stall_after the body is cut, yet the connection stays open: a 100 KiB body with
    // stall_after of 50 KiB sends 50 KiB and then nothing.
    const QByteArray body = r.stall_after >= 0 ? r.body.left(r.stall_after) : r.body;
    if (r.chunked) {
      head += "Transfer-Encoding: chunked\r\n\r\n";
      socket->write(head);
      for (qsizetype at = 0; at < body.size(); at += 16384) {
        const QByteArray piece = body.mid(at, 16384);
        // Each chunk is its size in hex, e.g. 4000 for 16384 bytes, then a line break, the bytes
        // and another line break.
        socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
      }
      // The closing zero-size chunk is sent only without a stall, so a stalled reply never ends.
      if (r.stall_after < 0) socket->write("0\r\n\r\n");
    } else {
      // The default length is the whole body's size even when only part of it is sent, so a
      // stalled reply promises more bytes than arrive.
      const qint64 length = r.declared_length >= 0 ? r.declared_length : r.body.size();
      head += "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
      socket->write(head);
      for (qsizetype at = 0; at < body.size(); at += 16384) socket->write(body.mid(at, 16384));
    }
    socket->flush();
  }

  HttpsTestServer& owner_;
  TestIdentity identity_;
};

HttpsTestServer::HttpsTestServer() {
  TestIdentity identity = make_test_identity();
  certificate_ = QSslCertificate(identity.certificate_pem, QSsl::Pem);
  thread_ = std::make_unique<Thread>(*this, std::move(identity));
  std::future<quint16> port = thread_->listening.get_future();
  thread_->start();
  port_ = port.get();
  if (port_ == 0) throw std::runtime_error("the test server cannot listen");
}

HttpsTestServer::~HttpsTestServer() {
  thread_->quit();
  thread_->wait();
}

QString HttpsTestServer::base() const { return QStringLiteral("https://127.0.0.1:%1/").arg(port_); }

void HttpsTestServer::set(const QString& path, TestResponse response) {
  std::lock_guard lock(mutex_);
  responses_[path] = std::move(response);
}

int HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(paths_.size());
}

QStringList HttpsTestServer::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

TestResponse HttpsTestServer::response_for(const QString& path) {
  std::lock_guard lock(mutex_);
  // Each path is recorded before the lookup, so requests() also counts the 404 answers.
  paths_.push_back(path);
  const auto it = responses_.find(path);
  if (it != responses_.end()) return it->second;
  TestResponse missing;
  missing.status = 404;
  missing.body = "not found";
  return missing;
}

}  // namespace app::test
