// The installed tree: `cmake --install` of this build into a temporary
// prefix, moved to another path, holds the program, the shared-data library
// and the option libraries with their data files, the headers and guides of
// front-end writers, and no test stand-in; the installed Sheave runs there
// with the build and source trees hidden (where the machine lets a user mount
// over them), loads the installed libP25.so on the front end's command, and
// stops when the front end closes its port. Each guide's example runs as its
// guide says from the installed tree: the Python front ends against the
// installed service, the C and C++ examples built against the installed
// header and library and run with the build and source trees hidden.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/cmd_client.h"
#include "testing/sheave_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCmdLoadTestLibrary = 72;

// The file names of the deliverables the build installs, from a list
// separated by commas.
std::set<std::string> Deliverables(const std::string& list) {
  std::set<std::string> names;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) names.insert(name);
  return names;
}

// Runs `argv` with its output in `log`; its exit status, or -1.
int RunCommand(const std::vector<std::string>& argv, const fs::path& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> words;
    for (const std::string& w : argv) words.push_back(const_cast<char*>(w.c_str()));
    words.push_back(nullptr);
    const std::string out = log.string();
    if (std::freopen(out.c_str(), "w", stdout) == nullptr || ::dup2(::fileno(stdout), 2) < 0) _exit(126);
    ::execvp(words[0], words.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file under `root`, as paths relative to it.
std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// A library's data files in the build tree: data/<Name>/ beside lib<Name>.so.
std::vector<fs::path> BuiltDataFiles(const fs::path& build) {
  // Data folders lie at <build>/<top folder>/<folder>/data/<Name>. Only those
  // levels are read, each without failing on an entry that goes away: tests
  // running beside this one make and remove scratch folders in the build tree.
  const auto folders = [](const fs::path& parent) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
      if (it->is_directory(error)) found.push_back(it->path());
    }
    return found;
  };
  std::vector<fs::path> files;
  for (const fs::path& top : folders(build)) {
    for (const fs::path& folder : folders(top)) {
      for (const fs::path& data : folders(folder / "data")) {
        const fs::path library = folder / ("lib" + data.filename().string() + ".so");
        if (!fs::exists(library)) continue;
        for (const auto& file : fs::directory_iterator(data)) files.push_back(file.path());
      }
    }
  }
  return files;
}

// The command that starts `program` with `hidden` folders covered by empty
// ones (a private mount namespace of an unprivileged user), or the program
// alone where the machine does not let this user cover them and still reach
// the program so: no such namespace, a hidden folder it cannot reach from
// one (root's rights end at the namespace: another user's private home is
// closed there), or the program under a hidden folder.
std::vector<std::string> HiddenTreesCommand(const fs::path& program, std::vector<std::string> hidden,
                                            const fs::path& log) {
  // Deeper folders first: covering a parent first would hide its children.
  std::sort(hidden.begin(), hidden.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string script;
  for (std::size_t k = 0; k < hidden.size(); ++k) script += "mount -t tmpfs none \"$" + std::to_string(k + 1) + "\" && ";
  script += "shift " + std::to_string(hidden.size()) + " && exec \"$@\"";
  const auto hiding = [&](const std::vector<std::string>& started) {
    std::vector<std::string> command = {"/usr/bin/unshare", "--user", "--map-root-user", "--mount",
                                        "/bin/sh",          "-c",     script,             "sh"};
    command.insert(command.end(), hidden.begin(), hidden.end());
    command.insert(command.end(), started.begin(), started.end());
    return command;
  };
  if (RunCommand(hiding({"/usr/bin/test", "-x", program.string()}), log) != 0) return {program.string()};
  return hiding({program.string()});
}

// The sanitizer settings the service inherits, with a suppressions file
// that lies in a hidden tree copied into `folder` (the service must be able
// to read it, or the sanitizer stops it at start); the settings unchanged
// when they name none.
q4700_test::EnvChange SanitizerSettingsFor(const fs::path& folder) {
  const char* settings = std::getenv("TSAN_OPTIONS");
  if (settings == nullptr) return {"TSAN_OPTIONS", std::nullopt};
  std::istringstream words(settings);
  std::string word;
  std::string rewritten;
  constexpr std::string_view kSuppressions = "suppressions=";
  while (words >> word) {
    if (word.rfind(kSuppressions, 0) == 0) {
      const fs::path copy = folder / "tsan.supp";
      fs::copy_file(word.substr(kSuppressions.size()), copy, fs::copy_options::overwrite_existing);
      word = std::string(kSuppressions) + copy.string();
    }
    rewritten += (rewritten.empty() ? "" : " ") + word;
  }
  return {"TSAN_OPTIONS", rewritten};
}

// The command that runs a guide's Python front end against the installed
// tree's bin folder. A library built with a sanitizer needs its runtime
// loaded first in the interpreter; leaks of the interpreter itself are not
// these tests'.
std::vector<std::string> GuideFrontEndCommand(const fs::path& script, const fs::path& bin) {
  std::vector<std::string> command = {"/usr/bin/env"};
  if (std::string(Q4700_SANITIZER_RUNTIME).size() > 0) {
    command.push_back(std::string("LD_PRELOAD=") + Q4700_SANITIZER_RUNTIME);
    const char* asan = std::getenv("ASAN_OPTIONS");
    command.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                      "detect_leaks=0");
  }
  command.insert(command.end(), {Q4700_PYTHON3_PATH, script.string(), "--bin", bin.string()});
  return command;
}

class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("q4700_install_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  void TearDown() override {
    if (shared_data_ != nullptr) ::dlclose(shared_data_);
    fs::remove_all(base_);
  }

  // Installs the tree into base_/tree; the path of a library guide's script
  // there (empty, with a failure, when the install or the script is missing).
  fs::path InstallGuide(const std::string& library, const std::string& script_name) {
    const fs::path log = base_ / "install.log";
    if (RunCommand({Q4700_CMAKE_COMMAND, "--install", Q4700_BUILD_DIR, "--prefix", (base_ / "tree").string()}, log) !=
        0) {
      ADD_FAILURE() << ReadText(log);
      return {};
    }
    const fs::path script = base_ / "tree" / "doc" / library / script_name;
    if (!fs::exists(script)) {
      ADD_FAILURE() << script << " is not installed";
      return {};
    }
    return script;
  }

  // Runs the guide's front end against the installed Sheave, started with
  // the given settings besides its own home folder, until the front end
  // ends: it must end well, the service must have bound the library for
  // streaming, and it stops in order once the front end closed its port.
  // What the front end printed.
  std::string RunGuideFrontEnd(const fs::path& script, const std::string& library_file,
                               std::vector<q4700_test::EnvChange> settings) {
    const fs::path bin = base_ / "tree" / "bin";
    const fs::path home = base_ / "home";
    fs::create_directories(home);
    settings.push_back({"HOME", home.string()});
    q4700_test::SheaveProcess service(bin, q4700_test::SheaveProcess::Streams::kNoTerminal, settings,
                                      {(bin / "Sheave").string()});
    if (!service.Started()) {
      ADD_FAILURE() << "Sheave did not start\n" << service.Output();
      return {};
    }
    const fs::path front_log = base_ / "front.log";
    const int status = RunCommand(GuideFrontEndCommand(script, bin), front_log);
    const std::string front = ReadText(front_log);
    EXPECT_EQ(status, 0) << front << "\n" << service.Output();
    EXPECT_TRUE(service.WaitFor("Library " + (bin / library_file).string() + " bound: receive and transmit\n"))
        << service.Output();
    EXPECT_GE(service.WaitExit(15000), 0) << service.Output();
    return front;
  }

  struct ExampleRun {
    int status = -1;
    std::string out;
  };

  // Builds a guide's example from the installed tree as its guide says (the
  // compiler, the installed example, the installed include/ and bin/, the
  // libraries named), with this build's sanitizer flags, and runs it with
  // the build and source trees hidden and the given settings (arguments of
  // env: NAME=value, or -u NAME first); its status and what it printed.
  // The flags that build a front end against the installed tree: its
  // headers, its libraries, and the run path that finds them when it runs.
  std::vector<std::string> TreeFlags(const std::vector<std::string>& libraries) const {
    const fs::path tree = base_ / "tree";
    std::vector<std::string> flags = {"-I" + (tree / "include").string(), "-L" + (tree / "bin").string(),
                                      "-Wl,-rpath," + (tree / "bin").string()};
    flags.insert(flags.end(), libraries.begin(), libraries.end());
    return flags;
  }

  // The flags of the build line an example's header comment gives after
  // "Build:" (<compiler> <file> <flags>, on as many comment lines as it
  // takes), with <tree> standing for the installed tree.
  std::vector<std::string> HeaderBuildFlags(const fs::path& example) const {
    const std::string text = ReadText(example);
    const std::size_t at = text.find("Build:");
    const std::size_t end = text.find("*/", at);
    if (at == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << example << " gives no build line";
      return {};
    }
    std::istringstream words(text.substr(at + 6, end - at - 6));
    std::vector<std::string> flags;
    for (std::string word; words >> word;) {
      if (word == "*") continue;
      for (std::size_t tree; (tree = word.find("<tree>")) != std::string::npos;) {
        word.replace(tree, 6, (base_ / "tree").string());
      }
      flags.push_back(word);
    }
    if (flags.size() < 2 || flags[1] != example.filename().string()) {
      ADD_FAILURE() << "the build line does not name " << example.filename();
      return {};
    }
    return {flags.begin() + 2, flags.end()};
  }

  ExampleRun BuildAndRunExample(const std::string& compiler, const fs::path& example,
                                const std::vector<std::string>& flags, std::vector<std::string> settings) {
    const fs::path program = base_ / "example";
    std::vector<std::string> build = {compiler, example.string()};
    build.insert(build.end(), flags.begin(), flags.end());
    std::istringstream extra(Q4700_EXAMPLE_FLAGS);
    for (std::string flag; extra >> flag;) build.push_back(flag);
    build.insert(build.end(), {"-o", program.string()});
    const fs::path build_log = base_ / "example_build.log";
    if (RunCommand(build, build_log) != 0) {
      ADD_FAILURE() << ReadText(build_log);
      return {};
    }
    const q4700_test::EnvChange sanitizer = SanitizerSettingsFor(base_);
    if (sanitizer.value) settings.push_back(sanitizer.name + "=" + *sanitizer.value);
    std::vector<std::string> command = {"/usr/bin/env", "-u", "LD_LIBRARY_PATH"};
    command.insert(command.end(), settings.begin(), settings.end());
    const std::vector<std::string> hidden =
        HiddenTreesCommand(program, {Q4700_BUILD_DIR, Q4700_SOURCE_DIR}, base_ / "probe.log");
    command.insert(command.end(), hidden.begin(), hidden.end());
    const fs::path run_log = base_ / "example_run.log";
    ExampleRun run;
    run.status = RunCommand(command, run_log);
    run.out = ReadText(run_log);
    return run;
  }

  fs::path base_;
  void* shared_data_ = nullptr;
};

TEST_F(InstalledTree, RunsFromAnotherPathWithoutTheBuildTree) {
  const fs::path installed = base_ / "first";
  const fs::path log = base_ / "install.log";
  ASSERT_EQ(RunCommand({Q4700_CMAKE_COMMAND, "--install", Q4700_BUILD_DIR, "--prefix", installed.string()}, log), 0)
      << ReadText(log);
  // The tree holds no path of its own: moved, it still runs.
  const fs::path tree = base_ / "moved";
  fs::rename(installed, tree);
  const fs::path bin = tree / "bin";

  // bin/ holds the deliverables, the program and libraries the test
  // needs among them, and nothing else (no test stand-in or fixture) but
  // the libraries' data files, each where its data-folder rule finds it.
  const std::set<std::string> files = FilesUnder(tree);
  std::set<std::string> programs_and_libraries;
  std::set<std::string> data_files;
  std::set<std::string> headers;
  std::set<std::string> guides;
  for (const std::string& file : files) {
    if (file.rfind("include/", 0) == 0) {
      headers.insert(file);
    } else if (file.rfind("doc/", 0) == 0) {
      guides.insert(file);
    } else {
      (file.rfind("bin/data/", 0) == 0 ? data_files : programs_and_libraries).insert(file);
    }
  }
  // include/ holds the libraries' C headers for front-end writers.
  std::set<std::string> installed_headers;
  for (const std::string& name : Deliverables(Q4700_INSTALLED_HEADERS)) installed_headers.insert("include/" + name);
  EXPECT_EQ(headers, installed_headers);
  EXPECT_TRUE(headers.count("include/Bowline.h"));
  // doc/<Library>/ holds a library's front-end guide, its worked front end
  // and the documents the guide sends a reader to; doc/Sheave/ the command
  // ports' protocol.
  for (const char* needed :
       {"doc/Bowline/README.md", "doc/Bowline/bowline_site.py", "doc/Halyard/README.md", "doc/Halyard/halyard_cell.py",
        "doc/Halyard/layer3/README.md", "doc/Halyard/umac/README.md", "doc/Halyard/measure/README.md",
        "doc/Halyard/keystore/README.md", "doc/Halyard/trace_stream/README.md", "doc/Capstan/README.md",
        "doc/Capstan/capstan_front.cpp", "doc/Q4700/README.md", "doc/Q4700/front_end.c", "doc/Sheave/COMMAND_PORT.md"}) {
    EXPECT_TRUE(guides.count(needed)) << needed;
  }
  std::set<std::string> deliverables;
  for (const std::string& name : Deliverables(Q4700_INSTALLED_FILES)) deliverables.insert("bin/" + name);
  EXPECT_EQ(programs_and_libraries, deliverables);
  // The DAQ stand-in, a library under the real one's name, above all.
  EXPECT_EQ(files.count("bin/libcbw32.so"), 0u);
  for (const char* needed : {"bin/Sheave", "bin/libSheave.so", "bin/libP25.so"}) {
    EXPECT_TRUE(files.count(needed)) << needed;
  }
  std::set<std::string> built_data;
  for (const fs::path& data : BuiltDataFiles(Q4700_BUILD_DIR)) {
    built_data.insert("bin/data/" + data.parent_path().filename().string() + "/" + data.filename().string());
  }
  EXPECT_EQ(data_files, built_data);
  EXPECT_TRUE(fs::is_directory(tree / "firmware"));

  // The service runs from bin/, so ../firmware is the tree's firmware folder.
  const fs::path home = base_ / "home";
  fs::create_directories(home);
  q4700_test::SheaveProcess service(
      bin, q4700_test::SheaveProcess::Streams::kNoTerminal,
      {{"HOME", home.string()}, {"LD_LIBRARY_PATH", std::nullopt}, SanitizerSettingsFor(base_)},
      HiddenTreesCommand(bin / "Sheave", {Q4700_BUILD_DIR, Q4700_SOURCE_DIR}, base_ / "probe.log"));
  ASSERT_TRUE(service.Started());
  const pid_t pid = service.Pid();

  // The front end names the installed option in the installed shared-data
  // library, and the service loads it on command.
  shared_data_ = ::dlopen((bin / "libSheave.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(shared_data_, nullptr) << ::dlerror();
  auto write_lib_path = reinterpret_cast<void (*)(const char*)>(::dlsym(shared_data_, "Ext_Write_Test_Lib_Path"));
  ASSERT_NE(write_lib_path, nullptr);
  const fs::path p25 = bin / "libP25.so";
  write_lib_path(p25.c_str());

  q4700_test::CmdClient port(q4700_test::CmdPort(1));
  ASSERT_TRUE(port.Connected()) << service.Output();
  const q4700_test::CmdReply reply = port.Command(kCmdLoadTestLibrary);
  ASSERT_TRUE(reply.complete && reply.checksum_ok) << service.Output();
  EXPECT_EQ(reply.error, 0);

  // What the service mapped: the installed program and libraries, and
  // nothing of the build or source trees.
  const std::string maps = ReadText("/proc/" + std::to_string(pid) + "/maps");
  for (const fs::path& mapped : {bin / "Sheave", bin / "libSheave.so", p25}) {
    EXPECT_NE(maps.find(mapped.string()), std::string::npos) << mapped << "\n" << maps;
  }
  for (const std::string& tree_root : {std::string(Q4700_BUILD_DIR) + "/", std::string(Q4700_SOURCE_DIR) + "/"}) {
    EXPECT_EQ(maps.find(tree_root), std::string::npos) << tree_root << "\n" << maps;
  }

  // The front end closes its port: the service stops in order.
  port.Close();
  EXPECT_GE(service.WaitExit(10000), 0) << service.Output();
  EXPECT_NE(service.Output().find("Stopped the main function\n"), std::string::npos) << service.Output();
}

// The Bowline guide's worked front end, run as written from the installed
// tree: the installed Python script against the installed Sheave and
// libBowline.so configures the site until its work state is 4 and sends a
// status message that the site loops back.
TEST_F(InstalledTree, TheBowlineGuidesFrontEndRunsTheSite) {
  const fs::path script = InstallGuide("Bowline", "bowline_site.py");
  ASSERT_FALSE(script.empty());
  const fs::path tree = base_ / "tree";
  // The script's records are the installed header's: every field it names at
  // the header's offset, every record of the header's size (a C unit made
  // from the script's own account of its layout, compiled against the header).
  const fs::path layout = base_ / "layout.txt";
  ASSERT_EQ(RunCommand({Q4700_PYTHON3_PATH, script.string(), "--layout"}, layout), 0) << ReadText(layout);
  {
    std::ifstream lines(layout);
    std::ofstream check(base_ / "layout.c");
    check << "#include <stddef.h>\n#include \"Bowline.h\"\n";
    int checks = 0;
    for (std::string name, value; lines >> name >> value; ++checks) {
      const std::size_t dot = name.find('.');
      check << "_Static_assert("
            << (dot == std::string::npos ? "sizeof(" + name + ")"
                                         : "offsetof(" + name.substr(0, dot) + ", " + name.substr(dot + 1) + ")")
            << " == " << value << ", \"" << name << "\");\n";
    }
    EXPECT_GT(checks, 5) << ReadText(layout);
  }
  const fs::path compiled = base_ / "layout.log";
  EXPECT_EQ(RunCommand({Q4700_C_COMPILER_PATH, "-std=c11", "-fsyntax-only", "-I", (tree / "include").string(),
                        (base_ / "layout.c").string()},
                       compiled),
            0)
      << ReadText(compiled);

  if (!Q4700_PYTHON_LOADS_LIBRARIES) {
    GTEST_SKIP() << "the interpreter cannot load libraries built with ThreadSanitizer; "
                    "the AddressSanitizer and optimised builds run the front end";
  }

  const std::string front =
      RunGuideFrontEnd(script, "libBowline.so", {{"Q4700_RX_FIRST_BLOCK_DELAY_MS", "100"}});
  EXPECT_NE(front.find("work state 4: the site is working\n"), std::string::npos) << front;
  EXPECT_NE(front.find("status message result 1; received status 42 for 9000\n"), std::string::npos) << front;
}

// The Halyard guide's worked front end, run as written from the installed
// tree: the installed Python script against the installed Sheave (started as
// the guide says, with the simulation's RF loop-back) and libHalyard.so
// configures the cell and polls until it works.
TEST_F(InstalledTree, TheHalyardGuidesFrontEndRunsTheCell) {
  const fs::path script = InstallGuide("Halyard", "halyard_cell.py");
  ASSERT_FALSE(script.empty());
  const fs::path tree = base_ / "tree";
  // The entries the script calls are the installed header's: a C unit that
  // takes each header entry's address as a pointer of the type the script
  // declares compiles only when result and arguments match.
  const fs::path entries = base_ / "entries.txt";
  ASSERT_EQ(RunCommand({Q4700_PYTHON3_PATH, script.string(), "--entries"}, entries), 0) << ReadText(entries);
  {
    std::ifstream lines(entries);
    std::ofstream check(base_ / "entries.c");
    check << "#include <stdint.h>\n#include \"Halyard.h\"\n";
    int checks = 0;
    for (std::string line; std::getline(lines, line); ++checks) {
      const std::size_t open = line.find('(');
      const std::size_t name_at = line.rfind(' ', open);
      ASSERT_TRUE(open != std::string::npos && name_at != std::string::npos) << line;
      const std::string name = line.substr(name_at + 1, open - name_at - 1);
      check << line.substr(0, name_at) << " (*const check_" << name << ")" << line.substr(open) << " = " << name
            << ";\n";
    }
    EXPECT_GE(checks, 2) << ReadText(entries);
  }
  const fs::path compiled = base_ / "entries.log";
  EXPECT_EQ(RunCommand({Q4700_C_COMPILER_PATH, "-std=c11", "-fsyntax-only", "-Werror=incompatible-pointer-types",
                        "-I", (tree / "include").string(), (base_ / "entries.c").string()},
                       compiled),
            0)
      << ReadText(compiled);

  if (!Q4700_PYTHON_LOADS_LIBRARIES) {
    GTEST_SKIP() << "the interpreter cannot load libraries built with ThreadSanitizer; "
                    "the AddressSanitizer and optimised builds run the front end";
  }

  // As the guide says: the simulation's RF loop-back lets the cell hear its
  // own downlink and synchronise.
  const std::string front = RunGuideFrontEnd(
      script, "libHalyard.so", {{"Q4700_RX_FIRST_BLOCK_DELAY_MS", "100"}, {"Q4700_SIM_RF_LOOPBACK", "1,20,0"}});
  EXPECT_NE(front.find("configuration sent: 0\n"), std::string::npos) << front;
  EXPECT_NE(front.find("work state 3: working\nthe cell is working\n"), std::string::npos) << front;
}

// The Capstan guide's example, built from the installed tree as the guide
// says (the installed capstan_front.cpp against include/Capstan.h and
// bin/libCapstan.so) and run with the build and source trees hidden: its
// configuration is queued, one out of range refused, and the status read
// before any service streams.
TEST_F(InstalledTree, TheCapstanGuidesExampleRunsFromTheTree) {
  const fs::path example = InstallGuide("Capstan", "capstan_front.cpp");
  ASSERT_FALSE(example.empty());
  // The library's private folder (its SAP log) under a temporary folder of
  // this test's own.
  const fs::path temp = base_ / "temp";
  fs::create_directories(temp);
  const ExampleRun run = BuildAndRunExample(Q4700_CXX_COMPILER_PATH, example, TreeFlags({"-lCapstan"}), {"TMPDIR=" + temp.string()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "configuration: 0\nMCC 1024: -1\nstatus version 1, work state 0\n");
}

// The support library's example, built from the installed tree with the
// build line its own header gives (the installed front_end.c against
// include/Q4700.h and bin/libQ4700.so) and run with the build and source trees hidden, without a
// display and with an empty device tree: the DTMF key it plays, no serial
// port, no battery bridge, no screen.
TEST_F(InstalledTree, TheSupportGuidesExampleRunsFromTheTree) {
  const fs::path example = InstallGuide("Q4700", "front_end.c");
  ASSERT_FALSE(example.empty());
  const fs::path devices = base_ / "sys";
  fs::create_directories(devices);
  const ExampleRun run =
      BuildAndRunExample(Q4700_C_COMPILER_PATH, example, HeaderBuildFlags(example),
                         {"-u", "DISPLAY", "Q4700_SYSFS_ROOT=" + devices.string(), "Q4700_DEV_ROOT=" + devices.string()});
  EXPECT_EQ(run.status, 0) << run.out;
  char key = 0;
  double low = 0, high = 0;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "DTMF key %c at %lf Hz and %lf Hz", &key, &low, &high), 3) << run.out;
  EXPECT_EQ(key, '5');
  EXPECT_NEAR(low, 770, 770 * 0.018);
  EXPECT_NEAR(high, 1336, 1336 * 0.018);
  EXPECT_EQ(run.out.find("port "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nbridge absent, battery absent\nscreen not copied: 1\n"), std::string::npos) << run.out;
}

}  // namespace
