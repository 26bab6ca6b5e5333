// The other process of the token-ring tests.
//
//   token_peer write <mapping>   open the mapping (a TokenBufferHeader at its
//                                start), write a value record and a text
//                                record through the "Now" writers, flush the
//                                staging area, say "done"
//   token_peer fill <mapping> <event> <writer> <count>
//                                say "ready", wait until the named event is
//                                set, then write `count` value records
//                                (id 0x0008000w, value (i << 8) | w) and say
//                                "done"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/named_event.h"
#include "platform/named_mapping.h"
#include "stacks/framework/trace_token.h"

namespace {

void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const auto mapping = plat::NamedMapping::Open(argv[2]);
  if (mapping == nullptr) return 3;
  const stk::TokenBufferHandle handle{mapping->data(), 0,
                                      static_cast<std::uint32_t>(mapping->size())};
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    stk::Trace_WriteValueNow(0x0108000Fu, 5, &handle);
    stk::Trace_WriteTextNow(0x04080004u, "peer", &handle);
    stk::Trace_Flush(&handle);
    Say("done");
    return 0;
  }
  if (argc == 6 && std::strcmp(argv[1], "fill") == 0) {
    const auto go = plat::NamedEvent::Open(argv[3]);
    if (go == nullptr) return 3;
    const auto writer = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    Say("ready");
    if (go->Wait() != plat::WaitStatus::kSignaled) return 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      stk::Trace_WriteValue(0x00080000u | writer, (i << 8) | writer, &handle);
    }
    Say("done");
    return 0;
  }
  return 2;
}
