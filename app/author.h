// The author's details that the About and unknown-number dialogs show, in
// one place; the addresses are the build's settings.
#pragma once

#include "app/contact.h"

namespace nomvex::author {

// The copyright line fits About's 233 pixels in the forms' face, and the
// mail address (a build setting) the dialogs' 117 once condensed; a test
// measures both.
inline constexpr const char* kCopyright = "Copyright (C) 2026 Nomvex developers";
inline constexpr const char* kBannerText = "Nomvex";

}  // namespace nomvex::author
