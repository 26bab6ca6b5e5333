// The stack shell's pieces on their own: names, roles and the stack side's
// mark (with real child processes), the private folder, bounded waits, the
// wait-any loop, token files and their threads, the SAP log's stack texts
// and bounded path, the settings exchange and the removable-drive search.
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "platform/named_semaphore.h"
#include "stacks/framework/shell/copy_role.h"
#include "stacks/framework/shell/names.h"
#include "stacks/framework/shell/removable_drives.h"
#include "stacks/framework/shell/sap_log.h"
#include "stacks/framework/shell/settings_exchange.h"
#include "stacks/framework/shell/temp_folder.h"
#include "stacks/framework/shell/token_files.h"
#include "stacks/framework/shell/wait_guard.h"
#include "stacks/framework/shell/wait_loop.h"

namespace stk::shell {
namespace {

namespace fs = std::filesystem;

constexpr StackNames kBowline{"BOWLINE", "Bowline", "bowline"};
constexpr StackNames kHalyard{"HALYARD", "Halyard", "halyard"};

fs::path Scratch(const char* what) {
  const fs::path p = fs::temp_directory_path() / (std::string("stack_shell_") + what + "_" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// TMPDIR pointed at a folder of the test for its life.
class TempDirectory {
 public:
  explicit TempDirectory(const fs::path& folder) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TMPDIR", (folder.string() + "/").c_str(), 1);
  }
  ~TempDirectory() {
    if (had_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(StackShellNames, EachStackNamesItsObjectsAndFilesByOneRule) {
  EXPECT_EQ(LocalName(kBowline, "MEMORY"), "Local\\{BOWLINE_DLL__MEMORY}");
  EXPECT_EQ(GlobalName(kBowline, "INSTANCE"), "Global\\{BOWLINE_DLL_INSTANCE}");
  EXPECT_EQ(LocalName(kHalyard, kSaveTokenTrigger2Event), "Local\\{HALYARD_DLL__SAVE_TOKEN_EXT_TRIGGER_2}");
  EXPECT_EQ(LocalName(kHalyard, kSaveTokenAtExitEvent), "Local\\{HALYARD_DLL__SAVE_TOKEN_AT_EXIT}");
  EXPECT_EQ(FileName(kHalyard, "SapDataOut.txt"), "HalyardSapDataOut.txt");
  EXPECT_EQ(FileName(kBowline, "_CFG.csv"), "Bowline_CFG.csv");
}

TEST(StackShellRoles, FirstThenSecondThenNoneAndAReleasedRoleIsTakenAgain) {
  const std::string first = GlobalName(kHalyard, "ROLE_TEST_1"), second = GlobalName(kHalyard, "ROLE_TEST_2");
  auto a = CopyRoleLock::Take(first, second);
  auto b = CopyRoleLock::Take(first, second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->role(), CopyRole::kFirst);
  EXPECT_EQ(b->role(), CopyRole::kSecond);
  EXPECT_EQ(CopyRoleLock::Take(first, second), nullptr) << "a third copy gets no role";
  a.reset();
  auto c = CopyRoleLock::Take(first, second);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->role(), CopyRole::kFirst);
}

// A child process that marks itself as the stack side in `mark` (shared
// memory), then waits for a byte on `release` and ends, cleanly (emptying
// its mark) or not.
pid_t StackSideChild(StackSideMark* mark, int release, bool clean) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    MarkStackSideRunning(*mark);
    char c;
    (void)!::read(release, &c, 1);
    if (clean) MarkStackSideStopped(*mark);
    _exit(0);
  }
  return pid;
}

TEST(StackShellRoles, TheApiSideSeesItsStackSideEndAndANewOneStartInOtherProcesses) {
  void* memory = ::mmap(nullptr, sizeof(StackSideMark), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* mark = new (memory) StackSideMark{};
  StackSideWatch watch;
  using Change = StackSideWatch::Change;
  EXPECT_EQ(watch.Look(*mark, true), Change::kNone) << "no stack side yet";

  const struct {
    const char* name;
    bool clean;
    Change on_start;  // at the first look once it runs
  } kRuns[] = {{"the first stack side, killed", false, Change::kNone},
               {"a new stack side, ended cleanly", true, Change::kStarted},
               {"another one", false, Change::kStarted}};
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.name);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const std::uint32_t before = mark->generation;
    const pid_t child = StackSideChild(mark, pipe_fds[0], run.clean);
    while (std::atomic_ref<std::uint32_t>(mark->generation).load() == before) ::usleep(1000);
    EXPECT_EQ(watch.Look(*mark, true), run.on_start);
    EXPECT_EQ(watch.Look(*mark, true), Change::kNone);
    EXPECT_EQ(watch.Look(*mark, false), Change::kLost) << "its running flag cleared";
    EXPECT_EQ(watch.Look(*mark, true), Change::kNone) << "the same generation again";
    ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(mark->process.pid, run.clean ? 0 : child);
    EXPECT_EQ(watch.Look(*mark, true), Change::kLost) << "its process has ended";
    EXPECT_EQ(watch.Look(*mark, true), Change::kNone);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  // Only the mark's own process empties it.
  MarkStackSideRunning(*mark);
  const pid_t other = ::fork();
  if (other == 0) {
    MarkStackSideStopped(*mark);
    _exit(0);
  }
  ::waitpid(other, nullptr, 0);
  EXPECT_EQ(mark->process.pid, ::getpid());
  ::munmap(memory, sizeof(StackSideMark));
}

TEST(StackShellRoles, TheWatchTracesTheGenerationThatEndedAndTheOneThatStarted) {
  std::vector<std::uint64_t> block(0x100000 / 8, 0);
  TokenBufferHandle trace{};
  ASSERT_TRUE(TokenBuffer_Init(block.data(), 0x100000, "test", &trace));
  const auto& header = *static_cast<const TokenBufferHeader*>(trace.header);
  const auto staged = [&] { return std::vector<std::uint8_t>(header.staging, header.staging + header.staging_fill); };
  constexpr StackSideTraceIds kIds{0x02080011, 0x02080012};
  using Change = StackSideWatch::Change;

  StackSideMark mark{};
  StackSideWatch watch;
  EXPECT_EQ(WatchStackSide(watch, nullptr, true, kIds, &trace), Change::kNone) << "no shared mapping";
  MarkStackSide(&mark, true);
  EXPECT_EQ(WatchStackSide(watch, &mark, true, kIds, &trace), Change::kNone) << "the first stack side seen";
  EXPECT_TRUE(staged().empty());
  MarkStackSide(&mark, true);  // this process starts as the stack side again: generation 2
  EXPECT_EQ(WatchStackSide(watch, &mark, true, kIds, &trace), Change::kStarted);
  EXPECT_EQ(WatchStackSide(watch, &mark, false, kIds, &trace), Change::kLost);
  EXPECT_EQ(WatchStackSide(watch, &mark, false, kIds, &trace), Change::kNone);
  EXPECT_EQ(staged(), (std::vector<std::uint8_t>{0x02, 0x08, 0x00, 0x12, 0, 0, 0, 2,    // started: generation 2
                                                 0x02, 0x08, 0x00, 0x11, 0, 0, 0, 2}));  // lost: generation 2
  MarkStackSide(&mark, false);
  EXPECT_EQ(mark.process.pid, 0) << "the mark of this process emptied";
  MarkStackSide(nullptr, true);  // no mark: nothing to do
}

TEST(StackShellFolder, APrivateFolderOfThisUserAndNoLinkFollowed) {
  const fs::path tmp = Scratch("folder");
  TempDirectory env(tmp);
  const std::string folder = StackTempFolder("halyard");
  ASSERT_EQ(folder, tmp.string() + "/halyard-" + std::to_string(::getuid()) + "/");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(StackTempFolder("halyard"), "") << "a folder others can enter is not used";
  ::chmod(folder.c_str(), 0700);

  const fs::path target = tmp / "target.txt";
  std::ofstream(target) << "keep";
  const fs::path link = fs::path(folder) / "log.txt";
  fs::create_symlink(target, link);
  EXPECT_TRUE(DropLink(link.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(Contents(target), "keep");
  std::ofstream(link) << "file";
  EXPECT_TRUE(DropLink(link.string())) << "a file is left as it is";
  EXPECT_EQ(Contents(link), "file");
  fs::remove_all(tmp);
}

class RecordingReporter final : public WaitReporter {
 public:
  void TraceWaitFailure(plat::WaitStatus status, const char* operation) const override {
    failures.push_back(status);
    last = operation;
  }
  void TraceReleaseFailure(int, const char* operation) const override { last = operation; }
  mutable std::vector<plat::WaitStatus> failures;
  mutable std::string last;
};

TEST(StackShellWaits, AFailedWaitIsReportedAndReleasesNothingATakenLockIsReleasedOnce) {
  RecordingReporter reporter;
  auto semaphore = plat::NamedSemaphore::Create("", 0, 1);
  ASSERT_NE(semaphore, nullptr);
  {
    WaitGuard<plat::NamedSemaphore> guard(reporter, semaphore.get(), "busy", 5);
    EXPECT_FALSE(guard.taken());
  }
  EXPECT_EQ(reporter.failures, std::vector<plat::WaitStatus>{plat::WaitStatus::kTimedOut});
  EXPECT_EQ(reporter.last, "busy");
  EXPECT_EQ(semaphore->Wait(0), plat::WaitStatus::kTimedOut) << "nothing was released";

  ASSERT_TRUE(semaphore->Release());
  {
    WaitGuard<plat::NamedSemaphore> guard(reporter, semaphore.get(), "free");
    EXPECT_TRUE(guard.taken());
    EXPECT_EQ(semaphore->Wait(0), plat::WaitStatus::kTimedOut) << "held";
  }
  EXPECT_EQ(semaphore->Wait(0), plat::WaitStatus::kSignaled) << "released";
  EXPECT_EQ(semaphore->Wait(0), plat::WaitStatus::kTimedOut) << "once";
  EXPECT_EQ(reporter.failures.size(), 1u);

  WaitGuard<plat::NamedSemaphore> none(reporter, nullptr, "missing");
  EXPECT_FALSE(none.taken());
  EXPECT_EQ(reporter.failures.back(), plat::WaitStatus::kFailed);
}

TEST(StackShellWaits, TheLoopHandsEachWakeUpByIndexLowestFirstUntilLeft) {
  auto stop = plat::NamedEvent::Create("", false, false);
  auto work = plat::NamedEvent::Create("", false, false);
  auto more = plat::NamedEvent::Create("", false, false);
  ASSERT_TRUE(stop && work && more);
  const plat::Waitable objects[] = {stop.get(), work.get(), more.get()};
  more->Set();
  work->Set();
  std::vector<int> seen;
  const LoopEnd end = RunWaitAnyLoop(objects, [&](int index) {
    seen.push_back(index);
    if (index == 2) stop->Set();
    return index == 0 ? LoopStep::kLeave : LoopStep::kGoOn;
  });
  EXPECT_EQ(end, LoopEnd::kLeft);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
}

TEST(StackShellWaits, AQuietLoopLooksAroundBetweenWakeUps) {
  auto stop = plat::NamedEvent::Create("", false, false);
  auto work = plat::NamedEvent::Create("", false, false);
  ASSERT_TRUE(stop && work);
  const plat::Waitable objects[] = {stop.get(), work.get()};
  std::string seen;
  const LoopEnd end = RunWaitAnyLoop(
      objects,
      [&](int index) {
        seen += index == 0 ? "S" : "W";
        return index == 0 ? LoopStep::kLeave : LoopStep::kGoOn;
      },
      1, [&] {
        seen += "q";
        // Quiet twice, then a wake-up, quiet again, then the stop.
        if (seen == "qq") work->Set();
        if (seen == "qqWq") stop->Set();
      });
  EXPECT_EQ(end, LoopEnd::kLeft);
  EXPECT_EQ(seen, "qqWqS");
}

// The pool's image is taken with tracing paused: the staged records are in
// the main ring of the image, a record written meanwhile is not kept, and
// afterwards tracing runs as it did (a pause from elsewhere stays on); the
// image shows the pause flag as it was before the save.
TEST(StackShellTokens, ThePoolImageIsTakenWithTracingPaused) {
  std::vector<std::uint8_t> memory(0x200000, 0);
  TokenBufferHandle trace{};
  ASSERT_TRUE(TokenBuffer_Init(memory.data() + 64, 0x100000, "test", &trace));
  auto* header = static_cast<TokenBufferHeader*>(trace.header);
  const std::size_t at = static_cast<std::size_t>(static_cast<std::uint8_t*>(trace.header) - memory.data());
  const MemPool pool{memory.data(), static_cast<std::uint32_t>(memory.size()), 0};
  RecordingReporter reporter;
  auto lock = plat::NamedSemaphore::Create("", 1, 1);
  for (const std::uint8_t before : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(before));
    header->pause = 0;
    Trace_WriteValue(0x82080001, 7, &trace);
    ASSERT_GT(header->staging_fill, 0);
    header->pause = before;
    const std::vector<std::uint8_t> image = TakePoolImage(pool, &trace, reporter, lock.get(), "save");
    ASSERT_EQ(image.size(), memory.size());
    EXPECT_EQ(image[at + offsetof(TokenBufferHeader, pause)], before);
    std::uint16_t staged = 0xFFFF;
    std::memcpy(&staged, &image[at + offsetof(TokenBufferHeader, staging_fill)], sizeof staged);
    EXPECT_EQ(staged, 0) << "the staged records went into the main ring";
    EXPECT_EQ(header->pause, before);
    header->pause = 0;
    Trace_WriteValue(0x82080001, 8, &trace);
    EXPECT_GT(header->staging_fill, 0) << "tracing runs again";
    Trace_Flush(&trace);
  }
}

// While the pool is copied the trace lock is free: a writer taking it
// meanwhile finds tracing paused (and writes nothing) instead of waiting
// for the copy of many megabytes.
TEST(StackShellTokens, TraceWritersDoNotWaitForThePoolCopy) {
  std::vector<std::uint8_t> memory(0x2000000, 0);
  TokenBufferHandle trace{};
  ASSERT_TRUE(TokenBuffer_Init(memory.data(), 0x100000, "test", &trace));
  const MemPool pool{memory.data(), static_cast<std::uint32_t>(memory.size()), 0};
  RecordingReporter reporter;
  auto lock = plat::NamedSemaphore::Create("", 1, 1);
  struct Look {
    TokenBufferHeader* header;
    std::uint8_t pause;
  };
  std::atomic<bool> seen{false};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    Look look{static_cast<TokenBufferHeader*>(trace.header), 0};
    while (!stop.load()) {
      Trace_FlushHeld(
          &trace, [](void* c) { static_cast<Look*>(c)->pause = static_cast<Look*>(c)->header->pause; }, &look);
      if (look.pause != 0) seen.store(true);
    }
  });
  for (int k = 0; k < 200 && !seen.load(); ++k) {
    EXPECT_EQ(TakePoolImage(pool, &trace, reporter, lock.get(), "save").size(), memory.size());
  }
  stop.store(true);
  writer.join();
  EXPECT_TRUE(seen.load()) << "the trace lock was held through every copy";
}

// Threads that do not take the lock store some of the pool's fields
// atomically meanwhile (a running flag, a ring position): the image holds
// each of them whole, as stored before or after, and everything else as it
// is; the copy does not race with those stores (the thread sanitizer's
// build would report it). The pool starts and ends off a word's boundary.
TEST(StackShellTokens, FieldsStoredAtomicallyWithoutTheLockAreCopiedWhole) {
  std::vector<std::uint64_t> words(0x8002);
  auto* memory = reinterpret_cast<std::uint8_t*>(words.data());
  for (std::size_t i = 0; i < words.size() * sizeof words[0]; ++i) memory[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const MemPool pool{memory + 3, 0x40000 + 2, 0};
  std::uint8_t& flag = memory[5];
  auto& position = reinterpret_cast<std::uint32_t&>(memory[0x1004]);
  auto& counter = reinterpret_cast<std::uint64_t&>(memory[0x2000]);
  const std::vector<std::uint8_t> still(memory + 3, memory + 3 + pool.size);
  RecordingReporter reporter;
  auto lock = plat::NamedSemaphore::Create("", 1, 1);
  std::atomic<bool> stop{false};
  std::atomic<int> stores{0};
  std::thread writer([&] {
    for (std::uint32_t k = 1; !stop.load(std::memory_order_relaxed); ++k) {
      std::atomic_ref<std::uint8_t>(flag).store(k % 2 == 0 ? 0xA5 : 0x5A, std::memory_order_relaxed);
      std::atomic_ref<std::uint32_t>(position).store(k % 2 == 0 ? 0x11111111u : 0x22222222u, std::memory_order_relaxed);
      std::atomic_ref<std::uint64_t>(counter).store(k % 2 == 0 ? 0x3333333333333333u : 0x4444444444444444u,
                                                    std::memory_order_relaxed);
      stores.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (stores.load() == 0) std::this_thread::yield();
  for (int k = 0; k < 20; ++k) {
    const std::vector<std::uint8_t> image = TakePoolImage(pool, nullptr, reporter, lock.get(), "save");
    ASSERT_EQ(image.size(), pool.size);
    std::uint32_t p = 0;
    std::uint64_t c = 0;
    std::memcpy(&p, &image[0x1004 - 3], sizeof p);
    std::memcpy(&c, &image[0x2000 - 3], sizeof c);
    EXPECT_TRUE(image[2] == 0xA5 || image[2] == 0x5A) << int(image[2]);
    EXPECT_TRUE(p == 0x11111111u || p == 0x22222222u) << std::hex << p;
    EXPECT_TRUE(c == 0x3333333333333333u || c == 0x4444444444444444u) << std::hex << c;
    std::vector<std::uint8_t> rest = image;
    rest[2] = still[2];
    std::memcpy(&rest[0x1004 - 3], &still[0x1004 - 3], sizeof p);
    std::memcpy(&rest[0x2000 - 3], &still[0x2000 - 3], sizeof c);
    EXPECT_TRUE(rest == still) << "the rest of the pool as it is";
  }
  stop.store(true);
  writer.join();
}

TEST(StackShellTokens, PathsBySideInThePrivateFolderAndThreadsJoinedBeforeThePoolGoes) {
  const fs::path tmp = Scratch("tokens");
  TempDirectory env(tmp);
  const std::string folder = tmp.string() + "/halyard-" + std::to_string(::getuid()) + "/";
  EXPECT_EQ(TokenFilePath(kHalyard, "", true), folder + "Halyard_First.token");
  EXPECT_EQ(TokenFilePath(kHalyard, nullptr, false), folder + "Halyard_Second.token");
  EXPECT_EQ(TokenFilePath(kHalyard, "/x/trace_Second.bin", true), "/x/trace_First.bin");
  EXPECT_EQ(TokenFilePath(kBowline, "/x/", false), "/x/Bowline_Second.token");

  // A pool of 4 KiB written whole behind the magic, through no link.
  std::vector<std::uint8_t> memory(4096, 0x5A);
  const MemPool pool{memory.data(), static_cast<std::uint32_t>(memory.size()), 0};
  RecordingReporter reporter;
  auto lock = plat::NamedSemaphore::Create("", 1, 1);
  const fs::path target = tmp / "elsewhere";
  std::ofstream(target) << "keep";
  const std::string path = TokenFilePath(kHalyard, "", true);
  fs::create_symlink(target, path);
  ASSERT_TRUE(SavePoolImage(pool, nullptr, reporter, lock.get(), "save", path));
  EXPECT_EQ(Contents(target), "keep");
  const std::string image = Contents(path);
  ASSERT_EQ(image.size(), kTokenFileMagicBytes + memory.size());
  EXPECT_EQ(image.substr(0, kTokenFileMagicBytes), std::string(kTokenFileMagic, kTokenFileMagicBytes));
  EXPECT_EQ(static_cast<std::uint8_t>(image.back()), 0x5A);
  {
    WaitGuard<plat::NamedSemaphore> held(reporter, lock.get(), "held");
    EXPECT_FALSE(SavePoolImage(pool, nullptr, reporter, lock.get(), "save", path)) << "not without the lock";
  }

  std::atomic<int> saved{0};
  auto gate = plat::NamedEvent::Create("", true, false);
  TokenSaveThreads threads("TokenTest");
  for (int k = 0; k < 3; ++k) {
    threads.Start([&] {
      gate->Wait(5000);
      ++saved;
    });
  }
  EXPECT_EQ(threads.pending(), 3u);
  gate->Set();
  threads.JoinAll();
  EXPECT_EQ(saved.load(), 3);
  EXPECT_EQ(threads.pending(), 0u);
  fs::remove_all(tmp);
}

// The stack thread starts savers while the unloading thread joins them all:
// every saver runs and is joined once, and none is left in the list.
TEST(StackShellTokenThreads, SaversStartedWhileAnotherThreadJoinsThemAll) {
  constexpr int kSavers = 200;
  std::atomic<int> saved{0};
  std::atomic<bool> starting{true};
  TokenSaveThreads threads("TokenTest");
  std::thread starter([&] {
    for (int k = 0; k < kSavers; ++k) threads.Start([&] { ++saved; });
    starting = false;
  });
  while (starting.load()) threads.JoinAll();
  starter.join();
  threads.JoinAll();
  EXPECT_EQ(saved.load(), kSavers);
  EXPECT_EQ(threads.pending(), 0u);
}

TEST(StackShellSapLog, TheStacksOwnLinesAndNoLogWhenThePathDoesNotFit) {
  const fs::path tmp = Scratch("sap");
  constexpr SapLogTexts kTexts{"Halyard_WriteDllSapLog(): preparation of HalyardSapDataOut.txt done \n", nullptr,
                               "Tetra-DeInit():  HalyardSapDataOut.txt written on tick = "};
  const std::string path = BoundedLogPath(tmp.string() + "/", "HalyardSapDataOut.txt", 92);
  ASSERT_EQ(path, tmp.string() + "/HalyardSapDataOut.txt");
  EXPECT_EQ(BoundedLogPath(std::string(70, 'a') + "/", "HalyardSapDataOut.txt", 92), "") << "92 bytes with the NUL";
  EXPECT_EQ(BoundedLogPath(std::string(69, 'a') + "/", "HalyardSapDataOut.txt", 92).size(), 91u);
  std::uint32_t tick = 500;
  {
    SapLog log(kTexts, path, [&] { return tick; });
    log.WriteDllSapLog(1, 0);
    log.WriteDllSapLog(0, 0);
    log.WriteDllSapLog(1, 0);
    tick = 900;
    log.Unload();
  }
  EXPECT_EQ(Contents(path),
            "Halyard_WriteDllSapLog(): preparation of HalyardSapDataOut.txt done \n"
            "Tetra-DeInit():  HalyardSapDataOut.txt written on tick = 900 \n");
  fs::remove_all(tmp);
}

TEST(StackShellSettings, ChangedSettingsAreSharedAndAnnouncedOnceAndTakenOver) {
  struct Record {
    std::int32_t a;
    char16_t text[4];
  };
  auto event = plat::NamedEvent::Create("", false, false);
  Record shared{1, u"ab"}, own{1, u"ab"};
  EXPECT_FALSE(ShareSettings(Record{1, u"ab"}, shared, event.get()));
  EXPECT_EQ(event->Wait(0), plat::WaitStatus::kTimedOut) << "the same settings announce nothing";
  EXPECT_TRUE(ShareSettings(Record{1, u"ac"}, shared, event.get()));
  EXPECT_EQ(event->Wait(0), plat::WaitStatus::kSignaled);
  EXPECT_EQ(shared.text[1], u'c');
  EXPECT_TRUE(TakeSharedSettings(own, shared));
  EXPECT_EQ(own.text[1], u'c');
  EXPECT_FALSE(TakeSharedSettings(own, shared));
}

TEST(StackShellSettings, TheFirstRemovableDriveWhoseFileLoadsEndsTheSearch) {
  const fs::path tmp = Scratch("drives");
  ::setenv("Q4700_REMOVABLE_ROOTS", (tmp.string() + "/a/:" + tmp.string() + "/b/:" + tmp.string() + "/c/").c_str(), 1);
  std::vector<std::string> tried;
  const std::string loaded = LoadFromRemovableDrives("Halyard_CFG.csv", [&](const std::string& file) {
    tried.push_back(file);
    return tried.size() == 2;
  });
  EXPECT_EQ(loaded, tmp.string() + "/b/Halyard_CFG.csv");
  EXPECT_EQ(tried.size(), 2u);
  ::setenv("Q4700_REMOVABLE_ROOTS", "", 1);
  EXPECT_EQ(LoadFromRemovableDrives("Halyard_CFG.csv", [](const std::string&) { return true; }), "");
  ::unsetenv("Q4700_REMOVABLE_ROOTS");
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace stk::shell
