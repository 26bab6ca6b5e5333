// The air-interface encryption key store of one library copy: up to 512
// cipher keys with their 80-bit values, up to 512 links from a mobile or
// group address (SSI) to the key that serves it, and a four-row cache of
// recently used links. The upper MAC fills and queries it, layer 3 holds a
// pointer to it. It computes no cryptography: it files keys, answers
// lookups and says whether an encryption cipher key would have to be made.
// Every operation takes the store's private lock (the stack thread and the
// export threads of the process meet here); the store lives in this
// process's memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "stacks/framework/trace_token.h"

namespace plat {
class NamedSemaphore;
}

namespace halyard {

// Key kinds of the store (the upper MAC's numbering).
enum AieKeyKind : std::uint8_t {
  AieKey_Free = 0,
  AieKey_Sck = 1,  // static cipher key
  AieKey_Dck = 2,  // derived cipher key, linked to one mobile
  AieKey_Cck = 3,  // common cipher key
  AieKey_Gck = 4,  // group cipher key
};

inline constexpr std::uint32_t kAieKeyEntries = 513;  // entry 0 the main key, 1..512 handed out
inline constexpr std::uint32_t kAieLinkRows = 516;    // rows 0..3 the cache, 4..515 links
inline constexpr std::uint32_t kAieCacheRows = 4;
inline constexpr std::uint32_t kAieMaxAddress = 16777215;
inline constexpr std::uint8_t kAieKeyValueStored = 0x80;
// An encrypted cipher key was generated for the entry. Making a key current
// (new main key, carrier, location area or colour code) clears it: the ECK
// has to be made anew. Nothing in this system derives ECKs, so nothing here
// sets it; a PDU takes a key only while it is set.
inline constexpr std::uint8_t kAieKeyEckGenerated = 0x40;
inline constexpr std::uint32_t kAieNone = 0xFFFFFFFF;

struct AieKeyEntry {
  std::uint32_t ulEntry;  // the entry's own index
  std::uint8_t ucKind;    // AieKeyKind
  std::uint8_t ucFlags;   // low 4 bits: generator number; 0x80 value stored; 0x40 ECK generated
  std::uint16_t usNumber;   // SCK number, GCK number
  std::uint16_t usVersion;  // SCK version, CCK identifier, GCK version
  std::uint8_t aucValue[10];
  std::uint8_t aucSpare[12];
};
static_assert(sizeof(AieKeyEntry) == 32);
static_assert(offsetof(AieKeyEntry, aucValue) == 10);

// What the upper MAC writes when it makes a key current; references are
// -1 when unset. Reference 0 is the version of the current SCK or CCK,
// reference 2 the current GCK version.
struct AieCurrentKey {
  std::int32_t alReference[4];
  std::uint16_t usField1;
  std::uint16_t usField2;
  std::uint8_t ucField3;
  std::uint8_t aucSpare[3];
};
static_assert(sizeof(AieCurrentKey) == 24);

struct AieKeyStore {
  std::uint32_t ulVersion;  // 1
  AieCurrentKey stCurrent;
  AieKeyEntry astEntry[kAieKeyEntries];
  std::uint32_t ulCursor;      // one past the highest entry handed out
  std::uint32_t ulLinkCount;   // link rows in use, counting the cache rows
  std::uint32_t ulCacheIndex;  // 0..3; 3 after a clear
  std::uint32_t aulAddress[kAieLinkRows];
  std::uint32_t aulKey[kAieLinkRows];
  std::uint32_t aulThird[kAieLinkRows];
  std::uint32_t aulFourth[kAieLinkRows];
};
static_assert(sizeof(AieKeyStore) == 24712);
static_assert(offsetof(AieKeyStore, astEntry) == 28);
static_assert(offsetof(AieKeyStore, ulCursor) == 16444);
static_assert(offsetof(AieKeyStore, aulAddress) == 16456);
static_assert(std::is_trivially_copyable_v<AieKeyStore>);

// One key record of the upper MAC's key messages (type 11 and the argument
// of AieInstance_Add / AieInstance_Del): 28 bytes.
struct AieKeyRequest {
  std::uint8_t ucKind;
  std::uint8_t ucSpare0;
  std::uint16_t usNumber;
  std::uint16_t usVersion;
  std::uint16_t usSpare1;
  std::uint32_t ulAddress;  // SSI, used for a DCK
  std::uint8_t ucFlags;     // low 4 bits kept
  std::uint8_t aucValue[10];
  std::uint8_t aucSpare2[5];
};
static_assert(sizeof(AieKeyRequest) == 28);
static_assert(offsetof(AieKeyRequest, ulAddress) == 8 && offsetof(AieKeyRequest, ucFlags) == 12);

class AieSupport {
 public:
  // The process's store (owned), cleared. A store-less object (`with_store`
  // false) answers every operation with its empty result.
  explicit AieSupport(bool with_store = true);
  ~AieSupport();
  AieSupport(const AieSupport&) = delete;
  AieSupport& operator=(const AieSupport&) = delete;

  // Where the log texts go: the copy's trace (module 4) and, when set, an
  // observer of every text.
  void SetTrace(const stk::TokenBufferHandle* trace) { trace_ = trace; }
  void SetLogObserver(std::function<void(const char*)> observer) { observer_ = std::move(observer); }

  void AieInstance_Clear();
  // The entry number the key was filed in, or -1 (see the store's rules:
  // also -1 when the key matches the current key and no cipher key need be made).
  std::int32_t AieInstance_Add(const AieKeyRequest& request);
  void AieInstance_Del(const AieKeyRequest& request);
  // A copy of the main key entry (entry 0) when it holds a key.
  std::optional<AieKeyEntry> AieInstance_GetMainKey();
  // The key entry linked to `address` and its third-column value.
  std::optional<std::uint32_t> AieInstance_FindLink(std::uint32_t address, std::uint32_t* third = nullptr);
  bool Raw_AieInstance_LinkAddress(std::uint32_t entry, std::uint32_t address);
  void AieInstance_ClearCckLinks();
  // Runs inside an operation that holds the lock or on the stack thread alone.
  bool AieInstance_ClearKeyFlags();
  bool AieInstance_IsKsgSupported(std::uint32_t ksg);

  // The upper MAC's access to the store's fields (making a key current writes
  // entry 0 and the current key description): holds the store's lock for its
  // lifetime; store() is null without a store. Inside it only
  // AieInstance_ClearKeyFlags may be called, every other operation takes the
  // lock itself.
  class Lock;
  class StoreLock {
   public:
    explicit StoreLock(AieSupport& aie);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    AieKeyStore* store() const { return aie_.store_.get(); }

   private:
    AieSupport& aie_;
  };

  // The store without its lock: for the stack thread alone, when no other
  // thread of the process can reach this object (tests inspecting it).
  AieKeyStore* Store() { return store_.get(); }

 private:
  void Log(std::uint32_t id, const char* text) const;
  void LogValue(std::uint32_t id, std::uint32_t value) const;
  bool HoldsKey(std::uint32_t entry) const;
  AieKeyEntry* FindEntry(std::uint8_t kind, std::uint16_t number, std::uint16_t version);
  AieKeyEntry* HandOutEntry();
  std::optional<std::uint32_t> FindLinkLocked(std::uint32_t address, std::uint32_t* third);
  bool LinkAddressLocked(std::uint32_t entry, std::uint32_t address);
  void RemoveLinkRow(std::uint32_t row);
  void ClearLocked();

  std::unique_ptr<AieKeyStore> store_;
  std::unique_ptr<plat::NamedSemaphore> lock_;
  const stk::TokenBufferHandle* trace_ = nullptr;
  std::function<void(const char*)> observer_;
};

}  // namespace halyard
