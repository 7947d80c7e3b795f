#include "shell/background_writer.hpp"

namespace zanfo::shell {

BackgroundWriter::BackgroundWriter(Write write) : write_(std::move(write)) {}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundWriter::write(std::filesystem::path path, std::string text) {
  {
    std::lock_guard lock(mutex_);
    pending_[std::move(path)] = std::move(text);
    // The thread starts with the first write, not with the program.
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  wake_.notify_all();
}

void BackgroundWriter::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void BackgroundWriter::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) {
      if (stopping_) return;
      continue;
    }
    auto next = pending_.extract(pending_.begin());
    writing_ = true;
    lock.unlock();
    // A failed write is dropped: the next save writes the whole file again.
    write_(next.key(), next.mapped());
    lock.lock();
    writing_ = false;
    if (pending_.empty()) idle_.notify_all();
  }
}

}  // namespace zanfo::shell
