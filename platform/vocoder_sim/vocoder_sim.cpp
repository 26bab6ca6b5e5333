// Simulated vocoder chip: opens a pseudo-terminal, prints the path of its
// serial side on one line of standard output, and answers on it as the chip
// would: the identity query with a name, each control packet and the rate
// setting with their field and status 0, and each valid 26-byte channel
// packet with one 328-byte speech packet of a known tone (vocoder_packets.h).
// Packets with a wrong check byte or layout are dropped; bytes before a
// start byte are skipped.
//
//   vocoder_sim [--fault=short|bad-length|silence|stopped] [--fault-after=N]
//
// A fault applies from the N-th channel packet on (0 by default): "short"
// answers with the first 100 bytes of the speech packet only (its header
// announcing those), "bad-length"
// with a header length of 0xFFFF, "silence" no longer answers anything.
// "stopped" holds the serial side's output suspended from the start: the
// port takes its settings, but nothing written to it goes out.
// The program ends when it is killed or its parent ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vocoder_sim/vocoder_packets.h"

namespace {

using namespace plat::vocoder;

enum class Fault { kNone, kShort, kBadLength, kSilence, kStopped };
constexpr std::size_t kShortPacketBytes = 100;

struct Chip {
  int master = -1;
  Fault fault = Fault::kNone;
  unsigned fault_after = 0;
  unsigned channel_packets = 0;
  std::uint64_t sample = 0;
  bool silent = false;
};

void Send(Chip& chip, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(chip.master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd p{chip.master, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return;
    }
  }
}

// A control or channel packet with its header, fields, 0x2F and check byte.
std::vector<std::uint8_t> Packet(std::uint8_t type, const std::vector<std::uint8_t>& fields) {
  const std::size_t length = fields.size() + 2;
  std::vector<std::uint8_t> p{kStartByte, static_cast<std::uint8_t>(length >> 8),
                              static_cast<std::uint8_t>(length & 0xFF), type};
  p.insert(p.end(), fields.begin(), fields.end());
  p.push_back(kParityField);
  p.push_back(CheckByte(p.data(), p.size()));
  return p;
}

void AnswerControl(Chip& chip, const std::uint8_t* packet) {
  const std::uint8_t field = packet[4];
  if (field == kIdentityField) {
    Send(chip, Packet(kTypeControl, {field, 'S', 'I', 'M', 'C', 'H', 'I', 'P', 0}));
  } else {
    Send(chip, Packet(kTypeControl, {field, 0x00}));
  }
}

void AnswerChannel(Chip& chip) {
  const bool faulty = chip.channel_packets++ >= chip.fault_after;
  const Fault fault = faulty ? chip.fault : Fault::kNone;
  if (fault == Fault::kSilence) {
    chip.silent = true;
    return;
  }
  const std::size_t length = kSpeechPacketBytes - kHeaderBytes;
  std::vector<std::uint8_t> p{kStartByte, static_cast<std::uint8_t>(length >> 8),
                              static_cast<std::uint8_t>(length & 0xFF), kTypeSpeech, 0x00,
                              static_cast<std::uint8_t>(kSpeechSamples)};
  for (std::size_t k = 0; k < kSpeechSamples; ++k) {
    const auto s = static_cast<std::uint16_t>(ToneSample(chip.sample++));
    p.push_back(static_cast<std::uint8_t>(s >> 8));
    p.push_back(static_cast<std::uint8_t>(s & 0xFF));
  }
  p.push_back(kParityField);
  p.push_back(CheckByte(p.data(), p.size()));
  if (fault == Fault::kShort) {
    p.resize(kShortPacketBytes);
    p[1] = 0;
    p[2] = static_cast<std::uint8_t>(kShortPacketBytes - kHeaderBytes);
  }
  if (fault == Fault::kBadLength) p[1] = p[2] = 0xFF;
  Send(chip, p);
}

// Handles the complete packets at the front of `in`; leaves a partial one.
void Serve(Chip& chip, std::vector<std::uint8_t>& in) {
  for (;;) {
    std::size_t start = 0;
    while (start < in.size() && in[start] != kStartByte) ++start;
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(start));
    if (in.size() < kHeaderBytes) return;
    const std::size_t total = kHeaderBytes + (std::size_t{in[1]} << 8 | in[2]);
    const std::uint8_t type = in[3];
    if (total < kHeaderBytes + 3 || total > 1024 || (type != kTypeControl && type != kTypeChannel)) {
      in.erase(in.begin());  // not a packet start: resynchronise
      continue;
    }
    if (in.size() < total) return;
    const bool sealed = in[total - 2] == kParityField && in[total - 1] == CheckByte(in.data(), total - 1);
    if (sealed && !chip.silent) {
      if (type == kTypeControl) {
        AnswerControl(chip, in.data());
      } else if (total == kChannelPacketBytes && in[4] == 0x01 && in[5] == 144) {
        AnswerChannel(chip);
      }
    }
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(total));
  }
}

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  Chip chip;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--fault=short") chip.fault = Fault::kShort;
    else if (arg == "--fault=bad-length") chip.fault = Fault::kBadLength;
    else if (arg == "--fault=silence") chip.fault = Fault::kSilence;
    else if (arg == "--fault=stopped") chip.fault = Fault::kStopped;
    else if (arg.rfind("--fault-after=", 0) == 0) chip.fault_after = static_cast<unsigned>(std::atoi(arg.c_str() + 14));
    else {
      std::fprintf(stderr, "vocoder_sim: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  chip.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (chip.master < 0 || grantpt(chip.master) != 0 || unlockpt(chip.master) != 0) return 1;
  const char* name = ptsname(chip.master);
  if (name == nullptr) return 1;
  // Holding the serial side open keeps the pseudo-terminal up between the
  // tester's opens; raw, so no byte is changed on the way.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return 1;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  if (chip.fault == Fault::kStopped) tcflow(slave, TCOOFF);
  std::printf("%s\n", name);
  std::fflush(stdout);

  std::vector<std::uint8_t> in;
  for (;;) {
    pollfd p{chip.master, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) continue;
    std::uint8_t chunk[512];
    const ssize_t n = read(chip.master, chunk, sizeof chunk);
    if (n > 0) {
      in.insert(in.end(), chunk, chunk + n);
      Serve(chip, in);
    }
  }
}
