// The window-placement file: one record per window label in ".window-state.json" in the data
// folder. Portable; the GTK backend reads and applies the records.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zanfo::shell {

struct Placement {
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int x = 0;  // position of the window's frame
  int y = 0;
  int prev_x = 0;  // position before maximising
  int prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  // False when the position fields mean nothing: no position was ever known for the label (a
  // window that has only run where it cannot learn its position, as on Wayland). The record
  // then has no position, and the system places the window.
  bool has_position = true;

  bool operator==(const Placement&) const = default;
};

// A capture made where a window cannot learn its own position (Wayland) has a size and states
// only: the position saved before, if there is one, is kept as it was, so that a later session
// that can place windows (X11) still finds it, and no made-up position is ever written.
Placement keep_saved_position(Placement captured, const std::optional<Placement>& saved);

class PlacementStore {
 public:
  // Reads the file at `path`. A missing file means no records; one that cannot be parsed is
  // kept aside with a ".bad" suffix so that the next save does not destroy it unseen.
  explicit PlacementStore(std::filesystem::path path);

  std::optional<Placement> get(const std::string& label) const;
  void put(const std::string& label, const Placement& placement);

  // The file's whole text: every record known, including those of windows that are not open in
  // this run. The application's writer replaces the file with it atomically.
  std::string serialized() const;

  const std::filesystem::path& path() const { return path_; }
  // False when an unparsable file was found that could not be kept aside: it is never written
  // over.
  bool replaceable() const { return replaceable_; }

 private:
  std::filesystem::path path_;
  bool replaceable_ = true;
  std::map<std::string, Placement> records_;
};

}  // namespace zanfo::shell
