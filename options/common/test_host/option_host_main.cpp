// A process that plays the signal service or the front end for the option
// layer's tests. It reads one command a line on standard input and answers
// one line on standard output (the libraries' console output goes to
// standard error):
//   load PATH          load an option library          -> "ok" | "fail TEXT"
//   is-host            Opt_IsStreamingHost()           -> "1" | "0"
//   statusgen          the library's Opt_StatusGen     -> "RESULT BYTE"
//   rx N               Ext_Write_RxIQ_Data, N pairs    -> "RESULT"
//   tx N               Ext_Read_TxIQ_Data, N pairs     -> "RESULT COUNT"
//   rx-null N          Ext_Write_RxIQ_Data, null block, count N -> "RESULT"
//   tx-null N          Ext_Read_TxIQ_Data, null block, count N  -> "RESULT COUNT"
//   tx-nocount         Ext_Read_TxIQ_Data, a block, null count  -> "RESULT"
//   rxfile PATH        Ext_Write_RxIQ_Data over the file's pairs, 5120 a call
//                                                      -> "RESULT" (the first non-zero)
//   txfile N PATH      Ext_Read_TxIQ_Data for N pairs, 3200 a call, written
//                      to the file                     -> "RESULT COUNT" (the last)
//   lock NAME          take a named mutex              -> "locked"
//   unlock             release it                      -> "1" | "0"
//   qopen NAME M C     Shm_QueueCreate                 -> "ok"
//   qput HEX           Shm_QueuePut of the bytes       -> "1" | "0"
//   qget               Shm_QueueGet                    -> "LEN HEX"
//   qcount             Shm_QueueCount                  -> "COUNT"
//   exit
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "options/common/option_host.h"
#include "options/common/shm_queue.h"
#include "platform/named_mutex.h"
#include "streaming/iq_stream.h"

namespace {

std::string ToHex(const char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned k = 0; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[k]);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
  }
  return bytes;
}

struct Host {
  void* library = nullptr;
  std::unique_ptr<plat::NamedMutex> held;
  opt::Shm_Queue queue;

  template <class Fn>
  Fn Entry(const char* name) const {
    return library == nullptr ? nullptr : reinterpret_cast<Fn>(::dlsym(library, name));
  }

  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "load") {
      std::string path;
      in >> path;
      library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      return library != nullptr ? "ok" : std::string("fail ") + ::dlerror();
    }
    if (verb == "is-host") return opt::Opt_IsStreamingHost() ? "1" : "0";
    if (verb == "statusgen") {
      auto status_gen = Entry<int (*)(char*)>("Opt_StatusGen");
      if (status_gen == nullptr) return "unbound";
      char byte = 0;
      const int result = status_gen(&byte);
      return std::to_string(result) + " " + std::to_string(static_cast<int>(byte));
    }
    if (verb == "rx" || verb == "rx-null") {
      std::uint32_t count = 0;
      in >> count;
      auto write_rx = Entry<iq_stream::RxIqEntry>(iq_stream::kRxEntryName);
      if (write_rx == nullptr) return "unbound";
      std::vector<IqPair> block(count + 1);
      return std::to_string(write_rx(verb == "rx" ? block.data() : nullptr, count));
    }
    if (verb == "tx" || verb == "tx-null" || verb == "tx-nocount") {
      std::uint32_t count = iq_stream::kTxBlockPairs;
      in >> count;
      auto read_tx = Entry<iq_stream::TxIqEntry>(iq_stream::kTxEntryName);
      if (read_tx == nullptr) return "unbound";
      std::vector<IqPair> block(count + 1);
      if (verb == "tx-nocount") return std::to_string(read_tx(block.data(), nullptr));
      const int result = read_tx(verb == "tx" ? block.data() : nullptr, &count);
      return std::to_string(result) + " " + std::to_string(count);
    }
    if (verb == "rxfile") {
      std::string path;
      in >> path;
      auto write_rx = Entry<iq_stream::RxIqEntry>(iq_stream::kRxEntryName);
      if (write_rx == nullptr) return "unbound";
      std::ifstream file(path, std::ios::binary);
      std::vector<IqPair> pairs;
      IqPair pair{};
      while (file.read(reinterpret_cast<char*>(&pair), sizeof pair)) pairs.push_back(pair);
      int result = 0;
      for (std::size_t at = 0; at < pairs.size(); at += iq_stream::kRxBlockPairs) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(iq_stream::kRxBlockPairs, pairs.size() - at));
        const int r = write_rx(pairs.data() + at, n);
        if (result == 0) result = r;
      }
      return std::to_string(result);
    }
    if (verb == "txfile") {
      std::size_t total = 0;
      std::string path;
      in >> total >> path;
      auto read_tx = Entry<iq_stream::TxIqEntry>(iq_stream::kTxEntryName);
      if (read_tx == nullptr) return "unbound";
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      std::vector<IqPair> block(iq_stream::kTxBlockPairs);
      int result = 0;
      std::uint32_t count = 0;
      for (std::size_t at = 0; at < total; at += iq_stream::kTxBlockPairs) {
        count = static_cast<std::uint32_t>(std::min<std::size_t>(iq_stream::kTxBlockPairs, total - at));
        result = read_tx(block.data(), &count);
        file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count * sizeof(IqPair)));
      }
      return std::to_string(result) + " " + std::to_string(count);
    }
    if (verb == "lock") {
      std::string name;
      in >> name;
      held = plat::NamedMutex::Create(name, false);
      if (held == nullptr) return "fail";
      held->Wait();
      return "locked";
    }
    if (verb == "unlock") return held != nullptr && held->Release() ? "1" : "0";
    if (verb == "qopen") {
      std::string name;
      unsigned max_message = 0;
      unsigned messages = 0;
      in >> name >> max_message >> messages;
      opt::Shm_QueueCreate(&queue, name.c_str(), max_message, messages);
      return queue.view != nullptr ? "ok" : "fail";
    }
    if (verb == "qput") {
      std::string hex;
      in >> hex;
      const std::string bytes = FromHex(hex);
      return opt::Shm_QueuePut(queue, bytes.data(), static_cast<unsigned>(bytes.size())) ? "1"
                                                                                         : "0";
    }
    if (verb == "qget") {
      char message[256];
      unsigned length = 0;
      opt::Shm_QueueGet(queue, message, &length);
      return std::to_string(length) + " " + ToHex(message, length);
    }
    if (verb == "qcount") return std::to_string(opt::Shm_QueueCount(queue));
    return "unknown " + verb;
  }
};

}  // namespace

int main() {
  // The answers keep the pipe the test reads; what a library prints to its
  // console goes to standard error, so it never breaks an answer line.
  std::FILE* answers = ::fdopen(::dup(STDOUT_FILENO), "w");
  if (answers == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
  Host host;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "exit") break;
    std::fprintf(answers, "%s\n", host.Run(line).c_str());
    std::fflush(answers);
  }
  return 0;
}
