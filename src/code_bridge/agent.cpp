#include "code_bridge/agent.hpp"

#include <system_error>
#include <utility>
#include <vector>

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

Sidecars::Sidecars(AgentLimits limits) : limits_(limits) {}

Sidecars::~Sidecars() {
  kill_all_agents();
}

std::optional<std::string> Sidecars::spawn(shell::Shell& shell, const WindowContext& ctx,
                                           const platform::SpawnOptions& options) {
  auto child = platform::spawn(options);
  if (!child) return child.error;
  std::string error;
  auto sidecar = Sidecar::start(std::move(*child.value), shell, ctx.window, limits_, error);
  if (!sidecar) return error;

  std::unique_ptr<Sidecar> old;
  std::lock_guard lock(mutex_);
  auto& slot = agents_[ctx.label];
  old = std::move(slot);
  // The old agent's output still on its way is dropped and its exited event handed over here,
  // before the answer to this spawn and before the new agent may say anything.
  if (old) old->stop();
  slot = std::move(sidecar);
  slot->open();
  return std::nullopt;
}

bool Sidecars::send(const std::string& label, std::string line) {
  std::lock_guard lock(mutex_);
  auto it = agents_.find(label);
  return it == agents_.end() || it->second->send(std::move(line));
}

void Sidecars::kill_agent(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = agents_.find(label);
  if (it == agents_.end()) return;
  it->second->stop();
  agents_.erase(it);
}

void Sidecars::kill_all_agents() {
  std::lock_guard lock(mutex_);
  for (auto& [label, sidecar] : agents_) sidecar->terminate();
  for (auto& [label, sidecar] : agents_) sidecar->stop();
  agents_.clear();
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
  auto fail = [&](std::string text) {
    reply(shell, ctx, req_id, false, {{"error", std::move(text)}});
  };
  AgentRequest request;
  request.project_dir = text_member(message, "projectDir");
  std::error_code ec;
  if (request.project_dir.empty() || request.project_dir.find('\0') != std::string::npos ||
      !fs::is_directory(platform::path_from_utf8(request.project_dir), ec)) {
    return fail(std::string(kInvalidProjectDir));
  }
  auto program = find_agent_program();
  if (!program) return fail(std::string(kAgentNotFound));
  request.model = text_member(message, "model");
  request.effort = text_member(message, "effort");
  request.url = text_member(message, "url");
  request.api_key = text_member(message, "apiKey");
  if (auto error = sidecars.spawn(shell, ctx, agent_command(*program, request))) {
    return fail(std::string(kAgentStartFailed) + *error);
  }
  reply(shell, ctx, req_id, true, {{"ok", true}});
}

void handle_send(shell::Shell& shell, Sidecars& sidecars, const WindowContext& ctx,
                 const std::string& req_id, const nlohmann::json& message) {
  if (message.is_object()) {
    auto payload = message.find("payload");
    if (payload != message.end() && !sidecars.send(ctx.label, compact_json(*payload) + "\n")) {
      return reply(shell, ctx, req_id, false, {{"error", std::string(kInputDropped)}});
    }
  }
  reply(shell, ctx, req_id, true, {{"ok", true}});
}

void handle_kill(shell::Shell& shell, Sidecars& sidecars, const WindowContext& ctx,
                 const std::string& req_id) {
  sidecars.kill_agent(ctx.label);
  reply(shell, ctx, req_id, true, {{"ok", true}});
}

}  // namespace zanfo::code_bridge
