// POSIX processes: vfork and exec, each child in a session of its own so that stopping it can
// reach every process it started; a child that must not leave anything behind runs under the
// agent guard, which adopts whatever its descendants orphan.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/paths.hpp"
#include "platform/process_impl.hpp"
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
bool move_above_stdio(UniqueFd& fd, int lowest = 3) {
  if (!fd || fd.get() >= lowest) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, lowest);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

// Milliseconds for poll(): -1 waits without limit. A minute at most: the caller looks again.
int poll_timeout(std::optional<Clock::time_point> deadline) {
  auto left = millis_until(deadline, 60'000);
  return left ? static_cast<int>(*left) : -1;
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

// The application's environment for a child, with names compared exactly.
std::vector<std::string> environment_for_child(
    const std::vector<std::pair<std::string, std::string>>& extra,
    std::string_view removed_prefix) {
  std::vector<std::string_view> own;
  for (char** entry = environ; entry && *entry; ++entry) own.emplace_back(*entry);
  return child_environment<char>(own, extra, removed_prefix,
                                 [](std::string_view a, std::string_view b) { return a == b; });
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
  // A guard's end of its control socket (moved to descriptor 3), or -1 for a plain child.
  int control;
};

// Never destroyed: a thread that starts an agent may still be at work when the program ends.
std::mutex& guard_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::filesystem::path& guard_program() {
  static auto* program = new std::filesystem::path;
  return *program;
}

// The guard of contained children: set by the application's tests, otherwise where the program
// installs it beside its web process extension.
std::filesystem::path current_guard() {
  std::lock_guard lock(guard_mutex());
  if (guard_program().empty()) {
    if (auto dir = executable_dir()) {
      guard_program() = *dir / ".." / "lib" / "zanfo-desktop" / "zanfo-agent-guard";
    }
  }
  return guard_program();
}

// Descriptor 3 of a guard: its control socket.
constexpr int kGuardControl = 3;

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
  // Killed when the thread that started it ends, so a crashed application leaves no agent. Not
  // a guard: it must outlive the application long enough to kill what is below it, and it
  // learns of the application's end from its control socket.
  if (plan.control < 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.parent) ::_exit(127);
  }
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
  if (plan.control >= 0) {
    // dup2() clears close-on-exec on its target (the socket sits above it, see spawn()).
    if (::dup2(plan.control, kGuardControl) < 0) report_and_exit(plan.error_fd, errno);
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
// runs in it, and this thread waits meanwhile. A function of its own, so that no local of the
// caller lives across the vfork().
[[gnu::noinline]] pid_t start_child(const ExecPlan& plan) {
  pid_t pid = ::vfork();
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

IoResult PipeReader::read(std::span<char> buffer, const StopSource* stop,
                          std::optional<Clock::time_point> deadline) {
  while (true) {
    ssize_t n = ::read(impl_->pipe.get(), buffer.data(), buffer.size());
    if (n > 0) return {IoStatus::ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::end, 0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::failed, 0};
    IoStatus ready = wait_ready(impl_->pipe.get(), POLLIN, stop, deadline);
    if (ready != IoStatus::ok) return {ready, 0};
  }
}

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
    ssize_t n = ::write(impl_->pipe.get(), data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      IoStatus ready = wait_ready(impl_->pipe.get(), POLLOUT, stop, std::nullopt);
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

// ---- guards that do not do their work ----

// Everything below a guard is the guard's to end, but the agent it guards runs as the same user
// and can kill or stop it. So the application watches its guards: one that does not end within
// this time of being asked is killed (a stopped one too), and one that ended by a signal, which
// could not end what it held, has that ended here.
constexpr auto kGuardAnswer = std::chrono::milliseconds(500);

namespace {

// The processes that this application started itself and has not reaped: their guards and
// other children. Only these of its children with a session of their own are its own doing.
std::mutex& own_children_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<pid_t>& own_children() {
  static auto* children = new std::vector<pid_t>;
  return *children;
}
void add_own_child(pid_t pid) {
  std::lock_guard lock(own_children_mutex());
  own_children().push_back(pid);
}
void remove_own_child(pid_t pid) {
  std::lock_guard lock(own_children_mutex());
  std::erase(own_children(), pid);
}
bool is_own_child(pid_t pid) {
  std::lock_guard lock(own_children_mutex());
  auto& children = own_children();
  return std::find(children.begin(), children.end(), pid) != children.end();
}

struct ProcessEntry {
  pid_t pid = 0;
  char state = 0;
  pid_t parent = 0;
  pid_t session = 0;
};

// One process's state, parent and session, from /proc/<pid>/stat.
std::optional<ProcessEntry> read_process(const std::string& name) {
  UniqueFd fd(::open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char stat[512];
  ssize_t got = ::read(fd.get(), stat, sizeof stat - 1);
  if (got <= 0) return std::nullopt;
  std::string_view text(stat, static_cast<std::size_t>(got));
  // "pid (comm) state ppid pgrp session ...": the name may hold spaces and parentheses.
  auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  ProcessEntry entry;
  long pid = 0, parent = 0, group = 0, session = 0;
  std::string fields(text.substr(close + 1));
  if (std::sscanf(name.c_str(), "%ld", &pid) != 1 ||
      std::sscanf(fields.c_str(), " %c %ld %ld %ld", &entry.state, &parent, &group, &session) !=
          4) {
    return std::nullopt;
  }
  entry.pid = static_cast<pid_t>(pid);
  entry.parent = static_cast<pid_t>(parent);
  entry.session = static_cast<pid_t>(session);
  return entry;
}

// Every process of the system.
std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> entries;
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto entry = read_process(name)) entries.push_back(*entry);
  }
  return entries;
}

// Once this program is a subreaper, the orphans of everything it starts come to it, not only
// the agents': a program opened for the user, left by the helper that started it, say. When
// they end nobody else waits for them. A child that has ended, that this program did not start
// itself and that nobody has reaped for a round of two seconds, is reaped here. (The toolkit
// reaps its own children the moment they end.)
[[noreturn]] void reap_adopted_orphans() {
  const pid_t self = ::getpid();
  std::vector<pid_t> seen;
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<pid_t> ended;
    for (const auto& entry : list_processes()) {
      if (entry.parent == self && entry.state == 'Z' && !is_own_child(entry.pid)) {
        ended.push_back(entry.pid);
      }
    }
    for (pid_t pid : ended) {
      if (std::find(seen.begin(), seen.end(), pid) != seen.end()) {
        ::waitpid(pid, nullptr, WNOHANG);
      }
    }
    seen = std::move(ended);
  }
}

// Ends what a guard held once it has ended without doing so itself. The agent went with it (it
// dies with its parent). What the agent started is found two ways: the guard's session, whose
// id is the guard's own process id and cannot be reused while the guard is not reaped; and
// whatever left that session, which the kernel hands to this application as their nearest
// subreaper (see spawn()) once their parents die: children of this application in a session
// that is neither its own nor one of a child it started. (A program opened for the user that
// makes a session of its own is told apart only by not being there at that moment.)
void end_what_guard_held(pid_t guard) {
  const pid_t self = ::getpid();
  const pid_t own_session = ::getsid(0);
  std::vector<pid_t> adopted;
  for (int round = 0; round < 200; ++round) {
    bool found = false;
    for (const auto& entry : list_processes()) {
      if (entry.pid == guard || entry.pid == self) continue;
      bool held = entry.session == guard;
      bool left = entry.parent == self && entry.session != own_session && !is_own_child(entry.pid);
      if (!held && !left) continue;
      ::kill(entry.pid, SIGKILL);
      found = true;
      if (entry.parent == self &&
          std::find(adopted.begin(), adopted.end(), entry.pid) == adopted.end()) {
        adopted.push_back(entry.pid);
      }
    }
    // Its orphans become children of this application only as each dies: look again until a
    // round finds nothing.
    std::erase_if(adopted, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    if (!found && adopted.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// ---- Child ----

namespace {

// False when the guard was found ended and has been reaped here.
bool watch_guard(Child::Impl& impl) {
  siginfo_t info{};
  int result = ::waitid(P_PID, static_cast<id_t>(impl.pid), &info, WEXITED | WNOHANG | WNOWAIT);
  if (result == 0 && info.si_pid == impl.pid) {
    // Killed: what it held is still there. Ended on its own: it ended all of it first.
    if (info.si_code != CLD_EXITED) end_what_guard_held(impl.pid);
    int status = 0;
    while (::waitpid(impl.pid, &status, 0) < 0 && errno == EINTR) {
    }
    remove_own_child(impl.pid);
    impl.status = exit_status_of(status);
    impl.reaped = true;
    return false;
  }
  long long asked = impl.asked_at.load();
  if (asked != 0 && Clock::now() - Clock::time_point(Clock::duration(asked)) > kGuardAnswer) {
    // Stopped or stuck: a stopped process is killed as well.
    ::kill(impl.pid, SIGKILL);
  }
  return true;
}

}  // namespace

void Child::terminate() {
  if (!impl_ || impl_->reaped) return;
  if (impl_->control) {
    // The guard kills and reaps everything below it, then ends; nothing here waits for that.
    // Whoever waits for it kills it should it not end in time (see wait()).
    ::shutdown(impl_->control.get(), SHUT_RDWR);
    long long none = 0;
    impl_->asked_at.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    return;
  }
  // The child leads its own process group (it called setsid() before exec); until it is reaped
  // its id cannot be reused, so this reaches only the child and what it started.
  ::kill(-impl_->pid, SIGKILL);
}

std::optional<int> Child::wait(std::optional<Clock::time_point> deadline) {
  if (!impl_) return std::nullopt;
  auto sleep_for = std::chrono::milliseconds(1);
  const bool guarded = static_cast<bool>(impl_->control);
  // Reaped elsewhere (SIGCHLD ignored): nothing is left to wait for.
  auto reaped_elsewhere = [&] {
    remove_own_child(impl_->pid);
    impl_->reaped = true;
  };
  while (!impl_->reaped) {
    if (guarded) {
      // A guard is reaped only by watch_guard(), which first ends what a guard that was killed
      // still held: reaping it here, in the moment between its look and its death (the kill
      // it sends to a guard that does not answer, say), would leave that behind.
      if (!watch_guard(*impl_)) continue;
      if (::kill(impl_->pid, 0) < 0 && errno == ESRCH) {
        reaped_elsewhere();
        break;
      }
    } else {
      int status = 0;
      pid_t got = ::waitpid(impl_->pid, &status, deadline ? WNOHANG : 0);
      if (got == impl_->pid) {
        remove_own_child(impl_->pid);
        impl_->reaped = true;
        impl_->status = exit_status_of(status);
        break;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        reaped_elsewhere();
        break;
      }
    }
    if (deadline && Clock::now() >= *deadline) return std::nullopt;
    std::this_thread::sleep_for(
        deadline ? std::min<Clock::duration>(sleep_for, *deadline - Clock::now()) : sleep_for);
    sleep_for = std::min(sleep_for * 2, std::chrono::milliseconds(20));
  }
  return impl_->status;
}

// ---- spawn ----

void set_descendant_guard(std::filesystem::path program) {
  std::lock_guard lock(guard_mutex());
  guard_program() = std::move(program);
}

Result<Child> spawn(const SpawnOptions& options) {
  std::vector<std::string> arg_strings;
  std::filesystem::path guard;
  if (options.contain_descendants) {
    guard = current_guard();
    if (guard.empty()) return Result<Child>{std::nullopt, os_error_text(ENOENT)};
    arg_strings.push_back(guard.string());
  }
  arg_strings.push_back(options.program.string());
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : arg_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings =
      environment_for_child(options.extra_env, options.removed_env_prefix);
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
  // A guard's control socket is moved onto descriptor 3 in the child: nothing it still needs
  // after that may sit there.
  const int lowest = options.contain_descendants ? kGuardControl + 1 : 3;
  if (!move_above_stdio(error_write, lowest)) return fail(errno);
  UniqueFd guard_end;
  if (options.contain_descendants) {
#ifdef __linux__
    // Should a guard be killed, what it held comes here instead of escaping to init, so that
    // it can still be ended (see end_what_guard_held()).
    static const bool subreaper = [] {
      if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
      try {
        std::thread(reap_adopted_orphans).detach();
      } catch (const std::system_error&) {
        // Without it, what others orphan stays unreaped until the program ends.
      }
      return true;
    }();
    (void)subreaper;
#endif
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(errno);
    impl->control.reset(ends[0]);
    guard_end.reset(ends[1]);
    if (!move_above_stdio(guard_end, lowest)) return fail(errno);
  }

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
                guard_end ? guard_end.get() : -1};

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
  add_own_child(pid);
  for (auto& end : child_ends) end.reset();
  error_write.reset();
  guard_end.reset();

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
  if (impl->control) {
    // The guard says whether the program itself could be started: 0, or the errno of its exec.
    int guard_error = 0;
    do {
      got = ::recv(impl->control.get(), &guard_error, sizeof guard_error, MSG_WAITALL);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof guard_error)) guard_error = EAGAIN;
    if (guard_error != 0) {
      Child failed(std::move(impl));
      failed.wait();
      return fail(guard_error);
    }
  }
  return Result<Child>{Child(std::move(impl)), {}};
}

}  // namespace zanfo::platform

#endif
