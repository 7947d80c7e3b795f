// The local origin: the built-in pages served from the embedded asset table under a custom
// scheme that web pages can neither load, frame, fetch nor navigate to.
#pragma once

#include <webkit2/webkit2.h>

#include "config.hpp"

namespace zanfo::shell::gtk {

void register_local_scheme(WebKitWebContext* context, const config::Settings& settings);

}  // namespace zanfo::shell::gtk
