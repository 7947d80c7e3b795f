// The Windows twins of the POSIX process and search tests, and the Windows file guarantees:
// the owner-only DACL and the replacement of a file that another program holds open.
#ifdef _WIN32

#include <gtest/gtest.h>

// clang-format off
#include "platform/win32_text.hpp"
// clang-format on
#include <aclapi.h>
#include <sddl.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace zanfo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path fake_tarn() {
  return fs::path(FAKE_TARN_DIR) / "tarn.exe";
}

// Binary mode keeps "\r\n" as it was written, where text mode would turn it into "\n". The stream
// closes on return, so no handle stays on the file. A file that cannot be opened reads as an empty
// string, not as an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RunToCompletion, CollectsOutputAndExitStatus) {
  SpawnOptions options;
  options.program = path_from_utf8(environment_variable("ComSpec").value_or("cmd.exe"));
  // There is no space before the ampersand because echo would print it, giving "out \r\n". The
  // exit gives the interpreter a status other than zero, so a status that was merely left at zero
  // cannot pass.
  options.args = {"/c", "echo out& exit 3"};
  options.stdin_mode = Stdio::null;
  options.stderr_mode = Stdio::null;
  auto run = run_to_completion(options, 30s);
  EXPECT_EQ(run.status, RunStatus::finished);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.output, "out\r\n");
}

TEST(RunToCompletion, KillsAProgramAndItsChildrenPastTheTimeLimit) {
  // The agent stand-in starts a child that keeps the output pipe open: only closing the whole
  // job ends the run.
  SpawnOptions options;
  options.program = fake_tarn();
  options.args = {"--grandchild"};
  options.stdin_mode = Stdio::null;
  auto run = run_to_completion(options, 3s);
  EXPECT_EQ(run.status, RunStatus::timed_out);
  // What was collected before the limit is still returned, and the process id is read from it. The
  // searched text is 6 characters long, so at + 6 is where the number starts, and stoul stops at
  // the first character that is no digit.
  auto at = run.output.find("\"pid\":");
  ASSERT_NE(at, std::string::npos) << run.output;
  DWORD pid = std::stoul(run.output.substr(at + 6));
  // A process that is already gone may not open at all, which is as good as having ended, so an
  // empty handle skips the wait. SYNCHRONIZE is the one right that waiting needs.
  win32::UniqueHandle grandchild(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (grandchild) {
    // A process handle is signalled when its process ends. Termination can complete after the call
    // that asked for it, hence up to ten seconds of grace.
    EXPECT_EQ(::WaitForSingleObject(grandchild.get(), 10000), WAIT_OBJECT_0);
  }
}

TEST(Spawn, ReportsTheSystemsTextWhenTheProgramCannotStart) {
  testing::TempDir dir;
  SpawnOptions missing;
  missing.program = dir.path() / "nothing.exe";
  auto r = spawn(missing);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, win32::error_text(ERROR_FILE_NOT_FOUND));

  SpawnOptions bad_dir;
  bad_dir.program = fake_tarn();
  bad_dir.working_dir = dir.path() / "missing";
  r = spawn(bad_dir);
  EXPECT_FALSE(r);
  // Which system error a missing working folder gives is not pinned down here: the text only has
  // to be there and must not contain "error ".
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.error.find("error "), std::string::npos) << r.error;
}

TEST(FindProgram, SearchesAbsoluteFoldersWithTheProgramExtensions) {
  testing::TempDir dir;
  // A folder that bears the program's name: the search must pass over it and accept only a file.
  fs::create_directories(dir.path() / "a" / "tool.exe");
  fs::create_directories(dir.path() / "b");
  fs::create_directories(dir.path() / "c");
  std::ofstream(dir.path() / "b" / "tool.txt") << "";
  std::ofstream(dir.path() / "c" / "tool.exe") << "";
  std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string(),
              c = (dir.path() / "c").string();
  // Before the right folder come one with a directory of that name, one with the wrong extension,
  // an empty entry and the relative "."; the last entry is in quotes, which have to come off
  // before it names a folder.
  const std::string path = a + ";" + b + ";;.;\"" + c + "\"";
  EXPECT_EQ(find_program_in("tool", path), dir.path() / "c" / "tool.exe");
  EXPECT_EQ(find_program_in("tool.exe", path), dir.path() / "c" / "tool.exe");
  // The file system ignores letter case.
  EXPECT_TRUE(find_program_in("TOOL", c));
  EXPECT_EQ(find_program_in("tool", a + ";" + b), std::nullopt);
  // Joined to c, this name would lead back to the existing tool.exe, so an empty result shows that
  // a name with folder parts is refused and not merely not found.
  EXPECT_EQ(find_program_in("..\\c\\tool", c), std::nullopt);
  EXPECT_EQ(find_program_in("tool", ""), std::nullopt);
}

TEST(WriteFileAtomically, GivesTheFileADaclForItsOwnerOnly) {
  testing::TempDir dir;
  fs::path file = dir.path() / "state.json";
  ASSERT_TRUE(write_file_atomically(file, "{}"));

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The returned dacl points into the descriptor's memory: it is never freed by itself and is
  // valid only while the descriptor is.
  ASSERT_EQ(::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  // The descriptor must be given back with LocalFree. An owner does it because a failed ASSERT
  // returns from the middle of the test.
  std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
  wchar_t* sddl = nullptr;
  ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr));
  const std::string written = win32::narrow(sddl);
  ::LocalFree(sddl);
  SCOPED_TRACE(written);
  HANDLE raw = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
  win32::UniqueHandle token(raw);
  // The first call has no buffer and is expected to fail; it only reports the size needed, which
  // the second call then fills.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string user(size, '\0');
  ASSERT_TRUE(::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size));
  // The SID lies inside the buffer, so user has to stay alive and unchanged until the last
  // comparison below.
  PSID user_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  // Wine keeps a file's DACL as its Unix mode and reads an owner-only mode back as the owner
  // and LocalSystem, without the protected flag; Windows gives back the one entry written.
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  // The protected flag keeps entries of the parent folder from being inherited, which could let in
  // others besides the owner.
  EXPECT_TRUE(wine || (control & SE_DACL_PROTECTED));
  // A null DACL grants everybody full access, the opposite of an empty one, so it must fail here
  // before its entries are counted.
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, wine ? 2 : 1);
  bool user_allowed = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // This comes before the SID is read, because the cast above fits only entries of this type.
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &allowed->SidStart;
    if (::EqualSid(sid, user_sid)) {
      // FILE_ALL_ACCESS is several bits, so the masked value is compared with the whole; a test
      // for non-zero would accept mere read access.
      user_allowed = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    } else {
      EXPECT_TRUE(wine && ::IsWellKnownSid(sid, WinLocalSystemSid)) << "entry " << i;
    }
  }
  EXPECT_TRUE(user_allowed);
}

// A file that another program holds open as a scanner would: reading, sharing reads and
// writes but not deletion.
class HeldFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(file_) << "old";
    // The stream above is a temporary and has closed by now. Without FILE_SHARE_DELETE in the
    // sharing mode, Windows refuses to replace the file while this handle is open.
    held_.reset(::CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held_);
  }
  // The order matters: file_ is built from dir_, and held_ comes last so that it is destroyed
  // first and lets go of the file before dir_ goes.
  testing::TempDir dir_;
  fs::path file_ = dir_.path() / "state.json";
  win32::UniqueHandle held_;
};

TEST_F(HeldFileTest, TheWriterWaitsBrieflyForItsRelease) {
  // The write below starts while the file is still held, so it can succeed only by outlasting the
  // 150 ms until this thread lets go.
  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    held_.reset();
  });
  FileError error;
  EXPECT_TRUE(write_file_atomically(file_, "new", &error)) << error.detail;
  release.join();
  EXPECT_EQ(read_all(file_), "new");
}

TEST_F(HeldFileTest, TheWriterSaysWhyWhenItStaysHeld) {
  FileError error;
  EXPECT_FALSE(write_file_atomically(file_, "new", &error));
  const std::string prefix = "cannot replace " + file_.string() + ": ";
  // Searching backwards from position 0 can match only at the start, so this tests that the
  // message begins with the prefix; the next check wants a reason after it.
  EXPECT_EQ(error.detail.rfind(prefix, 0), 0u) << error.detail;
  EXPECT_GT(error.detail.size(), prefix.size());
  held_.reset();
  EXPECT_EQ(read_all(file_), "old");
  // One entry is left, the old file itself: a failed write leaves no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zanfo::platform

#endif
