#pragma once

#include <string_view>

// The texts of the scripts the program evaluates into pages, embedded at build time. Each one
// guards itself with a flag on window, so evaluating it twice in one document changes nothing.
namespace zanfo::scripts {

// The red bar shown while the web view reports no network.
std::string_view offline_bar();

// The poller that turns unread price alerts into notification requests.
std::string_view price_alerts();

// The fix that passes a clipboard image on to the page in a second paste event.
std::string_view paste_bridge();

// window.__zanfoCode and window.__zanfoDesktop.
std::string_view bridge();

// The about card. Before evaluating it, replace __ZANFO_SETTINGS__ with an object literal of the
// settings serviceOrigin, serviceDomain and shellName, then __ZANFO_BUILD__ (twice) with the
// application version and __ZANFO_SHELL__ (once) with the shell version, each literally and
// without rescanning inserted text.
std::string_view about();

// The relays the shells add to the pages that may talk to native code: WebKit's in an isolated
// world of the top frame, WebView2's in every document (it works only in the top one).
std::string_view webkit_relay();
std::string_view webview2_relay();

}  // namespace zanfo::scripts
