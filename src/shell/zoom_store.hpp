// Page zoom: the ladder of levels the zoom keys step through, and the file that remembers each
// window label's level (".window-zoom.json" in the data folder, beside the placement file).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zanfo::shell {

inline constexpr double kZoomMin = 0.3;
inline constexpr double kZoomMax = 3.0;

// The next level of the ladder above (direction > 0) or below (direction < 0) `current`, held at
// the ladder's ends; 1.0 for direction 0. A level between two steps goes to the nearer one in
// the direction asked.
double zoom_step(double current, int direction);

class ZoomStore {
 public:
  // Reads the file at `path`. A missing file means no records; one that cannot be parsed is
  // kept aside with a ".bad" suffix. Levels outside the ladder's range are dropped.
  explicit ZoomStore(std::filesystem::path path);

  std::optional<double> get(const std::string& label) const;
  // The normal size is not recorded.
  void put(const std::string& label, double level);
  // The file's whole text, for the writer off the UI thread.
  std::string serialized() const;
  const std::filesystem::path& path() const { return path_; }
  // False when an unparsable file was found that could not be kept aside: it is never written
  // over.
  bool replaceable() const { return replaceable_; }

 private:
  std::filesystem::path path_;
  bool replaceable_ = true;
  std::map<std::string, double> levels_;
};

}  // namespace zanfo::shell
