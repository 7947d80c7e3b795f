// Cuts a byte stream into lines with bounded memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zanfo::code_bridge {

// Lines end at a line feed; the line feed and one carriage return right before it are
// removed. A line longer than the limit is never held in memory: it is dropped whole and the
// caller is told once, then splitting goes on at the next line.
class LineSplitter {
 public:
  using LineFn = std::function<void(std::string_view line)>;
  using DropFn = std::function<void()>;

  LineSplitter(std::size_t max_line_bytes, LineFn on_line, DropFn on_drop);

  void feed(std::string_view bytes);
  // The end of the stream: a last line without a line feed still counts.
  void finish();

 private:
  void complete_line();

  std::size_t max_;
  LineFn on_line_;
  DropFn on_drop_;
  std::string line_;
  bool dropping_ = false;
};

}  // namespace zanfo::code_bridge
