// Printing the page on screen through the system's print dialog, from the menu or from the
// page's own window.print(). The settings the user last printed with (printer, copies, the file
// of "Print to File") are kept in the data folder and offered again next time.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace zanfo::shell::gtk {

void print_page(WebKitWebView* view, const std::filesystem::path& settings_file);

// window.print() opens the same dialog with the same remembered settings.
void print_when_page_asks(WebKitWebView* view, const std::filesystem::path& settings_file);

}  // namespace zanfo::shell::gtk
