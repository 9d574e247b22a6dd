// The version strings, the writable-folder probe, and the built program
// started from a folder it cannot write to.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/program/app_version.h"
#include "app/program/program_folder.h"

namespace app {
namespace version_folder_test {
namespace {

namespace fs = std::filesystem;

// Holds its own temporary folder, separate from the fixture's, because the process test below
// strips write permission from folders inside it.
struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zumek-start-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // Write and search rights come back before anything else: the folder was made read-only, and
    // without them neither the iteration nor remove_all could reach or delete its entries.
    fs::permissions(path, fs::perms::owner_all, ec);
    // perm_options::add keeps the bits each entry already has and only adds the owner's.
    for (const auto& entry : fs::recursive_directory_iterator(path, ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  fs::path path;
};

TEST(AppVersion, ShortVersionTable) {
  const struct {
    const char* build;
    const char* version;
  } cases[] = {
      {"1.2.5.36", "1.2"}, {"1.0.1.0", "1.0"}, {"1.2", "1"}, {"12", ""}, {"", ""},
      {"10.20.30.40", "10.20"}, {"No version information found", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetShortVersion(c.build), c.version) << c.build;
}

TEST(AppVersion, BuildHasFourComponentsAndItsShortForm) {
  const VersionStrings v = InitVersionStrings();
  int points = 0;
  for (char ch : v.AppBuild) points += ch == '.';
  EXPECT_EQ(points, 3) << v.AppBuild;
  // rfind with position 0 is a starts-with test: for AppVersion "1.2" the build must begin "1.2.".
  EXPECT_EQ(v.AppBuild.rfind(v.AppVersion + ".", 0), 0u) << v.AppBuild;
}

// Checks that the probe leaves no file behind, that a trailing slash is accepted and that a
// missing folder is refused.
TEST(ProgramFolder, WritableFolderKeepsNothingAndLeftoverProbeRefuses) {
  TempFolder dir;
  EXPECT_TRUE(IsDirWritable(dir.path.string()));
  EXPECT_TRUE(IsDirWritable(dir.path.string() + "/"));
  EXPECT_TRUE(fs::is_empty(dir.path));
  // A leftover probe file counts as not writable and is left alone.
  std::ofstream(dir.path / "chk.tmp") << "mine";
  EXPECT_FALSE(IsDirWritable(dir.path.string()));
  std::ifstream in(dir.path / "chk.tmp");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "mine");
  EXPECT_FALSE(IsDirWritable((dir.path / "missing").string()));
  // The program folder must be the folder of the running test executable.
  EXPECT_EQ(program_folder(), fs::read_symlink("/proc/self/exe").parent_path());
}

// Runs `program` on a terminal of its own with `input` typed, as the user
// `uid` (0: unchanged); returns what it wrote and its exit status.
struct RunResult {
  std::string output;
  int status = -1;
};
RunResult run_on_terminal(const fs::path& program, const std::string& input, uid_t uid) {
  RunResult result;
  int master = -1;
  // The child gets a terminal of its own as its standard streams, so the program's console prompt
  // is written to and read from the master side.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // No display: a window the program tried to create would fail it.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The group is changed before the user, since a process no longer root may not change its
    // group; the same number serves as both ids.
    if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(121);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A failed fork leaves status at -1, which the caller's WIFEXITED check rejects.
  if (pid < 0) return result;
  // Type the line once the prompt is there.
  char buffer[512];
  bool typed = false;
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    // The loop ends when the child's side of the terminal closes and read fails or returns
    // nothing.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
    if (!typed && result.output.find("Press any key to exit...") != std::string::npos) {
      const ssize_t w = ::write(master, input.data(), input.size());
      // A partial write leaves typed false, so the whole line is written again on the next output.
      typed = w == static_cast<ssize_t>(input.size());
    }
  }
  ::close(master);
  ::waitpid(pid, &result.status, 0);
  return result;
}

TEST(ProgramProcess, NotWritableFolderPrintsTwoLinesWaitsForEnterAndStops) {
  TempFolder dir;
  const fs::path folder = dir.path / "readonly";
  fs::create_directory(folder);
  const fs::path program = folder / "ZuMEK";
  fs::copy_file(ZUMEK_EXE, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Group and others may pass through the outer folder, so the unprivileged user can reach the
  // program.
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  // The superuser writes anywhere; run as "nobody" then.
  const uid_t uid = ::geteuid() == 0 ? 65534 : 0;
  const RunResult run = run_on_terminal(program, "\n", uid);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
  const auto first = run.output.find("Can not run from CDROM, copy exe file to harddrive.");
  const auto second = run.output.find("Press any key to exit...");
  ASSERT_NE(first, std::string::npos) << run.output;
  ASSERT_NE(second, std::string::npos) << run.output;
  EXPECT_LT(first, second);
  // The refused start must leave neither the probe file nor a settings file in the folder.
  EXPECT_FALSE(fs::exists(folder / "chk.tmp"));
  EXPECT_FALSE(fs::exists(folder / "ZuMEK.ini"));
}

}  // namespace
}  // namespace version_folder_test
}  // namespace app
