#include "code_bridge/agent.hpp"

#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "code_bridge/error_output.hpp"
#include "code_bridge/sidecar.hpp"
#include "platform/paths.hpp"

namespace zanfo::code_bridge {

namespace fs = std::filesystem;

const std::string_view kInvalidProjectDir = "pasta do projeto inválida";
const std::string_view kAgentNotFound =
    "tarn não encontrado — instale o tarn (ZANFO-CODE) e deixe no PATH (Unix: install.sh; "
    "Windows: tarn.exe no PATH ou %LOCALAPPDATA%\\Programs\\tarn)";
const std::string_view kAgentStartFailed = "falha ao iniciar tarn: ";
const std::string_view kInputDropped =
    "o tarn não está lendo a entrada; a mensagem não foi entregue";

// ---- Sidecars ----

// Whether the registry still takes what spawn threads hand back. Once it is closed no thread
// posts for it any more, so nothing reaches a registry or a shell that has gone.
struct Sidecars::Mailbox {
  std::mutex mutex;
  bool open = true;
};

struct Sidecars::Launch {
  Launch(shell::Shell& s, WindowContext c, SpawnDone d)
      : shell(s), ctx(std::move(c)), done(std::move(d)) {}
  shell::Shell& shell;
  WindowContext ctx;
  SpawnDone done;
  // UI thread only.
  bool cancelled = false;
  std::deque<std::function<void()>> waiting;
};

namespace {

// What a spawn's thread hands back: the started agent, or the failure text for the page.
struct Started {
  std::optional<platform::Child> child;
  std::optional<std::string> error;
};

Started start_agent(const AgentRequest& request, const AgentSearch& search) {
  Started started;
  std::error_code ec;
  if (request.project_dir.empty() || request.project_dir.find('\0') != std::string::npos ||
      !fs::is_directory(platform::path_from_utf8(request.project_dir), ec)) {
    started.error = std::string(kInvalidProjectDir);
    return started;
  }
  auto program = find_agent_program_in(search);
  if (!program) {
    started.error = std::string(kAgentNotFound);
    return started;
  }
  auto child = platform::spawn(agent_command(*program, request));
  if (!child) {
    started.error = std::string(kAgentStartFailed) + child.error;
    return started;
  }
  started.child = std::move(*child.value);
  return started;
}

}  // namespace

Sidecars::Sidecars(AgentLimits limits) : limits_(limits), mailbox_(std::make_shared<Mailbox>()) {}

Sidecars::~Sidecars() {
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->open = false;
  }
  kill_all_agents();
  // The last of the agents' messages, as long as the stream takes them at once.
  flush_stderr(std::chrono::milliseconds(100));
}

void Sidecars::spawn(shell::Shell& shell, const WindowContext& ctx, AgentRequest request,
                     AgentSearch search, SpawnDone done) {
  auto launch = std::make_shared<Launch>(shell, ctx, std::move(done));
  launches_[ctx.label] = launch;
  // The agent runs under its guard, which is not tied to the thread that started it, so a
  // thread of its own may start it. Detached: a folder on a dead mount may hold it for minutes,
  // and the program may end meanwhile; it touches only what it owns and the mailbox.
  auto job = [this, launch, mailbox = mailbox_, request = std::move(request),
              search = std::move(search)] {
    auto started = std::make_shared<Started>(start_agent(request, search));
    std::lock_guard lock(mailbox->mutex);
    if (!mailbox->open) return;
    launch->shell.post([this, launch, started] {
      if (launch->cancelled) {
        if (started->child) platform::reap_in_background(std::move(*started->child));
        return;
      }
      finish(launch, std::move(started->child), std::move(started->error));
    });
  };
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& e) {
    launches_.erase(ctx.label);
    launch->done(std::string(kAgentStartFailed) + e.code().message());
  }
}

void Sidecars::finish(const std::shared_ptr<Launch>& launch, std::optional<platform::Child> child,
                      std::optional<std::string> error) {
  const std::string label = launch->ctx.label;
  launches_.erase(label);
  if (!error) {
    std::string text;
    auto sidecar =
        Sidecar::start(std::move(*child), launch->shell, launch->ctx.window, limits_, text);
    if (!sidecar) {
      error = std::string(kAgentStartFailed) + text;
    } else {
      std::unique_ptr<Sidecar> old;
      std::lock_guard lock(mutex_);
      auto& slot = agents_[label];
      old = std::move(slot);
      // The old agent's output still on its way is dropped and its exited event handed over
      // here, before the answer to this spawn and before the new agent may say anything.
      if (old) old->stop();
      slot = std::move(sidecar);
      slot->open();
    }
  }
  launch->done(std::move(error));
  auto waiting = std::move(launch->waiting);
  for (auto& action : waiting) in_turn(label, std::move(action));
}

void Sidecars::in_turn(const std::string& label, std::function<void()> action) {
  if (auto it = launches_.find(label); it != launches_.end()) {
    it->second->waiting.push_back(std::move(action));
    return;
  }
  action();
}

bool Sidecars::send(const std::string& label, std::string line) {
  std::lock_guard lock(mutex_);
  auto it = agents_.find(label);
  return it == agents_.end() || it->second->send(std::move(line));
}

void Sidecars::kill_agent(const std::string& label) {
  if (auto it = launches_.find(label); it != launches_.end()) {
    it->second->cancelled = true;
    launches_.erase(it);
  }
  std::lock_guard lock(mutex_);
  auto it = agents_.find(label);
  if (it == agents_.end()) return;
  it->second->stop();
  agents_.erase(it);
}

void Sidecars::kill_all_agents() {
  for (auto& [label, launch] : launches_) launch->cancelled = true;
  launches_.clear();
  std::lock_guard lock(mutex_);
  for (auto& [label, sidecar] : agents_) sidecar->terminate();
  for (auto& [label, sidecar] : agents_) sidecar->stop();
  agents_.clear();
  // A guard that its agent stopped is killed a moment after it was asked to end, by the thread
  // that reaps it; the program must not end before that. A guard that answers takes no time.
  platform::finish_background_reaping(platform::Clock::now() + std::chrono::seconds(3));
}

bool Sidecars::has_agent(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return agents_.count(label) != 0;
}

// ---- the agent's command line ----

platform::SpawnOptions agent_command(const fs::path& program, const AgentRequest& request) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = {"--json", "--tools", "local"};
  // Whatever the agent starts dies with the application, even when it is killed.
  options.contain_descendants = true;
  auto add = [&](const char* flag, const std::string& value) {
    if (value.empty()) return;
    options.args.emplace_back(flag);
    options.args.push_back(value);
  };
  add("--model", request.model);
  add("--effort", request.effort);
  add("--url", request.url);
  options.working_dir = platform::path_from_utf8(request.project_dir);
  // The key travels in the agent's environment only: never an argument, a file or a log.
  if (!request.api_key.empty()) options.extra_env.emplace_back("ZANFO_API_KEY", request.api_key);
  return options;
}

// ---- the program search ----

AgentSearch default_agent_search() {
  AgentSearch search;
  search.executable_dir = platform::executable_dir();
  search.search_path = platform::environment_variable("PATH").value_or("");
#ifdef _WIN32
  if (auto local = platform::environment_variable("LOCALAPPDATA")) {
    search.fallback = platform::path_from_utf8(*local) / "Programs" / "tarn" / "tarn.exe";
  }
#else
  if (auto home = platform::home_dir()) search.fallback = *home / ".local" / "bin" / "tarn";
#endif
  return search;
}

std::optional<fs::path> find_agent_program_in(const AgentSearch& search) {
#ifdef _WIN32
  constexpr const char* kProgramFile = "tarn.exe";
#else
  constexpr const char* kProgramFile = "tarn";
#endif
  // Like the fixed candidates of the search, anything found at these paths counts, so that a
  // broken install is reported when starting it rather than silently passed over.
  auto exists = [](const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
  };
  if (search.executable_dir) {
    fs::path beside = *search.executable_dir / kProgramFile;
    if (exists(beside)) return beside;
  }
  if (auto found = platform::find_program_in("tarn", search.search_path)) return found;
  if (search.fallback && exists(*search.fallback)) return search.fallback;
  return std::nullopt;
}

std::optional<fs::path> find_agent_program() {
  return find_agent_program_in(default_agent_search());
}

// ---- actions ----

void handle_spawn(shell::Shell& shell, Sidecars& sidecars, const WindowContext& ctx,
                  const std::string& req_id, const nlohmann::json& message) {
  AgentRequest request;
  request.project_dir = text_member(message, "projectDir");
  request.model = text_member(message, "model");
  request.effort = text_member(message, "effort");
  request.url = text_member(message, "url");
  request.api_key = text_member(message, "apiKey");
  sidecars.in_turn(ctx.label, [&shell, &sidecars, ctx, req_id, request]() {
    sidecars.spawn(shell, ctx, request, default_agent_search(),
                   [&shell, ctx, req_id](std::optional<std::string> error) {
                     if (error) return reply(shell, ctx, req_id, false, {{"error", *error}});
                     reply(shell, ctx, req_id, true, {{"ok", true}});
                   });
  });
}

void handle_send(shell::Shell& shell, Sidecars& sidecars, const WindowContext& ctx,
                 const std::string& req_id, const nlohmann::json& message) {
  std::optional<std::string> line;
  if (message.is_object()) {
    auto payload = message.find("payload");
    if (payload != message.end()) line = compact_json(*payload) + "\n";
  }
  sidecars.in_turn(ctx.label, [&shell, &sidecars, ctx, req_id, line = std::move(line)]() {
    if (line && !sidecars.send(ctx.label, *line)) {
      return reply(shell, ctx, req_id, false, {{"error", std::string(kInputDropped)}});
    }
    reply(shell, ctx, req_id, true, {{"ok", true}});
  });
}

void handle_kill(shell::Shell& shell, Sidecars& sidecars, const WindowContext& ctx,
                 const std::string& req_id) {
  sidecars.in_turn(ctx.label, [&shell, &sidecars, ctx, req_id]() {
    sidecars.kill_agent(ctx.label);
    reply(shell, ctx, req_id, true, {{"ok", true}});
  });
}

}  // namespace zanfo::code_bridge
