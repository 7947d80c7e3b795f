// The GLib main loop's idle and timeout sources behind the engine-independent Timers.
#pragma once

#include "shell/timers.hpp"

namespace zanfo::shell::gtk {

// The one instance, for the default main context; it holds no state of its own.
Timers& loop_timers();

}  // namespace zanfo::shell::gtk
