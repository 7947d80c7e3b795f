// The agent supervisor: one `tarn` process per window, its input written as JSON lines and its
// output lines handed to the window's page as events.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "code_bridge/wire.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"

namespace zanfo::code_bridge {

struct AgentLimits {
  // A longer output or error line is dropped whole; reading goes on at the next line.
  std::size_t max_line_bytes = std::size_t{64} << 20;
  // Input waiting for an agent that does not read it. Past this, new lines are dropped whole
  // (never cut) until the agent has taken what waits, and stderr says so.
  std::size_t max_queued_input_bytes = std::size_t{64} << 20;
  // Event scripts posted to the UI thread but not yet run, each counted with what its delivery
  // costs besides its text. Past this the output reader waits, which in turn makes an agent
  // that prints faster than the page can take them wait.
  std::size_t max_pending_event_bytes = std::size_t{16} << 20;
};

class Sidecar;

// The registry of running agents, keyed by window label. Used on the UI thread. The shell
// given to spawn() must outlive the registry: its reader threads post to it until they have
// been joined, which happens when an agent is stopped and at the latest in the destructor.
class Sidecars {
 public:
  explicit Sidecars(AgentLimits limits = {});
  ~Sidecars();
  Sidecars(const Sidecars&) = delete;
  Sidecars& operator=(const Sidecars&) = delete;

  // Starts the agent for the window, stopping the one the window had. On failure returns the
  // operating system's text, and the window's agent is left as it was.
  std::optional<std::string> spawn(shell::Shell& shell, const WindowContext& ctx,
                                   const platform::SpawnOptions& options);
  // Queues one line (with its line feed) for the window's agent; never waits for the agent.
  // False when the window's agent dropped the line (it has not taken what waits for it); a
  // window without an agent, or with one that has ended, takes nothing and that is no drop.
  bool send(const std::string& label, std::string line);
  void kill_agent(const std::string& label);
  void kill_all_agents();
  bool has_agent(const std::string& label) const;

 private:
  AgentLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Sidecar>> agents_;
};

struct AgentRequest {
  std::string project_dir;
  std::string api_key;
  std::string model;
  std::string effort;
  std::string url;
};

// The agent's command line, working directory and environment.
platform::SpawnOptions agent_command(const std::filesystem::path& program,
                                     const AgentRequest& request);

// Where to look for the agent program, in order; the first candidate that exists wins.
struct AgentSearch {
  std::optional<std::filesystem::path> executable_dir;
  std::string search_path;
  std::optional<std::filesystem::path> fallback;
};

AgentSearch default_agent_search();
std::optional<std::filesystem::path> find_agent_program_in(const AgentSearch& search);
std::optional<std::filesystem::path> find_agent_program();

extern const std::string_view kInvalidProjectDir;
extern const std::string_view kAgentNotFound;
extern const std::string_view kAgentStartFailed;
extern const std::string_view kInputDropped;

void handle_spawn(shell::Shell& shell, Sidecars& sidecars, const WindowContext& ctx,
                  const std::string& req_id, const nlohmann::json& message);
void handle_send(shell::Shell& shell, Sidecars& sidecars, const WindowContext& ctx,
                 const std::string& req_id, const nlohmann::json& message);
void handle_kill(shell::Shell& shell, Sidecars& sidecars, const WindowContext& ctx,
                 const std::string& req_id);

}  // namespace zanfo::code_bridge
