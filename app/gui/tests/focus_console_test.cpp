// Leaving a control by focus, and the notice given before any window.
#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <stdexcept>

#include "app/gui/console_notice.h"
#include "app/gui/dialogs.h"
#include "app/gui/focus_exit.h"
#include "app/gui/tests/window_test_util.h"
#include "app/gui/widgets.h"

namespace app {
namespace focus_console_test {
namespace {

TEST(FocusExit, RunsAfterTheFocusMovedAndMayTakeItBack) {
  RecordingDialogs boxes;
  ScopedDialogs use(boxes);
  Form form("Form1");
  auto* layout = new QVBoxLayout(&form);
  auto* number = new LabeledEdit("sEditZuMEKeditAddedTimeMin", "Minuty", &form);
  auto* other = new Edit("sEdit2", &form);
  layout->addWidget(number);
  layout->addWidget(other);
  int exits = 0;
  on_exit(number, [&] {
    ++exits;
    show_error("Bad number");
    number->setFocus(Qt::OtherFocusReason);  // back to the bad value
    throw std::runtime_error("after the box");  // caught by the boundary
  });
  ASSERT_TRUE(test::show_and_wait(&form));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  number->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return number->line_edit()->hasFocus(); }));
  other->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(exits, 0);  // not inside the focus change itself
  ASSERT_TRUE(QTest::qWaitFor([&] { return exits == 1; }));
  EXPECT_TRUE(number->line_edit()->hasFocus());
  EXPECT_EQ(boxes.texts(), (QStringList{"Bad number", "after the box"}));
  // Taking the focus back raised no second exit.
  QCoreApplication::processEvents();
  EXPECT_EQ(exits, 1);
}

TEST(ConsoleNotice, TerminalWaitsForEnterDesktopShowsOneBox) {
  const QStringList lines{"Can not run from CDROM, copy exe file to harddrive.",
                          "Press any key to exit..."};
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  std::fputs("\nnot read\n", in);
  std::rewind(in);
  console_notice(lines, ConsoleIo{in, out, true});
  std::rewind(out);
  char written[200] = {};
  const std::size_t n = std::fread(written, 1, sizeof written - 1, out);
  EXPECT_EQ(std::string(written, n),
            "Can not run from CDROM, copy exe file to harddrive.\nPress any key to exit...\n");
  char rest[32] = {};
  EXPECT_NE(std::fgets(rest, sizeof rest, in), nullptr);  // only the first line was taken
  EXPECT_STREQ(rest, "not read\n");
  std::fclose(in);
  std::fclose(out);

  // End of input ends the wait too.
  std::FILE* empty = std::tmpfile();
  std::FILE* sink = std::tmpfile();
  console_notice(lines, ConsoleIo{empty, sink, true});
  std::fclose(empty);
  std::fclose(sink);

  RecordingDialogs boxes;
  ScopedDialogs use(boxes);
  console_notice(lines, ConsoleIo{nullptr, nullptr, false});
  EXPECT_EQ(boxes.texts(), QStringList{lines.join('\n')});
}

}  // namespace
}  // namespace focus_console_test
}  // namespace app
