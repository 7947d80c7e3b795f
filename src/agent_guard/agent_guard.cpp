// The guard of one agent: started by the application in a session of its own, it starts the
// agent and stays its closest ancestor that adopts orphans (a child subreaper), so that nothing
// the agent starts can get away, however it detaches (a new session, a double fork, nohup).
// When the application asks (it shuts its end of the control socket down), when the application
// ends however it ends (the socket closes with it), or when the agent ends by itself, the guard
// kills every process below it, reaps them all and ends.
//
//   zanfo-agent-guard PROGRAM [ARGUMENT...]
//
// Descriptor 3 is the control socket. The guard first writes an int there: 0 once the agent has
// started, or the errno of the failed exec. Standard input, output and error are the agent's;
// the guard lets go of them, so that they end with the last process that holds them.
//
// Only system calls here: the guard is small, starts in a millisecond and holds no memory.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr int kControl = 3;

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

bool send_all(int fd, const void* data, size_t size) {
  auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes a number in decimal, without printf; returns the end.
char* put_number(char* at, long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

char* put_text(char* at, const char* text) {
  while (*text) *at++ = *text++;
  return at;
}

// Kills every process that /proc/self/task/<pid>/children lists. False when it cannot be read
// (kernels built without it).
bool kill_listed_children(pid_t self) {
  char path[64];
  *put_text(put_number(put_text(path, "/proc/self/task/"), self), "/children") = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char listing[1 << 16];
  ssize_t got = 0, n;
  while (got < static_cast<ssize_t>(sizeof listing) &&
         (n = ::read(fd, listing + got, sizeof listing - static_cast<size_t>(got))) > 0) {
    got += n;
  }
  ::close(fd);
  pid_t pid = 0;
  for (ssize_t i = 0; i <= got; ++i) {
    if (i < got && listing[i] >= '0' && listing[i] <= '9') {
      pid = pid * 10 + (listing[i] - '0');
    } else if (pid > 0) {
      ::kill(pid, SIGKILL);
      pid = 0;
    }
  }
  return true;
}

// The parent of the process whose /proc folder is `name`, or 0. "pid (comm) state ppid ...":
// the name may hold spaces and parentheses, so the fields are read after the last ')'.
pid_t parent_of(int proc, const char* name) {
  char path[64];
  char* end = put_text(path, name);
  *put_text(end, "/stat") = '\0';
  int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char stat[512];
  ssize_t got = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (got <= 0) return 0;
  stat[got] = '\0';
  const char* close = nullptr;
  for (const char* p = stat; *p; ++p) {
    if (*p == ')') close = p;
  }
  // ") S 1234 ...": the state, then the parent.
  if (!close || close[1] != ' ' || !close[2] || close[3] != ' ') return 0;
  pid_t parent = 0;
  for (const char* p = close + 4; *p >= '0' && *p <= '9'; ++p) parent = parent * 10 + (*p - '0');
  return parent;
}

// The same, found by reading every process's parent from /proc/<pid>/stat. False when /proc
// cannot be read at all.
bool kill_children_by_parent(pid_t self) {
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  static char entries[1 << 15];
  long n;
  while ((n = ::getdents64(proc, entries, sizeof entries)) > 0) {
    for (long at = 0; at < n;) {
      auto* entry = reinterpret_cast<dirent64*>(entries + at);
      at += entry->d_reclen;
      pid_t pid = 0;
      const char* p = entry->d_name;
      for (; *p >= '0' && *p <= '9'; ++p) pid = pid * 10 + (*p - '0');
      if (*p != '\0' || pid <= 0) continue;
      if (parent_of(proc, entry->d_name) == self) ::kill(pid, SIGKILL);
    }
  }
  ::close(proc);
  return true;
}

// Kills every process below the guard. Killing a process orphans its children, which the
// kernel hands to the guard, so its children are looked for again after each round of deaths
// until nothing is left to wait for. Never waits for ever: without any way to list its children
// it gives up after a while (and said so when it started).
void kill_everything(pid_t agent_group, int children) {
  const pid_t self = ::getpid();
  bool listing = true;
  int rounds_without_listing = 0;
  while (true) {
    ::kill(-agent_group, SIGKILL);
    if (listing) listing = kill_listed_children(self);
    bool found = listing || kill_children_by_parent(self);
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) return;  // nothing is left below the guard
    if (!found && ++rounds_without_listing > 20) return;
    // Until the next death, or a while: one that comes between the listing and the wait is
    // not missed, and a child that does not die at once is looked for again.
    pollfd ready{children, POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) {
      signalfd_siginfo info;
      while (::read(children, &info, sizeof info) > 0) {
      }
    }
  }
}

// Whether this system lets the guard find its children at all.
bool can_list_processes() {
  int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || ::fcntl(kControl, F_GETFD) < 0) return 127;
  ::fcntl(kControl, F_SETFD, FD_CLOEXEC);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    int error = errno;
    send_all(kControl, &error, sizeof error);
    return 127;
  }
  sigset_t child_set, old_set;
  sigemptyset(&child_set);
  sigaddset(&child_set, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_set, &old_set);
  int children = ::signalfd(-1, &child_set, SFD_CLOEXEC | SFD_NONBLOCK);
  int exec_error[2];
  if (children < 0 || ::pipe2(exec_error, O_CLOEXEC) != 0) {
    int error = errno;
    send_all(kControl, &error, sizeof error);
    return 127;
  }

  const pid_t guard = ::getpid();
  pid_t agent = ::fork();
  if (agent == 0) {
    // A process group of the agent's own, so that a kill of the group reaches what it starts
    // in the usual way before the guard looks for stragglers.
    ::setpgid(0, 0);
    // Should the guard itself be killed, the agent goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guard) ::_exit(127);
    ::sigprocmask(SIG_SETMASK, &old_set, nullptr);
    ::execv(argv[1], argv + 1);
    int error = errno;
    ssize_t ignored = ::write(exec_error[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  int error = agent < 0 ? errno : 0;
  ::close(exec_error[1]);
  if (agent > 0) {
    ::setpgid(agent, agent);  // either side may get there first
    ssize_t n;
    do {
      n = ::read(exec_error[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof error)) error = 0;
  }
  ::close(exec_error[0]);

  if (error == 0 && !can_list_processes()) {
    // Said on the agent's error stream, which the application copies to its own.
    const char warning[] =
        "zanfo-agent-guard: /proc não pode ser lido; um processo que deixar a sessão do agente "
        "pode continuar depois dele\n";
    ssize_t ignored = ::write(2, warning, sizeof warning - 1);
    (void)ignored;
  }
  // The agent's streams are its own now: they must end when its last process lets go of them.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::close(null_fd);
  }

  bool reported = send_all(kControl, &error, sizeof error);
  if (error != 0) {
    if (agent > 0) kill_everything(agent, children);
    return 127;
  }
  if (!reported) {
    kill_everything(agent, children);
    return 1;
  }

  while (true) {
    pollfd fds[2] = {{kControl, POLLIN, 0}, {children, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      kill_everything(agent, children);
      return 1;
    }
    if (fds[0].revents != 0) {
      // The application asked, or has gone: either way everything below goes.
      kill_everything(agent, children);
      return 0;
    }
    signalfd_siginfo info;
    while (::read(children, &info, sizeof info) > 0) {
    }
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (reaped == agent) {
        // The agent has ended: what it left running ends with it.
        kill_everything(agent, children);
        return exit_status_of(status);
      }
    }
  }
}
