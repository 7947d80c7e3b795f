/*
 * Gathers bytes in line_ across feed calls until a line feed arrives, then complete_line hands the
 * line on or reports it as dropped. The view passed to on_line_ points into line_, which is
 * cleared right afterwards, so the callback must copy what it keeps.
 */
#include "code_bridge/line_splitter.hpp"

#include <utility>

namespace zanfo::code_bridge {

LineSplitter::LineSplitter(std::size_t max_line_bytes, LineFn on_line, DropFn on_drop)
    : max_(max_line_bytes), on_line_(std::move(on_line)), on_drop_(std::move(on_drop)) {}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto newline = bytes.find('\n');
    std::string_view part = bytes.substr(0, newline);
    if (!dropping_) {
      // One byte past the limit may be the carriage return that the line feed removes.
      if (line_.size() + part.size() > max_ + 1) {
        // Later parts of this line are skipped until complete_line resets dropping_, so on_drop_
        // runs once for it.
        line_.clear();
        line_.shrink_to_fit();
        dropping_ = true;
        on_drop_();
      } else {
        line_.append(part);
      }
    }
    if (newline == std::string_view::npos) return;
    complete_line();
    bytes.remove_prefix(newline + 1);
  }
}

void LineSplitter::finish() {
  if (!dropping_ && !line_.empty()) {
    if (line_.size() > max_) {
      on_drop_();
    } else {
      on_line_(line_);
    }
  }
  line_.clear();
  dropping_ = false;
}

void LineSplitter::complete_line() {
  if (!dropping_) {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // With a limit of 10, an 11-byte line without a carriage return gets this far and is dropped
    // here.
    if (line_.size() > max_) {
      on_drop_();
    } else {
      on_line_(line_);
    }
  }
  dropping_ = false;
  line_.clear();
  if (line_.capacity() > 1 << 20) line_.shrink_to_fit();
}

}  // namespace zanfo::code_bridge
