// Keeping a restored window on a screen that is really there: monitors come and go between
// runs (a laptop off its dock, a smaller resolution).
#pragma once

#include <vector>

namespace zanfo::shell {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// `window` unchanged when it overlaps any of `work_areas` (or there are none); otherwise moved
// into the nearest work area and shrunk to fit it, its size kept where it fits.
Rect fit_on_screen(const Rect& window, const std::vector<Rect>& work_areas);

}  // namespace zanfo::shell
