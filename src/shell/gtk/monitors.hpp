// The connected monitors, for keeping a restored window where the user can see it.
#pragma once

#include "shell/placement_store.hpp"

namespace zanfo::shell::gtk {

// `placement` with its position (and the position before maximising) moved onto the nearest
// monitor's work area and its size shrunk to fit, when it no longer overlaps any monitor.
Placement on_screen(Placement placement);

}  // namespace zanfo::shell::gtk
