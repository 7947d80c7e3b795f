// The window placement and zoom files, read once at start from whatever a crash, another
// version or the user left there: every record read says what the file says, a save writes a
// file that reads back the same, and a file that is not a JSON object is kept aside as it was.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "shell/placement_store.hpp"
#include "shell/state_file.hpp"
#include "shell/zoom_store.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zanfo::shell::Placement;
using zanfo::shell::PlacementStore;
using zanfo::shell::write_state_file;
using zanfo::shell::ZoomStore;

// A member that is a whole number an int holds.
std::optional<int> int_member(const json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(value);
  }
  auto value = it->get<std::int64_t>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// The file's text as a JSON object, or nothing. A text with a NUL is not JSON, whatever
// precedes it.
std::optional<json> object_of(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  auto parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

void check_placements(const PlacementStore& store, const json& file) {
  for (const auto& [label, record] : file.items()) {
    auto placement = store.get(label);
    if (!placement) continue;
    // Whatever was read is what the file holds, never a number cut down to fit.
    FUZZ_CHECK(record.is_object());
    FUZZ_CHECK(int_member(record, "width") == placement->width && placement->width > 0);
    FUZZ_CHECK(int_member(record, "height") == placement->height && placement->height > 0);
    for (auto [name, value] :
         {std::pair{"x", placement->x}, std::pair{"y", placement->y},
          std::pair{"prev_x", placement->prev_x}, std::pair{"prev_y", placement->prev_y}}) {
      if (record.contains(name) && record[name].is_number_integer()) {
        FUZZ_CHECK(int_member(record, name) == value);
      }
    }
  }
}

void check_zoom(const ZoomStore& store, const json& file) {
  for (const auto& [label, level] : file.items()) {
    auto read = store.get(label);
    if (!read) continue;
    FUZZ_CHECK(level.is_number() && level.get<double>() == *read);
    FUZZ_CHECK(std::isfinite(*read) && *read > 0.29 && *read < 3.01);
  }
}

template <typename Store>
void check_saved(const Store& store, const fs::path& copy) {
  // Saved and read again, the store writes the same text.
  std::error_code ec;
  fs::remove(copy, ec);
  zanfo::fuzz::write_bytes(copy, store.serialized());
  Store again(copy);
  FUZZ_CHECK(again.serialized() == store.serialized());
  FUZZ_CHECK(object_of(store.serialized()).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = zanfo::fuzz::temp_root() / "data";
  std::string text(reinterpret_cast<const char*>(data), size);
  zanfo::fuzz::empty_folder(folder);
  fs::create_directories(folder);
  const fs::path placement_file = folder / ".window-state.json";
  const fs::path zoom_file = folder / ".window-zoom.json";
  zanfo::fuzz::write_bytes(placement_file, text);
  zanfo::fuzz::write_bytes(zoom_file, text);

  PlacementStore placements(placement_file);
  ZoomStore zooms(zoom_file);

  auto file = object_of(text);
  for (const fs::path& path : {placement_file, zoom_file}) {
    fs::path bad = path;
    bad += ".bad";
    if (file) {
      FUZZ_CHECK(!fs::exists(bad));
    } else {
      // Not an object: kept aside as it was, so nothing is lost unseen.
      FUZZ_CHECK(!fs::exists(path) && zanfo::fuzz::read_bytes(bad) == text);
    }
  }
  if (file) {
    check_placements(placements, *file);
    check_zoom(zooms, *file);
  } else {
    FUZZ_CHECK(placements.serialized() == "{}" && zooms.serialized() == "{}");
  }

  // A record put after any file is saved and read back.
  Placement placed{800, 600, -10, 20, 5, 6, true, true, false, false};
  placements.put("win-2", placed);
  zooms.put("win-2", 1.25);
  // Written as the application writes them: the whole text over a file it may replace.
  FUZZ_CHECK(placements.replaceable() && zooms.replaceable());
  FUZZ_CHECK(write_state_file(placement_file, placements.serialized()) &&
             write_state_file(zoom_file, zooms.serialized()));
  PlacementStore placements_again(placement_file);
  ZoomStore zooms_again(zoom_file);
  FUZZ_CHECK(placements_again.get("win-2") == placed);
  FUZZ_CHECK(zooms_again.get("win-2") == 1.25);
  FUZZ_CHECK(placements_again.serialized() == placements.serialized());
  FUZZ_CHECK(zooms_again.serialized() == zooms.serialized());
  check_saved(placements, folder / "placements-copy.json");
  check_saved(zooms, folder / "zoom-copy.json");
  return 0;
}
