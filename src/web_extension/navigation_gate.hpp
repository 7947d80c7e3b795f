// What the program and its web process extension (the navigation gate) say to each other.
#pragma once

namespace zanfo::web_extension {

// The extension's initialisation data: the service domain and the local origin's host, the
// settings the internal-host rule reads.
inline constexpr const char* settings_format = "(ss)";

// Sent to the web view with the address (a string) of a top-level navigation the extension
// cancelled because its host is foreign; the program hands it to the system handler.
inline constexpr const char* open_external_message = "zanfo.open-external";

// The same, for a redirect: the server of a page the window was loading sent it to a foreign
// host. On a built-in page (the splash handing over) the window then says so.
inline constexpr const char* redirected_away_message = "zanfo.redirected-away";

// Sent with the address (a string) of a top-level navigation the extension cancelled because it
// was plain http to an internal host that is not a loopback host.
inline constexpr const char* insecure_message = "zanfo.insecure";

// What a withheld top-level request is turned into: a scheme nobody handles, so the load fails in
// the web process itself, before anything is sent, and the page on screen stays.
inline constexpr const char* withheld_uri = "zanfo-withheld:navigation";

// Where the extension's folder lies, relative to the program's own folder.
inline constexpr const char* folder_from_program = "../lib/zanfo-desktop/web-extension";

}  // namespace zanfo::web_extension
