// What every fuzz target shares: the check that turns a broken property into a finding, and a
// private temporary folder that lives as long as the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace zanfo::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

// A broken property aborts, which libFuzzer records as a crash with its input, and which fails
// the replay of the committed cases.
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::zanfo::fuzz::fail(#condition, __FILE__, __LINE__))

// A folder of its own under the system's temporary folder (TMPDIR), removed at exit.
inline const std::filesystem::path& temp_root() {
  static const std::filesystem::path root = [] {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "zanfo-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("mkdtemp", __FILE__, __LINE__);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(temp_root(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return root;
}

// Empties a folder without removing it.
inline void empty_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("writing the input file", __FILE__, __LINE__);
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zanfo::fuzz
