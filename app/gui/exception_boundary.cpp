/*
 * Turns any exception into display text and shows it. error_text rethrows to choose the engine
 * message, what() or a fallback. report_error shows the box at once on the GUI thread, queues it
 * there from other threads, and writes to stderr when no application exists. The dataset layer's
 * error hook feeds report_error.
 */
#include "app/gui/exception_boundary.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

#include "app/gui/dialogs.h"
#include "engine/components/framework/error_hook.h"
#include "engine/foundation/KVTExcept.h"

namespace app {

QString error_text(std::exception_ptr error) {
  try {
    // A null exception_ptr throws nothing, so it falls through to "Unknown error".
    if (error) std::rethrow_exception(error);
  } catch (const kvt::Exception& e) {
    return QString::fromStdU16String(e.message());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("Unknown error");
}

namespace {

void show_error_box(const QString& text) noexcept {
  try {
    show_error(text);
  } catch (...) {
    // The box itself failed: the text must not be lost.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  }
}

}  // namespace

void report_error(std::exception_ptr error) noexcept {
  QString text;
  try {
    text = error_text(error);
  } catch (...) {
    text = QStringLiteral("Unknown error");
  }
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    return;
  }
  if (QThread::currentThread() == application->thread()) {
    show_error_box(text);
    return;
  }
  // The text is captured by value because the queued box runs after this call has returned.
  QMetaObject::invokeMethod(application, [text] { show_error_box(text); }, Qt::QueuedConnection);
}

void install_dataset_error_hook() {
  kvt::dbf::SetApplicationErrorHook(
      [](std::exception_ptr error, kvt::dbf::Component*) { report_error(error); });
}

}  // namespace app
