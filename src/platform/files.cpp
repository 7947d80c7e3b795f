/*
 * Words file errors for the user, moves unusable files aside and holds the fault seam for tests.
 * The fault is one process-wide function behind a mutex, and keep_aside() asks it just before its
 * rename.
 */
#include <cerrno>
#include <mutex>
#include <system_error>

#include "platform/files.hpp"

namespace zanfo::platform {

namespace fs = std::filesystem;

namespace {

std::mutex fault_mutex;
std::function<int(FileStep, const fs::path&)> fault;

}  // namespace

void set_file_fault(std::function<int(FileStep, const fs::path&)> new_fault) {
  std::lock_guard lock(fault_mutex);
  fault = std::move(new_fault);
}

int injected_fault(FileStep step, const fs::path& path) {
  std::function<int(FileStep, const fs::path&)> current;
  {
    std::lock_guard lock(fault_mutex);
    // The function is copied under the lock and called after it is released, so a fault may itself
    // call set_file_fault() without a deadlock.
    current = fault;
  }
  return current ? current(step, path) : 0;
}

std::string failure_text(const FileError& error) {
  const auto& code = error.code;
  if (code == std::errc::no_space_on_device) return "o disco está cheio";
#ifdef EDQUOT
  // The quota error has no std::errc name, so its number is compared, and only in the generic
  // category, where the number is an errno value.
  if (code.category() == std::generic_category() && code.value() == EDQUOT) {
    return "a cota de disco do usuário acabou";
  }
#endif
  if (code == std::errc::read_only_file_system) return "a pasta está num disco só de leitura";
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return "sem permissão para gravar na pasta";
  }
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    return "a pasta não existe";
  }
  if (code == std::errc::io_error) return "erro de leitura ou gravação no disco";
  return "erro do sistema (" + code.message() + ")";
}

bool keep_aside(const fs::path& path, FileError* error) {
  fs::path candidate = path;
  candidate += ".bad";
  for (int n = 1; n < 10000; ++n) {
    std::error_code ec;
    // The link itself is examined, not its target: a dangling link counts as a taken name, where
    // following it would report nothing there and let the rename replace it.
    if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found) {
      if (int injected = injected_fault(FileStep::keep_aside, path)) {
        ec = std::error_code(injected, std::generic_category());
      } else {
        fs::rename(path, candidate, ec);
      }
      if (ec && error) {
        *error = {portable_error(ec), "cannot keep " + path.string() + " aside: " + ec.message()};
      }
      // A failed rename ends the search; only a taken name leads to the next candidate.
      return !ec;
    }
    candidate = path;
    candidate += ".bad." + std::to_string(n);
  }
  if (error) {
    *error = {std::make_error_code(std::errc::file_exists),
              "no free name to keep " + path.string() + " aside"};
  }
  return false;
}

}  // namespace zanfo::platform
