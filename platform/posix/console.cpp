/*
 * Tells whether standard output and standard error are terminals by asking isatty, and builds and
 * destroys the streams object with defaults.
 */
#include "platform/console.h"

#include <unistd.h>

namespace nomvex::platform {

ConsoleStreams::ConsoleStreams() = default;
ConsoleStreams::~ConsoleStreams() = default;

bool StderrIsTerminal() { return isatty(STDERR_FILENO); }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO); }

}  // namespace nomvex::platform
