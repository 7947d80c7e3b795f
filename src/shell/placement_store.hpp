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

  bool operator==(const Placement&) const = default;
};

class PlacementStore {
 public:
  // Reads the file at `path`. A missing file means no records; one that cannot be parsed is
  // kept aside with a ".bad" suffix so that the next save does not destroy it unseen.
  explicit PlacementStore(std::filesystem::path path);

  std::optional<Placement> get(const std::string& label) const;
  void put(const std::string& label, const Placement& placement);

  // Replaces the file atomically with every record known, including those of windows that
  // are not open in this run. Returns false when the file could not be written.
  bool save() const;
  // The file's whole text as save() writes it.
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
