// POSIX processes: vfork and exec, each child in a session of its own so that stopping it can
// reach every process it started.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace zanfo::platform {

namespace {

std::string os_error_text(int error) {
  return std::system_category().message(error);
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The child's ends are moved onto 0, 1 and 2; none of them may already sit there (an
// application started with a closed standard stream gets such numbers back from pipe()).
bool move_above_stdio(UniqueFd& fd) {
  if (!fd || fd.get() > 2) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

// Milliseconds for poll(): -1 waits without limit.
int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until `fd` is ready for `events`. Returns ok, stopped or timed_out; ok also covers
// hang-ups and errors, which the following read or write reports.
IoStatus wait_ready(int fd, short events, const StopSource* stop,
                    std::optional<Clock::time_point> deadline);

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra,
    std::string_view removed_prefix) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    auto eq = item.find('=');
    std::string_view name = item.substr(0, eq);
    if (!removed_prefix.empty() && name.starts_with(removed_prefix)) continue;
    bool replaced = std::any_of(extra.begin(), extra.end(),
                                [&](const auto& pair) { return pair.first == name; });
    if (!replaced) env.emplace_back(item);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// Everything the child needs, prepared before vfork(): after it, the child may only make
// async-signal-safe calls, so nothing there allocates.
struct ExecPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;
  int stdio[3];
  int error_fd;
  pid_t parent;
  int max_fd;
  // The read end of the application's life line, or -1 (see life_line()).
  int life_line;
};

// A pipe whose write end only the application holds (close-on-exec, so no child keeps it): it
// closes when the application ends, however it ends. Its read end sits above the standard
// streams and the watchdog's descriptor 3, so moving it there never lands on itself.
int life_line() {
  static const int read_end = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    int high = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    ::close(fds[0]);
    return high;  // the write end, fds[1], stays open for the life of the process
  }();
  return read_end;
}

// The watchdog of a child's process group: a shell started in the group that keeps nothing
// open but the life line (as descriptor 3). A background subshell waits for it to close and
// then kills the group, itself included; the shell that started it ends at once, so the
// watchdog is nobody's child in the group. Signals other than SIGKILL do not end it first.
constexpr const char* kWatchdogArgv[] = {"/bin/sh", "-c",
                                         "trap '' HUP INT QUIT TERM PIPE; "
                                         "(while read -r _ <&3; do :; done; kill -KILL 0) &",
                                         nullptr};
constexpr const char* kNoEnvironment[] = {nullptr};

// Starts the watchdog from the child, after vfork() and before exec: only vfork(), and calls
// that are async-signal-safe and leave the child's memory alone, are used.
bool start_watchdog(int life_line) {
  pid_t shell = ::vfork();
  if (shell == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0 ||
        ::dup2(life_line, 3) < 0) {
      ::_exit(127);
    }
    ::execve(kWatchdogArgv[0], const_cast<char* const*>(kWatchdogArgv),
             const_cast<char* const*>(kNoEnvironment));
    ::_exit(127);
  }
  if (shell < 0) return false;
  int status = 0;
  while (::waitpid(shell, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void report_and_exit(int error_fd, int error) {
  ssize_t ignored = ::write(error_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void exec_child(const ExecPlan& plan) {
  // Signals ignored by the application would stay ignored across exec; handlers would run in
  // this half-made child. Reset both while every signal is still blocked (see spawn()).
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  // A session of its own makes the child the leader of a new process group, which stopping it
  // kills as a whole; it also leaves the application's terminal alone.
  ::setsid();
#ifdef __linux__
  // Killed when the thread that started it ends, so a crashed application leaves no agent.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.parent) ::_exit(127);
#endif
  for (int target = 0; target < 3; ++target) {
    if (::dup2(plan.stdio[target], target) < 0) report_and_exit(plan.error_fd, errno);
  }
  // Descriptors that other threads opened without close-on-exec must not leak into the child.
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
  {
    for (int fd = 3; fd <= plan.max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (plan.life_line >= 0 && !start_watchdog(plan.life_line)) {
    report_and_exit(plan.error_fd, EAGAIN);
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  if (plan.working_dir && ::chdir(plan.working_dir) != 0) report_and_exit(plan.error_fd, errno);
  ::execve(plan.program, plan.argv, plan.envp);
  report_and_exit(plan.error_fd, errno);
}

// vfork() rather than fork(): the application's address space is large (the web engine's UI
// side), and copying its page tables for a child that only calls exec took about 7 ms, and as
// much again when exec threw the copy away. The child borrows the parent's memory until exec:
// exec_child() writes nothing but its own stack frame, every signal is blocked so no handler
// runs in it, and this thread waits meanwhile. A child that starts a watchdog first is forked:
// a vfork() inside a vfork() child shares one thread's state three ways, which sanitizers (and
// anything else that keeps per-thread state across vfork) cannot follow; agents start seldom.
// A function of its own, so that no local of the caller lives across the vfork().
[[gnu::noinline]] pid_t start_child(const ExecPlan& plan) {
  pid_t pid = plan.life_line >= 0 ? ::fork() : ::vfork();
  if (pid == 0) exec_child(plan);
  return pid;
}

}  // namespace

// ---- StopSource ----

struct StopSource::Impl {
  UniqueFd read_end;
  UniqueFd write_end;
  std::atomic<bool> stopped{false};
};

StopSource::StopSource() : impl_(std::make_unique<Impl>()) {
  make_pipe(impl_->read_end, impl_->write_end);
}
StopSource::~StopSource() = default;
StopSource::operator bool() const {
  return static_cast<bool>(impl_->read_end);
}

void StopSource::request_stop() {
  if (impl_->stopped.exchange(true)) return;
  // The byte is never read: the read end stays readable for every waiter from now on.
  char byte = 1;
  ssize_t ignored = ::write(impl_->write_end.get(), &byte, 1);
  (void)ignored;
}

bool StopSource::stop_requested() const {
  return impl_->stopped.load();
}

namespace {

IoStatus wait_ready(int fd, short events, const StopSource* stop,
                    std::optional<Clock::time_point> deadline) {
  while (true) {
    pollfd fds[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (stop) {
      fds[1].fd = stop->impl().read_end.get();
      count = 2;
    }
    int timeout = poll_timeout(deadline);
    int n = ::poll(fds, count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoStatus::ok;
    }
    if (fds[0].revents != 0) return IoStatus::ok;
    if (count == 2 && fds[1].revents != 0) return IoStatus::stopped;
    if (deadline && Clock::now() >= *deadline) return IoStatus::timed_out;
  }
}

}  // namespace

// ---- pipes ----

struct PipeReader::Impl {
  UniqueFd fd;
};

PipeReader::PipeReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeReader::~PipeReader() = default;

IoResult PipeReader::read(std::span<char> buffer, const StopSource* stop,
                          std::optional<Clock::time_point> deadline) {
  while (true) {
    ssize_t n = ::read(impl_->fd.get(), buffer.data(), buffer.size());
    if (n > 0) return {IoStatus::ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::end, 0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::failed, 0};
    IoStatus ready = wait_ready(impl_->fd.get(), POLLIN, stop, deadline);
    if (ready != IoStatus::ok) return {ready, 0};
  }
}

struct PipeWriter::Impl {
  UniqueFd fd;
};

PipeWriter::PipeWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeWriter::~PipeWriter() = default;

IoStatus PipeWriter::write_all(std::string_view data, const StopSource* stop) {
  // Writing to a pipe whose reader has gone raises SIGPIPE, whose default action would end the
  // whole application. Pipes have no MSG_NOSIGNAL, and ignoring the signal process-wide would
  // change it for every library in the process (and for children, which inherit ignored
  // signals), so it is blocked in this thread for the write and a raised one is consumed.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool was_blocked = sigismember(&old_set, SIGPIPE) == 1;

  IoStatus result = IoStatus::ok;
  while (!data.empty()) {
    ssize_t n = ::write(impl_->fd.get(), data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      IoStatus ready = wait_ready(impl_->fd.get(), POLLOUT, stop, std::nullopt);
      if (ready == IoStatus::stopped) {
        result = IoStatus::stopped;
        break;
      }
      continue;
    }
    if (errno == EPIPE && !was_blocked) {
      timespec zero{0, 0};
      while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    result = IoStatus::failed;
    break;
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return result;
}

// ---- Child ----

struct Child::Impl {
  pid_t pid = -1;
  bool reaped = false;
  int status = -1;
  UniqueFd in;
  UniqueFd out;
  UniqueFd err;
};

Child::Child() = default;
Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (impl_) {
      terminate();
      wait();
    }
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Child::~Child() {
  if (impl_ && !impl_->reaped) {
    terminate();
    wait();
  }
}

long Child::id() const {
  return impl_ ? static_cast<long>(impl_->pid) : -1;
}

std::unique_ptr<PipeWriter> Child::take_stdin() {
  if (!impl_ || !impl_->in) return nullptr;
  auto impl = std::make_unique<PipeWriter::Impl>();
  impl->fd = std::move(impl_->in);
  return std::make_unique<PipeWriter>(std::move(impl));
}

namespace {
std::unique_ptr<PipeReader> make_reader(UniqueFd& fd) {
  if (!fd) return nullptr;
  auto impl = std::make_unique<PipeReader::Impl>();
  impl->fd = std::move(fd);
  return std::make_unique<PipeReader>(std::move(impl));
}
}  // namespace

std::unique_ptr<PipeReader> Child::take_stdout() {
  return impl_ ? make_reader(impl_->out) : nullptr;
}
std::unique_ptr<PipeReader> Child::take_stderr() {
  return impl_ ? make_reader(impl_->err) : nullptr;
}

void Child::terminate() {
  if (!impl_ || impl_->reaped) return;
  // The child leads its own process group (it called setsid() before exec); until it is reaped
  // its id cannot be reused, so this reaches only the child and what it started.
  ::kill(-impl_->pid, SIGKILL);
}

std::optional<int> Child::wait(std::optional<Clock::time_point> deadline) {
  if (!impl_) return std::nullopt;
  auto sleep_for = std::chrono::milliseconds(1);
  while (!impl_->reaped) {
    int status = 0;
    pid_t got = ::waitpid(impl_->pid, &status, deadline ? WNOHANG : 0);
    if (got == impl_->pid) {
      impl_->reaped = true;
      impl_->status = exit_status_of(status);
      break;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Reaped elsewhere (SIGCHLD ignored): nothing is left to wait for.
      impl_->reaped = true;
      break;
    }
    if (Clock::now() >= *deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(sleep_for, *deadline - Clock::now()));
    sleep_for = std::min(sleep_for * 2, std::chrono::milliseconds(20));
  }
  return impl_->status;
}

// ---- spawn ----

Result<Child> spawn(const SpawnOptions& options) {
  std::vector<std::string> arg_strings;
  arg_strings.push_back(options.program.string());
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : arg_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings =
      child_environment(options.extra_env, options.removed_env_prefix);
  std::vector<char*> envp;
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  auto fail = [](int error) { return Result<Child>{std::nullopt, os_error_text(error)}; };

  auto impl = std::make_unique<Child::Impl>();
  UniqueFd child_ends[3];
  UniqueFd null_fd;
  auto need_null = [&]() -> int {
    if (!null_fd) null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    return null_fd.get();
  };
  Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  UniqueFd* parent_ends[3] = {&impl->in, &impl->out, &impl->err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::pipe) {
      bool ok = i == 0 ? make_pipe(child_ends[i], *parent_ends[i])
                       : make_pipe(*parent_ends[i], child_ends[i]);
      if (!ok) return fail(errno);
      if (!set_nonblocking(parent_ends[i]->get())) return fail(errno);
    } else {
      if (need_null() < 0) return fail(errno);
      child_ends[i].reset(::fcntl(null_fd.get(), F_DUPFD_CLOEXEC, 3));
      if (!child_ends[i]) return fail(errno);
    }
    if (!move_above_stdio(child_ends[i])) return fail(errno);
  }
  UniqueFd error_read, error_write;
  if (!make_pipe(error_read, error_write)) return fail(errno);
  if (!move_above_stdio(error_write)) return fail(errno);

  rlimit limit{};
  int max_fd = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    max_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }

  std::string working_dir = options.working_dir.string();
  ExecPlan plan{arg_strings[0].c_str(),
                argv.data(),
                envp.data(),
                working_dir.empty() ? nullptr : working_dir.c_str(),
                {child_ends[0].get(), child_ends[1].get(), child_ends[2].get()},
                error_write.get(),
                ::getpid(),
                max_fd,
                options.contain_descendants ? life_line() : -1};
  if (options.contain_descendants && plan.life_line < 0) return fail(errno);

  // Every signal stays blocked across vfork() so that no handler of the application runs in
  // the child before exec_child() has reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = start_child(plan);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(fork_error);

  impl->pid = pid;
  for (auto& end : child_ends) end.reset();
  error_write.reset();

  // The error pipe closes on a successful exec, or carries the errno of the failed step.
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(error_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    Child failed(std::move(impl));
    failed.wait();
    return fail(child_error);
  }
  return Result<Child>{Child(std::move(impl)), {}};
}

}  // namespace zanfo::platform

#endif
