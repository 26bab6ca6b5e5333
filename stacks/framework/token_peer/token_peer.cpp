// The other process of the token-ring tests.
//
//   token_peer write <mapping>   open the mapping (a TokenBufferHeader at its
//                                start), write a value record and a text
//                                record through the "Now" writers, flush the
//                                staging area, say "done"
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/named_mapping.h"
#include "stacks/framework/trace_token.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "write") != 0) return 2;
  const auto mapping = plat::NamedMapping::Open(argv[2]);
  if (mapping == nullptr) return 3;
  const stk::TokenBufferHandle handle{mapping->data(), 0,
                                      static_cast<std::uint32_t>(mapping->size())};
  stk::Trace_WriteValueNow(0x0108000Fu, 5, &handle);
  stk::Trace_WriteTextNow(0x04080004u, "peer", &handle);
  stk::Trace_Flush(&handle);
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
