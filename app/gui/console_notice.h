#pragma once
// A notice the program gives before it has any window and then stops on
// (the program's folder is not writable). From a terminal: the lines are
// written to it and the program waits until the user ends a line with Enter
// (or the input ends). Started from a desktop without a terminal: one modal
// box with the lines and OK. Either way no window of the program is created.
// Thread safety: the GUI thread, before the event loop runs.
#include <QStringList>
#include <cstdio>

namespace app {

struct ConsoleIo {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  // Whether `in` is a terminal; by default asked of the system.
  bool terminal = false;
  static ConsoleIo standard();
};

void console_notice(const QStringList& lines, const ConsoleIo& io = ConsoleIo::standard());

}  // namespace app
