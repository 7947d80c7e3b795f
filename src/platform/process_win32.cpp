// Win32 processes: CreateProcessW with overlapped named pipes, each child in a job object so
// that stopping it reaches every process it started, and closing the job (also when the
// application dies) kills them all.
#ifdef _WIN32

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/process_impl.hpp"
#include "platform/win32_text.hpp"

namespace zanfo::platform {

using win32::UniqueHandle;
using win32::widen;

namespace {

Result<Child> fail(DWORD error) {
  return Result<Child>{std::nullopt, win32::error_text(error)};
}

// Milliseconds for the wait functions, just below INFINITE at most.
DWORD wait_millis(std::optional<Clock::time_point> deadline) {
  auto left = millis_until(deadline, 0x7ffffffe);
  return left ? static_cast<DWORD>(*left) : INFINITE;
}

// Anonymous pipes cannot be waited on together with a stop event; a uniquely named pipe with
// overlapped I/O on the parent's end can. The child's end is an ordinary inheritable handle.
bool make_pipe(bool parent_reads, UniqueHandle& parent_end, UniqueHandle& child_end) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\zanfo-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(++counter);
  DWORD open_mode = (parent_reads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
                    FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  parent_end.reset(::CreateNamedPipeW(name.c_str(), open_mode,
                                      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                      65536, 65536, 0, nullptr));
  if (!parent_end) return false;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  child_end.reset(::CreateFileW(name.c_str(), parent_reads ? GENERIC_WRITE : GENERIC_READ, 0,
                                &inherit, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(child_end);
}

// Quotes one argument so that the child's C runtime reads it back unchanged.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// The application's environment for a child, as CreateProcessW takes it: each entry ended by a
// null character, and one more at the end. Windows' variable names ignore case.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra,
                               const std::string& removed_prefix) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_extra;
  for (const auto& [name, value] : extra) wide_extra.emplace_back(widen(name), widen(value));
  std::vector<std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    std::vector<std::wstring_view> own;
    for (const wchar_t* entry = env; *entry; entry += std::wcslen(entry) + 1)
      own.emplace_back(entry);
    entries = child_environment<wchar_t>(own, wide_extra, widen(removed_prefix), same_name);
    ::FreeEnvironmentStringsW(env);
  } else {
    entries = child_environment<wchar_t>({}, wide_extra, widen(removed_prefix), same_name);
  }
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

// ---- StopSource ----

struct StopSource::Impl {
  UniqueHandle event;
  std::atomic<bool> stopped{false};
};

StopSource::StopSource() : impl_(std::make_unique<Impl>()) {
  impl_->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}
StopSource::~StopSource() = default;
StopSource::operator bool() const {
  return static_cast<bool>(impl_->event);
}

void StopSource::request_stop() {
  if (impl_->stopped.exchange(true)) return;
  ::SetEvent(impl_->event.get());
}

bool StopSource::stop_requested() const {
  return impl_->stopped.load();
}

// ---- pipes ----

namespace {

// One overlapped operation, waited for together with the stop event. A pending operation that
// is given up is cancelled and waited for, because it would otherwise still write to the
// caller's buffer.
IoResult overlapped_io(HANDLE pipe, HANDLE event, bool reading, void* data, DWORD size,
                       const StopSource* stop, std::optional<Clock::time_point> deadline) {
  OVERLAPPED ov{};
  ov.hEvent = event;
  ::ResetEvent(event);
  BOOL done = reading ? ::ReadFile(pipe, data, size, nullptr, &ov)
                      : ::WriteFile(pipe, data, size, nullptr, &ov);
  DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
  IoStatus gave_up = IoStatus::ok;
  if (!done && error == ERROR_IO_PENDING) {
    HANDLE handles[2] = {event, stop ? stop->impl().event.get() : nullptr};
    DWORD count = stop ? 2 : 1;
    DWORD which = ::WaitForMultipleObjects(count, handles, FALSE, wait_millis(deadline));
    if (which != WAIT_OBJECT_0) {
      gave_up = which == WAIT_TIMEOUT ? IoStatus::timed_out : IoStatus::stopped;
      ::CancelIoEx(pipe, &ov);
    }
  } else if (!done) {
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
      return {reading ? IoStatus::end : IoStatus::failed, 0};
    }
    return {IoStatus::failed, 0};
  }
  DWORD transferred = 0;
  if (!::GetOverlappedResult(pipe, &ov, &transferred, TRUE)) {
    error = ::GetLastError();
    if (error == ERROR_OPERATION_ABORTED) return {gave_up, 0};
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
      return {reading ? IoStatus::end : IoStatus::failed, 0};
    }
    return {IoStatus::failed, 0};
  }
  if (reading && transferred == 0) return {gave_up == IoStatus::ok ? IoStatus::end : gave_up, 0};
  return {IoStatus::ok, transferred};
}

}  // namespace

IoResult PipeReader::read(std::span<char> buffer, const StopSource* stop,
                          std::optional<Clock::time_point> deadline) {
  DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1 << 30));
  return overlapped_io(impl_->pipe.get(), impl_->event.get(), true, buffer.data(), size, stop,
                       deadline);
}

IoStatus PipeWriter::write_all(std::string_view data, const StopSource* stop) {
  while (!data.empty()) {
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    auto result = overlapped_io(impl_->pipe.get(), impl_->event.get(), false,
                                const_cast<char*>(data.data()), size, stop, std::nullopt);
    if (result.status != IoStatus::ok) return result.status;
    data.remove_prefix(result.bytes);
  }
  return IoStatus::ok;
}

// ---- Child ----

void Child::terminate() {
  if (!impl_ || impl_->reaped) return;
  if (impl_->job) {
    ::TerminateJobObject(impl_->job.get(), 1);
  } else {
    ::TerminateProcess(impl_->process.get(), 1);
  }
}

std::optional<int> Child::wait(std::optional<Clock::time_point> deadline) {
  if (!impl_) return std::nullopt;
  if (!impl_->reaped) {
    DWORD got = ::WaitForSingleObject(impl_->process.get(), wait_millis(deadline));
    if (got == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = 0;
    impl_->status = ::GetExitCodeProcess(impl_->process.get(), &code) ? static_cast<int>(code) : -1;
    impl_->reaped = true;
  }
  return impl_->status;
}

// ---- spawn ----

Result<Child> spawn(const SpawnOptions& options) {
  std::wstring program = options.program.native();
  std::wstring command_line;
  append_argument(command_line, program);
  for (const auto& arg : options.args) append_argument(command_line, widen(arg));
  std::wstring env = environment_block(options.extra_env, options.removed_env_prefix);

  auto impl = std::make_unique<Child::Impl>();
  UniqueHandle child_ends[3];
  Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  UniqueHandle* parent_ends[3] = {&impl->in, &impl->out, &impl->err};
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::pipe) {
      if (!make_pipe(i != 0, *parent_ends[i], child_ends[i])) return fail(::GetLastError());
    } else {
      child_ends[i].reset(::CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                        0, nullptr));
      if (!child_ends[i]) return fail(::GetLastError());
    }
  }

  // Only the three standard handles are inherited, not every inheritable handle that another
  // thread happens to hold.
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_buffer(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
    return fail(::GetLastError());
  }
  HANDLE inherited[3] = {child_ends[0].get(), child_ends[1].get(), child_ends[2].get()};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    return fail(error);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = attributes;

  std::wstring working_dir = options.working_dir.native();
  PROCESS_INFORMATION info{};
  BOOL created = ::CreateProcessW(
      program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, env.data(),
      working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo, &info);
  DWORD create_error = created ? ERROR_SUCCESS : ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!created) return fail(create_error);

  impl->process.reset(info.hProcess);
  impl->pid = info.dwProcessId;
  UniqueHandle thread(info.hThread);
  // The job kills the whole tree on request, and when its last handle closes: also when the
  // application dies without stopping the agent.
  impl->job.reset(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!impl->job ||
      !::SetInformationJobObject(impl->job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits) ||
      !::AssignProcessToJobObject(impl->job.get(), impl->process.get())) {
    impl->job.reset();
  }
  ::ResumeThread(thread.get());
  return Result<Child>{Child(std::move(impl)), {}};
}

// Windows keeps an agent's descendants in a job object: no guard program.
void set_descendant_guard(std::filesystem::path) {}

}  // namespace zanfo::platform

#endif
