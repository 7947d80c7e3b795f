// The web context every window shares: the profile (its data and cache folders, the cookies
// kept there), the web processes' sandbox and navigation gate, the preferred language, the
// built-in pages' scheme, the service's name looked up early, and downloads that ask where to
// be saved.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "config.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace zanfo::shell::gtk {

// `data_dir` and `cache_dir`: the profile's folders, made private to the user already.
GObjectPtr<WebKitWebContext> make_web_context(const config::Settings& settings,
                                              const std::filesystem::path& data_dir,
                                              const std::filesystem::path& cache_dir);

}  // namespace zanfo::shell::gtk
