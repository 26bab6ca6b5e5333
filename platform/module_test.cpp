#include "platform/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// Built beside this test binary, whose working folder is its build folder.
constexpr const char* kFixturePath = "module_fixture/libmodule_fixture.so";
constexpr const char* kFixtureName = "libmodule_fixture.so";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Asks the loader directly, without loading, whether the fixture is present.
bool FixtureIsLoaded() {
  void* h = ::dlopen(kFixtureName, RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) ::dlclose(h);
  return h != nullptr;
}

// Every handle a test takes is closed at its end, so the fixture library is
// unloaded again before the next test.
class Module : public ::testing::Test {
 protected:
  plat::ModuleHandle Held(plat::ModuleHandle handle) {
    if (handle != nullptr) held_.push_back(handle);
    return handle;
  }
  void TearDown() override {
    for (plat::ModuleHandle handle : held_) ::dlclose(handle);
  }

 private:
  std::vector<plat::ModuleHandle> held_;
};

TEST_F(Module, FindingALibraryThatIsNotLoadedNeverLoadsIt) {
  EXPECT_EQ(plat::FindLoadedModule(kFixtureName), nullptr);
  EXPECT_NE(plat::LastModuleError().find(kFixtureName), std::string::npos);
  EXPECT_FALSE(FixtureIsLoaded());
}

TEST_F(Module, LoadedLibraryIsFoundByItsFileNameOnly) {
  const plat::ModuleHandle loaded = Held(plat::LoadModule(kFixturePath));
  ASSERT_NE(loaded, nullptr) << plat::LastModuleError();
  // Found by the last path component even after the working folder changed.
  const std::string build_folder = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(Held(plat::FindLoadedModule(kFixtureName)), loaded);
  // A part of the name, or the name with a folder, is not a file name match.
  EXPECT_EQ(plat::FindLoadedModule("fixture.so"), nullptr);
  EXPECT_EQ(plat::FindLoadedModule(kFixturePath), nullptr);
  EXPECT_EQ(plat::FindLoadedModule("libmodule_fixture"), nullptr);

  const auto answer = plat::BindEntryAs<int (*)()>(Held(plat::FindLoadedModule(kFixtureName)), "ModuleFixtureAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // The library's own path is absolute and leads to the file.
  const std::string path = plat::ModulePathOf(reinterpret_cast<const void*>(answer));
  EXPECT_EQ(path, build_folder + "/" + kFixturePath);
  ASSERT_EQ(::chdir(build_folder.c_str()), 0);
}

TEST_F(Module, BindingFailsForHiddenOrMissingEntries) {
  const plat::ModuleHandle loaded = Held(plat::LoadModule(kFixturePath));
  ASSERT_NE(loaded, nullptr) << plat::LastModuleError();
  EXPECT_EQ(plat::BindEntry(loaded, "ModuleFixtureHidden"), nullptr);
  EXPECT_EQ(plat::BindEntry(loaded, "NoSuchEntry"), nullptr);
  EXPECT_NE(plat::LastModuleError().find("NoSuchEntry"), std::string::npos);
  EXPECT_EQ(plat::BindEntry(nullptr, "ModuleFixtureAnswer"), nullptr);
}

TEST_F(Module, LoadFailuresAreReportedWithTheirReason) {
  EXPECT_EQ(plat::LoadModule("module_fixture/libno_such_library.so"), nullptr);
  EXPECT_NE(plat::LastModuleError().find("libno_such_library.so"), std::string::npos);
  // A file that is not a library.
  EXPECT_EQ(plat::LoadModule("/proc/self/status"), nullptr);
  EXPECT_FALSE(plat::LastModuleError().empty());
  // An empty path loads nothing (the loader would give the program itself).
  EXPECT_EQ(plat::LoadModule(""), nullptr);
  EXPECT_FALSE(plat::LastModuleError().empty());
}

TEST_F(Module, TheProgramCountsAsALoadedModule) {
  const std::string program = plat::ProgramPath();
  ASSERT_TRUE(EndsWith(program, "/platform_test")) << program;
  EXPECT_NE(Held(plat::FindLoadedModule("platform_test")), nullptr);
  // An address in the program gives the program's path.
  static const int in_program = 0;
  EXPECT_EQ(plat::ModulePathOf(&in_program), program);
  // A library the program was linked with is found by its file name too.
  EXPECT_NE(Held(plat::FindLoadedModule("libc.so.6")), nullptr);
}

}  // namespace
