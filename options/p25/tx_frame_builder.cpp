/*
 * Turns the parameter texts of a table into channel-coded symbols in a pattern's first LDU1 and
 * LDU2, and stores and applies the texts the front end sends one slot at a time.
 * P25_ConfigureParameter takes the transmit mutex, then the trunk mutex, and hands the text to
 * P25_ConfigureSlot. That function checks it with P25_ParamTextValid, copies it into the live
 * table and acts on it by slot: it sets the trunk-mode flags, the vocoder option or the trunking
 * parameters, or it rebuilds the frames through P25_GenRebuild. P25_BuildFrame writes each field
 * through WriteSymbols over fixed symbol runs. The shared flags are read and written only through
 * atomic_ref.
 */
#include "options/p25/tx_frame_builder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>

#include "options/common/option_mutex.h"
#include "options/p25/tx_codes.h"

namespace p25 {
namespace {

// A run of pattern symbols, both ends included.
struct SymbolRun {
  std::uint16_t first;
  std::uint16_t last;
};

// The NID's 32 symbols in each LDU, around the status symbol at 35.
constexpr SymbolRun kNidRuns[] = {{24, 34}, {36, 56}};
// Link control in the LDU1 and encryption sync in the LDU2 (the same runs
// plus 864): 120 symbols each.
constexpr SymbolRun kHexWordRuns[] = {{205, 214}, {216, 225}, {300, 319}, {394, 394}, {396, 414},
                                      {489, 502}, {504, 509}, {584, 603}, {678, 682}, {684, 698}};
// Low-speed data bytes 0 and 1 in the LDU1, 2 and 3 in the LDU2.
constexpr SymbolRun kLsdRuns[] = {{773, 780}, {781, 788}};
// Status symbols: 35 and every 36 after, 24 in an LDU.
constexpr std::uint32_t kFirstStatusSymbol = 35;
constexpr std::uint32_t kStatusSpacing = 36;

// Ends are inclusive, hence the +1: {24,34} gives 11 symbols and {36,56} gives 21, so the NID runs
// hold 32.
constexpr std::uint32_t RunSymbols(std::span<const SymbolRun> runs) {
  std::uint32_t n = 0;
  for (const SymbolRun& r : runs) n += r.last - r.first + 1u;
  return n;
}
// Each symbol carries two bits, so a run table must hold exactly half the code's bits. A mismatch
// fails the build rather than writing short or reading past the encoder's bits.
static_assert(RunSymbols(kNidRuns) == kNidBits / 2);
static_assert(RunSymbols(kHexWordRuns) == kHexWordBits / 2);

// Writes `bits` two at a time as symbols over the runs, `offset` symbols on.
void WriteSymbols(std::int8_t* pattern, std::uint32_t offset, std::span<const SymbolRun> runs,
                  const std::uint8_t* bits) {
  // b steps two bits per symbol across all runs in order, and bits[b] is the high bit of the
  // dibit. Callers pass the LDU start as `pattern` with offset 0.
  std::size_t b = 0;
  for (const SymbolRun& run : runs) {
    for (std::uint32_t s = run.first; s <= run.last; ++s, b += 2) {
      pattern[offset + s] = SymbolOfDibit((bits[b] << 1) | bits[b + 1]);
    }
  }
}

// The three NAC digits fill the top 12 bits and the DUID digit the low 4: NAC "2A5" with DUID 'A'
// gives 0x2A5A.
void WriteNid(std::int8_t* ldu, const char* nac, char duid) {
  const std::uint16_t word = static_cast<std::uint16_t>(
      (HexDigitValue(nac[0]) << 12) | (HexDigitValue(nac[1]) << 8) | (HexDigitValue(nac[2]) << 4) |
      HexDigitValue(duid));
  WriteSymbols(ldu, 0, kNidRuns, P25_EncodeNid(word).data());
}

void WriteStatus(std::int8_t* ldu, char digit) {
  // The digit's value is used directly as the dibit, which is why P25_ParamTextValid limits the
  // status text to 0 through 3. The writes land at 35, 71, ... 863, which is 24 positions.
  const std::int8_t symbol = SymbolOfDibit(HexDigitValue(digit));
  for (std::uint32_t s = kFirstStatusSymbol; s < kLduSymbols; s += kStatusSpacing) ldu[s] = symbol;
}

void WriteLowSpeed(std::int8_t* ldu, const char* digits4) {
  for (std::size_t k = 0; k < 2; ++k) {
    // The first digit of each pair is the high nibble: "12ab" gives bytes 0x12 and 0xAB. Each
    // byte's 16 coded bits go out most significant first into its own run of 8 symbols.
    const auto byte = static_cast<std::uint8_t>((HexDigitValue(digits4[2 * k]) << 4) |
                                                HexDigitValue(digits4[2 * k + 1]));
    const std::uint16_t coded = P25_EncodeLsd(byte);
    std::uint8_t bits[16];
    for (int b = 0; b < 16; ++b) bits[b] = static_cast<std::uint8_t>((coded >> (15 - b)) & 1);
    WriteSymbols(ldu, 0, std::span<const SymbolRun>(&kLsdRuns[k], 1), bits);
  }
}

// Hex digits a slot's text must hold, where the builder reads them.
struct HexSlot {
  unsigned slot;
  std::uint8_t digits;
};
// A slot missing from this list accepts any text that fits, because the builder reads no digits
// from it.
constexpr HexSlot kHexSlots[] = {
    {kSlotNac, 3},   {kSlotLinkControl, 18}, {kSlotStatus, 1},          {kSlotLowSpeedData, 8},
    {kSlotKeyId, 4}, {kSlotAlgorithm, 2},    {kSlotMessageIndicator, 18},
};
// The status symbol is one dibit.
constexpr std::uint8_t kMaxStatusValue = 3;

// Slot 16 also gives the trunking link control: "00000000", its first two
// characters, "00FF", its next two, "FD".
void WriteTrunkLinkControl(ParamTable& defaults, const char* text) {
  // The '.' places at 8, 9, 14 and 15 take the talkgroup text's four characters, so "12AB" gives
  // "000000001200FFABFD". The bytes after the literal are zero, so the copy carries the NUL. Only
  // the default table changes; the live link control stays as it is.
  char lc[kParamChars] = "00000000..00FF..FD";
  lc[8] = text[0];
  lc[9] = text[1];
  lc[14] = text[2];
  lc[15] = text[3];
  std::memcpy(defaults[kSlotLinkControl].data(), lc, kParamChars);
}

void ApplyTrunkModeText(P25Shared& shared, const char* text) {
  std::atomic_ref<std::uint32_t> flags(shared.flags);
  // Only an exact match sets trunk mode and control slicing and clears the voice call. Any other
  // text clears the first two and leaves the voice-call flag as it was.
  if (std::strcmp(text, kTrunkModeText) == 0) {
    flags.fetch_or(kFlagTrunkMode | kFlagControlSlicing);
    flags.fetch_and(~kFlagVoiceCall);
  } else {
    flags.fetch_and(~(kFlagTrunkMode | kFlagControlSlicing));
  }
}

}  // namespace

void P25_BuildNidOnly(std::int8_t* frame, const char* nac, char duid) { WriteNid(frame, nac, duid); }

// The LDU1 carries link control under DUID '5' and the LDU2 carries encryption sync under DUID
// 'A'. Both use the same hex-word runs, counted from the start of their own LDU.
void P25_BuildFrame(std::int8_t* pattern, const ParamTable& table) {
  std::int8_t* ldu1 = pattern;
  std::int8_t* ldu2 = pattern + kLduSymbols;
  const char* nac = table[kSlotNac].data();
  const char status = table[kSlotStatus][0];

  WriteNid(ldu1, nac, '5');
  WriteSymbols(ldu1, 0, kHexWordRuns, P25_EncodeLc(table[kSlotLinkControl].data()).data());
  WriteStatus(ldu1, status);

  WriteNid(ldu2, nac, 'A');
  // The encryption sync is built as 24 hex characters plus a NUL: message indicator, algorithm,
  // then key ID. The fixed counts copied here are the digit minimums that P25_ParamTextValid
  // enforces for these slots.
  char es[25] = {};
  std::memcpy(es, table[kSlotMessageIndicator].data(), 18);
  std::memcpy(es + 18, table[kSlotAlgorithm].data(), 2);
  std::memcpy(es + 20, table[kSlotKeyId].data(), 4);
  WriteSymbols(ldu2, 0, kHexWordRuns, P25_EncodeEs(es).data());
  WriteStatus(ldu2, status);

  // Of the eight low-speed digits, the first four go to the LDU1 and the last four to the LDU2.
  const char* lsd = table[kSlotLowSpeedData].data();
  WriteLowSpeed(ldu1, lsd);
  WriteLowSpeed(ldu2, lsd + 4);
}

void P25_GenRebuild(P25Shared& shared, std::int32_t pattern) {
  const std::uint32_t flags = std::atomic_ref<std::uint32_t>(shared.flags).load();
  if ((flags & kFlagTrunkMode) != 0) {
    // In trunk mode only the NAC follows the live table; everything else comes from the defaults,
    // including the link control that the talkgroup slot writes.
    shared.param_defaults[kSlotNac] = shared.params[kSlotNac];
    P25_BuildFrame(shared.tx.symbols, shared.param_defaults);
  } else if ((flags & kFlagBerOn) == 0 || pattern == kPatternToneModified) {
    P25_BuildFrame(shared.tx.symbols, shared.params);
  }
}

bool P25_ParamTextValid(unsigned slot, const char* text) {
  if (slot >= kParamSlots || text == nullptr) return false;
  // A length equal to kParamChars means no NUL within the slot's bytes, so the text cannot be
  // stored with its terminator.
  const std::size_t length = ::strnlen(text, kParamChars);
  if (length >= kParamChars) return false;
  for (const HexSlot& hex : kHexSlots) {
    if (hex.slot != slot) continue;
    // A text is refused when it is too short (NAC "2A") or holds a character that is not hex, such
    // as the trailing space in "2A5 ".
    if (length < hex.digits || !std::all_of(text, text + length, IsHexDigit)) return false;
    if (slot == kSlotStatus && HexDigitValue(text[0]) > kMaxStatusValue) return false;
  }
  return true;
}

bool P25_ConfigureSlot(P25Shared& shared, unsigned slot, const char* text) {
  if (!P25_ParamTextValid(slot, text)) return false;
  auto& live = shared.params[slot];
  // Zeroing first removes the tail of a longer earlier text and supplies the NUL that the copy
  // leaves out.
  live.fill('\0');
  std::memcpy(live.data(), text, ::strnlen(text, kParamChars));

  if (slot == kSlotTrunkMode) {
    ApplyTrunkModeText(shared, live.data());
    if ((std::atomic_ref<std::uint32_t>(shared.flags).load() & kFlagTrunkMode) != 0) {
      // Switching trunk mode on also resets the emulation's current call.
      P25Trk_ResetCall(shared.trunk);
    }
  } else if (slot == kSlotVocoder) {
    // Read by the receive thread of the signal service without this mutex.
    std::atomic_ref<std::uint8_t>(shared.tx.vocoder_option).store(live[0] != '0' ? 1 : 0);
  } else if (slot >= kSlotFirstFrameField && slot <= kSlotLastFrameField) {
    const std::int32_t pattern = shared.tx.pattern;
    // The rebuild happens only when the loaded pattern index is in range and that pattern carries
    // frames; other patterns keep their symbols untouched.
    if (pattern >= 0 && pattern < kPatternCount && kPatternHasFrames[pattern]) {
      P25_GenRebuild(shared, pattern);
    }
  } else if (slot >= kSlotFirstTrunking) {
    // config_changed is set only when the trunking parser accepts the text, but the text stays
    // stored either way.
    if (P25Trk_ParseConfig(shared.trunk.params, slot, live.data())) shared.trunk.config_changed = 1;
    if (slot == kSlotTrunkTalkgroup) WriteTrunkLinkControl(shared.param_defaults, live.data());
  }
  return true;
}

int P25_ConfigureParameter(unsigned slot, const char* text) {
  // Returns 0 for a library with no shared state attached, a slot out of range, a null text, or a
  // refused text. A refusal returns before Release is reached.
  if (!g_shared.attached() || slot >= kParamSlots || text == nullptr) return 0;
  opt::OptLock lock(g_process.tx_mutex);
  {
    // Trunk mode and the site's parameters are the emulation's state too.
    opt::OptLock trunk_lock(g_process.trunk_mutex);
    if (!P25_ConfigureSlot(g_shared.get(), slot, text)) return 0;
  }
  // The inner trunk lock has already gone out of scope here, so only the transmit mutex remains to
  // release.
  return lock.Release() ? 1 : 0;
}

}  // namespace p25
