// The exception boundary: what the error box says for each kind of error,
// slots that throw, and errors of the dataset layer's user handlers.
#include "app/gui/exception_boundary.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <stdexcept>
#include <thread>

#include "app/gui/dialogs.h"
#include "app/gui/widgets.h"
#include "engine/components/framework/error_hook.h"
#include "engine/foundation/KVTExcept.h"

namespace app {
namespace exception_boundary_test {
namespace {

// Each case rethrows one stored exception through a guarded callable and expects exactly one error
// box. An engine exception must show the same text that kvt_error_message builds from its code and
// message, a standard exception's UTF-8 what() must arrive with its accented letters intact, and a
// thrown int falls to the fixed "Unknown error".
TEST(ExceptionBoundary, ShowsTheErrorsText) {
  struct Case {
    const char* what;
    std::exception_ptr error;
    QString text;
  };
  const Case cases[] = {
      {"engine error", std::make_exception_ptr(kvt::EKVTException(10050, u"Chyba čtení")),
       QString::fromStdU16String(kvt::kvt_error_message(10050, u"Chyba čtení"))},
      {"standard error in UTF-8", std::make_exception_ptr(std::runtime_error("Žádná data")),
       QStringLiteral("Žádná data")},
      {"anything else", std::make_exception_ptr(42), QStringLiteral("Unknown error")},
  };
  RecordingDialogs boxes;
  ScopedDialogs use(boxes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the recording between cases lets each case check its own single box instead of a
    // list that grows with every case.
    boxes.boxes.clear();
    guarded([&] { std::rethrow_exception(c.error); })();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes.boxes[0].text, c.text);
  }
}

TEST(ExceptionBoundary, ASlotThatThrowsLeavesTheWindowWorking) {
  RecordingDialogs boxes;
  ScopedDialogs use(boxes);
  Form form("FormTest");
  auto* button = new Button("sButton1", "Go", &form);
  int clicks = 0;
  // connect_guarded wraps the slot, so the exception from the first click becomes a box instead of
  // leaving the slot. The second click still reaching the slot, with clicks at 2, shows that the
  // connection survived the throw.
  connect_guarded(button, &QPushButton::clicked, &form, [&](bool) {
    if (++clicks == 1) throw std::runtime_error("first click fails");
  });
  button->click();
  button->click();
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(boxes.texts(), QStringList{"first click fails"});
}

TEST(ExceptionBoundary, DatasetHandlerErrorsReachTheBoxFromAnyThread) {
  RecordingDialogs boxes;
  ScopedDialogs use(boxes);
  // The hook must be installed before HandleApplicationError is called. The test's last line sets
  // an empty hook again, so later tests do not show boxes through it.
  install_dataset_error_hook();
  kvt::dbf::HandleApplicationError(std::make_exception_ptr(std::runtime_error("in a filter")),
                                   nullptr);
  // From a worker thread the box waits for the GUI thread.
  std::thread worker([] {
    kvt::dbf::HandleApplicationError(std::make_exception_ptr(std::runtime_error("in a worker")),
                                     nullptr);
  });
  worker.join();
  // Right after join only the GUI-thread error has been shown. The worker's error waits for the
  // GUI thread, and qWaitFor below runs the events that deliver it as the second box.
  EXPECT_EQ(boxes.texts(), QStringList{"in a filter"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes.size() == 2; }));
  EXPECT_EQ(boxes.texts(), (QStringList{"in a filter", "in a worker"}));
  kvt::dbf::SetApplicationErrorHook({});
}

}  // namespace
}  // namespace exception_boundary_test
}  // namespace app
