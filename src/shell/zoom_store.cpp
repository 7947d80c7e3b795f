/*
 * Steps zoom levels along a fixed ladder and keeps one level per label in memory. The constructor
 * fills the map from the file, put() changes only the map, and serialized() turns it into text for
 * the caller to write.
 */
#include "shell/zoom_store.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include "shell/state_file.hpp"

namespace zanfo::shell {
namespace {

// The steps browsers use, so the keys feel the same here.
constexpr std::array<double, 13> kLadder = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                            1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels this close count as equal, so rounding cannot make a step land where it began: up from
// 1.0995 skips 1.1 and gives 1.25.
constexpr double kSame = 0.001;

}  // namespace

double zoom_step(double current, int direction) {
  // A NaN would fail each comparison below and end up at an end of the ladder.
  if (direction == 0 || !std::isfinite(current)) return 1.0;
  if (direction > 0) {
    for (double level : kLadder) {
      if (level > current + kSame) return level;
    }
    return kLadder.back();
  }
  for (auto it = kLadder.rbegin(); it != kLadder.rend(); ++it) {
    if (*it < current - kSame) return *it;
  }
  return kLadder.front();
}

ZoomStore::ZoomStore(std::filesystem::path path) : path_(std::move(path)) {
  auto parsed = read_state_object(path_, &replaceable_);
  if (!parsed) return;
  for (const auto& [label, level] : parsed->items()) {
    if (!level.is_number()) continue;
    double value = level.get<double>();
    // An unusable entry is skipped alone; the others still load.
    if (std::isfinite(value) && value >= kZoomMin - kSame && value <= kZoomMax + kSame) {
      levels_[label] = value;
    }
  }
}

std::optional<double> ZoomStore::get(const std::string& label) const {
  if (auto it = levels_.find(label); it != levels_.end()) return it->second;
  return std::nullopt;
}

void ZoomStore::put(const std::string& label, double level) {
  // Erasing also drops an earlier record, so get() then returns nothing for the label.
  if (std::abs(level - 1.0) < kSame) {
    levels_.erase(label);
  } else {
    levels_[label] = level;
  }
}

std::string ZoomStore::serialized() const {
  nlohmann::json all = nlohmann::json::object();
  for (const auto& [label, level] : levels_) all[label] = level;
  return all.dump(2);
}

}  // namespace zanfo::shell
