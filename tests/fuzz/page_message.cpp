// A page's message through the dispatcher, as the top-level page of a bridge origin posts it:
// the real handlers behind a recording shell, a temporary data folder, and an agent that exits
// at once. Every request is answered at most once, to the document that sent it, in valid JSON;
// a message the dispatcher reads as JSON and that is not a notification is answered exactly
// once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "code_bridge/code_bridge.hpp"
#include "code_bridge/text.hpp"
#include "fake_shell.hpp"
#include "fuzz_support.hpp"
#include "platform/process.hpp"

namespace {

namespace cb = zanfo::code_bridge;
namespace fs = std::filesystem;
using zanfo::testing::FakeShell;
using zanfo::testing::FakeWindow;

struct World {
  FakeShell shell;
  cb::Sidecars sidecars;
  // One query thread: a marker query handed over after the message's own work is answered after
  // it, so the wait below knows when every answer is in.
  cb::Workers workers{shell, 1};
  std::shared_ptr<FakeWindow> window = shell.add_window("main");
  std::shared_ptr<FakeWindow> marker = shell.add_window("marker");
  fs::path data = zanfo::fuzz::temp_root() / "data";
};

World& world() {
  static World* w = [] {
    const fs::path root = zanfo::fuzz::temp_root();
    fs::create_directories(root / "bin");
    fs::create_directories(root / "data");
    // The agent: found on PATH, ends at once without reading its input.
    std::error_code ec;
    fs::create_symlink("/bin/true", root / "bin" / "tarn", ec);
    const char* path = std::getenv("PATH");
    std::string search = (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
    ::setenv("PATH", search.c_str(), 1);
    zanfo::platform::set_descendant_guard(AGENT_GUARD);
    auto* made = new World();
    made->shell.data_directory = made->data;
    return made;
  }();
  return *w;
}

// The depth of a parsed value, to know whether the dispatcher reads it (it refuses deeper
// nesting than writing it back could take).
int depth_of(const nlohmann::json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& element : value) deepest = std::max(deepest, depth_of(element));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  std::string text(reinterpret_cast<const char*>(data), size);
  cb::WindowContext ctx{w.window, "main", "document-1"};
  cb::handle_page_message(w.shell, w.sidecars, w.workers, ctx, text);

  // The user answers every folder picker: with a folder or by cancelling.
  auto pickers = std::move(w.shell.pickers);
  w.shell.pickers.clear();
  for (auto& picker : pickers) {
    picker.done(size % 2 ? std::optional<std::string>("/tmp/projeto") : std::nullopt);
  }

  // Work on the workers' lanes is answered before the markers handed over after it, and a spawn
  // before the window's next turn with its agent.
  cb::WindowContext marker_ctx{w.marker, "marker", "marker-document"};
  auto nothing = [](const zanfo::platform::StopSource&) { return cb::Answer{}; };
  w.workers.query(marker_ctx, "q", nothing);
  w.workers.in_order(marker_ctx, "o", nothing);
  bool agent_turn = false;
  w.sidecars.in_turn("main", [&] { agent_turn = true; });
  FUZZ_CHECK(w.shell.run_until([&] { return agent_turn && w.marker->received().size() == 2; },
                               std::chrono::seconds(60)));
  w.sidecars.kill_agent("main");
  w.shell.drain();

  // What the page received: entries of valid JSON; replies only to the asking document.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  std::optional<std::string> req_id;
  if (parsed.is_object() && parsed.contains("reqId") && parsed["reqId"].is_string()) {
    req_id = parsed["reqId"].get<std::string>();
  }
  int replies = 0;
  for (const auto& script : w.window->received()) {
    auto entry = nlohmann::json::parse(script, nullptr, false);
    FUZZ_CHECK(entry.is_array() && !entry.empty() && entry[0].is_string());
    if (entry[0] != "r") {
      // The agent's own entries: events and its end.
      FUZZ_CHECK(entry[0] == "e" || entry == nlohmann::json::array({"x"}));
      continue;
    }
    ++replies;
    FUZZ_CHECK(entry.size() == 5 && entry[1] == "document-1" && entry[2].is_string() &&
               entry[3].is_boolean() && entry[4].is_object());
    if (req_id) FUZZ_CHECK(entry[2] == *req_id);
  }
  FUZZ_CHECK(replies <= 1);
  bool notification =
      parsed.is_object() && parsed.contains("action") && parsed["action"] == "notify";
  if (!parsed.is_discarded() && depth_of(parsed) <= cb::kMaxJsonDepth && !notification &&
      text.find('\0') == std::string::npos) {
    FUZZ_CHECK(replies == 1);
  }
  if (!parsed.is_discarded() && !notification) FUZZ_CHECK(w.shell.notifications.empty());
  for (const auto& shown : w.shell.notifications) {
    // Shown as plain text, never empty.
    FUZZ_CHECK(shown.title.find_first_of("<>") == std::string::npos);
    FUZZ_CHECK(shown.body.find_first_of("<>") == std::string::npos);
    FUZZ_CHECK(!cb::trim_space(shown.body).empty() && shown.window_label == "main");
  }

  w.window->clear_received();
  w.marker->clear_received();
  w.shell.notifications.clear();
  zanfo::fuzz::empty_folder(w.data);
  return 0;
}
