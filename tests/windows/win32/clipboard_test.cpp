// The pasted image under Wine, on its real clipboard: a bitmap becomes a PNG that WIC reads
// back with the same size, rows in order and alpha kept; a "PNG" put there comes back as it
// is; a clipboard without an image gives nothing.
#include "shell/win32/clipboard.hpp"

#include <gtest/gtest.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/win32/application.hpp"

namespace zanfo::shell::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// A packed DIB of `width` x `height`, its pixels given top row first as 0xAARRGGBB, stored
// bottom-up unless `top_down`, in 32 or 24 bits, with a plain or a version 5 header.
struct DibSpec {
  int width = 2;
  int height = 3;
  bool top_down = false;
  int bits = 32;
  bool v5 = false;
};

std::string make_dib(const DibSpec& spec, const std::vector<std::uint32_t>& pixels) {
  const std::size_t stride = ((std::size_t(spec.width) * spec.bits + 31) / 32) * 4;
  BITMAPV5HEADER header{};
  header.bV5Size = spec.v5 ? sizeof(BITMAPV5HEADER) : sizeof(BITMAPINFOHEADER);
  header.bV5Width = spec.width;
  header.bV5Height = spec.top_down ? -spec.height : spec.height;
  header.bV5Planes = 1;
  header.bV5BitCount = static_cast<WORD>(spec.bits);
  header.bV5Compression = spec.v5 ? BI_BITFIELDS : BI_RGB;
  header.bV5SizeImage = static_cast<DWORD>(stride * spec.height);
  if (spec.v5) {
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    header.bV5CSType = 0x73524742;  // LCS_sRGB, "sRGB" (the macro is a multi-character constant)
  }
  std::string dib(reinterpret_cast<const char*>(&header), header.bV5Size);
  std::string rows(stride * spec.height, '\0');
  for (int y = 0; y < spec.height; ++y) {
    const int stored = spec.top_down ? y : spec.height - 1 - y;
    for (int x = 0; x < spec.width; ++x) {
      const std::uint32_t p = pixels[std::size_t(y) * spec.width + x];
      char* at = rows.data() + stride * stored + std::size_t(x) * (spec.bits / 8);
      at[0] = char(p & 0xFF);
      at[1] = char((p >> 8) & 0xFF);
      at[2] = char((p >> 16) & 0xFF);
      if (spec.bits == 32) at[3] = char(p >> 24);
    }
  }
  return dib + rows;
}

struct Decoded {
  UINT width = 0;
  UINT height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, top row first
};

// The PNG read back with WIC.
std::optional<Decoded> decode_png(const std::string& png) {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.GetAddressOf())))) {
    return std::nullopt;
  }
  ComPtr<IStream> stream;
  stream.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(png.data()),
                                    static_cast<UINT>(png.size())));
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  Decoded out;
  if (!stream ||
      FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.GetAddressOf())) ||
      FAILED(decoder->GetFrame(0, frame.GetAddressOf())) ||
      FAILED(frame->GetSize(&out.width, &out.height)) ||
      FAILED(factory->CreateFormatConverter(converter.GetAddressOf())) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return std::nullopt;
  }
  out.pixels.resize(std::size_t(out.width) * out.height);
  if (FAILED(converter->CopyPixels(nullptr, out.width * 4, static_cast<UINT>(out.pixels.size() * 4),
                                   reinterpret_cast<BYTE*>(out.pixels.data())))) {
    return std::nullopt;
  }
  return out;
}

bool is_png(const std::string& bytes) {
  return bytes.rfind(std::string("\x89PNG\r\n\x1a\n", 8), 0) == 0;
}

// Puts each (format, bytes) on the clipboard, owned by a window of the test.
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = ::CreateWindowW(L"STATIC", L"clipboard owner", 0, 0, 0, 1, 1, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    put({});
    ::DestroyWindow(owner_);
  }

  void put(const std::vector<std::pair<UINT, std::string>>& formats) {
    ASSERT_TRUE(::OpenClipboard(owner_));
    ASSERT_TRUE(::EmptyClipboard());
    for (const auto& [format, bytes] : formats) {
      HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
      ASSERT_NE(memory, nullptr);
      std::memcpy(::GlobalLock(memory), bytes.data(), bytes.size());
      ::GlobalUnlock(memory);
      EXPECT_NE(::SetClipboardData(format, memory), nullptr);
    }
    ::CloseClipboard();
  }

  ComApartment com_;
  HWND owner_ = nullptr;
};

const std::vector<std::uint32_t> kPixels = {
    0x80FF0000, 0xFF00FF00,  // top row: half-transparent red, green
    0xFF0000FF, 0x00000000,  // blue, fully transparent
    0x40102030, 0xFFFFFFFF,  // bottom row
};

std::vector<std::uint32_t> opaque(std::vector<std::uint32_t> pixels) {
  for (auto& p : pixels) p |= 0xFF000000;
  return pixels;
}

TEST_F(Clipboard, BitmapsBecomePngsWithTheirRowsInOrderAndTheirAlpha) {
  struct Case {
    const char* name;
    DibSpec spec;
    std::vector<std::uint32_t> stored;
    std::vector<std::uint32_t> expected;
  };
  std::vector<std::uint32_t> no_alpha = kPixels;
  for (auto& p : no_alpha) p &= 0x00FFFFFF;
  const std::vector<Case> cases = {
      {"bottom-up, 32 bits with alpha", {}, kPixels, kPixels},
      {"top-down, 32 bits with alpha", {2, 3, true, 32, false}, kPixels, kPixels},
      {"version 5 header with an alpha mask", {2, 3, false, 32, true}, kPixels, kPixels},
      // A fourth byte that is zero everywhere says nothing of alpha: the image is opaque.
      {"32 bits without alpha", {}, no_alpha, opaque(kPixels)},
      {"24 bits", {2, 3, false, 24, false}, opaque(kPixels), opaque(kPixels)},
      {"24 bits, odd width", {3, 2, true, 24, false}, opaque(kPixels), opaque(kPixels)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dib = make_dib(c.spec, c.stored);
    auto png = png_from_dib(dib);
    ASSERT_TRUE(png);
    EXPECT_TRUE(is_png(*png));
    auto decoded = decode_png(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, UINT(c.spec.width));
    EXPECT_EQ(decoded->height, UINT(c.spec.height));
    // A fully transparent pixel's colour is not kept by every encoder: compare alpha alone.
    ASSERT_EQ(decoded->pixels.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      if ((c.expected[i] >> 24) == 0) {
        EXPECT_EQ(decoded->pixels[i] >> 24, 0u) << "pixel " << i;
      } else {
        EXPECT_EQ(decoded->pixels[i], c.expected[i]) << "pixel " << i;
      }
    }
  }
}

TEST_F(Clipboard, MalformedOrHugeBitmapsGiveNothing) {
  const std::string good = make_dib({}, kPixels);
  BITMAPINFOHEADER huge{};
  huge.biSize = sizeof huge;
  huge.biWidth = 100000;
  huge.biHeight = 100000;
  huge.biPlanes = 1;
  huge.biBitCount = 32;
  BITMAPINFOHEADER flat = huge;
  flat.biWidth = 2;
  flat.biHeight = 0;
  BITMAPINFOHEADER odd_bits = huge;
  odd_bits.biWidth = 2;
  odd_bits.biHeight = 2;
  odd_bits.biBitCount = 7;
  BITMAPINFOHEADER many_colours = odd_bits;
  many_colours.biBitCount = 8;
  many_colours.biClrUsed = 0xFFFFFFFF;
  auto bytes = [](const BITMAPINFOHEADER& h) {
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) + std::string(64, '\0');
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"header cut short", good.substr(0, 20)},
      {"rows cut short", good.substr(0, good.size() - 1)},
      {"beyond the bound", bytes(huge)},
      {"no rows", bytes(flat)},
      {"unknown depth", bytes(odd_bits)},
      {"colour table larger than the bitmap", bytes(many_colours)},
  };
  for (const auto& [name, dib] : cases) {
    EXPECT_FALSE(png_from_dib(dib)) << name;
  }
}

TEST_F(Clipboard, ABitmapOnTheClipboardIsReadAsAPng) {
  put({{CF_DIB, make_dib({}, kPixels)}});
  auto image = take_clipboard_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, ClipboardImage::Format::dib);
  auto encoded = pasted_image_base64();
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->find_first_of("\r\n"), std::string::npos);
  // Base64 of a PNG starts with its signature's.
  EXPECT_EQ(encoded->rfind("iVBORw0KGgo", 0), 0u);
  auto png = png_from_dib(image->bytes);
  ASSERT_TRUE(png);
  auto decoded = decode_png(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 2u);
  EXPECT_EQ(decoded->height, 3u);
  EXPECT_EQ(decoded->pixels[0], kPixels[0]);
}

TEST_F(Clipboard, APngOnTheClipboardIsTakenAsItIs) {
  auto png = png_from_dib(make_dib({3, 2, true, 32, false}, kPixels));
  ASSERT_TRUE(png);
  const UINT format = ::RegisterClipboardFormatW(L"PNG");
  ASSERT_NE(format, 0u);
  // Beside a bitmap of something else: the PNG is the one taken.
  put({{format, *png}, {CF_DIB, make_dib({}, kPixels)}});
  auto image = take_clipboard_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, ClipboardImage::Format::png);
  EXPECT_EQ(image->bytes, *png);
  EXPECT_EQ(pasted_image_base64(), base64(*png));

  // What is not a PNG under that name is passed over for the bitmap.
  put({{format, "not a png at all"}, {CF_DIB, make_dib({}, kPixels)}});
  image = take_clipboard_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, ClipboardImage::Format::dib);
}

TEST_F(Clipboard, TextOrNothingGivesNoImage) {
  put({});
  EXPECT_FALSE(take_clipboard_image());
  EXPECT_FALSE(pasted_image_base64());
  put({{CF_TEXT, std::string("iVBORw0KGgo\0", 12)}});
  EXPECT_FALSE(take_clipboard_image());
  EXPECT_FALSE(pasted_image_base64());
}

// A program that keeps the clipboard open does not hold the paste up: after a few short tries
// there is nothing, and once it lets go the image is there.
TEST_F(Clipboard, AClipboardHeldByAnotherThreadGivesNothingWithoutWaiting) {
  put({{CF_DIB, make_dib({}, kPixels)}});
  std::promise<void> opened;
  std::promise<void> release;
  std::thread holder([&] {
    // Opened for a window of its own: Wine lets two openers without a window share it.
    HWND window = ::CreateWindowW(L"STATIC", L"holder", 0, 0, 0, 1, 1, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    EXPECT_TRUE(::OpenClipboard(window));
    opened.set_value();
    release.get_future().wait();
    ::CloseClipboard();
    ::DestroyWindow(window);
  });
  opened.get_future().wait();
  EXPECT_FALSE(take_clipboard_image());
  release.set_value();
  holder.join();
  EXPECT_TRUE(take_clipboard_image());
}

TEST(PastedImage, Base64HasNoLineBreaks) {
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_FALSE(base64(""));
  const std::string long_input(300, '\xFF');
  auto long_output = base64(long_input);
  ASSERT_TRUE(long_output);
  EXPECT_EQ(long_output->size(), 400u);
  EXPECT_EQ(long_output->find_first_of("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zanfo::shell::win32
