#include "stacks/capstan/resampler.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "stacks/capstan/dsp_exports.h"
#include "stacks/capstan/slot_ring.h"
#include "stacks/capstan/test_doubles/layer_doubles.h"
#include "stacks/framework/dsp_reference.h"

namespace capstan {
namespace {

using stk::testing::DspReference;
using stk::testing::ExpectMatches;

struct OlderResamplerDeleter {
  void operator()(IResampler* r) const { DeleteResampler(r); }
};
using OlderResamplerPtr = std::unique_ptr<IResampler, OlderResamplerDeleter>;

OlderResamplerPtr MakeOlder(std::vector<ResamplerStage> stages, std::uint32_t longest) {
  return OlderResamplerPtr(
      NewResampler(stages.data(), static_cast<std::uint32_t>(stages.size()), longest));
}

// The receive conversion fed slot by slot (2,947, 2,947, 2,946 pairs) equals
// scipy's polyphase upfirdn over the whole stream; once the start-up delay is
// behind it three slots give exactly 3,060 = 8,840 x 9/26 outputs (a slot
// 1,019 to 1,021: 2,947 x 9/26 = 1,020.1 and 2,946 x 9/26 = 1,019.8).
TEST(CapstanResampler, ReceiveConversionMatchesScipyAndCutsSlotsExactly) {
  const std::vector<float> h = testing::PhyDouble::LowPass(129, 0.5 / 26, 9.0);
  OlderResamplerPtr r = MakeOlder({{9, 26, 129, h.data()}}, kDownlinkSlotPairs);
  ASSERT_NE(r, nullptr);
  constexpr std::size_t kSlots = 12;
  const std::vector<stk::ComplexSample> x = stk::testing::RandomComplex(4 * 8840, 71);
  std::vector<stk::ComplexSample> all;
  std::vector<std::uint32_t> per_slot;
  std::size_t done = 0;
  for (std::size_t s = 0; s < kSlots; ++s) {
    const std::uint32_t n = DownlinkSlotFull(s);
    std::vector<stk::ComplexSample> out(1100);
    const std::uint32_t got = r->ResampleComplex(x.data() + done, n, out.data(), 1100);
    per_slot.push_back(got);
    all.insert(all.end(), out.begin(), out.begin() + got);
    done += n;
  }
  ASSERT_EQ(done, x.size());
  for (std::size_t s = 3; s < kSlots; ++s) {
    EXPECT_TRUE(per_slot[s] >= 1019 && per_slot[s] <= 1021) << "slot " << s << ": " << per_slot[s];
  }
  for (std::size_t s = 3; s + 3 <= kSlots; s += 3) {
    EXPECT_EQ(per_slot[s] + per_slot[s + 1] + per_slot[s + 2], 3060u) << "slots from " << s;
  }
  // Output m of the stream is the 26 m-th sample of the 9-fold upsampled,
  // filtered input (every output whose input has arrived).
  EXPECT_EQ(all.size(), (x.size() * 9 + 25) / 26);
  const auto reference = DspReference().Run("upfirdn", h, x, "9 26");
  ExpectMatches(all, reference, 0, 1e-4);
}

// The physical layer's front end on that conversion hands on slots of
// exactly 1,020 or 1,021 samples (1,020 and a carry of 0 or 1), the carry
// never leaving its range over a long stream: nothing is lost or invented.
TEST(CapstanResampler, ReceiveSlotsAreOneThousandTwentyPlusACarry) {
  testing::PhyDouble phy;
  std::vector<IqPair> slot(kDownlinkSlotPairs, IqPair{1000, -1000});
  std::uint32_t seen[2] = {};
  for (std::size_t s = 0; s < 300; ++s) {
    const std::uint32_t length = phy.ReceiveSlot(slot.data(), DownlinkSlotFull(s));
    ASSERT_TRUE(length == 1020 || length == 1021) << "slot " << s;
    ++seen[length - 1020];
  }
  EXPECT_EQ(phy.clamped(), 0u);
  EXPECT_GT(seen[0], 0u);
  EXPECT_GT(seen[1], 0u);
  EXPECT_EQ(phy.TransmitSlot(), kUplinkSlotPairs);
}

// 255 symbols at 18 kS/s give 255 x 8/3 = 680 pairs at 48 kS/s in every slot
// of a continuous stream, as scipy's upfirdn gives them.
TEST(CapstanResampler, TransmitConversionGivesSixHundredEightyPerSlot) {
  const std::vector<float> h = testing::PhyDouble::LowPass(161, 0.5 / 8, 8.0);
  OlderResamplerPtr r = MakeOlder({{8, 3, 161, h.data()}}, 255);
  const std::vector<stk::ComplexSample> x = stk::testing::RandomComplex(255 * 6, 72);
  std::vector<stk::ComplexSample> all;
  for (std::size_t s = 0; s < 6; ++s) {
    std::vector<stk::ComplexSample> out(691);
    const std::uint32_t got = r->ResampleComplex(x.data() + 255 * s, 255, out.data(), 691);
    EXPECT_EQ(got, kUplinkSlotPairs) << "slot " << s;
    all.insert(all.end(), out.begin(), out.begin() + got);
  }
  ExpectMatches(all, DspReference().Run("upfirdn", h, x, "8 3"), 0, 1e-4);
}

// Equal factors in block mode: exactly n outputs, output i being the
// upsampled, filtered block at (P div 2 + i) x U + phase, so phase k delays
// the centred output by k/U of a sample.
TEST(CapstanResampler, BlockModeEqualFactorsDelayByThePhase) {
  constexpr std::int32_t kUp = 32;
  const std::vector<float> h = stk::testing::RandomFloats(kUp * 48, 73);  // P = 48
  OlderResamplerPtr r = MakeOlder({{kUp, kUp, kUp * 48, h.data()}}, 1021);
  r->SetContinuous(0);
  const std::vector<stk::ComplexSample> x = stk::testing::RandomComplex(1017, 74);
  const auto reference = DspReference().Run("upfirdn", h, x, "32 1");
  for (std::uint32_t phase : {0u, 1u, 17u, 31u, 33u}) {
    SCOPED_TRACE("phase " + std::to_string(phase));
    std::vector<stk::ComplexSample> out(1021);
    ASSERT_EQ(r->ResampleComplexFrom(x.data(), 1017, out.data(), 1021, phase), 1017u);
    out.resize(1017);
    std::vector<std::complex<double>> expected;
    for (std::size_t i = 0; i < out.size(); ++i) expected.push_back(reference[(24 + i) * kUp + phase % kUp]);
    ExpectMatches(out, expected, 0, 1e-3);
  }
}

// An up factor of 1 builds a decimating stage, folded over a symmetric
// filter; a two-stage cascade equals its stages in turn.
TEST(CapstanResampler, DecimatingStageAndCascade) {
  const std::vector<float> d = stk::testing::SymmetricTaps(11, 75);
  const std::vector<float> p = stk::testing::RandomFloats(24, 76);
  const std::vector<stk::ComplexSample> x = stk::testing::RandomComplex(600, 77);
  OlderResamplerPtr down = MakeOlder({{1, 3, 11, d.data()}}, 600);
  std::vector<stk::ComplexSample> decimated(210);
  const std::uint32_t m = down->ResampleComplex(x.data(), 600, decimated.data(), 210);
  ASSERT_EQ(m, 200u);
  decimated.resize(m);
  ExpectMatches(decimated, DspReference().Run("upfirdn", d, x, "1 3"));

  OlderResamplerPtr cascade = MakeOlder({{1, 3, 11, d.data()}, {3, 4, 24, p.data()}}, 600);
  OlderResamplerPtr second = MakeOlder({{3, 4, 24, p.data()}}, 600);
  std::vector<stk::ComplexSample> got(200), expected(200);
  const std::uint32_t n = cascade->ResampleComplex(x.data(), 600, got.data(), 200);
  ASSERT_EQ(n, second->ResampleComplex(decimated.data(), m, expected.data(), 200));
  got.resize(n);
  expected.resize(n);
  EXPECT_EQ(got, expected);
}

// Outputs picked by index carry the whole call's bits, the others are left
// as they were, and the count and the state the next call starts from are
// the whole call's: the burst filter in block mode, the receive conversion
// (its rows interleaved) streaming, and a cascade.
TEST(CapstanResampler, SelectedOutputsEqualTheWholeCallsAndLeaveTheRest) {
  const std::vector<float> burst = stk::testing::RandomFloats(32 * 48, 91);
  const std::vector<float> receive = stk::testing::RandomFloats(129, 92);
  const std::vector<float> d = stk::testing::SymmetricTaps(11, 93);
  const std::vector<stk::ComplexSample> x = stk::testing::RandomComplex(1200, 94);
  // Out of range, repeated and descending indices are passed over.
  const std::vector<std::uint32_t> wanted = {0, 1, 5, 5, 4, 21, 300, 301, 333, 899, 5000};
  const auto chosen = [](std::uint32_t i) {
    return i == 0 || i == 1 || i == 5 || i == 21 || i == 300 || i == 301 || i == 333 || i == 899;
  };
  struct Case {
    const char* name;
    std::vector<ResamplerStage> stages;
    bool continuous;
    std::uint32_t phase;
  };
  const Case cases[] = {
      {"burst filter, block mode", {{32, 32, 32 * 48, burst.data()}}, false, 19},
      {"receive conversion, continuous", {{9, 26, 129, receive.data()}}, true, 0},
      {"cascade, continuous", {{1, 1, 11, d.data()}, {32, 32, 32 * 48, burst.data()}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto count = static_cast<std::uint32_t>(c.stages.size());
    std::unique_ptr<Resampler> whole(Resampler::Create(c.stages.data(), count, 1200));
    std::unique_ptr<Resampler> part(Resampler::Create(c.stages.data(), count, 1200));
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(part, nullptr);
    whole->SetContinuous(c.continuous ? 1 : 0);
    part->SetContinuous(c.continuous ? 1 : 0);
    const stk::ComplexSample mark{-7.0f, 3.0f};
    for (std::uint32_t block = 0; block < 3; ++block) {  // later calls start from the first's state
      std::vector<stk::ComplexSample> expected(1300, mark), got(1300, mark);
      const std::uint32_t n = whole->ResampleComplexFrom(x.data(), 1200, expected.data(), 1300, c.phase);
      ASSERT_EQ(part->ResampleComplexAt(x.data(), 1200, got.data(), 1300, c.phase, wanted.data(),
                                        static_cast<std::uint32_t>(wanted.size())),
                n);
      ASSERT_GT(n, 333u);
      for (std::uint32_t i = 0; i < 1300; ++i) {
        const stk::ComplexSample want = chosen(i) && i < n ? expected[i] : mark;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i].i), std::bit_cast<std::uint32_t>(want.i)) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i].q), std::bit_cast<std::uint32_t>(want.q)) << i;
      }
    }
  }
}

// Outputs stop at the caller's capacity; a block longer than the cascade was
// sized for is refused whole; no stages, null and malformed stages.
TEST(CapstanResampler, CapacityLongInputAndEmptyCascades) {
  const std::vector<float> d = stk::testing::SymmetricTaps(11, 81);
  const std::vector<float> p = stk::testing::RandomFloats(24, 82);
  const std::vector<stk::ComplexSample> x = stk::testing::RandomComplex(4000, 83);
  const stk::ComplexSample kUntouched{-7.0f, 7.0f};
  for (std::uint32_t stages : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(stages) + " stages");
    std::vector<ResamplerStage> spec{{3, 4, 24, p.data()}};
    if (stages == 2) spec.insert(spec.begin(), ResamplerStage{1, 2, 11, d.data()});
    OlderResamplerPtr r = MakeOlder(spec, 400);
    std::vector<stk::ComplexSample> out(300, kUntouched);
    EXPECT_EQ(r->ResampleComplex(x.data(), 400, out.data(), 5), 5u);
    EXPECT_EQ(out[5], kUntouched);
    // Ten times the sized block: refused, nothing written.
    std::vector<stk::ComplexSample> long_out(4000, kUntouched);
    EXPECT_EQ(r->ResampleComplex(x.data(), 4000, long_out.data(), 4000), 0u);
    EXPECT_EQ(long_out[0], kUntouched);
    const stk::SampleBuffer in{const_cast<stk::ComplexSample*>(x.data()), 401};
    const stk::SampleBuffer room{long_out.data(), 4000};
    EXPECT_EQ(r->ResampleComplexBuffers(in, room), 0u);
  }
  OlderResamplerPtr empty = MakeOlder({}, 100);
  ASSERT_NE(empty, nullptr);
  std::vector<stk::ComplexSample> out(10);
  EXPECT_EQ(empty->ResampleComplex(x.data(), 10, out.data(), 10), 0u);
  empty->SetContinuous(0);
  empty->ResetState();
  EXPECT_EQ(MakeOlder({{3, 0, 24, p.data()}}, 100), nullptr);
  EXPECT_EQ(MakeOlder({{3, 4, 24, nullptr}}, 100), nullptr);
  DeleteResampler(nullptr);
  DeleteCorrelator(nullptr);
}

// The library exports its four signal-processing entries by their plain
// names; a correlator made there finds a planted reference and keeps to the
// caller's capacity.
// The library's entries, in a child process: the library starts its copy
// at load, and its named objects must not meet this process's own.
bool LibraryEntriesWork() {
  void* library = ::dlopen(CAPSTAN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  auto new_resampler = reinterpret_cast<decltype(&NewResampler)>(::dlsym(library, "NewResampler"));
  auto delete_resampler =
      reinterpret_cast<decltype(&DeleteResampler)>(::dlsym(library, "DeleteResampler"));
  auto new_correlator = reinterpret_cast<decltype(&NewCorrelator)>(::dlsym(library, "NewCorrelator"));
  auto delete_correlator =
      reinterpret_cast<decltype(&DeleteCorrelator)>(::dlsym(library, "DeleteCorrelator"));
  if (!(new_resampler && delete_resampler && new_correlator && delete_correlator)) return false;
  bool ok = true;

  const std::vector<float> h = stk::testing::RandomFloats(24, 91);
  const ResamplerStage stage{3, 4, 24, h.data()};
  IResampler* r = new_resampler(&stage, 1, 64);
  if (r == nullptr) return false;
  const std::vector<stk::ComplexSample> x = stk::testing::RandomComplex(64, 92);
  std::vector<stk::ComplexSample> out(64);
  ok &= r->ResampleComplex(x.data(), 64, out.data(), 64) == 48u;
  delete_resampler(r);

  // A reference of 11 symbols planted every 4th sample from 100.
  std::vector<stk::ComplexSample> signal = stk::testing::RandomComplex(400, 93);
  for (auto& s : signal) s = 0.05f * s;
  const std::vector<stk::ComplexSample> symbols = stk::testing::RandomComplex(11, 94);
  for (std::size_t k = 0; k < symbols.size(); ++k) signal[100 + 4 * k] = symbols[k];
  stk::ICorrelator* c = new_correlator(4, 3, 0.9f);
  if (c == nullptr) return false;
  stk::CorrelationPeak peaks[2] = {};
  const stk::CorrelatorReference reference{stk::kCorrelatorComplexFormat, symbols.data(), 11.0f, 11};
  const stk::SampleBuffer in{signal.data(), 400};
  ok &= c->CorrelateWindow(in, 0, reference, 300, stk::SampleBuffer{peaks, 1}) == 1u;
  ok &= peaks[0].position == 100 && peaks[0].metric > 0.9f;
  delete_correlator(c);
  return ok;
}

TEST(CapstanResampler, LibraryExportsTheSignalProcessingEntries) {
  // The child ends through exit, so the library's copy is taken down.
  EXPECT_EXIT(std::exit(LibraryEntriesWork() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace capstan
