#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A scratch folder of this test process, removed at the end.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("paths_test." + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Root() const { return root_.string() + "/"; }

  fs::path root_;
};

TEST_F(PathsTest, TempFolderComesFromTmpdirWithATrailingSlash) {
  ::setenv("TMPDIR", "/var/scratch", 1);
  EXPECT_EQ(plat::TempFolder(), "/var/scratch/");
  ::setenv("TMPDIR", "/var/scratch/", 1);
  EXPECT_EQ(plat::TempFolder(), "/var/scratch/");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(plat::TempFolder(), "/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(plat::TempFolder(), "/tmp/");
}

TEST_F(PathsTest, DesktopIsHomeDesktopOnlyWhenItExists) {
  ::setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(plat::DesktopFolder(), Root());
  // A file called Desktop is not a folder.
  std::ofstream(root_ / "Desktop") << "x";
  EXPECT_EQ(plat::DesktopFolder(), Root());
  fs::remove(root_ / "Desktop");
  fs::create_directory(root_ / "Desktop");
  EXPECT_EQ(plat::DesktopFolder(), Root() + "Desktop/");
}

TEST_F(PathsTest, RemovableRootsFromTheEnvironmentKeepTheirOrder) {
  ::setenv("Q4700_REMOVABLE_ROOTS", "/mnt/usb2:/mnt/usb1/::/mnt/sd", 1);
  EXPECT_EQ(plat::RemovableRoots(), (std::vector<std::string>{"/mnt/usb2/", "/mnt/usb1/", "/mnt/sd/"}));
  // Set but empty: no removable drive at all, whatever is mounted.
  ::setenv("Q4700_REMOVABLE_ROOTS", "", 1);
  EXPECT_TRUE(plat::RemovableRoots().empty());
}

TEST_F(PathsTest, FoldersUnderTheMediaBasesAreListedSorted) {
  fs::create_directories(root_ / "media" / "STICK_B");
  fs::create_directories(root_ / "media" / "STICK_A");
  fs::create_directories(root_ / "run" / "SD");
  std::ofstream(root_ / "media" / "not_a_drive.txt") << "x";
  fs::create_directory_symlink(root_ / "run" / "SD", root_ / "media" / "LINKED");

  const std::vector<std::string> roots = plat::internal::FoldersUnder(
      {Root() + "run", Root() + "media", Root() + "missing"});
  EXPECT_EQ(roots, (std::vector<std::string>{Root() + "media/LINKED/", Root() + "media/STICK_A/",
                                             Root() + "media/STICK_B/", Root() + "run/SD/"}));
}

TEST(Paths, FolderOfKeepsTheTrailingSlash) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/data/P25/pattern.mat", "/data/P25/"},
      {"/file", "/"},
      {"relative/dir/", "relative/dir/"},
      {"name.bin", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(plat::FolderOf(c.path), c.folder);
  }
}

}  // namespace
