// The status bar's three panels and the drawn connection panel.
#include "app/gui/status_bar.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QVBoxLayout>

#include "app/gui/tests/window_test_util.h"
#include "app/gui/widgets.h"

namespace app {
namespace status_bar_test {
namespace {

// A 700 x 80 form with the status bar at its bottom, as the main window
// has it; the form owns the bar.
class StatusBarTest : public ::testing::Test {
 protected:
  StatusBarTest() : form("Form1") {
    form.resize(700, 80);
    auto* layout = new QVBoxLayout(&form);
    bar = new StatusBar("sStatusBar1", &form);
    layout->addStretch();
    layout->addWidget(bar);
  }
  Form form;
  StatusBar* bar;
};

TEST_F(StatusBarTest, ThreePanelsOfFixedWidthsAndTexts) {
  ASSERT_TRUE(test::show_and_wait(&form));
  EXPECT_EQ(bar->panel(0)->width(), 300);
  EXPECT_EQ(bar->panel(1)->width(), 100);
  EXPECT_GE(bar->panel(2)->width(), 50);
  EXPECT_EQ(bar->panel(3), nullptr);
  // Left to right from the bar's start; the last one reaches its end.
  EXPECT_LT(bar->panel(0)->x(), 8);
  EXPECT_LT(bar->panel(0)->geometry().right(), bar->panel(1)->x());
  EXPECT_LT(bar->panel(1)->geometry().right(), bar->panel(2)->x());
  EXPECT_GT(bar->panel(2)->geometry().right(), bar->width() - 8);

  bar->set_panel_text(0, "No device");
  bar->set_panel_text(2, "Application Rev: 1.00");
  bar->set_panel_text(3, "ignored");
  bar->set_panel_text(-1, "ignored");
  EXPECT_EQ(bar->panel_text(0), "No device");
  EXPECT_EQ(bar->panel_text(2), "Application Rev: 1.00");
  EXPECT_EQ(bar->panel_text(3), "");
}

TEST_F(StatusBarTest, ConnectionPanelIsDrawnFromTheStateAtEachPaint) {
  bool connected = true;
  bar->set_panel_text(1, "text is not used");
  bar->set_panel_drawer(1, [&](QPainter& painter, const QRect& rect) {
    draw_filled_panel(painter, rect, connection_panel_color(connected),
                      connected ? "Connected" : "Not connected");
  });
  ASSERT_TRUE(test::show_and_wait(&form));
  for (const bool state : {true, false}) {
    SCOPED_TRACE(state ? "connected" : "not connected");
    connected = state;
    const QImage panel = bar->panel(1)->grab().toImage();
    // A corner away from the text shows the fill, the text area white ink.
    EXPECT_EQ(QColor(panel.pixel(panel.width() - 2, panel.height() - 2)),
              connection_panel_color(state));
    EXPECT_GT(test::distinct_colors(panel, QRect(2, 1, 60, panel.height() - 1)), 1);
  }
  EXPECT_EQ(connection_panel_color(true), QColor(0, 100, 0));
  EXPECT_EQ(connection_panel_color(false), QColor(255, 0, 0));
}

// Panels widen for the texts they may show and for a longer text set later,
// never below their designed widths; the last panel's width is its least,
// so the bar (and the window around it) grows with it.
TEST_F(StatusBarTest, PanelsWidenForTheirTexts) {
  bar->set_panel_drawer(1, [](QPainter& painter, const QRect& rect) {
    draw_filled_panel(painter, rect, connection_panel_color(false), "x");
  });
  const QString long_text = QString("Nicht verbunden ").repeated(4);
  bar->fit_panel(0, {"No device"});
  bar->fit_panel(1, {"Connected", long_text});
  const QString revision = QString("Application Rev: 655.00      ").repeated(3);
  bar->fit_panel(2, {revision});
  ASSERT_TRUE(test::show_and_wait(&form));
  EXPECT_EQ(bar->panel(0)->width(), 300);
  const QFontMetrics drawn(filled_panel_font());
  EXPECT_GE(bar->panel(1)->width(), drawn.horizontalAdvance(long_text) + kFilledPanelTextLeft);
  EXPECT_GE(bar->panel(2)->width(), bar->width_for(2, revision));
  // The window grows when the layout asks; the X server's answer to the
  // first mapping may still come in and report the old size for a moment,
  // so the grown width is awaited.
  const int least = bar->panel(1)->width() + bar->panel(2)->width() + 300;
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.width() >= least; }))
      << form.width() << " < " << least;

  // A text set later that is longer than the fitted ones widens its panel;
  // a shorter one goes back to the fitted width.
  const QString name = QString("Device VID=0123 PID=4567 (Serial=ABCDEF01) ").repeated(2);
  bar->set_panel_text(0, name);
  EXPECT_EQ(bar->panel(0)->width(), bar->width_for(0, name));
  EXPECT_GT(bar->panel(0)->width(), 300);
  bar->set_panel_text(0, "ZuMEK");
  EXPECT_EQ(bar->panel(0)->width(), 300);
  // Fitting to short texts keeps the designed widths.
  bar->fit_panel(1, {"Ok"});
  EXPECT_EQ(bar->panel(1)->width(), 100);
}

}  // namespace
}  // namespace status_bar_test
}  // namespace app
