// The progress window of the flight read-out as a real window under Xvfb:
// its styles, the gauge moved through the synchronisation's interface, and
// its close handing the main window back.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/gui/hourglass.h"
#include "app/gui/tests/window_test_util.h"
#include "app/windows/UploadGaugeF.h"

namespace app {
namespace upload_gauge_test {
namespace {

TEST(UploadGauge, AStayOnTopLineWithoutTitleButtonsAndAFixedBorder) {
  TFormUploadGauge form;
  EXPECT_EQ(form.objectName(), "FormUploadGauge");
  EXPECT_EQ(form.sGauge1->objectName(), "sGauge1");
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_TRUE(form.ambiguous_component_names().isEmpty());
}

TEST(UploadGauge, ShowsTheProgressAndOnlyTheGaugeChanges) {
  QWidget main_window;
  main_window.setEnabled(false);
  TFormUploadGauge form(&main_window);
  UploadGauge& gauge = form;
  // As the read-out sets it: 3 flights stored, 13 on the logger.
  gauge.SetMinValue(0);
  gauge.SetMaxValue(13);
  gauge.SetMinValue(3);
  gauge.SetProgress(3);
  ASSERT_TRUE(test::show_and_wait(&form));
  EXPECT_EQ(form.sGauge1->text(), "0%");
  const QImage empty = test::grab_drawn_window(&form);
  ASSERT_FALSE(empty.isNull());
  test::save_screenshot(empty, "upload_gauge_0");

  gauge.SetProgress(8);
  EXPECT_EQ(form.sGauge1->text(), "50%");
  gauge.SetProgress(13);
  EXPECT_EQ(form.sGauge1->text(), "100%");
  QImage full;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    full = test::grab_mapped_window(&form);
    return !full.isNull() && full != empty;
  }));
  test::save_screenshot(full, "upload_gauge_100");
  ASSERT_EQ(full.size(), empty.size());

  // Every changed pixel lies on the gauge.
  const QRect bar(form.sGauge1->mapTo(&form, QPoint(0, 0)), form.sGauge1->size());
  int changed = 0;
  for (int y = 0; y < full.height(); ++y)
    for (int x = 0; x < full.width(); ++x)
      if (full.pixel(x, y) != empty.pixel(x, y)) {
        ++changed;
        ASSERT_TRUE(bar.contains(x, y)) << "pixel " << x << "," << y << " outside the gauge changed";
      }
  EXPECT_GT(changed, bar.width() * bar.height() / 4) << "the bar filled";
}

TEST(UploadGauge, ClosingEnablesTheMainWindowAndRestoresTheCursor) {
  QWidget main_window;
  main_window.setEnabled(false);
  TFormUploadGauge form(&main_window);
  ASSERT_TRUE(test::show_and_wait(&form));
  set_hourglass(true);
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(main_window.isEnabled());
  EXPECT_FALSE(hourglass_shown());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  TFormUploadGauge alone;  // without a main window
  ASSERT_TRUE(test::show_and_wait(&alone));
  EXPECT_TRUE(alone.close());
}

}  // namespace
}  // namespace upload_gauge_test
}  // namespace app
