// Layer 3's side of the air-interface authentication (EN 300 392-7): the
// four authentication instances of the state record's AIE block. The TETRA
// authentication algorithms are not part of the system, so every
// authentication the cell or a mobile starts ends in its failure handling:
// the mobile's authentication state becomes failed, a response or a mutual
// result from the mobile is answered with D-AUTHENTICATION RESULT 0, and a
// registration that waited for it is rejected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "stacks/halyard/layer3/ms_instance.h"

namespace halyard::l3 {

enum AuthenticationKind : std::uint8_t {
  Authentication_None = 0,
  Authentication_SwmiAuthenticatesMs = 1,
  Authentication_MsAuthenticatesSwmi = 2,
  Authentication_MutualBySwmi = 3,
  Authentication_MutualByMs = 4,
};

inline constexpr std::uint16_t kAuthRsGenerated = 0x0001;
inline constexpr std::uint16_t kAuthRand1Generated = 0x0002;
inline constexpr std::uint16_t kAuthRand2Received = 0x2000;

struct StructAuthInstance {
  std::uint8_t Kind;  // AuthenticationKind; 0 free
  std::uint8_t Origin;  // 1 started by a registration
  std::uint8_t Countdown;
  std::uint8_t RegistrationFailure;
  stSsi Address;  // the mobile's addresses from its MS instance
  std::uint16_t Flags;
  std::uint8_t Rs[10];
  std::uint8_t Rand1[10];
  std::uint8_t Rand2[10];
  std::uint8_t DerivedKey[10];
  std::uint8_t Spare0[2];
  std::uint32_t ExpectedResponse;
  std::uint32_t Value;
  std::uint32_t AwaitedType;  // 0: no indication awaited (no algorithm step runs)
  std::uint8_t Context[20];   // the mobile's uplink header
  std::uint32_t Registration[58];  // the registration indication body
  std::uint8_t Spare1[8];
};
static_assert(sizeof(StructAuthInstance) == 364);
static_assert(offsetof(StructAuthInstance, Address) == 4);
static_assert(offsetof(StructAuthInstance, Context) == 104);
static_assert(std::is_trivially_copyable_v<StructAuthInstance>);

}  // namespace halyard::l3
