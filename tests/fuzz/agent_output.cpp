// The agent's output as its reader sees it: a byte stream cut into lines by the line splitter,
// each line that is not blank handed to the page as an event entry. Pipes deliver a stream in
// chunks of any size, so the lines must not depend on where the chunks end: the stream is fed
// whole, byte by byte, and cut in two at every boundary, and each way must give what a plain
// reading of the stream gives.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "code_bridge/line_splitter.hpp"
#include "code_bridge/text.hpp"
#include "fuzz_support.hpp"
#include "shell/bridge_delivery.hpp"

namespace {

using zanfo::code_bridge::LineSplitter;

// What came out: lines and drops, in order (a drop is written as nothing in `dropped`).
struct Split {
  std::vector<std::string> lines;
  std::vector<bool> dropped;
  bool operator==(const Split&) const = default;
  void line(std::string_view text) {
    lines.emplace_back(text);
    dropped.push_back(false);
  }
  void drop() {
    lines.emplace_back();
    dropped.push_back(true);
  }
};

Split feed(std::size_t max, const std::vector<std::string_view>& chunks) {
  Split out;
  LineSplitter splitter(
      max, [&](std::string_view line) { out.line(line); }, [&] { out.drop(); });
  for (auto chunk : chunks) splitter.feed(chunk);
  splitter.finish();
  return out;
}

// The stream read plainly: a line ends at a line feed, which goes with one carriage return
// right before it; the last line needs no line feed and keeps its carriage return; a line
// longer than the limit is dropped.
Split model(std::size_t max, std::string_view stream) {
  Split out;
  while (!stream.empty()) {
    auto newline = stream.find('\n');
    std::string_view line = stream.substr(0, newline);
    if (newline == std::string_view::npos) {
      stream = {};
    } else {
      stream.remove_prefix(newline + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (line.size() > max) {
      out.drop();
    } else {
      out.line(line);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte sets the line limit: small enough that the fuzzer reaches it, or large.
  std::size_t max = (data[0] & 0x80) ? std::size_t{1} << 20 : 1 + data[0] % 48;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Split whole = feed(max, {stream});
  FUZZ_CHECK(whole == model(max, stream));

  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(stream.substr(i, 1));
  FUZZ_CHECK(feed(max, bytes) == whole);

  // Every single cut for short streams; for longer ones, every cut near a line end or the line
  // limit, and a stride between.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    bool near_end = false;
    for (std::size_t j = cut > 2 ? cut - 2 : 0; j < stream.size() && j <= cut + 1; ++j) {
      near_end = near_end || stream[j] == '\n' || stream[j] == '\r';
    }
    bool near_limit = cut % (max + 1) <= 1;
    if (stream.size() > 64 && !near_end && !near_limit && cut % 61 != 0) continue;
    FUZZ_CHECK(feed(max, {stream.substr(0, cut), stream.substr(cut)}) == whole);
  }

  // The lines that are not blank go to the page as event entries, batched by commas inside
  // brackets, and the end of the output as an exit entry.
  std::string batch = "[";
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < whole.lines.size(); ++i) {
    const std::string& line = whole.lines[i];
    if (whole.dropped[i] || zanfo::code_bridge::is_blank(line)) continue;
    FUZZ_CHECK(line.size() <= max && line.find('\n') == std::string::npos);
    zanfo::shell::BridgeDelivery event{
        zanfo::shell::BridgeDelivery::Kind::event, {}, {}, false, line, {}};
    std::string entry = zanfo::shell::encode_delivery(event);
    auto parsed = nlohmann::json::parse(entry, nullptr, false);
    FUZZ_CHECK(parsed.is_array() && parsed.size() == 2 && parsed[0] == "e" &&
               parsed[1].is_string());
    // Valid UTF-8 arrives as it was printed; anything else arrives as valid UTF-8.
    if (zanfo::code_bridge::make_valid_utf8(line) == line) FUZZ_CHECK(parsed[1] == line);
    batch += entry + ",";
    sent.push_back(line);
  }
  batch += zanfo::shell::encode_delivery(
               {zanfo::shell::BridgeDelivery::Kind::exited, {}, {}, false, {}, {}}) +
           "]";
  auto parsed_batch = nlohmann::json::parse(batch, nullptr, false);
  FUZZ_CHECK(parsed_batch.is_array() && parsed_batch.size() == sent.size() + 1);
  FUZZ_CHECK(parsed_batch.back() == nlohmann::json::array({"x"}));
  return 0;
}
