// The scripts of the Windows backend, embedded from their files at build time.
#pragma once

#include <string_view>

namespace zanfo::scripts {

// The relay added to every document of a web view (relay.js).
std::string_view webview2_relay();

}  // namespace zanfo::scripts
