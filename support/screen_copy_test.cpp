#include "support/screen_copy.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/command_output.h"

namespace {

using support::kScreenOffset;
using support::kScreenStringBytes;

// An X server of its own (Xvfb) with a screen of the given size and depth,
// on a display number it picks itself.
class Xvfb {
 public:
  Xvfb(int width, int height, int depth) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(fds[1]);
    // The server writes its display number once it listens; on a loaded
    // machine its start (the keyboard map compiled on the way) can take
    // many seconds, so the wait is for that line, up to a minute.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::poll(&p, 1, 1000) >= 0 && std::chrono::steady_clock::now() < deadline) {
      if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Rect {
  int x, y, w, h;
  std::uint32_t rgb;
};

// Paints the root window: the known picture.
void Paint(const std::string& name, const std::vector<Rect>& rects) {
  ::Display* d = XOpenDisplay(name.c_str());
  ASSERT_NE(d, nullptr);
  const int s = DefaultScreen(d);
  const Window root = RootWindow(d, s);
  GC gc = XCreateGC(d, root, 0, nullptr);
  Colormap map = DefaultColormap(d, s);
  for (const Rect& r : rects) {
    XColor colour{};
    colour.red = static_cast<unsigned short>(((r.rgb >> 16) & 0xFF) * 257);
    colour.green = static_cast<unsigned short>(((r.rgb >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((r.rgb & 0xFF) * 257);
    ASSERT_TRUE(XAllocColor(d, map, &colour));
    XSetForeground(d, gc, colour.pixel);
    XFillRectangle(d, root, gc, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  }
  XSync(d, False);
  XFreeGC(d, gc);
  XCloseDisplay(d);
}

// The pixel the picture puts at (x, y), black where nothing is painted.
std::uint32_t Expected(const std::vector<Rect>& rects, int x, int y) {
  std::uint32_t rgb = 0;
  for (const Rect& r : rects) {
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) rgb = r.rgb;
  }
  return rgb;
}

// The front end's string: a count and its bytes, the first 30 its own.
struct FrontString {
  explicit FrontString(std::int32_t count) : bytes(sizeof(std::int32_t) + static_cast<std::size_t>(count), 0x5A) {
    block()->cnt = count;
    handle = block();
  }
  Q4700_LStr* block() { return reinterpret_cast<Q4700_LStr*>(bytes.data()); }
  std::vector<unsigned char> bytes;
  Q4700_LStr* handle;
};

// The copy of a known picture, under Xvfb: a screen larger than 800 × 600
// gives its top-left area; a smaller one (and of another depth) is black
// beyond its edges; the front end's 30 bytes stay.
TEST(ScreenCopyTest, CopiesTheKnownPictureUnderXvfb) {
  struct Screen {
    int width, height, depth;
  };
  const std::vector<Rect> picture = {
      {0, 0, 1024, 768, 0x0000FF},    // blue everywhere, beyond 800 × 600 too
      {0, 0, 400, 300, 0xFF0000},     // red top-left quadrant
      {400, 300, 400, 300, 0x00FF00}, // green bottom-right quadrant
      {799, 0, 1, 1, 0xFFFFFF},       // white top-right pixel
      {0, 599, 1, 1, 0xFFFF00},       // yellow bottom-left pixel
      {800, 0, 224, 768, 0xFF00FF},   // magenta beyond the copy's right edge
      {0, 600, 1024, 168, 0x00FFFF},  // cyan below its bottom edge
  };
  for (const Screen& screen : {Screen{1024, 768, 24}, Screen{640, 480, 16}}) {
    SCOPED_TRACE(std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x" +
                 std::to_string(screen.depth));
    Xvfb server(screen.width, screen.height, screen.depth);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start (Debian package xvfb)";
    Paint(server.Display(), picture);
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    support::ScreenCopy copy;
    copy.Attach();
    FrontString text(kScreenStringBytes);
    ASSERT_EQ(copy.CopyScreen(&text.handle), 0);
    copy.Detach();

    for (int k = 0; k < kScreenOffset; ++k) ASSERT_EQ(text.block()->str[k], 0x5A) << "front end's byte " << k;
    int wrong = 0;
    for (int y = 0; y < 600; ++y) {
      for (int x = 0; x < 800; ++x) {
        const std::uint32_t want = (x < screen.width && y < screen.height) ? Expected(picture, x, y) : 0;
        const unsigned char* p = text.block()->str + kScreenOffset + 3 * (800 * y + x);
        const std::uint32_t got = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        if (got != want && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " not " << want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The string's checks come before any copy: too short, missing; and without
// a display the copy answers 1 at once.
TEST(ScreenCopyTest, RefusesShortStringsAndWorksOnlyWithADisplay) {
  Xvfb server(800, 600, 24);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start (Debian package xvfb)";
  Paint(server.Display(), {{0, 0, 800, 600, 0xFF0000}});
  ::setenv("DISPLAY", server.Display().c_str(), 1);
  support::ScreenCopy copy;
  copy.Attach();

  FrontString short_text(kScreenStringBytes - 1);
  const std::vector<unsigned char> before = short_text.bytes;
  EXPECT_EQ(copy.CopyScreen(&short_text.handle), support::kCopyBadString);
  EXPECT_EQ(short_text.bytes, before);
  Q4700_LStr* none = nullptr;
  EXPECT_EQ(copy.CopyScreen(&none), support::kCopyBadString);
  EXPECT_EQ(copy.CopyScreen(nullptr), support::kCopyBadString);

  FrontString text(kScreenStringBytes);  // a pure red screen
  ASSERT_EQ(copy.CopyScreen(&text.handle), 0);
  const unsigned char* pixels = text.block()->str + kScreenOffset;
  for (int k = 0; k < 800 * 600; ++k) {
    ASSERT_EQ(pixels[3 * k], 0xFF);
    ASSERT_EQ(pixels[3 * k + 1], 0x00);
    ASSERT_EQ(pixels[3 * k + 2], 0x00);
  }
  copy.Detach();

  ::unsetenv("DISPLAY");
  support::ScreenCopy headless;
  headless.Attach();
  EXPECT_EQ(headless.CopyScreen(&text.handle), support::kCopyNoResources);
}

}  // namespace

namespace {

// The README's example front end, run as written against the built library:
// a DTMF key, the ports of a stand-in tree, no bridge, and the screen of an
// Xvfb showing red.
TEST(FrontEndExample, RunsAsTheReadmeShowsIt) {
  namespace fs = std::filesystem;
  Xvfb server(800, 600, 24);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start (Debian package xvfb)";
  Paint(server.Display(), {{0, 0, 800, 600, 0xFF0000}});
  const fs::path root = fs::temp_directory_path() / ("q4700_example_" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* port : {"ttyS0", "ttyUSB0"}) {
    const fs::path own = root / "devices/usb1/1-1" / port / "tty" / port;
    fs::create_directories(own);
    fs::create_directory_symlink(own.parent_path().parent_path(), own / "device");
    fs::create_directories(root / "class/tty");
    fs::create_directory_symlink(own, root / "class/tty" / port);
  }
  ::setenv("DISPLAY", server.Display().c_str(), 1);
  ::setenv("Q4700_SYSFS_ROOT", root.c_str(), 1);
  int status = 0;
  const std::string out = q4700_test::CommandOutput(SUPPORT_FRONT_END_EXAMPLE, status);
  fs::remove_all(root);
  ASSERT_EQ(status, 0) << out;

  double low = 0, high = 0;
  char key = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "DTMF key %c at %lf Hz and %lf Hz", &key, &low, &high), 3) << out;
  EXPECT_EQ(key, '5');
  EXPECT_NEAR(low, 770, 770 * 0.018);
  EXPECT_NEAR(high, 1336, 1336 * 0.018);
  EXPECT_NE(out.find("\nport 1 of 1: ttyUSB0 (usb1/1-1/ttyUSB0/tty/ttyUSB0)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("port 2 of"), std::string::npos) << out;  // the console port not listed
  EXPECT_NE(out.find("\nbridge absent, battery absent\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nscreen copied, top-left pixel FF 00 00\n"), std::string::npos) << out;
}

}  // namespace
