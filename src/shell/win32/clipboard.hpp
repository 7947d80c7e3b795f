// The image on the system clipboard, read by native code when the user pasted into a page (no
// page is ever given clipboard access): the "PNG" format as it is when a program put one there,
// else the device-independent bitmap converted to PNG with WIC. What a page gets is Base64.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zanfo::shell::win32 {

// The largest PNG handed to a page and the largest bitmap converted into one. The clipboard is
// copied out on the UI thread when the user pastes and converted on another; these bounds keep a
// huge clipboard from filling the memory (a bitmap of 4096 x 4096 pixels, a 5K screenshot,
// still fits).
inline constexpr std::size_t kMaxPastedPngBytes = 32u << 20;
inline constexpr std::size_t kMaxPastedBitmapBytes = 64u << 20;

// What the clipboard holds as an image, copied out of it.
struct ClipboardImage {
  enum class Format { png, dib };
  Format format = Format::png;
  std::string bytes;
};

// The clipboard's image, or nothing when it holds none, holds one beyond the bounds, or stays
// held by another program for longer than a moment. UI thread (or any thread with COM).
std::optional<ClipboardImage> take_clipboard_image();
// A packed DIB (its header, colour masks or table, then its rows) as PNG, alpha kept when the
// bitmap has any; nothing when it is malformed or beyond the bounds.
std::optional<std::string> png_from_dib(std::string_view dib);
std::optional<std::string> base64(std::string_view bytes);
// The clipboard's image as Base64 of PNG bytes, ready for the page that pasted.
std::optional<std::string> pasted_image_base64();

}  // namespace zanfo::shell::win32
