#include "stacks/halyard/keystore/aie_support.h"

#include <algorithm>
#include <cstring>

#include "platform/named_semaphore.h"

namespace halyard {

namespace {

// Trace records of the key store (module 4, layer 3's): texts are ids.
constexpr std::uint32_t kIdBase = 0x81040A00;
constexpr std::uint32_t kValueBase = 0x82040A00;
enum LogText : std::uint32_t {
  kNoEck = 1,
  kNoEckNeeded,
  kAddEnd,
  kDelEnd,
  kNotGck,
  kEsi,
  kLinksFull,
};
enum LogValue : std::uint32_t { kAddKind = 1, kAddNumber, kAddVersion, kAddAddress, kDelKind, kKsgNumber };

constexpr const char* kTextNoEck = "Can not generate ECK, needed parameter not set.";

constexpr std::int32_t kRefUnset = -1;

}  // namespace

// The store's private lock, waited for without a time-out.
class AieSupport::Lock {
 public:
  explicit Lock(plat::NamedSemaphore* s) : s_(s) {
    if (s_ != nullptr) s_->Wait();
  }
  ~Lock() {
    if (s_ != nullptr) s_->Release();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  plat::NamedSemaphore* s_;
};

AieSupport::StoreLock::StoreLock(AieSupport& aie) : aie_(aie) {
  if (aie_.lock_ != nullptr) aie_.lock_->Wait();
}

AieSupport::StoreLock::~StoreLock() {
  if (aie_.lock_ != nullptr) aie_.lock_->Release();
}

AieSupport::AieSupport(bool with_store) : lock_(plat::NamedSemaphore::Create("", 1, 100)) {
  if (with_store) {
    store_ = std::make_unique<AieKeyStore>();
    ClearLocked();
  }
}

AieSupport::~AieSupport() {
  if (store_ != nullptr) std::memset(store_.get(), 0, sizeof(AieKeyStore));
}

void AieSupport::Log(std::uint32_t id, const char* text) const {
  if (trace_ != nullptr) stk::Trace_WriteId(kIdBase | id, trace_);
  if (observer_) observer_(text);
}

void AieSupport::LogValue(std::uint32_t id, std::uint32_t value) const {
  if (trace_ != nullptr) stk::Trace_WriteValue(kValueBase | id, value, trace_);
}

void AieSupport::ClearLocked() {
  AieKeyStore& s = *store_;
  std::memset(&s, 0, sizeof s);
  s.ulVersion = 1;
  std::memset(&s.stCurrent, 0xFF, offsetof(AieCurrentKey, aucSpare));
  std::fill(std::begin(s.aulAddress), std::end(s.aulAddress), kAieNone);
  std::fill(std::begin(s.aulKey), std::end(s.aulKey), kAieNone);
  std::fill(std::begin(s.aulThird), std::end(s.aulThird), kAieNone);
  std::fill(std::begin(s.aulFourth), std::end(s.aulFourth), kAieNone);
  s.ulCacheIndex = kAieCacheRows - 1;
}

void AieSupport::AieInstance_Clear() {
  const Lock lock(lock_.get());
  if (store_ != nullptr) ClearLocked();
}

bool AieSupport::HoldsKey(std::uint32_t entry) const {
  return entry < kAieKeyEntries && (store_->astEntry[entry].ucFlags & kAieKeyValueStored) != 0;
}

AieKeyEntry* AieSupport::FindEntry(std::uint8_t kind, std::uint16_t number, std::uint16_t version) {
  if (kind != AieKey_Sck && kind != AieKey_Cck && kind != AieKey_Gck) return nullptr;
  AieKeyStore& s = *store_;
  const std::uint32_t end = std::min(s.ulCursor, kAieKeyEntries);
  for (std::uint32_t i = s.astEntry[0].ucKind == AieKey_Free ? 1 : 0; i < end; ++i) {
    AieKeyEntry& e = s.astEntry[i];
    if (e.ucKind != kind) continue;
    if (e.usVersion == version && (kind == AieKey_Cck || e.usNumber == number)) return &e;
  }
  return nullptr;
}

AieKeyEntry* AieSupport::HandOutEntry() {
  AieKeyStore& s = *store_;
  std::uint32_t entry = 0;
  if (s.ulCursor < kAieKeyEntries) {
    entry = std::max<std::uint32_t>(s.ulCursor, 1);
    s.ulCursor = entry + 1;
  } else {
    for (std::uint32_t i = 1; i < kAieKeyEntries && entry == 0; ++i) {
      if (s.astEntry[i].ucKind == AieKey_Free) entry = i;
    }
    if (entry == 0) return nullptr;
  }
  AieKeyEntry& e = s.astEntry[entry];
  std::memset(&e, 0, sizeof e);
  e.ulEntry = entry;
  return &e;
}

std::int32_t AieSupport::AieInstance_Add(const AieKeyRequest& request) {
  const Lock lock(lock_.get());
  LogValue(kAddKind, request.ucKind);
  if (store_ == nullptr) {
    Log(kNoEck, kTextNoEck);
    return -1;
  }
  AieKeyEntry* e = nullptr;
  switch (request.ucKind) {
    case AieKey_Sck:
    case AieKey_Gck:
      LogValue(kAddNumber, request.usNumber);
      [[fallthrough]];
    case AieKey_Cck:
      LogValue(kAddVersion, request.usVersion);
      e = FindEntry(request.ucKind, request.usNumber, request.usVersion);
      if (e == nullptr) e = HandOutEntry();
      break;
    case AieKey_Dck:
      LogValue(kAddAddress, request.ulAddress);
      if (request.ulAddress <= kAieMaxAddress) {
        const auto linked = FindLinkLocked(request.ulAddress, nullptr);
        e = linked ? &store_->astEntry[*linked] : HandOutEntry();
      }
      break;
    default:
      break;
  }
  if (e == nullptr) {
    Log(kNoEck, kTextNoEck);
    return -1;
  }
  e->ucKind = request.ucKind;
  e->usNumber = request.usNumber;
  e->usVersion = request.usVersion;
  e->ucFlags = request.ucFlags & 0x0F;
  if (e->ucKind != AieKey_Free) {
    e->ucFlags |= kAieKeyValueStored;
    std::memcpy(e->aucValue, request.aucValue, sizeof e->aucValue);
  }
  std::int32_t result = static_cast<std::int32_t>(e->ulEntry);
  if (e->ucKind == AieKey_Dck && !LinkAddressLocked(e->ulEntry, request.ulAddress)) result = -1;

  const AieCurrentKey& current = store_->stCurrent;
  if (current.alReference[0] == kRefUnset) {
    Log(kNoEck, kTextNoEck);
  } else if (e->ucKind == AieKey_Dck) {
    e->ucFlags &= ~kAieKeyEckGenerated;
    result = -1;
  } else {
    const std::int32_t reference = e->ucKind == AieKey_Gck ? current.alReference[2] : current.alReference[0];
    if (static_cast<std::int32_t>(e->usVersion) == reference) {
      e->ucFlags &= ~kAieKeyEckGenerated;
      result = -1;
    } else {
      Log(kNoEckNeeded, "Not needed to generate ECK");
    }
  }
  Log(kAddEnd, "~#-AieInstance_Add: End");
  return result;
}

void AieSupport::AieInstance_Del(const AieKeyRequest& request) {
  const Lock lock(lock_.get());
  LogValue(kDelKind, request.ucKind);
  if (store_ == nullptr) return;
  AieKeyEntry* e = nullptr;
  switch (request.ucKind) {
    case AieKey_Sck:
    case AieKey_Cck:
    case AieKey_Gck:
      e = FindEntry(request.ucKind, request.usNumber, request.usVersion);
      break;
    case AieKey_Dck:
      if (request.ulAddress <= kAieMaxAddress) {
        if (const auto linked = FindLinkLocked(request.ulAddress, nullptr)) e = &store_->astEntry[*linked];
      }
      break;
    default:
      break;
  }
  if (e != nullptr) {
    std::memset(e, 0, sizeof *e);
    AieKeyStore& s = *store_;
    s.ulCursor = 0;
    for (std::uint32_t i = kAieKeyEntries - 1; i >= 1; --i) {
      if (s.astEntry[i].ucKind != AieKey_Free) {
        s.ulCursor = i + 1;
        break;
      }
    }
  }
  Log(kDelEnd, "~#-AieInstance_Del: End");
}

std::optional<AieKeyEntry> AieSupport::AieInstance_GetMainKey() {
  const Lock lock(lock_.get());
  if (store_ == nullptr || !HoldsKey(0)) return std::nullopt;
  return store_->astEntry[0];
}

std::optional<std::uint32_t> AieSupport::AieInstance_FindLink(std::uint32_t address, std::uint32_t* third) {
  const Lock lock(lock_.get());
  if (store_ == nullptr) return std::nullopt;
  return FindLinkLocked(address, third);
}

std::optional<std::uint32_t> AieSupport::FindLinkLocked(std::uint32_t address, std::uint32_t* third) {
  AieKeyStore& s = *store_;
  const std::uint32_t count = std::min(s.ulLinkCount, kAieLinkRows);
  for (std::uint32_t row = 0; row < count; ++row) {
    if (s.aulAddress[row] != address) continue;
    const std::uint32_t entry = s.aulKey[row];
    if (!HoldsKey(entry)) {
      if (row < kAieCacheRows) continue;  // a stale cache row is passed over
      return std::nullopt;
    }
    if (third != nullptr) *third = s.aulThird[row];
    if (row >= kAieCacheRows) {
      s.ulCacheIndex = (s.ulCacheIndex + 1) % kAieCacheRows;
      const std::uint32_t c = s.ulCacheIndex;
      s.aulAddress[c] = s.aulAddress[row];
      s.aulKey[c] = s.aulKey[row];
      s.aulThird[c] = s.aulThird[row];
      s.aulFourth[c] = s.aulFourth[row];
    }
    return entry;
  }
  return std::nullopt;
}

bool AieSupport::Raw_AieInstance_LinkAddress(std::uint32_t entry, std::uint32_t address) {
  const Lock lock(lock_.get());
  if (store_ == nullptr) return false;
  return LinkAddressLocked(entry, address);
}

bool AieSupport::LinkAddressLocked(std::uint32_t entry, std::uint32_t address) {
  if (!HoldsKey(entry)) return false;
  AieKeyStore& s = *store_;
  const bool gck = s.astEntry[entry].ucKind == AieKey_Gck;
  const std::uint32_t count = std::min(s.ulLinkCount, kAieLinkRows);
  for (std::uint32_t row = 0; row < count; ++row) {
    if (s.aulAddress[row] != address) continue;
    if (s.aulKey[row] != entry && !gck) {
      Log(kNotGck, "Raw_AieInstance_LinkAddress: Can not change link, because it is not an GCK!");
      return false;
    }
    s.aulKey[row] = entry;
    if (row >= kAieCacheRows) return true;
  }
  if (s.ulLinkCount >= kAieLinkRows) {
    Log(kLinksFull, "Raw_AieInstance_LinkAddress: Can not add SSI to key link, because buffer full!");
    return false;
  }
  const std::uint32_t row = std::max(s.ulLinkCount, kAieCacheRows);
  s.aulAddress[row] = address;
  s.aulKey[row] = entry;
  s.aulThird[row] = kAieNone;
  s.aulFourth[row] = kAieNone;
  Log(kEsi, "Raw_AieInstance_SetEsi(): not supported");
  s.ulLinkCount = row + 1;
  for (std::uint32_t c = 0; c < kAieCacheRows; ++c) {
    if (s.aulAddress[c] != address) continue;
    s.aulAddress[c] = s.aulKey[c] = s.aulThird[c] = s.aulFourth[c] = kAieNone;
  }
  return true;
}

void AieSupport::RemoveLinkRow(std::uint32_t row) {
  AieKeyStore& s = *store_;
  s.aulAddress[row] = s.aulKey[row] = s.aulThird[row] = s.aulFourth[row] = kAieNone;
  if (row < kAieCacheRows) return;
  if (s.ulLinkCount > 0) --s.ulLinkCount;
  const std::uint32_t last = s.ulLinkCount;
  if (last != row && last < kAieLinkRows) {
    s.aulAddress[row] = s.aulAddress[last];
    s.aulKey[row] = s.aulKey[last];
    s.aulThird[row] = s.aulThird[last];
    s.aulFourth[row] = s.aulFourth[last];
    s.aulAddress[last] = s.aulKey[last] = s.aulThird[last] = s.aulFourth[last] = kAieNone;
  }
  if (s.ulLinkCount <= kAieCacheRows) s.ulLinkCount = 0;
}

void AieSupport::AieInstance_ClearCckLinks() {
  const Lock lock(lock_.get());
  if (store_ == nullptr) return;
  AieKeyStore& s = *store_;
  std::uint32_t row = 0;
  while (row < std::min(s.ulLinkCount, kAieLinkRows)) {
    const std::uint32_t entry = s.aulKey[row];
    const bool stale = s.aulAddress[row] != kAieNone &&
                       (entry == 0 || !HoldsKey(entry) || s.astEntry[entry].ucKind == AieKey_Cck ||
                        s.astEntry[entry].ucKind == AieKey_Gck);
    if (!stale) {
      ++row;
      continue;
    }
    RemoveLinkRow(row);  // the row is looked at again: the last one moved into it
  }
}

bool AieSupport::AieInstance_ClearKeyFlags() {
  if (store_ == nullptr) return false;
  AieKeyStore& s = *store_;
  const std::int32_t ref0 = s.stCurrent.alReference[0];
  if (ref0 == -1 || ref0 == -2) return false;
  if (s.ulCursor == 0) return true;
  bool matched = false;
  const std::uint32_t end = std::min(s.ulCursor, kAieKeyEntries);
  for (std::uint32_t i = 0; i < end; ++i) {
    if (!HoldsKey(i)) continue;
    AieKeyEntry& e = s.astEntry[i];
    const std::int32_t version = e.usVersion;
    bool match = false;
    switch (e.ucKind) {
      case AieKey_Gck:
        match = version == s.stCurrent.alReference[2];
        e.ucFlags &= ~kAieKeyEckGenerated;  // a GCK is cleared whether or not it is current
        break;
      case AieKey_Sck:
      case AieKey_Cck:
        match = version == ref0;
        break;
      case AieKey_Dck:
        match = true;
        break;
      default:
        break;
    }
    if (match) {
      e.ucFlags &= ~kAieKeyEckGenerated;
      matched = true;
    }
  }
  return !matched;
}

bool AieSupport::AieInstance_IsKsgSupported(std::uint32_t ksg) {
  const Lock lock(lock_.get());
  LogValue(kKsgNumber, ksg);
  return false;
}

}  // namespace halyard
