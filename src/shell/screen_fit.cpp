/*
 * Returns the window untouched at the first usable work area it overlaps, and otherwise clamps its
 * size and then its position into the nearest one.
 */
#include "shell/screen_fit.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zanfo::shell {
namespace {

bool overlaps(const Rect& a, const Rect& b) {
  // Widened before adding, so x + width cannot overflow int; edges that merely touch do not
  // overlap.
  return int64_t{a.x} < int64_t{b.x} + b.width && int64_t{b.x} < int64_t{a.x} + a.width &&
         int64_t{a.y} < int64_t{b.y} + b.height && int64_t{b.y} < int64_t{a.y} + a.height;
}

// Squared distance between the two rectangles' nearest edges (0 when they touch).
int64_t distance(const Rect& a, const Rect& b) {
  auto gap = [](int64_t a0, int64_t a1, int64_t b0, int64_t b1) -> int64_t {
    if (a1 < b0) return b0 - a1;
    if (b1 < a0) return a0 - b1;
    return 0;
  };
  int64_t dx = gap(a.x, int64_t{a.x} + a.width, b.x, int64_t{b.x} + b.width);
  int64_t dy = gap(a.y, int64_t{a.y} + a.height, b.y, int64_t{b.y} + b.height);
  return dx * dx + dy * dy;
}

}  // namespace

Rect fit_on_screen(const Rect& window, const std::vector<Rect>& work_areas) {
  const Rect* nearest = nullptr;
  int64_t best = std::numeric_limits<int64_t>::max();
  for (const auto& area : work_areas) {
    if (area.width <= 0 || area.height <= 0) continue;
    if (overlaps(window, area)) return window;
    // Strictly less, so on a tie the earlier area wins.
    if (auto d = distance(window, area); d < best) {
      best = d;
      nearest = &area;
    }
  }
  if (!nearest) return window;
  Rect fitted = window;
  fitted.width = std::clamp(window.width, 1, nearest->width);
  fitted.height = std::clamp(window.height, 1, nearest->height);
  // The fitted size keeps the upper bound from falling below the lower one: width 800 in an area
  // from 0 to 1920 allows x up to 1120.
  fitted.x = std::clamp(window.x, nearest->x, nearest->x + nearest->width - fitted.width);
  fitted.y = std::clamp(window.y, nearest->y, nearest->y + nearest->height - fitted.height);
  return fitted;
}

}  // namespace zanfo::shell
