// The hourglass, hints, window flags, dialogs in test mode and a screenshot
// of a mapped window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QHelpEvent>
#include <QToolTip>

#include "app/gui/dialogs.h"
#include "app/gui/hint_filter.h"
#include "app/gui/hourglass.h"
#include "app/gui/tests/sample_form.h"
#include "app/gui/tests/window_test_util.h"
#include "app/gui/widgets.h"
#include "app/gui/window_flags.h"

namespace app {
namespace window_helpers_test {
namespace {

// Two set_hourglass(true) calls must not stack two override cursors the way
// QApplication::setOverrideCursor does, because a single set_hourglass(false) is expected to
// remove the cursor entirely.
TEST(Hourglass, AnySequenceLeavesAtMostOneCursor) {
  set_hourglass(true);
  set_hourglass(true);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  set_hourglass(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  set_hourglass(false);  // "default" twice is harmless
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  {
    // The guard lives only inside this block, so the checks after the closing brace show that its
    // destructor leaves no cursor behind.
    ScopedHourglass busy;
    EXPECT_TRUE(hourglass_shown());
  }
  EXPECT_FALSE(hourglass_shown());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(HintFilter, AnswersFromTheWindowAndShowsRichTextForTwentySeconds) {
  HintFilter filter;
  // Installed on the application, the filter sees the tool-tip events of every widget; it is
  // removed at the end, before it is destroyed.
  qApp->installEventFilter(&filter);
  Form form("Form1");
  auto* layout = new QGridLayout(&form);
  auto* button = new Button("sButtonCalib", "Kalibrace", &form);
  auto* other = new Button("sButtonOther", "Jine", &form);
  // The provider names only the labelled edit, so looking up its inner QLineEdit shows that a part
  // of a control answers with the hint of the control that holds it.
  auto* labeled = new LabeledEdit("sEditZuMEKeditAddedTimeMin", "Cas", &form);
  layout->addWidget(button, 0, 0);
  layout->addWidget(other, 1, 0);
  layout->addWidget(labeled, 2, 0);
  other->set_hint("own hint");
  // The tool-tip checks below need the window shown; if it is never exposed, the test stops here.
  ASSERT_TRUE(test::show_and_wait(&form));

  // Without a provider a control's own Hint is used.
  EXPECT_EQ(filter.hint_for(*other), "own hint");
  // Once the form has a provider, it replaces the controls' own hints: "own hint" is no longer
  // returned, and a control the provider does not name gets an empty string.
  filter.set_provider(&form, [](const QWidget& control) -> QString {
    if (control.objectName() == "sButtonCalib") return "<b>Calibration</b><br>Starts it";
    if (control.objectName() == "sEditZuMEKeditAddedTimeMin") return "minutes";
    return {};
  });
  EXPECT_EQ(filter.hint_for(*labeled->line_edit()), "minutes");  // part of a control
  EXPECT_EQ(filter.hint_for(*other), "");                         // not in the table

  // Sending the help event directly runs the filter without moving the mouse; the local and global
  // positions both point 5,5 inside the button.
  QHelpEvent ask(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(button, &ask);
  EXPECT_EQ(filter.last_shown(), "<b>Calibration</b><br>Starts it");
  EXPECT_TRUE(QToolTip::isVisible());
  // The twenty-second duration is checked as a constant rather than by waiting for it.
  EXPECT_EQ(kHintDurationMs, 20000);
  QHelpEvent ask_other(QEvent::ToolTip, QPoint(5, 5), other->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(other, &ask_other);
  // An empty hint is recorded as shown, and the visible tip is then expected to close within
  // qWaitFor's default bound, long before twenty seconds.
  EXPECT_EQ(filter.last_shown(), "");
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
  qApp->removeEventFilter(&filter);
}

TEST(WindowFlags, StylesAndPlacement) {
  Form gauge("FormProgress");
  gauge.resize(320, 90);
  // All three styles are applied before the window is shown; each call changes only its own flag,
  // as the stay-on-top reset shows.
  set_stay_on_top(&gauge, true);
  set_no_title_buttons(&gauge);
  set_fixed_border(&gauge);
  EXPECT_TRUE(gauge.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(gauge.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_EQ(gauge.minimumSize(), gauge.maximumSize());
  set_stay_on_top(&gauge, false);
  EXPECT_FALSE(gauge.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  // Placement is checked on a shown window, whose frame geometry and screen are then known.
  ASSERT_TRUE(test::show_and_wait(&gauge));
  // A place past the screen's edge is pulled back inside it.
  place_window(&gauge, QPoint(5000, 5000));
  const QRect screen = gauge.screen()->availableGeometry();
  // QRect::right() is left + width - 1, so the window's right edge may reach right() + 1 and no
  // further.
  EXPECT_LE(gauge.pos().x() + gauge.frameGeometry().width(), screen.right() + 1);
  EXPECT_GE(gauge.pos().x(), screen.left());
}

TEST(Dialogs, TestModeRecordsAndAnswersFromTheScript) {
  RecordingDialogs boxes;
  // While use lives, dialogs() answers through boxes instead of real dialogs.
  ScopedDialogs use(boxes);
  // Scripted answers are used in order; once a list is empty, a box answers with its first button
  // and a file dialog is cancelled.
  boxes.box_answers = {BoxAnswer::No};
  boxes.file_answers = {QString("/tmp/flights.csv")};
  EXPECT_FALSE(ask_yes_no("Delete?"));
  EXPECT_TRUE(ask_yes_no("Again?"));  // script empty: the first button
  show_message("Saved");
  FileRequest save{"Export", "CSV file (*.csv)", "/tmp", "flights", "csv"};
  // save_file uses up the one scripted file name, so open_file finds the list empty and returns
  // nullopt; both requests are still recorded.
  EXPECT_EQ(dialogs().save_file(save), QString("/tmp/flights.csv"));
  EXPECT_EQ(dialogs().open_file(save), std::nullopt);  // cancelled
  EXPECT_EQ(boxes.texts(), (QStringList{"Delete?", "Again?", "Saved"}));
  // Index 2 is the show_message box, the third text recorded.
  EXPECT_EQ(boxes.boxes[2].kind, BoxKind::Information);
  ASSERT_EQ(boxes.file_requests.size(), 2u);
  EXPECT_EQ(boxes.file_requests[0].default_suffix, "csv");
}

TEST(Screenshot, AMappedWindowIsDrawnWithItsControls) {
  test::SampleForm sample;
  Form& form = *sample.form;
  ASSERT_TRUE(test::show_and_wait(&form));

  // The grab is retried until the picture has more than one colour; a null image means the window
  // was never drawn.
  const QImage shot = test::grab_drawn_window(&form);
  ASSERT_FALSE(shot.isNull());
  // The picture is saved before the size and colour checks, so a run that fails them still leaves
  // it to look at.
  test::save_screenshot(shot, "gui_screenshot");
  EXPECT_EQ(shot.size(), form.size());
  EXPECT_GT(test::distinct_colors(shot, shot.rect()), 8);
  for (QObject* component : form.components()) {
    auto* control = qobject_cast<QWidget*>(component);
    ASSERT_NE(control, nullptr);
    SCOPED_TRACE(control->objectName().toStdString());
    // Each control is drawn where it reports it is.
    const QRect area(control->mapTo(&form, QPoint(0, 0)), control->size());
    EXPECT_TRUE(form.rect().contains(area));
    EXPECT_TRUE(test::has_ink(shot, area));
  }
  // An empty corner of the window is plain background.
  EXPECT_FALSE(test::has_ink(shot, QRect(form.width() - 6, form.height() - 6, 4, 4)));
}

}  // namespace
}  // namespace window_helpers_test
}  // namespace app
