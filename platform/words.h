// Words that name things of the system the program runs on: the system's
// reason for a failure, and the help's lines about where the program's
// files lie and what stops a run.  UTF-8, in the user's language.
#pragma once

#include <string>

namespace nomvex::platform {

// The reason for an errno value, as the system words it.
std::string Reason(int error);

// The help's line on where the number table is read from.
const char* TablePlacesHelp();

// The help's end of the exit statuses: those of a run stopped from outside.
const char* StoppedHelp();

}  // namespace nomvex::platform
