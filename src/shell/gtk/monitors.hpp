// The connected monitors, for keeping a restored window where the user can see it.
#pragma once

#include "shell/placement_store.hpp"

namespace zanfo::shell::gtk {

// `placement` with its position (and the position before maximising) moved onto the nearest
// monitor's work area and its size shrunk to fit, when it no longer overlaps any monitor.
Placement on_screen(Placement placement);

// False on a display where a window cannot learn or choose its own position (Wayland): there
// a position read back is made up, and one asked for is ignored.
bool window_positions_exist();

}  // namespace zanfo::shell::gtk
