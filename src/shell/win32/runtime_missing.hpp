// What a user is told when the program cannot run its web view: the WebView2 Runtime is not
// installed, or the WebView2 loader is missing from the program's folder.
#pragma once

#include <string>

namespace zanfo::shell::win32 {

enum class MissingPart { runtime, loader };

// The exit status of a launch that could not start its web view.
inline constexpr int runtime_missing_exit_status = 3;

// The pt-BR text: what is missing and how to get it.
std::string missing_text(MissingPart part);

// Writes the text to standard error and shows it in a native message box until the user closes
// it, then returns the exit status. Writes nothing to the disk. A launch made while an earlier
// one still shows the box brings that box to the front instead of showing a second one.
int report_missing(MissingPart part, const std::string& detail);

}  // namespace zanfo::shell::win32
