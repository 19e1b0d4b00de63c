// The author's details that the About and unknown-number dialogs show, in
// one place; the addresses are the build's settings.
#pragma once

#include "app/contact.h"

namespace nomvex::author {

// The copyright line and the mail address fit the dialogs' rectangles
// (233 and 117 pixels) in the forms' face; a test measures them.
inline constexpr const char* kCopyright = "Copyright (C) 2026 Nomvex developers";
inline constexpr const char* kBannerText = "Nomvex";

}  // namespace nomvex::author
