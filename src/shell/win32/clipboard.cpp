#include "shell/win32/clipboard.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <wincrypt.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/win32/application.hpp"

namespace zanfo::shell::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// Closes the clipboard on every way out.
class OpenedClipboard {
 public:
  OpenedClipboard() {
    // Another program may hold the clipboard for a moment (it is putting something there, or
    // a clipboard manager is reading it): a few short tries, never a long wait.
    for (int attempt = 0; attempt < 10 && !open_; ++attempt) {
      if (attempt > 0) ::Sleep(10);
      open_ = ::OpenClipboard(nullptr) != FALSE;
    }
  }
  ~OpenedClipboard() {
    if (open_) ::CloseClipboard();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_ = false;
};

// The bytes of one clipboard format, copied out, or nothing when it is not there or larger
// than `limit`.
std::optional<std::string> copy_format(UINT format, std::size_t limit) {
  if (!::IsClipboardFormatAvailable(format)) return std::nullopt;
  HANDLE data = ::GetClipboardData(format);
  if (!data) return std::nullopt;
  const SIZE_T size = ::GlobalSize(data);
  if (size == 0 || size > limit) return std::nullopt;
  const void* bytes = ::GlobalLock(data);
  if (!bytes) return std::nullopt;
  std::string copy(static_cast<const char*>(bytes), size);
  ::GlobalUnlock(data);
  return copy;
}

// Where the parts of a packed DIB are, checked against its size.
struct DibLayout {
  LONG width = 0;
  LONG height = 0;  // rows, always positive
  bool top_down = false;
  WORD bits = 0;
  DWORD compression = BI_RGB;
  DWORD masks[4] = {};     // red, green, blue, alpha, when the bitmap names them
  std::size_t pixels = 0;  // offset of the first row
  std::size_t stride = 0;
};

std::optional<DibLayout> layout_of(std::string_view dib) {
  BITMAPINFOHEADER header;
  if (dib.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, dib.data(), sizeof header);
  if (header.biSize < sizeof header || header.biSize > dib.size()) return std::nullopt;
  if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN ||
      header.biPlanes != 1) {
    return std::nullopt;
  }
  DibLayout out;
  out.width = header.biWidth;
  out.top_down = header.biHeight < 0;
  out.height = out.top_down ? -header.biHeight : header.biHeight;
  out.bits = header.biBitCount;
  out.compression = header.biCompression;
  switch (out.bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return std::nullopt;
  }
  const std::uint64_t area = std::uint64_t(out.width) * std::uint64_t(out.height);
  if (area * 4 > kMaxPastedBitmapBytes) return std::nullopt;

  std::size_t offset = header.biSize;
  if (out.compression == BI_BITFIELDS) {
    // A plain info header has its three masks after it; the later headers hold four inside.
    if (header.biSize == sizeof header) {
      if (dib.size() < offset + 12) return std::nullopt;
      std::memcpy(out.masks, dib.data() + offset, 12);
      offset += 12;
    } else {
      // Three masks in a header of 52 bytes, alpha's too from 56 on.
      const std::size_t inside = header.biSize >= sizeof header + 16 ? 16 : 12;
      if (header.biSize < sizeof header + 12) return std::nullopt;
      std::memcpy(out.masks, dib.data() + sizeof header, inside);
    }
  }
  std::uint64_t colours = header.biClrUsed;
  if (colours == 0 && out.bits <= 8) colours = std::uint64_t(1) << out.bits;
  if (colours > 256 && out.bits <= 8) return std::nullopt;
  if (colours > (dib.size() - offset) / 4) return std::nullopt;
  offset += static_cast<std::size_t>(colours) * 4;
  out.pixels = offset;
  out.stride = ((std::size_t(out.width) * out.bits + 31) / 32) * 4;
  if (out.compression == BI_RGB || out.compression == BI_BITFIELDS) {
    if (std::uint64_t(out.stride) * std::uint64_t(out.height) > dib.size() - offset) {
      return std::nullopt;
    }
  }
  return out;
}

// 32 bits a pixel in the usual blue-green-red order: taken by hand, top row first, so that
// its fourth byte is kept as alpha (WIC's bitmap reader drops it). A bitmap whose fourth bytes
// are all zero says nothing of alpha: it is opaque.
std::optional<std::vector<BYTE>> bgra_rows(std::string_view dib, const DibLayout& d) {
  if (d.bits != 32) return std::nullopt;
  bool alpha_possible = true;
  if (d.compression == BI_BITFIELDS) {
    if (d.masks[0] != 0x00FF0000 || d.masks[1] != 0x0000FF00 || d.masks[2] != 0x000000FF) {
      return std::nullopt;
    }
    alpha_possible = d.masks[3] == 0xFF000000;
  } else if (d.compression != BI_RGB) {
    return std::nullopt;
  }
  const std::size_t row = std::size_t(d.width) * 4;
  std::vector<BYTE> out(row * std::size_t(d.height));
  for (LONG y = 0; y < d.height; ++y) {
    const LONG from = d.top_down ? y : d.height - 1 - y;
    std::memcpy(out.data() + row * std::size_t(y), dib.data() + d.pixels + d.stride * from, row);
  }
  bool any_alpha = false;
  if (alpha_possible) {
    for (std::size_t i = 3; i < out.size() && !any_alpha; i += 4) any_alpha = out[i] != 0;
  }
  if (!any_alpha) {
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0xFF;
  }
  return out;
}

std::optional<std::string> stream_bytes(IStream* stream) {
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return std::nullopt;
  if (stat.cbSize.QuadPart == 0 || stat.cbSize.QuadPart > kMaxPastedPngBytes) return std::nullopt;
  std::string out(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
  LARGE_INTEGER start{};
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return std::nullopt;
  ULONG read = 0;
  if (FAILED(stream->Read(out.data(), static_cast<ULONG>(out.size()), &read)) ||
      read != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> encode_png(IWICImagingFactory* factory, IWICBitmapSource* source) {
  UINT width = 0;
  UINT height = 0;
  WICPixelFormatGUID format{};
  if (FAILED(source->GetSize(&width, &height)) || FAILED(source->GetPixelFormat(&format))) {
    return std::nullopt;
  }
  ComPtr<IStream> stream;
  stream.Attach(::SHCreateMemStream(nullptr, 0));
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  if (!stream ||
      FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.GetAddressOf())) ||
      FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.GetAddressOf(), options.GetAddressOf())) ||
      FAILED(frame->Initialize(options.Get())) || FAILED(frame->SetSize(width, height))) {
    return std::nullopt;
  }
  // The encoder answers with the nearest format it writes; the pixels are converted to it
  // when it is not the source's own.
  WICPixelFormatGUID written = format;
  if (FAILED(frame->SetPixelFormat(&written))) return std::nullopt;
  ComPtr<IWICBitmapSource> pixels = source;
  if (!IsEqualGUID(written, format)) {
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.GetAddressOf())) ||
        FAILED(converter->Initialize(source, written, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
      return std::nullopt;
    }
    pixels = converter;
  }
  if (FAILED(frame->WriteSource(pixels.Get(), nullptr)) || FAILED(frame->Commit()) ||
      FAILED(encoder->Commit())) {
    return std::nullopt;
  }
  return stream_bytes(stream.Get());
}

}  // namespace

std::optional<ClipboardImage> take_clipboard_image() {
  OpenedClipboard clipboard;
  if (!clipboard) return std::nullopt;
  // The format programs that keep transparency put there, taken as it is; else the bitmap,
  // the version with an alpha mask first (the system makes either from the other).
  static const UINT png = ::RegisterClipboardFormatW(L"PNG");
  if (png != 0) {
    // Only what starts as a PNG file does; anything else under that name is passed over.
    constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    auto bytes = copy_format(png, kMaxPastedPngBytes);
    if (bytes && std::string_view(*bytes).substr(0, signature.size()) == signature) {
      return ClipboardImage{ClipboardImage::Format::png, std::move(*bytes)};
    }
  }
  // The bitmap's header and colour table come on top of its pixels.
  constexpr std::size_t dib_limit = kMaxPastedBitmapBytes + 4096;
  for (UINT format : {UINT(CF_DIBV5), UINT(CF_DIB)}) {
    if (auto bytes = copy_format(format, dib_limit)) {
      return ClipboardImage{ClipboardImage::Format::dib, std::move(*bytes)};
    }
  }
  return std::nullopt;
}

std::optional<std::string> png_from_dib(std::string_view dib) {
  auto layout = layout_of(dib);
  if (!layout) return std::nullopt;
  // COM for a thread that has none yet (the UI thread has it already).
  ComApartment com;
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.GetAddressOf())))) {
    return std::nullopt;
  }
  ComPtr<IWICBitmapSource> source;
  if (auto rows = bgra_rows(dib, *layout)) {
    ComPtr<IWICBitmap> bitmap;
    const UINT stride = static_cast<UINT>(layout->width) * 4;
    if (FAILED(factory->CreateBitmapFromMemory(
            static_cast<UINT>(layout->width), static_cast<UINT>(layout->height),
            GUID_WICPixelFormat32bppBGRA, stride, static_cast<UINT>(rows->size()), rows->data(),
            bitmap.GetAddressOf()))) {
      return std::nullopt;
    }
    source = bitmap;
  } else {
    // Every other bitmap (palettes, 16 and 24 bits, run-length rows) is a BMP file once it has
    // a file header: WIC's reader takes it from there.
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfSize = static_cast<DWORD>(sizeof file + dib.size());
    file.bfOffBits = static_cast<DWORD>(sizeof file + layout->pixels);
    std::string bmp(reinterpret_cast<const char*>(&file), sizeof file);
    bmp.append(dib);
    ComPtr<IStream> stream;
    stream.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(bmp.data()),
                                      static_cast<UINT>(bmp.size())));
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (!stream ||
        FAILED(factory->CreateDecoderFromStream(stream.Get(), &GUID_VendorMicrosoft,
                                                WICDecodeMetadataCacheOnDemand,
                                                decoder.GetAddressOf())) ||
        FAILED(decoder->GetFrame(0, frame.GetAddressOf()))) {
      return std::nullopt;
    }
    // Decoded now, while the stream and its bytes are still here.
    ComPtr<IWICBitmap> bitmap;
    if (FAILED(factory->CreateBitmapFromSource(frame.Get(), WICBitmapCacheOnLoad,
                                               bitmap.GetAddressOf()))) {
      return std::nullopt;
    }
    source = bitmap;
  }
  return encode_png(factory.Get(), source.Get());
}

std::optional<std::string> base64(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxPastedBitmapBytes) return std::nullopt;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const auto size = static_cast<DWORD>(bytes.size());
  constexpr DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  if (!::CryptBinaryToStringA(data, size, flags, nullptr, &length) || length == 0) {
    return std::nullopt;
  }
  std::string out(length, '\0');
  if (!::CryptBinaryToStringA(data, size, flags, out.data(), &length)) return std::nullopt;
  out.resize(length);  // without the terminating zero
  return out;
}

std::optional<std::string> pasted_image_base64() {
  auto image = take_clipboard_image();
  if (!image) return std::nullopt;
  if (image->format == ClipboardImage::Format::png) return base64(image->bytes);
  auto png = png_from_dib(image->bytes);
  if (!png) return std::nullopt;
  return base64(*png);
}

}  // namespace zanfo::shell::win32
