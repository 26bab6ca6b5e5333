// The updater's port access as it reads or programs a configuration device:
// every line change is a SetPortVal of the data register and every bit read
// a GetPortVal of the status register (an EPCS16 read is some 67 million of
// them). Each runs the real access path of platform/cable/port_io.cpp
// against a stand-in parport table (Q4700_PROC_ROOT) listing parport0 at
// 0x378 and a stand-in device node (Q4700_DEV_ROOT), beside a bare ioctl of
// the same request on the node in the same run: `access_us`, `ioctl_us` and
// `ratio_to_ioctl`.
//
// The node is a regular file. This program answers the ppdev requests made
// on it (type 'p') after the kernel's own round trip for each (which refuses
// them on a file), so an access costs what it costs on a port: the lookup
// and one system call.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cable/port_io.h"
#include "ratio.h"

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  const long result = ::syscall(SYS_ioctl, fd, request, arg);
  if (result == 0 || errno != ENOTTY || _IOC_TYPE(request) != PP_IOCTL) return static_cast<int>(result);
  // A ppdev request on the stand-in node: a read answers a status byte.
  if (request == PPRSTATUS || request == PPRDATA || request == PPRCONTROL) *static_cast<unsigned char*>(arg) = 0x7F;
  return 0;
}

namespace {

namespace fs = std::filesystem;

// The stand-in trees, made once for the process and removed at its end.
class StandInPort {
 public:
  StandInPort() {
    root_ = fs::temp_directory_path() / ("q4700_port_bench_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // A table as the kernel keeps it: three ports, each with its node.
    const std::pair<int, const char*> ports[] = {{0, "888\t1912\n"}, {1, "632\t1656\n"}, {2, "956\t-1\n"}};
    for (const auto& [number, bases] : ports) {
      const fs::path folder = root_ / "proc/sys/dev/parport" / ("parport" + std::to_string(number));
      fs::create_directories(folder);
      std::ofstream(folder / "base-addr") << bases;
      std::ofstream(folder / "irq") << "7\n";
      std::ofstream(folder / "modes") << "PCSPP,TRISTATE,COMPAT,EPP,ECP\n";
      fs::create_directories(root_ / "dev");
      std::ofstream(root_ / "dev" / ("parport" + std::to_string(number))).put('\0');
    }
    ::setenv("Q4700_PROC_ROOT", (root_ / "proc").c_str(), 1);
    ::setenv("Q4700_DEV_ROOT", (root_ / "dev").c_str(), 1);
    opened_ = plat::InitializeWinIo();
    node_ = ::open((root_ / "dev/parport0").c_str(), O_RDWR | O_CLOEXEC);
  }
  ~StandInPort() {
    plat::ShutdownWinIo();
    if (node_ >= 0) ::close(node_);
    fs::remove_all(root_);
  }
  bool ready() const { return opened_ && node_ >= 0; }
  int node() const { return node_; }

 private:
  fs::path root_;
  bool opened_ = false;
  int node_ = -1;
};

StandInPort& Port() {
  static StandInPort port;
  return port;
}

template <class Access, class Bare>
void Compare(benchmark::State& state, Access&& access, Bare&& bare) {
  if (!Port().ready()) {
    state.SkipWithError("the stand-in port could not be opened");
    return;
  }
  for (auto _ : state) access();
  const bench::Comparison c = bench::Interleaved(access, bare, 2000, 20);
  state.counters["access_us"] = 1e6 * c.ours_s;
  state.counters["ioctl_us"] = 1e6 * c.reference_s;
  state.counters["ratio_to_ioctl"] = c.ratio();
}

// A line change: the data register written.
void BM_PortWrite(benchmark::State& state) {
  std::uint32_t value = 0;
  unsigned char byte = 0;
  Compare(
      state, [&] { benchmark::DoNotOptimize(plat::SetPortVal(0x378, ++value & 0xFF, 1)); },
      [&] { benchmark::DoNotOptimize(::ioctl(Port().node(), PPWDATA, &++byte)); });
}
BENCHMARK(BM_PortWrite)->Unit(benchmark::kMicrosecond);

// A bit read: the status register read.
void BM_PortRead(benchmark::State& state) {
  std::uint32_t value = 0;
  unsigned char byte = 0;
  Compare(
      state, [&] { benchmark::DoNotOptimize(plat::GetPortVal(0x379, &value, 1)); },
      [&] { benchmark::DoNotOptimize(::ioctl(Port().node(), PPRSTATUS, &byte)); });
}
BENCHMARK(BM_PortRead)->Unit(benchmark::kMicrosecond);

}  // namespace
