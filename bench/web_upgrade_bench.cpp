// The web upgrade's download and unpacking of an update archive from a
// local HTTPS server (its own thread, 127.0.0.1, a certificate made at
// start and trusted through the CA list).
// Workloads (one item is one archive, timed by the wall clock, since the
// transfer runs on other threads):
//   BM_DownloadAndUnpack/kvt    the service: the capped HTTPS download saved
//                               through the atomic writer, then the checked
//                               unpacking (every entry checked first, files
//                               written beside their targets, synced and
//                               renamed into place)
//   BM_DownloadAndUnpack/plain  the same bytes fetched into memory with Qt
//                               Network alone, then every entry extracted
//                               with libzip and written out, with no check
// The archive holds 8 incompressible stored files, 32 MiB in all (1 MiB in
// the smoke run). Each iteration unpacks into a fresh folder (removed
// untimed).
#include <stdlib.h>
#include <zip.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/upgrade/Application_upgrade.h"
#include "app/upgrade/tests/https_test_server.h"
#include "app/upgrade/tests/test_archives.h"
#include "bench/bench_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 8;

// The server and the archive it serves, made once per process.
struct Rig {
  Rig() {
    const qsizetype file_size = (kvt::bench::smoke() ? (1 << 20) : (32 << 20)) / kFiles;
    std::mt19937_64 random(42);
    std::vector<app::test::ArchiveEntry> entries;
    for (int i = 0; i < kFiles; ++i) {
      QByteArray data(file_size, '\0');
      for (qsizetype at = 0; at + 8 <= data.size(); at += 8) {
        const std::uint64_t word = random();
        std::memcpy(data.data() + at, &word, 8);
      }
      entries.push_back({"part" + std::to_string(i) + ".bin", data});
    }
    entries.push_back({"ZuMEK", "#!/bin/sh\nexit 0\n"});
    archive = app::test::make_zip(entries, true);
    app::test::TestResponse answer;
    answer.body = archive;
    server.set(QStringLiteral("/updates/app.zip"), answer);
  }
  app::test::HttpsTestServer server;
  QByteArray archive;
};

Rig& rig() {
  static Rig r;
  return r;
}

// A fresh folder of this process for one iteration.
fs::path fresh_folder() {
  static int count = 0;
  const fs::path folder = kvt::bench::temp_db_path("web_upgrade", std::to_string(++count));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void BM_DownloadAndUnpack_kvt(benchmark::State& state) {
  Rig& r = rig();
  app::WebUpgradeOptions options;
  options.base_address = r.server.base();
  options.ca_certificates = {r.server.certificate()};
  app::TApp_web_upgrade web(options);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fresh_folder();
    const fs::path archive = folder / "app.zip";
    state.ResumeTiming();
    if (!web.DownloadFileFromWeb(web.UpdateFileAddress(QStringLiteral("app.zip")), archive)) {
      state.SkipWithError("download failed");
      break;
    }
    const app::ZipExtractResult unpacked = web.UnzipAllZipFile(archive, folder, "ZuMEK", "ZuMEK");
    if (!unpacked.ok) {
      state.SkipWithError("unpacking failed");
      break;
    }
    std::error_code ec;
    fs::remove(archive, ec);
    state.PauseTiming();
    fs::remove_all(folder, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * r.archive.size());
}

// The bytes of `address` with Qt Network alone (no caps, no progress).
QByteArray plain_download(const QString& address, const QSslCertificate& ca) {
  QNetworkAccessManager manager;
  QNetworkRequest request{QUrl(address)};
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates({ca});
  request.setSslConfiguration(tls);
  QNetworkReply* reply = manager.get(request);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
  delete reply;
  return body;
}

// Every entry of the archive in `bytes` written under `folder`, unchecked.
bool plain_extract(const QByteArray& bytes, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
  zip_t* za = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (za == nullptr) {
    if (source != nullptr) zip_source_free(source);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count && ok; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_file_t* in = zip_fopen_index(za, index, 0);
    std::FILE* out = std::fopen((folder / zip_get_name(za, index, 0)).c_str(), "wb");
    ok = in != nullptr && out != nullptr;
    for (zip_int64_t n = 0; ok && (n = zip_fread(in, buffer.data(), buffer.size())) > 0;)
      ok = std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out) == static_cast<std::size_t>(n);
    if (out != nullptr) std::fclose(out);
    if (in != nullptr) zip_fclose(in);
  }
  zip_discard(za);
  return ok;
}

void BM_DownloadAndUnpack_plain(benchmark::State& state) {
  Rig& r = rig();
  const QString address = r.server.base() + QStringLiteral("updates/app.zip");
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fresh_folder();
    state.ResumeTiming();
    const QByteArray bytes = plain_download(address, r.server.certificate());
    if (bytes.size() != r.archive.size() || !plain_extract(bytes, folder)) {
      state.SkipWithError("plain download or extraction failed");
      break;
    }
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(folder, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * r.archive.size());
}

BENCHMARK(BM_DownloadAndUnpack_kvt)->Name("BM_DownloadAndUnpack/kvt")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadAndUnpack_plain)->Name("BM_DownloadAndUnpack/plain")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt Network needs the application object on this thread.
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
