#include "app/gui/console_notice.h"

#include <unistd.h>

#include <cstring>

#include "app/gui/dialogs.h"

namespace app {

ConsoleIo ConsoleIo::standard() {
  ConsoleIo io;
  io.terminal = isatty(fileno(stdin)) != 0 && isatty(fileno(stdout)) != 0;
  return io;
}

void console_notice(const QStringList& lines, const ConsoleIo& io) {
  if (!io.terminal) {
    show_message(lines.join(QChar(u'\n')));
    return;
  }
  for (const QString& line : lines) std::fprintf(io.out, "%s\n", line.toUtf8().constData());
  std::fflush(io.out);
  // Wait for the end of a line; a long line is read in pieces, end of input
  // also ends the wait.
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, io.in) != nullptr) {
    const std::size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') break;
  }
}

}  // namespace app
