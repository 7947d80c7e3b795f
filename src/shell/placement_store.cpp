/*
 * Keeps window placements in memory by label and converts them to and from JSON. The constructor
 * fills the map from the file once; after that get and put touch only the map, and a change
 * reaches the disk only when a caller writes out the text from serialized. Reading is lenient
 * about optional fields but drops a record without a usable size.
 */
#include "shell/placement_store.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "shell/state_file.hpp"

namespace zanfo::shell {
namespace {

using nlohmann::json;

std::optional<Placement> from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  Placement p;
  // A whole number that an int holds; a larger one is not cut down to one that looks right
  // (4294968576 is 1280 in an int).
  auto number = [&](const char* name, int& out) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_number_integer()) return false;
    // Unsigned values are compared as unsigned: read as a signed 64-bit number,
    // 18446744073709551615 would become -1 and pass the range check.
    bool fits = it->is_number_unsigned()
                    ? it->get<std::uint64_t>() <=
                          static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                    : it->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                          it->get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!fits) return false;
    out = static_cast<int>(it->get<std::int64_t>());
    return true;
  };
  auto flag = [&](const char* name, bool& out) {
    if (auto it = j.find(name); it != j.end() && it->is_boolean()) out = it->get<bool>();
  };
  if (!number("width", p.width) || !number("height", p.height)) return std::nullopt;
  if (p.width <= 0 || p.height <= 0) return std::nullopt;
  // A record with x but no y counts as having no position, and to_json then writes none of the
  // four position fields.
  bool has_x = number("x", p.x);
  bool has_y = number("y", p.y);
  p.has_position = has_x && has_y;
  // These defaults must come before the two reads below, since number leaves its target alone when
  // a field is missing or unfit. With x 100 and no prev_x, prev_x stays 100.
  p.prev_x = p.x;
  p.prev_y = p.y;
  number("prev_x", p.prev_x);
  number("prev_y", p.prev_y);
  flag("maximized", p.maximized);
  flag("visible", p.visible);
  flag("decorated", p.decorated);
  flag("fullscreen", p.fullscreen);
  return p;
}

json to_json(const Placement& p) {
  json j{{"width", p.width},     {"height", p.height},       {"maximized", p.maximized},
         {"visible", p.visible}, {"decorated", p.decorated}, {"fullscreen", p.fullscreen}};
  if (p.has_position) {
    j["x"] = p.x;
    j["y"] = p.y;
    j["prev_x"] = p.prev_x;
    j["prev_y"] = p.prev_y;
  }
  return j;
}

}  // namespace

Placement keep_saved_position(Placement captured, const std::optional<Placement>& saved) {
  // True only if saved holds a record, which is what makes the dereferences below valid. Otherwise
  // all four fields become 0, whatever was captured.
  captured.has_position = saved && saved->has_position;
  captured.x = captured.has_position ? saved->x : 0;
  captured.y = captured.has_position ? saved->y : 0;
  captured.prev_x = captured.has_position ? saved->prev_x : 0;
  captured.prev_y = captured.has_position ? saved->prev_y : 0;
  return captured;
}

PlacementStore::PlacementStore(std::filesystem::path path) : path_(std::move(path)) {
  auto parsed = read_state_object(path_, &replaceable_);
  if (!parsed) return;
  for (const auto& [label, record] : parsed->items()) {
    // An unusable record is skipped by itself; the others still load.
    if (auto p = from_json(record)) records_[label] = *p;
  }
}

std::optional<Placement> PlacementStore::get(const std::string& label) const {
  if (auto it = records_.find(label); it != records_.end()) return it->second;
  return std::nullopt;
}

void PlacementStore::put(const std::string& label, const Placement& placement) {
  records_[label] = placement;
}

std::string PlacementStore::serialized() const {
  // Starting from an object makes an empty store give {} rather than null.
  json all = json::object();
  for (const auto& [label, p] : records_) all[label] = to_json(p);
  return all.dump(2);
}

}  // namespace zanfo::shell
