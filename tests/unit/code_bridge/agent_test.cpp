#include <gtest/gtest.h>
#ifdef _WIN32
#include "platform/win32_text.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "code_bridge/agent.hpp"
#include "code_bridge/dispatcher.hpp"
#include "code_bridge/error_output.hpp"
#include "fake_shell.hpp"
#include "platform/paths.hpp"
#include "test_support.hpp"

namespace zanfo::code_bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeWindow;
using testing::PageScript;
using Kind = PageScript::Kind;

#ifdef _WIN32
// A process of the agent's job: true once it has ended (or is gone already).
bool ended(long pid) {
  platform::win32::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return !process || ::WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0;
}
bool is_gone(long pid) {
  return ended(pid);
}
// A folder where the search finds something that cannot be started.
fs::path fallback_program(const fs::path& home) {
  return home / "Programs" / "tarn" / "tarn.exe";
}
// What the system says when asked to start a folder.
std::string cannot_start_text(const fs::path& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  EXPECT_FALSE(::CreateProcessW(folder.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &info));
  return platform::win32::error_text(::GetLastError());
}
#else
// The agent's guard reaps what is below it: a process has ended once its id is gone.
bool ended(long pid) {
  for (int i = 0; i < 1000; ++i) {
    if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
bool is_gone(long pid) {
  return ended(pid);
}
fs::path fallback_program(const fs::path& home) {
  return home / ".local" / "bin" / "tarn";
}
std::string cannot_start_text(const fs::path&) {
  return std::system_category().message(EACCES);
}
#endif

// Where the fake agent is, and the path under which the search finds it.
fs::path fake_tarn_dir() {
  return fs::absolute(FAKE_TARN_DIR);
}
std::string fake_tarn_path() {
  return platform::path_to_utf8(fake_tarn_dir() / (std::string("tarn") + testing::kProgramSuffix));
}

class AgentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifndef _WIN32
    // Orphans of the agents become our children, so the tests can see how they ended and
    // leave none behind.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    platform::set_descendant_guard(AGENT_GUARD);
#endif
  }

  using Window = std::shared_ptr<FakeWindow>;

  void message(const Window& window, json m, Sidecars* sidecars = nullptr) {
    handle_page_message(shell_, sidecars ? *sidecars : sidecars_, workers_,
                        {window, window->label()}, m.dump());
  }
  // Asks for a spawn and waits for its answer, which comes through the UI queue once the folder
  // was checked and the program started on a thread of their own.
  void spawn(const Window& window, const std::string& req_id, json extra = json::object(),
             Sidecars* sidecars = nullptr) {
    std::size_t before = window->received().size();
    json m = {{"action", "spawn"}, {"reqId", req_id}, {"projectDir", project_.str()}};
    m.update(extra);
    message(window, m, sidecars);
    EXPECT_TRUE(shell_.run_until(
        [&] {
          auto scripts = window->received();
          for (std::size_t i = before; i < scripts.size(); ++i) {
            auto script = testing::read_script(scripts[i]);
            if (script.kind == Kind::reply && script.req_id == req_id) return true;
          }
          return false;
        },
        std::chrono::seconds(30)))
        << "no answer to " << req_id;
  }
  void send(const Window& window, json payload, Sidecars* sidecars = nullptr) {
    message(window, {{"action", "send"}, {"reqId", "s"}, {"payload", payload}}, sidecars);
  }

  // The scripts the window has received, read once each.
  const std::vector<PageScript>& seen(const Window& window) {
    auto& cached = seen_[window.get()];
    auto scripts = window->received();
    for (std::size_t i = cached.size(); i < scripts.size(); ++i) {
      cached.push_back(testing::read_script(scripts[i]));
    }
    if (cached.size() > scripts.size()) {  // the test cleared the window's scripts
      cached.clear();
      return seen(window);
    }
    return cached;
  }
  static std::optional<std::size_t> find_event(const std::vector<PageScript>& all,
                                               const std::string& type, std::size_t from = 0) {
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].kind == Kind::event && all[i].value.is_object() &&
          all[i].value.value("type", "") == type) {
        return i;
      }
    }
    return std::nullopt;
  }
  static std::optional<std::size_t> find_kind(const std::vector<PageScript>& all, Kind kind,
                                              std::size_t from = 0) {
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].kind == kind) return i;
    }
    return std::nullopt;
  }
  static std::optional<std::size_t> find_reply(const std::vector<PageScript>& all,
                                               const std::string& req_id) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].kind == Kind::reply && all[i].req_id == req_id) return i;
    }
    return std::nullopt;
  }

  // Runs the UI queue until the window has received an event of this type (after `from`).
  json wait_event(const Window& window, const std::string& type, std::size_t from = 0) {
    std::optional<std::size_t> at;
    bool ok =
        shell_.run_until([&] { return (at = find_event(seen(window), type, from)).has_value(); },
                         std::chrono::seconds(30));
    EXPECT_TRUE(ok) << "no " << type << " event";
    return ok ? seen(window)[*at].value : json();
  }
  void wait_exited(const Window& window, std::size_t from = 0) {
    EXPECT_TRUE(
        shell_.run_until([&] { return find_kind(seen(window), Kind::exited, from).has_value(); },
                         std::chrono::seconds(30)));
  }
  json record() {
    std::ifstream in(record_file_);
    return json::parse(in);
  }

  testing::TempDir home_;
  testing::TempDir project_;
  testing::TempDir scratch_;
  fs::path record_file_ = scratch_.path() / "record.json";
  testing::ScopedEnv path_{
      "PATH", testing::search_path({platform::path_to_utf8(fake_tarn_dir()), "/usr/bin", "/bin"})};
  testing::ScopedEnv home_env_{"HOME", home_.str()};
  testing::ScopedEnv local_app_data_{"LOCALAPPDATA", home_.str()};
  // Program names as the search writes them: "tarn.exe", not "tarn.EXE".
  testing::ScopedEnv path_ext_{"PATHEXT", ".exe"};
  testing::ScopedEnv key_{"ZANFO_API_KEY", std::nullopt};
  testing::ScopedEnv record_env_{"FAKE_TARN_RECORD", record_file_.string()};
  testing::FakeShell shell_;
  Sidecars sidecars_;
  Workers workers_{shell_};
  Window main_ = shell_.add_window("main");
  std::map<FakeWindow*, std::vector<PageScript>> seen_;
};

TEST_F(AgentTest, SpawnIsAnsweredBeforeTheAgentsFirstEvent) {
  spawn(main_, "r1");
  // The answer is handed over before the agent's gate opens; its events come after.
  ASSERT_GE(main_->received().size(), 1u);
  EXPECT_EQ(main_->received()[0], reply_script("r1", true, {{"ok", true}}));
  wait_event(main_, "ready");
  auto all = seen(main_);
  EXPECT_LT(*find_reply(all, "r1"), *find_event(all, "ready"));

  json started = record();
  EXPECT_EQ(started["argv"], (json{fake_tarn_path(), "--json", "--tools", "local"}));
  EXPECT_EQ(fs::path(started["cwd"].get<std::string>()), fs::canonical(project_.path()));
  EXPECT_FALSE(started["env"].contains("ZANFO_API_KEY"));
  EXPECT_TRUE(sidecars_.has_agent("main"));
}

TEST_F(AgentTest, CommandLineAndEnvironmentFollowTheRequest) {
  struct Case {
    json request;
    std::vector<std::string> args;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {{{"model", ""}, {"effort", "high"}}, {"--effort", "high"}, std::nullopt},
      {{{"model", " m 1 "}, {"url", "http://127.0.0.1:9/x"}, {"apiKey", "sekrit-key"}},
       {"--model", " m 1 ", "--url", "http://127.0.0.1:9/x"},
       "sekrit-key"},
      {{{"model", 4}, {"effort", nullptr}, {"url", "u"}, {"apiKey", ""}}, {"--url", "u"}, {}},
      {{{"model", "m"}, {"effort", "e"}, {"url", "u"}},
       {"--model", "m", "--effort", "e", "--url", "u"},
       {}},
  };
  for (const auto& c : cases) {
    fs::remove(record_file_);
    main_->clear_received();
    seen_.clear();
    spawn(main_, "r", c.request);
    wait_event(main_, "ready");
    json started = record();
    std::vector<std::string> expected = {fake_tarn_path(), "--json", "--tools", "local"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(started["argv"], json(expected)) << c.request;
    if (c.key) {
      EXPECT_EQ(started["env"].value("ZANFO_API_KEY", ""), *c.key);
      EXPECT_EQ(started["argv"].dump().find(*c.key), std::string::npos);
    } else {
      EXPECT_FALSE(started["env"].contains("ZANFO_API_KEY")) << c.request;
    }
    sidecars_.kill_agent("main");
  }
}

TEST_F(AgentTest, SendWritesCompactJsonLinesInOrder) {
  spawn(main_, "r1");
  wait_event(main_, "ready");
  send(main_, "hi");
  send(main_, json::parse(R"({"text":"olá\u2028","type":"user","b":[1,{"z":0,"a":null}]})"));
  send(main_, json::parse(R"({"id":"t1","decision":"allow"})"));
  EXPECT_EQ(testing::read_script(main_->received().back()).data, (json{{"ok", true}}));
  shell_.run_until([&] {
    auto all = seen(main_);
    return std::count_if(all.begin(), all.end(), [](const PageScript& s) {
             return s.value.is_object() && s.value.value("type", "") == "echo";
           }) == 3;
  });
  std::vector<std::string> lines;
  for (const auto& s : seen(main_)) {
    if (s.value.is_object() && s.value.value("type", "") == "echo")
      lines.push_back(s.value["line"]);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\"hi\"",
                       "{\"b\":[1,{\"a\":null,\"z\":0}],\"text\":\"olá\u2028\",\"type\":\"user\"}",
                       "{\"decision\":\"allow\",\"id\":\"t1\"}"}));
}

TEST_F(AgentTest, OutputLinesBecomeEventsWithoutLineEndsOrBlankLines) {
  spawn(main_, "r1");
  wait_event(main_, "ready");
  send(main_, "crlf");
  send(main_, "blank");
  send(main_, "invalid-utf8");
  send(main_, "partial");
  wait_exited(main_);
  auto all = seen(main_);
  std::vector<std::string> lines;
  for (const auto& s : all) {
    if (s.kind == Kind::event) lines.push_back(s.line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{lines.at(0), R"({"type":"crlf"})",
                                             R"({"type":"after-blank"})",
                                             "{\"type\":\"bad\",\"text\":\"a\uFFFD\"}",
                                             R"({"type":"after-bad"})", R"({"type":"partial"})"}));
  EXPECT_EQ(all.back().kind, Kind::exited);
}

TEST_F(AgentTest, AnOverlongLineIsDroppedAndReadingGoesOn) {
  spawn(main_, "r1");
  wait_event(main_, "ready");
  ::testing::internal::CaptureStderr();
  send(main_, "huge:" + std::to_string((std::size_t{64} << 20) + 1));
  send(main_, "after");
  wait_event(main_, "echo");
  flush_stderr(std::chrono::seconds(10));
  std::string err = ::testing::internal::GetCapturedStderr();
  auto all = seen(main_);
  ASSERT_TRUE(find_event(all, "after-huge"));
  for (const auto& s : all) EXPECT_LT(s.line.size(), 1000u);
  EXPECT_NE(err.find("descartada"), std::string::npos);
  EXPECT_EQ(err.find("xxxx"), std::string::npos);
}

TEST_F(AgentTest, ErrorLinesGoToStandardErrorWithAPrefix) {
  spawn(main_, "r1");
  wait_event(main_, "ready");
  ::testing::internal::CaptureStderr();
  send(main_, "stderr");
  wait_event(main_, "stderr-done");
  sidecars_.kill_agent("main");  // joins the error reader
  flush_stderr(std::chrono::seconds(10));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[tarn] oops\n[tarn] \n[tarn] bad \uFFFD end\n");
}

// The page hears that its agent ended before the answer to its kill, and nothing of the
// agent after it.
TEST_F(AgentTest, KillTellsThePageOfTheEndBeforeItsAnswerAndStopsEverythingTheAgentStarted) {
  spawn(main_, "r1");
  wait_event(main_, "ready");
  send(main_, "spawn-child");
  long grandchild = wait_event(main_, "child")["pid"];
  send(main_, "flood:20000");
  wait_event(main_, "flood");

  std::size_t before = main_->received().size();
  message(main_, {{"action", "kill"}, {"reqId", "k1"}});
  EXPECT_EQ(main_->received().back(), reply_script("k1", true, {{"ok", true}}));
  EXPECT_FALSE(sidecars_.has_agent("main"));
  shell_.drain();
  auto all = seen(main_);
  auto answer = *find_reply(all, "k1");
  EXPECT_EQ(answer, all.size() - 1) << "something of the agent after the answer";
  auto exited = find_kind(all, Kind::exited, before);
  ASSERT_TRUE(exited);
  EXPECT_LT(*exited, answer);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const PageScript& s) { return s.kind == Kind::exited; }),
            1);
  // The agent's own child, which held the output pipe, went with it.
  EXPECT_TRUE(ended(grandchild));
}

// A process on Windows cannot leave the agent's job.
#ifndef _WIN32
// However it detaches, what the agent started goes when it is stopped, and however fast it
// writes into the agent's output, stopping does not wait for it.
TEST_F(AgentTest, AProcessThatLeftTheAgentsSessionGoesWithItAndHoldsNothingUp) {
  spawn(main_, "r1");
  wait_event(main_, "ready");
  send(main_, "escape-child");
  pid_t escaped = wait_event(main_, "escaped")["pid"];
  send(main_, "escape-writer");
  wait_event(main_, "writing");
  auto start = std::chrono::steady_clock::now();
  sidecars_.kill_agent("main");
  // A bound for a hang, not a figure: the stop used to wait until the writer stopped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(ended(escaped));
}

// Stopping an agent never waits for the application's standard error, whoever reads it.
TEST_F(AgentTest, StoppingNeverWaitsForAStandardErrorNobodyReads) {
  spawn(main_, "r1");
  wait_event(main_, "ready");
  ASSERT_TRUE(flush_stderr(std::chrono::seconds(10)));
  int saved = ::dup(2);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::dup2(ends[1], 2);
  ::close(ends[1]);
  send(main_, "stderr-flood:10000");
  // Until the pipe is full.
  for (int i = 0; i < 1000; ++i) {
    int queued = 0;
    ::ioctl(ends[0], FIONREAD, &queued);
    if (queued >= 60000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Should the stop wait for it anyway, the pipe is read after a while, so that the test ends
  // and says so instead of hanging.
  std::atomic<bool> stopped{false};
  std::thread reader([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopped && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char buffer[65536];
    while (::read(ends[0], buffer, sizeof buffer) > 0) {
    }
  });
  auto start = std::chrono::steady_clock::now();
  sidecars_.kill_agent("main");
  auto took = std::chrono::steady_clock::now() - start;
  stopped = true;
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null_fd, 2);
  ::close(null_fd);
  reader.join();
  ::close(ends[0]);
  flush_stderr(std::chrono::seconds(10));
  ::dup2(saved, 2);
  ::close(saved);
  // A bound for a hang, not a figure: the stop used to wait until the pipe was read.
  EXPECT_LT(took, std::chrono::seconds(5));
}

// What the agent writes to its error stream is copied up to a budget over time, whole lines,
// and how much was left out is said once.
TEST_F(AgentTest, TheAgentsErrorStreamIsCopiedWithinABudget) {
  AgentLimits limits;
  limits.error_bytes_per_second = 1000;
  limits.error_burst_bytes = 8000;
  Sidecars sidecars(limits);
  spawn(main_, "r1", json::object(), &sidecars);
  wait_event(main_, "ready");
  ::testing::internal::CaptureStderr();
  send(main_, "stderr-flood:600", &sidecars);
  wait_event(main_, "stderr-flood-done");
  sidecars.kill_agent("main");
  flush_stderr(std::chrono::seconds(10));
  std::string err = ::testing::internal::GetCapturedStderr();

  const std::string line = "[tarn] " + std::string(99, 'e') + "\n";
  std::size_t copied = 0;
  std::size_t at = 0;
  std::vector<std::string> notes;
  while (at < err.size()) {
    auto end = err.find('\n', at) + 1;
    std::string got = err.substr(at, end - at);
    if (got == line) {
      ++copied;
    } else {
      notes.push_back(got);
    }
    at = end;
  }
  // The burst and what came back while the agent wrote, a few seconds at most.
  EXPECT_GE(copied, 8000u / line.size());
  EXPECT_LE(copied * line.size(), 8000u + 10 * 1000u);
  ASSERT_EQ(notes.size(), 2u) << err.substr(0, 2000);
  EXPECT_EQ(notes[0],
            "zanfo-desktop: o tarn escreve demais na saída de erro; o excesso não será copiado\n");
  EXPECT_EQ(notes[1], "zanfo-desktop: " + std::to_string(600 * 100 - copied * 100) +
                          " bytes da saída de erro do tarn não foram copiados\n");
}

// The agent runs as the same user as its guard, so it can kill or stop the guard. Whatever it
// started, a helper of a session of its own included, is ended all the same: when it is stopped,
// and when the registry goes as the program ends. Nothing of the guard is left, stopped or not.
TEST_F(AgentTest, AnAgentThatTurnsOnItsGuardLeavesNothingBehind) {
  struct Case {
    const char* command;
    bool registry_goes;
  };
  const Case cases[] = {
      {"kill-guard", false}, {"kill-guard", true}, {"stop-guard", false}, {"stop-guard", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.registry_goes ? ", the registry goes" : ", kill"));
    main_->clear_received();
    seen_.clear();
    long escaped = 0;
    long guard = 0;
    {
      Sidecars sidecars;
      spawn(main_, "r", json::object(), &sidecars);
      wait_event(main_, "ready");
      send(main_, "escape-child", &sidecars);
      escaped = wait_event(main_, "escaped")["pid"];
      send(main_, c.command, &sidecars);
      guard = wait_event(main_, "guard")["pid"];
      if (!c.registry_goes) {
        message(main_, {{"action", "kill"}, {"reqId", "k"}}, &sidecars);
        EXPECT_TRUE(ended(escaped));
        EXPECT_TRUE(ended(guard));
      }
    }
    EXPECT_TRUE(ended(escaped));
    EXPECT_TRUE(ended(guard));
  }
}

// On a kernel that lists no task's children, the guard finds the processes it adopted by their
// parent, and still ends one that left the agent's session; it never waits for ever on it.
TEST_F(AgentTest, WithoutChildListingsTheGuardStillEndsWhatLeftTheAgentsSession) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding a /proc listing needs a mount namespace (root)";
  // The guard, run where its own /proc task folder shows nothing.
  fs::path empty = scratch_.path() / "empty";
  fs::create_directories(empty);
  fs::path wrapper = scratch_.path() / "guard-without-listings";
  std::ofstream(wrapper) << "#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$0\" "
                            "/proc/$$/task/$$ && exec \"$@\"' \""
                         << empty.string() << "\" \"" << AGENT_GUARD << "\" \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  platform::set_descendant_guard(wrapper);
  struct Restore {
    ~Restore() { platform::set_descendant_guard(AGENT_GUARD); }
  } restore;
  platform::SpawnOptions options;
  options.program = fake_tarn_path();
  options.contain_descendants = true;
  auto started = platform::spawn(options);
  ASSERT_TRUE(started) << started.error;
  platform::Child& child = *started.value;
  auto input = child.take_stdin();
  auto output = child.take_stdout();
  ASSERT_EQ(input->write_all("\"escape-child\"\n"), platform::IoStatus::ok);
  std::string out;
  char buffer[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (out.find("escaped") == std::string::npos || out.back() != '\n') {
    auto read = output->read(buffer, nullptr, deadline);
    ASSERT_EQ(read.status, platform::IoStatus::ok) << out;
    out.append(buffer, read.bytes);
  }
  long escaped = json::parse(out.substr(out.find('\n') + 1))["pid"];
  child.terminate();
  // Ended by itself once it had ended everything, not killed for failing to.
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(ended(escaped));
}

// The agent has ended once its process has, not when it closes its output.
TEST_F(AgentTest, AnAgentThatClosesItsOutputIsRunningUntilItEnds) {
  spawn(main_, "r1");
  wait_event(main_, "ready");
  send(main_, "close-output");
  shell_.run_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_FALSE(find_kind(seen(main_), Kind::exited)) << "exited while the agent still runs";
  send(main_, "exit");
  wait_exited(main_);
  EXPECT_TRUE(sidecars_.has_agent("main"));
}
#endif

TEST_F(AgentTest, ASecondSpawnStopsTheFirstAgentBeforeTheNewOneSpeaks) {
  spawn(main_, "r1");
  long first = wait_event(main_, "ready")["pid"];
  send(main_, "flood:20000");
  wait_event(main_, "flood");
  std::size_t before = main_->received().size();
  spawn(main_, "r2");
  EXPECT_EQ(main_->received().back(), reply_script("r2", true, {{"ok", true}}));
  long second = wait_event(main_, "ready", before)["pid"];
  EXPECT_NE(first, second);
  auto all = seen(main_);
  auto exited = find_kind(all, Kind::exited);
  auto answer = find_reply(all, "r2");
  ASSERT_TRUE(exited);
  // The old agent's end, then the answer, then the new agent: nothing of the old one after it.
  EXPECT_LT(*exited, *answer);
  EXPECT_EQ(*find_event(all, "ready", *answer), *answer + 1);
  EXPECT_FALSE(find_event(all, "flood", *answer));
  EXPECT_TRUE(is_gone(first));
}

TEST_F(AgentTest, FailedSpawnsLeaveTheRunningAgentAlone) {
  spawn(main_, "r1");
  wait_event(main_, "ready");
  std::ofstream(project_.path() / "file.txt") << "x";
  fs::create_directories(fallback_program(home_.path()));

  struct Case {
    json request;
    std::optional<std::string> path;
    std::string error;
  };
  const Case cases[] = {
      {{{"projectDir", (project_.path() / "file.txt").string()}}, {}, "pasta do projeto inválida"},
      {{{"projectDir", ""}}, {}, "pasta do projeto inválida"},
      {{{"projectDir", 7}}, {}, "pasta do projeto inválida"},
      {{{"projectDir", (project_.path() / "missing").string()}}, {}, "pasta do projeto inválida"},
      {json::object(), scratch_.str(),
       "falha ao iniciar tarn: " + cannot_start_text(fallback_program(home_.path()))},
  };
  for (const auto& c : cases) {
    std::optional<testing::ScopedEnv> path;
    if (c.path) path.emplace("PATH", *c.path);
    spawn(main_, "bad", c.request);
    auto answer = testing::read_script(main_->received().back());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.data, (json{{"error", c.error}})) << c.request;
  }
  fs::remove(fallback_program(home_.path()));
  {
    testing::ScopedEnv path("PATH", scratch_.str());
    spawn(main_, "bad");
    EXPECT_EQ(testing::read_script(main_->received().back()).data,
              (json{{"error", std::string(kAgentNotFound)}}));
  }
  EXPECT_EQ(std::string(kAgentNotFound),
            "tarn não encontrado — instale o tarn (ZANFO-CODE) e deixe no PATH (Unix: "
            "install.sh; Windows: tarn.exe no PATH ou %LOCALAPPDATA%\\Programs\\tarn)");

  send(main_, "still here");
  EXPECT_EQ(wait_event(main_, "echo")["line"], "\"still here\"");
  EXPECT_FALSE(find_kind(seen(main_), Kind::exited));
}

// What the page asks of its agent while a spawn is under way waits for it, and reaches the new
// agent in the order sent.
TEST_F(AgentTest, RequestsDuringASpawnWaitForItInTheOrderSent) {
  message(main_, {{"action", "spawn"}, {"reqId", "r1"}, {"projectDir", project_.str()}});
  send(main_, "first");
  EXPECT_EQ(main_->received().size(), 0u) << "answered before the spawn was done";
  EXPECT_EQ(wait_event(main_, "echo")["line"], "\"first\"");
  auto all = seen(main_);
  EXPECT_LT(*find_reply(all, "r1"), *find_event(all, "echo"));

  std::size_t before = main_->received().size();
  message(main_, {{"action", "spawn"}, {"reqId", "r2"}, {"projectDir", project_.str()}});
  send(main_, "second");
  EXPECT_EQ(main_->received().size(), before) << "answered before the spawn was done";
  std::optional<std::size_t> answer;
  ASSERT_TRUE(shell_.run_until(
      [&] {
        all = seen(main_);
        answer = find_reply(all, "r2");
        return answer && find_event(all, "echo", *answer);
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(all[*find_event(all, "echo", *answer)].value["line"], "\"second\"");
  // The first agent ended before the answer that replaced it.
  auto exited = find_kind(all, Kind::exited, before);
  ASSERT_TRUE(exited);
  EXPECT_LT(*exited, *answer);
}

TEST_F(AgentTest, EachWindowHasItsOwnAgent) {
  auto other = shell_.add_window("win-2");
  spawn(main_, "a");
  spawn(other, "b");
  wait_event(main_, "ready");
  wait_event(other, "ready");
  message(main_, {{"action", "kill"}, {"reqId", "k"}});
  wait_exited(main_);
  send(other, "ping");
  EXPECT_EQ(wait_event(other, "echo")["line"], "\"ping\"");
  EXPECT_FALSE(find_kind(seen(other), Kind::exited));
  EXPECT_TRUE(sidecars_.has_agent("win-2"));
}

TEST_F(AgentTest, AnAgentThatEndedStaysRegisteredAndSendStillSucceeds) {
  spawn(main_, "r1");
  wait_event(main_, "ready");
  send(main_, "exit");
  wait_exited(main_);
  EXPECT_TRUE(sidecars_.has_agent("main"));
  // Writing to the ended agent's pipe fails quietly; it must not raise a fatal SIGPIPE.
  for (int i = 0; i < 3; ++i) send(main_, "anyone?");
  EXPECT_TRUE(testing::read_script(main_->received().back()).ok);
  sidecars_.kill_agent("main");  // joins the writer after its failed writes
  EXPECT_FALSE(sidecars_.has_agent("main"));
  auto all = seen(main_);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const PageScript& s) { return s.kind == Kind::exited; }),
            1);
}

TEST_F(AgentTest, AnAgentThatStopsReadingNeverHoldsTheUiThreadUp) {
  AgentLimits limits;
  limits.max_queued_input_bytes = 4 << 20;
  Sidecars sidecars(limits);
  spawn(main_, "r1", json::object(), &sidecars);
  wait_event(main_, "ready");
  send(main_, "stop-reading", &sidecars);
  wait_event(main_, "not-reading");

  ::testing::internal::CaptureStderr();
  std::string chunk(1 << 20, 'a');
  std::vector<bool> answers;
  for (int i = 0; i < 16; ++i) {
    send(main_, chunk, &sidecars);
    auto answer = testing::read_script(main_->received().back());
    answers.push_back(answer.ok);
    if (!answer.ok) {
      EXPECT_EQ(answer.data, (json{{"error", std::string(kInputDropped)}}));
    }
  }
  flush_stderr(std::chrono::seconds(10));
  std::string err = ::testing::internal::GetCapturedStderr();
  // What fits is taken; what is dropped is answered as a failure, never as a success.
  EXPECT_TRUE(answers.front());
  EXPECT_FALSE(answers.back());
  EXPECT_NE(err.find("linhas descartadas"), std::string::npos);
  EXPECT_EQ(err.find("aaaa"), std::string::npos);

  sidecars.kill_agent("main");
  wait_exited(main_);
}

TEST_F(AgentTest, EventsKeepTheirOrderWhenThePageIsSlowerThanTheAgent) {
  AgentLimits limits;
  limits.max_pending_event_bytes = 4096;
  Sidecars sidecars(limits);
  spawn(main_, "r1", json::object(), &sidecars);
  wait_event(main_, "ready");
  send(main_, "flood:3000", &sidecars);
  send(main_, "exit", &sidecars);
  wait_exited(main_);
  int next = 0;
  for (const auto& s : seen(main_)) {
    if (s.value.is_object() && s.value.value("type", "") == "flood") {
      EXPECT_EQ(s.value["n"], next);
      ++next;
    }
  }
  EXPECT_EQ(next, 3000);
}

TEST_F(AgentTest, TheRegistryStopsEveryAgentWhenItGoes) {
  long grandchild = 0;
  {
    Sidecars sidecars;
    auto other = shell_.add_window("win-2");
    spawn(main_, "a", json::object(), &sidecars);
    spawn(other, "b", json::object(), &sidecars);
    wait_event(main_, "ready");
    wait_event(other, "ready");
    send(other, "spawn-child", &sidecars);
    grandchild = wait_event(other, "child")["pid"];
  }
  EXPECT_TRUE(ended(grandchild));
  shell_.drain();
  EXPECT_TRUE(find_kind(seen(main_), Kind::exited));
}

TEST(AgentSearch, TakesTheFirstCandidateThatExists) {
  testing::TempDir root;
  const std::string program = std::string("tarn") + testing::kProgramSuffix;
  auto make = [&](const fs::path& path, bool executable) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read);
  };
  fs::path exe_dir = root.path() / "app";
  fs::path bin1 = root.path() / "bin1";
  fs::path bin2 = root.path() / "bin2";
  fs::path fallback = fallback_program(root.path() / "home");
  fs::create_directories(exe_dir);
  make(bin1 / program, false);
  make(bin2 / program, true);
  std::string path = testing::search_path({"relative", bin1.string(), "", bin2.string()});
#ifdef _WIN32
  // Windows has no execute permission: the first file of a program's name is the program.
  const fs::path on_path = bin1 / program;
  testing::ScopedEnv path_ext{"PATHEXT", ".exe"};
#else
  const fs::path on_path = bin2 / program;
#endif

  EXPECT_EQ(find_agent_program_in({exe_dir, path, fallback}), on_path);
  make(exe_dir / program, true);
  EXPECT_EQ(find_agent_program_in({exe_dir, path, fallback}), exe_dir / program);
  EXPECT_EQ(find_agent_program_in({std::nullopt, bin2.string() + "x", fallback}), std::nullopt);
  make(fallback, true);
  EXPECT_EQ(find_agent_program_in({std::nullopt, bin2.string() + "x", fallback}), fallback);
}

}  // namespace
}  // namespace zanfo::code_bridge
