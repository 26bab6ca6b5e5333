// A process that loads a Bowline library as a front end (or, with rx and
// tx, as the streaming side) for the shell's two-process tests. One command
// a line on standard input, one answer line on standard output:
//   load PATH       load the library                -> "ok" | "fail TEXT"
//   status          Ext_Read_StatusMsg_from_DmrDll  -> "RESULT W0 ... W200"
//   sap E S         Bowline_WriteDllSapLog(E, S)    -> "RESULT"
//   rx N            Ext_Write_RxIQ_Data, N pairs    -> "RESULT"
//   tx N            Ext_Read_TxIQ_Data, N pairs     -> "RESULT COUNT"
//   token NAME      Bowline_WriteToken(NAME)        -> "RESULT"
//   paging H        Ext_Write_PagingRequest_To_DmrDll({1, H}) -> "RESULT"
//   config W...     Ext_Write_Config_To_DmrDll, the configuration record's
//                   67 words in decimal (the rest 0) -> "RESULT"
//   rxfile N PATH   the int16 pairs of the file PATH handed to
//                   Ext_Write_RxIQ_Data N pairs a call -> "RESULT PAIRS" (last result, pairs in all)
//   cfg PATH        Bowline_Load_Advanced_Cfg(PATH) -> "RESULT ERRORTEXT"
//   tz              the process's TZ variable       -> "VALUE" | "-" when unset
//   init MODE       Bowline_Init({1, 0, MODE})      -> "RESULT"
//   umacsend W...   Bowline_UMac_Send, words in hex (the rest 0) -> "RESULT"
//   umacrecv        Bowline_UMac_Receive            -> "RESULT W0 ... W98" (hex)
//   txfile N K PATH K calls of Ext_Read_TxIQ_Data with N pairs, the pairs
//                   appended to the file PATH       -> "RESULT PAIRS" (last result, pairs in all)
//   exit            ends the process normally (the library unloads)
//   duplex K RX TX  K slots of the air both ways at its pace (30 ms a slot):
//                   each slot 6240 pairs of the file RX (silence past its
//                   end) to Ext_Write_RxIQ_Data, then 1440 pairs of
//                   Ext_Read_TxIQ_Data appended to the file TX
//                                                   -> "RESULT PAIRS" (last result, pairs read)
// The site end-to-end test's verb:
//   request ENTRY W...  the front-end request entry ENTRY (an
//                   Ext_Write_..._To_DmrDll name) with the words in decimal
//                   (the rest of its 160 words 0) -> "RESULT"
// What the library prints goes to standard error, apart from the answers.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "streaming/iq_stream.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

// Words of an upper-MAC message.
constexpr std::size_t kUMacWords = 99;
// Words of the front end's configuration request.
constexpr std::size_t kConfigWords = 67;

int main() {
  FILE* answers = ::fdopen(::dup(STDOUT_FILENO), "w");
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  void* library = nullptr;
  const auto entry = [&library](const char* name) { return library == nullptr ? nullptr : ::dlsym(library, name); };
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::ostringstream out;
    if (verb == "exit") break;
    if (verb == "load") {
      std::string path;
      in >> path;
      library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      out << (library != nullptr ? "ok" : std::string("fail ") + ::dlerror());
    } else if (verb == "status") {
      auto* read = reinterpret_cast<int (*)(std::uint32_t*)>(entry("Ext_Read_StatusMsg_from_DmrDll"));
      std::vector<std::uint32_t> words(201, 0xDEADBEEFu);
      out << (read != nullptr ? read(words.data()) : -99);
      for (std::uint32_t w : words) out << ' ' << w;
    } else if (verb == "sap") {
      std::uint32_t enable = 0, seconds = 0;
      in >> enable >> seconds;
      auto* sap = reinterpret_cast<int (*)(std::uint32_t, std::uint32_t)>(entry("Bowline_WriteDllSapLog"));
      out << (sap != nullptr ? sap(enable, seconds) : -99);
    } else if (verb == "rx") {
      std::uint32_t n = 0;
      in >> n;
      std::vector<IqPair> block(n, IqPair{1, -1});
      auto* rx = reinterpret_cast<iq_stream::RxIqEntry>(entry(iq_stream::kRxEntryName));
      out << (rx != nullptr ? rx(block.data(), n) : -99);
    } else if (verb == "tx") {
      std::uint32_t n = 0;
      in >> n;
      std::vector<IqPair> block(n);
      auto* tx = reinterpret_cast<iq_stream::TxIqEntry>(entry(iq_stream::kTxEntryName));
      out << (tx != nullptr ? tx(block.data(), &n) : -99) << ' ' << n;
    } else if (verb == "token") {
      std::string name;
      in >> name;
      auto* token = reinterpret_cast<int (*)(const char*)>(entry("Bowline_WriteToken"));
      out << (token != nullptr ? token(name.c_str()) : -99);
    } else if (verb == "paging") {
      std::uint32_t request[2] = {1, 0};
      in >> request[1];
      auto* paging = reinterpret_cast<int (*)(const std::uint32_t*)>(entry("Ext_Write_PagingRequest_To_DmrDll"));
      out << (paging != nullptr ? paging(request) : -99);
    } else if (verb == "config") {
      std::vector<std::uint32_t> words(kConfigWords, 0);
      for (std::size_t k = 0; k < kConfigWords && (in >> words[k]); ++k) {
      }
      auto* config = reinterpret_cast<int (*)(const std::uint32_t*)>(entry("Ext_Write_Config_To_DmrDll"));
      out << (config != nullptr ? config(words.data()) : -99);
    } else if (verb == "rxfile") {
      std::uint32_t n = 0;
      std::string path;
      in >> n >> path;
      auto* rx = reinterpret_cast<iq_stream::RxIqEntry>(entry(iq_stream::kRxEntryName));
      FILE* file = std::fopen(path.c_str(), "rb");
      int result = rx != nullptr && file != nullptr && n != 0 ? 0 : -99;
      std::uint64_t pairs = 0;
      std::vector<IqPair> block(n);
      while (result != -99) {
        const std::size_t got = std::fread(block.data(), sizeof(IqPair), n, file);
        if (got == 0) break;
        result = rx(block.data(), static_cast<std::uint32_t>(got));
        pairs += got;
      }
      if (file != nullptr) std::fclose(file);
      out << result << ' ' << pairs;
    } else if (verb == "cfg") {
      std::string path;
      in >> path;
      auto* load = reinterpret_cast<int (*)(const char*, char*, std::uint32_t)>(entry("Bowline_Load_Advanced_Cfg"));
      char error[512] = {};
      out << (load != nullptr ? load(path.c_str(), error, sizeof error) : -99) << ' ' << error;
    } else if (verb == "init") {
      std::uint32_t request[3] = {1, 0, 0};
      in >> request[2];
      std::uint32_t answer[6] = {1};
      auto* init = reinterpret_cast<int (*)(const std::uint32_t*, std::uint32_t*)>(entry("Bowline_Init"));
      out << (init != nullptr ? init(request, answer) : -99);
    } else if (verb == "umacsend") {
      std::vector<std::uint32_t> words(kUMacWords, 0);
      for (std::size_t k = 0; k < kUMacWords && (in >> std::hex >> words[k]); ++k) {
      }
      auto* send = reinterpret_cast<int (*)(const std::uint32_t*)>(entry("Bowline_UMac_Send"));
      out << (send != nullptr ? send(words.data()) : -99);
    } else if (verb == "umacrecv") {
      std::vector<std::uint32_t> words(kUMacWords, 0);
      auto* receive = reinterpret_cast<int (*)(std::uint32_t*)>(entry("Bowline_UMac_Receive"));
      out << (receive != nullptr ? receive(words.data()) : -99) << std::hex;
      for (std::uint32_t w : words) out << ' ' << w;
    } else if (verb == "txfile") {
      std::uint32_t n = 0, calls = 0;
      std::string path;
      in >> n >> calls >> path;
      auto* tx = reinterpret_cast<iq_stream::TxIqEntry>(entry(iq_stream::kTxEntryName));
      FILE* file = std::fopen(path.c_str(), "ab");
      int result = tx != nullptr && file != nullptr ? 0 : -99;
      std::uint64_t pairs = 0;
      std::vector<IqPair> block(n);
      for (std::uint32_t k = 0; k < calls && result != -99; ++k) {
        std::uint32_t count = n;
        result = tx(block.data(), &count);
        pairs += std::fwrite(block.data(), sizeof(IqPair), count, file);
      }
      if (file != nullptr) std::fclose(file);
      out << result << ' ' << pairs;
    } else if (verb == "duplex") {
      // ---- Both streams in step, slot by slot, as the signal service drives them ----
      std::uint32_t slots = 0;
      std::string rx_path, tx_path;
      in >> slots >> rx_path >> tx_path;
      auto* rx = reinterpret_cast<iq_stream::RxIqEntry>(entry(iq_stream::kRxEntryName));
      auto* tx = reinterpret_cast<iq_stream::TxIqEntry>(entry(iq_stream::kTxEntryName));
      FILE* rx_file = std::fopen(rx_path.c_str(), "rb");
      FILE* tx_file = std::fopen(tx_path.c_str(), "ab");
      int result = rx != nullptr && tx != nullptr && tx_file != nullptr ? 0 : -99;
      std::uint64_t pairs = 0;
      constexpr std::uint32_t kRxSlot = 6240, kTxSlot = 1440;
      std::vector<IqPair> in_block(kRxSlot), out_block(kTxSlot);
      const auto start = std::chrono::steady_clock::now();
      for (std::uint32_t k = 0; k < slots && result != -99; ++k) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(30 * k));
        const std::size_t got = rx_file != nullptr ? std::fread(in_block.data(), sizeof(IqPair), kRxSlot, rx_file) : 0;
        for (std::size_t j = got; j < kRxSlot; ++j) in_block[j] = IqPair{0, 0};
        result = rx(in_block.data(), kRxSlot);
        std::uint32_t count = kTxSlot;
        const int sent = tx(out_block.data(), &count);
        if (result == 0) result = sent;
        pairs += std::fwrite(out_block.data(), sizeof(IqPair), count, tx_file);
      }
      if (rx_file != nullptr) std::fclose(rx_file);
      if (tx_file != nullptr) std::fclose(tx_file);
      out << result << ' ' << pairs;
    } else if (verb == "tz") {
      // Read beside the library's system thread, which changes TZ under a
      // lock of its own that this host cannot take: the test polls until the
      // value it waits for is there, so the unsynchronised read is told to
      // the race detector as intended.
#if defined(__SANITIZE_THREAD__)
      AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
      const char* tz = std::getenv("TZ");
      const std::string value = tz != nullptr ? tz : "-";
#if defined(__SANITIZE_THREAD__)
      AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
      out << value;
    // ---- the site end-to-end test's verb ----
    } else if (verb == "request") {
      std::string name;
      in >> name;
      std::vector<std::uint32_t> words(160, 0);
      for (std::size_t k = 0; k < words.size() && (in >> words[k]); ++k) {
      }
      auto* request = name.rfind("Ext_Write_", 0) == 0 && name.ends_with("_To_DmrDll")
                          ? reinterpret_cast<int (*)(const std::uint32_t*)>(entry(name.c_str()))
                          : nullptr;
      out << (request != nullptr ? request(words.data()) : -99);
    } else {
      out << "unknown";
    }
    std::fprintf(answers, "%s\n", out.str().c_str());
    std::fflush(answers);
  }
  return 0;
}
