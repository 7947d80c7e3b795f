// The agent supervisor: one `tarn` process per window, its input written as JSON lines and its
// output lines handed to the window's page as events.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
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
  // What of the agent's error stream is copied to the application's: this many bytes a second
  // on average, and this many at once. A longer error line is left out whole.
  std::size_t error_bytes_per_second = std::size_t{8} << 10;
  std::size_t error_burst_bytes = std::size_t{256} << 10;
};

class Sidecar;

struct AgentRequest {
  std::string project_dir;
  std::string api_key;
  std::string model;
  std::string effort;
  std::string url;
};

// Where to look for the agent program, in order; the first candidate that exists wins.
struct AgentSearch {
  std::optional<std::filesystem::path> executable_dir;
  std::string search_path;
  std::optional<std::filesystem::path> fallback;
};

// The registry of running agents, keyed by window label. Used on the UI thread. The shell
// given to spawn() must outlive the registry: its reader threads post to it until they have
// been joined, which happens when an agent is stopped and at the latest in the destructor.
class Sidecars {
 public:
  // Answers a spawn: nothing, or the failure text for the page.
  using SpawnDone = std::function<void(std::optional<std::string> error)>;

  explicit Sidecars(AgentLimits limits = {});
  ~Sidecars();
  Sidecars(const Sidecars&) = delete;
  Sidecars& operator=(const Sidecars&) = delete;

  // Checks the project folder, searches for the program and starts it, on a thread of its own:
  // each may wait on a disk or a network mount that does not answer. Then, on the UI thread,
  // stops the agent the window had, registers the new one and calls `done`. On failure the
  // window's agent is left as it was. Until `done` has run, the window's later actions wait
  // (see in_turn()).
  void spawn(shell::Shell& shell, const WindowContext& ctx, AgentRequest request,
             AgentSearch search, SpawnDone done);
  // Runs the window's action now, or, while a spawn of the window is under way, after it and
  // after what waits already: the page's requests to its agent take effect in the order sent.
  void in_turn(const std::string& label, std::function<void()> action);
  // Queues one line (with its line feed) for the window's agent; never waits for the agent.
  // False when the window's agent dropped the line (it has not taken what waits for it); a
  // window without an agent, or with one that has ended, takes nothing and that is no drop.
  bool send(const std::string& label, std::string line);
  // Stops the window's agent, and forgets a spawn under way and what waits behind it.
  void kill_agent(const std::string& label);
  void kill_all_agents();
  bool has_agent(const std::string& label) const;

 private:
  struct Launch;
  struct Mailbox;
  void finish(const std::shared_ptr<Launch>& launch, std::optional<platform::Child> child,
              std::optional<std::string> error);

  AgentLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Sidecar>> agents_;
  // Spawns under way, by window label; UI thread only.
  std::map<std::string, std::shared_ptr<Launch>> launches_;
  std::shared_ptr<Mailbox> mailbox_;
};

// The agent's command line, working directory and environment.
platform::SpawnOptions agent_command(const std::filesystem::path& program,
                                     const AgentRequest& request);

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
