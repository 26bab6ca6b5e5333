#include "signal_service/cmd_port.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/socket_api.h"
#include "signal_service/status_codes.h"
#include "signal_service/tuning.h"

namespace sheave {

namespace {

constexpr int kPortCount = 3;
constexpr int kDefaultPortBase = 4001;
constexpr const char* kPortHost = "localhost";
constexpr int kHeaderTimeoutS = 10;
// A message is normally sent in one piece; the rest of one that has begun is
// waited for chunk by chunk, as long as the header.
constexpr int kPayloadTimeoutS = 10;
constexpr int kSendTimeoutS = 2;
constexpr int kStatusTimedOut = plat::kWsaETimedOut;
// The client closed its end.
constexpr int kStatusClosed = plat::kWsaEShutdown;

std::thread g_port_threads[kPortCount];

void PutBig32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t GetBig32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

void PutBigDouble(std::uint8_t* at, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}

double GetBigDouble(const std::uint8_t* at) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | at[i];
  return std::bit_cast<double>(bits);
}

bool LengthFits(std::uint32_t len) {
  return len >= kCmdMinLen && len <= kCmdMaxLen && (len - kCmdMinLen) % sizeof(double) == 0;
}

// Bytes the receive buffer of a port holds: the largest payload.
constexpr std::size_t kPayloadBytes = kCmdMaxLen - kCmdHeaderBytes;

struct PortBuffers {
  std::vector<double> values = std::vector<double>(kCmdMaxValues);
  std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(kPayloadBytes);
  std::vector<std::uint8_t> reply = std::vector<std::uint8_t>(kCmdMaxLen);
};

// Discards whatever the client sent behind a header whose length cannot be
// trusted, so that its next message starts on a header.
void DiscardPending(int port) {
  char err[kErrTextBytes];
  TCP_EmptyRecvBuffer(port, err);
}

int RecvMessage(CmdContext* ctx, PortBuffers& buffers, int* count) {
  const std::uint32_t port = ctx->Port;
  *ctx = CmdContext{};
  ctx->Port = port;
  const int index = static_cast<int>(port);
  char err[kErrTextBytes] = {};
  CmdHeaderBytes header_bytes{};
  int received = 0;
  int status = TCP_Recv(index, reinterpret_cast<char*>(header_bytes.data()), kCmdHeaderBytes, &received,
                        kHeaderTimeoutS, 0, err);
  const char* step = "Recv Header";
  if (received == 0) {
    if (status == 0) {
      status = kStatusClosed;
      TCP_ErrorText(status, err);
    }
  } else if (received < static_cast<int>(kCmdHeaderBytes)) {
    ctx->Error = ERR_LENGTH;
    DiscardPending(index);
    status = 0;
  } else {
    const CmdHeader header = DecodeHeader(header_bytes);
    ctx->Bank = header.Bank;
    ctx->BitMap = header.BitMap;
    ctx->Len = header.Len;
    ctx->Seq = header.Seq;
    if (!LengthFits(header.Len)) {
      // Outside what the values array can hold, or not whole values.
      ctx->Error = ERR_LENGTH;
      DiscardPending(index);
      status = 0;
    } else {
      step = "Recv Message";
      const int expected = static_cast<int>(header.Len - kCmdHeaderBytes);
      status = TCP_Recv(index, reinterpret_cast<char*>(buffers.payload.data()), expected, &received,
                        kPayloadTimeoutS, 0, err);
      if (received == expected) {
        status = 0;
        const int n = static_cast<int>((header.Len - kCmdMinLen) / sizeof(double));
        const std::uint8_t* trailer = buffers.payload.data() + n * sizeof(double);
        const std::uint32_t computed =
            ByteSum(header_bytes.data(), kCmdHeaderBytes) + ByteSum(buffers.payload.data(), n * sizeof(double));
        const std::uint32_t sent = GetBig32(trailer);
        if (computed == sent) {
          for (int i = 0; i < n; ++i) buffers.values[i] = GetBigDouble(buffers.payload.data() + i * sizeof(double));
          DispatchCommands(ctx, buffers.values.data(), n, count);
        } else {
          ctx->Error = ERR_CHECKSUM;
          std::printf("%s Port=%i Seq=%i Hdr-Chksum=%i Calc-Chksum=%i Bytes=%i Error=%s\n", "Recv Message",
                      static_cast<int>(port), static_cast<int>(ctx->Seq), static_cast<int>(sent),
                      static_cast<int>(computed), received, "Checksum mismatch");
        }
      } else if (received > 0) {
        ctx->Error = ERR_LENGTH;
        status = 0;
      } else if (status == 0) {
        status = kStatusClosed;
        TCP_ErrorText(status, err);
      }
    }
  }
  if (status != 0 && status != kStatusTimedOut) {
    std::printf("%s Port=%i BitMap=%d:%x Len=%i Seq=%i Status=%i Error=%s\n", step, static_cast<int>(port),
                static_cast<int>(ctx->Bank), ctx->BitMap, static_cast<int>(ctx->Len), static_cast<int>(ctx->Seq),
                status, err);
  }
  return status;
}

int SendReply(const CmdContext& ctx, PortBuffers& buffers, int count) {
  const CmdMessage message{{0, static_cast<std::uint8_t>(ctx.Bank), static_cast<std::uint16_t>(ctx.Error),
                            ctx.BitMap,
                            static_cast<std::uint32_t>(kCmdMinLen + sizeof(double) * static_cast<unsigned>(count)),
                            ctx.Seq},
                           buffers.values.data(), count};
  std::uint8_t* out = buffers.reply.data();
  const CmdHeaderBytes header = EncodeHeader(message.header);
  std::memcpy(out, header.data(), header.size());
  for (int i = 0; i < message.count; ++i) PutBigDouble(out + kCmdHeaderBytes + i * sizeof(double), message.values[i]);
  const std::size_t before_trailer = message.header.Len - kCmdTrailerBytes;
  PutBig32(out + before_trailer, ByteSum(out, before_trailer));
  char err[kErrTextBytes] = {};
  int sent = 0;
  const int status = TCP_Send(static_cast<int>(ctx.Port), reinterpret_cast<const char*>(out),
                              &sent, static_cast<int>(message.header.Len), kSendTimeoutS, 0, err);
  if (status != 0) {
    std::printf("Send Port=%i BitMap=%d:%x Len=%i Seq=%i Status=%i Error=%s\n", static_cast<int>(ctx.Port),
                static_cast<int>(ctx.Bank), ctx.BitMap, static_cast<int>(message.header.Len),
                static_cast<int>(ctx.Seq), status, err);
  }
  return status;
}

bool SameButSeq(const CmdContext& a, const CmdContext& b) {
  return a.Port == b.Port && a.Bank == b.Bank && a.Error == b.Error && a.Cmd == b.Cmd && a.BitMap == b.BitMap &&
         a.Len == b.Len;
}

void PrintContext(const char* what, const CmdContext& ctx, int status) {
  std::printf("%s Port=%i BitMap=%d:%x Len=%i Seq=%i Error=%i Status=%i\n", what, static_cast<int>(ctx.Port),
              static_cast<int>(ctx.Bank), ctx.BitMap, static_cast<int>(ctx.Len), static_cast<int>(ctx.Seq),
              static_cast<int>(ctx.Error), status);
}

void PortThread(int port_index) {
  {
    PortBuffers buffers;
    char err[kErrTextBytes] = {};
    int status = TCP_ServerConnect(port_index, kPortHost, CommandPortNumber(port_index), kSocketStream, err);
    if (status == 0) {
      CmdContext last_printed{};
      bool printed_before = false;
      while (!StopRequested()) {
        int count = 0;
        CmdContext ctx{};
        ctx.Port = static_cast<std::uint32_t>(port_index);
        status = RecvMessage(&ctx, buffers, &count);
        bool repeated = false;
        // A header time-out on an idle port is repeated silently.
        const bool idle = status == kStatusTimedOut && ctx.Len == 0 && ctx.Error == 0;
        if ((status != 0 || ctx.Error != 0) && !idle) {
          repeated = status == 0 && printed_before && SameButSeq(ctx, last_printed);
          if (!repeated) {
            PrintContext("Recv", ctx, status);
            last_printed = ctx;
            printed_before = true;
          }
        }
        if (status == 0) {
          status = SendReply(ctx, buffers, count);
          if ((status != 0 || ctx.Error != 0) && !repeated) PrintContext("Send", ctx, status);
        }
        if (status != 0 && status != kStatusTimedOut) break;
      }
      std::printf("Close Port=%i Status=%i\n", port_index, status);
      TCP_Disconnect(port_index, err);
      std::printf("Close Port %i\n", port_index);
    } else {
      std::printf("Open Port=%i Port Number=%i Status=%i Error=%s\n", port_index, CommandPortNumber(port_index),
                  status, err);
    }
  }
  // A failed, closed or unconnected port ends the service.
  RequestStop();
}

}  // namespace

CmdHeaderBytes EncodeHeader(const CmdHeader& header) {
  CmdHeaderBytes bytes{};
  bytes[0] = header.Zero;
  bytes[1] = header.Bank;
  bytes[2] = static_cast<std::uint8_t>(header.Error >> 8);
  bytes[3] = static_cast<std::uint8_t>(header.Error);
  PutBig32(&bytes[4], header.BitMap);
  PutBig32(&bytes[8], header.Len);
  PutBig32(&bytes[12], header.Seq);
  return bytes;
}

CmdHeader DecodeHeader(const CmdHeaderBytes& bytes) {
  return CmdHeader{bytes[0], bytes[1], static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]), GetBig32(&bytes[4]),
                   GetBig32(&bytes[8]), GetBig32(&bytes[12])};
}

std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += bytes[i];
  return sum;
}

int CommandPortNumber(int port_index) {
  int base = kDefaultPortBase;
  if (const char* text = std::getenv("Q4700_PORT_BASE"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value > 0 && value <= 65535 - kPortCount) base = static_cast<int>(value);
  }
  return base + port_index - 1;
}

int StartPortThreads() {
  char err[kErrTextBytes] = {};
  const int status = TCP_WinsockStart(err);
  if (status != 0) return status;
  for (int port = 1; port <= kPortCount; ++port) {
    ClearSocketWake(port);
    g_port_threads[port - 1] = std::thread(PortThread, port);
  }
  return status;
}

void StopPortThreads() {
  char err[kErrTextBytes] = {};
  for (int port = 1; port <= kPortCount; ++port) WakeSocket(port);
  TCP_WinsockStop(err);
  for (std::thread& thread : g_port_threads) {
    if (thread.joinable()) thread.join();
  }
  for (int port = 1; port <= kPortCount; ++port) TCP_Disconnect(port, err);
}

}  // namespace sheave
