// Writes the seed corpus of every fuzz target: valid inputs taken from the
// tree's data files and made with its own writers and encoders, so that
// each target starts from inputs its parser accepts whole.
//   fuzz_seeds <source folder> <corpus folder>
// writes <corpus folder>/<target>/<seed> for each target.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "options/gunwale/acses.h"
#include "platform/text.h"
#include "stacks/bowline/air/dmr_checks.h"
#include "stacks/bowline/air/dmr_rx.h"
#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/air/umac_msg.h"
#include "stacks/bowline/shell/records.h"
#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/config_record.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"
#include "stacks/bowline/trunking/application/front_requests.h"
#include "stacks/bowline/trunking/application/site_record.h"
#include "stacks/bowline/air/test_bursts/ms_burst.h"
#include "stacks/bowline/air/test_bursts/pack_fields.h"
#include "stacks/framework/bowline_settings.h"
#include "stacks/halyard/shell/settings.h"
#include "stacks/framework/dmr_burst_record.h"
#include "stacks/framework/field_trace_pro_file.h"
#include "platform/tetra_coding.h"
#include "platform/tetra_modulation.h"
#include "stacks/halyard/phy/channel_coding.h"
#include "testing/tetra_radio/base_station.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

fs::path g_source;
fs::path g_corpus;

void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = g_corpus / target;
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
}
void Seed(const std::string& target, const std::string& name, const std::string& text) {
  Seed(target, name, Bytes(text.begin(), text.end()));
}
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// A file of the tree, whole, as one seed.
void SeedFile(const std::string& target, const std::string& relative) {
  const Bytes bytes = ReadFile(g_source / relative);
  if (bytes.empty()) {
    std::fprintf(stderr, "fuzz_seeds: %s is missing or empty\n", relative.c_str());
    std::exit(1);
  }
  Seed(target, fs::path(relative).filename().string(), bytes);
}

void CodePages() {
  Seed("code_pages", "latin", "\x01" "Gr\xFC\xDF" "e aus K\xF6ln");
  Seed("code_pages", "dos", std::string("\x0C") + "\xB0\xB1\xB2\xC4\xCD box");
  Seed("code_pages", "utf16", std::string("\x02" "A\0\xE4\0\x3D\xD8\x00\xDE", 9));
}

void MatFiles() {
  for (const char* fixture : {"symbols_among_several.mat", "double_matrix.mat", "complex_pattern.mat"}) {
    SeedFile("mat_file", std::string("options/common/testdata/") + fixture);
  }
  SeedFile("tetra_legacy_mat", "options/common/testdata/complex_pattern.mat");
}

void SettingsFiles() {
  // The template of the defaults, as the library writes it, behind each
  // separator and capacity byte.
  const fs::path tmp = g_corpus / "bowline_template.csv";
  stk::CLoadBowlineSettings writer;
  if (!writer.Write_Settings(tmp.string().c_str())) {
    std::fprintf(stderr, "fuzz_seeds: the settings template was not written\n");
    std::exit(1);
  }
  Bytes template_file = ReadFile(tmp);
  fs::remove(tmp);
  template_file.insert(template_file.begin(), 0x20);
  Seed("settings_csv", "template", template_file);
  const fs::path cell_tmp = g_corpus / "halyard_template.csv";
  halyard::CLoadHalyardSettings cell_writer;
  if (!cell_writer.Write_Settings(cell_tmp.string().c_str())) {
    std::fprintf(stderr, "fuzz_seeds: the cell settings template was not written\n");
    std::exit(1);
  }
  Bytes cell_template = ReadFile(cell_tmp);
  fs::remove(cell_tmp);
  cell_template.insert(cell_template.begin(), 0x12);
  Seed("settings_csv", "cell_template", cell_template);
  Seed("settings_csv", "cell_lines",
       "\x08[DNWRK]\nCell_1;99999999999\n[FIELDTRACEPRO]\nVur_stream_Ip;010.001.000.009\n"
       "[Debug]\nPhyFlags;-1\n[LLC]\nAllowAdata; +1 \n");
  const std::string hex24 = "0x" + std::string(24, 'A');
  Seed("settings_csv", "manufacturer",
       "\x10[C_BCAST_Manufacturer_Specific_2]\nSend_Option;1\nSend_Periode;200\nData;" + hex24 +
           "\n[ALOHA]\nMsAdress;16776895\n[FIELDTRACEPRO]\nVur_stream_Port;65535\n");
  Seed("settings_csv", "quoted", "\x21\xEF\xBB\xBF" "a,'b,c',\"d\"\"e\",\r\n,,x\n");
  Seed("settings_csv", "utf16", std::string("\x40\xFF\xFE[\0A\0]\0\n\0k\0;\0" "1\0\n\0", 18));
}

// A trace file of every record kind, written by the library's writer; the
// seeds put the reader's mode byte before it.
void TraceFiles() {
  using namespace stk;
  const fs::path tmp = g_corpus / "trace.ftp";
  FieldTraceProHeaderInfo h{};
  h.version = 1;
  h.file_id = 0x0102030405060708ull;
  h.creation_time = 1798761599;
  h.time_zone = 60;
  std::snprintf(h.description, sizeof h.description, "seed");
  std::snprintf(h.producer, sizeof h.producer, "Q4700");
  DmrBurstRecord dmr{};
  dmr.direction = 1;
  dmr.burst_code = 3;
  dmr.time = 1798761600;
  dmr.option_bits = 0x3F;
  dmr.frequency_hz = 450'000'000;
  for (std::size_t slot = 0; slot < kDmrItemSlots; ++slot) {
    ItemHeader(dmr, slot).kind = static_cast<std::uint32_t>(slot);
    ItemHeader(dmr, slot).bit_count = static_cast<std::uint16_t>(8 * kDmrItemArea[slot]);
  }
  TetraSlotRecord tetra{};
  tetra.multiframe = tetra.frame = tetra.timeslot = 1;
  tetra.bit_count = 432;
  tetra.extension_flag = 1;
  GsmBurstRecord gsm{};
  gsm.bit_count = 148;
  FieldTraceProInfoRecord note{1, 7, 0, "note"};
  const auto desc = [](std::uint32_t kind, const void* payload, std::uint32_t length) {
    FieldTraceProRecordDesc d{};
    d.version = 2;
    d.channel = 1;
    d.frequency_hz = 450'000'000;
    d.symbol_rate = 4800;
    d.kind = kind;
    d.length = length;
    d.payload = payload;
    return d;
  };
  {
    CFieldTraceProFileFormatV1 w(false);
    if (w.Open_Write(plat::Utf8ToUtf16(tmp.string()).c_str(), &h, 0) != kFtpDone) {
      std::fprintf(stderr, "fuzz_seeds: the trace file was not written\n");
      std::exit(1);
    }
    for (const FieldTraceProRecordDesc& d :
         {desc(kFtpKindDmrBurst, &dmr, sizeof dmr), desc(kFtpKindTetraSlot, &tetra, sizeof tetra),
          desc(kFtpKindTetraSlot2, &tetra, sizeof tetra), desc(kFtpKindGsmBurst, &gsm, sizeof gsm),
          desc(kFtpKindInformation, &note, sizeof note), desc(77, "generic", 7)}) {
      w.Write_Data(&d);
    }
    w.Close_Write();
  }
  Bytes file = ReadFile(tmp);
  fs::remove(tmp);
  for (std::uint8_t mode : {0x02, 0x03, 0x04}) {
    Bytes seed = file;
    seed.insert(seed.begin(), mode);
    Seed("field_trace_pro", "records_" + std::to_string(mode), seed);
  }
}

// The PDU targets' framing: leading bytes, then the bit count (two bytes,
// big-endian) and the content.
Bytes PduSeed(Bytes lead, const Bytes& content, unsigned bits) {
  lead.push_back(static_cast<std::uint8_t>(bits >> 8));
  lead.push_back(static_cast<std::uint8_t>(bits));
  lead.insert(lead.end(), content.begin(), content.end());
  return lead;
}

// UDTs from the codec's own header and data builders: a short data text in
// each width, and an address list.
Bytes BuildUdt(bowline::UdtHeader header, std::uint8_t width, const std::uint16_t* wide,
               const std::uint8_t* narrow, std::uint8_t count, unsigned* bits) {
  bowline::UdtLayout layout{};
  bowline::UdtLayoutFor(std::uint32_t{width} * count, layout);
  header.appended_blocks = layout.extra_blocks;
  header.pad_nibbles = static_cast<std::uint8_t>(layout.pad_bits / 4);
  Bytes out(bowline::kUdtMaxBits / 8, 0);
  bowline::CDmrPduCodec codec;
  codec.WriteData = out.data();
  codec.WriteSize = bowline::kUdtMaxBits;
  codec.WritePos = 0;
  codec.BuildUdtHeader(header);
  if (wide != nullptr) codec.BuildUdtData(width, wide, count);
  if (narrow != nullptr) codec.BuildUdtData(width, narrow, count);
  *bits = bowline::kUdtHeaderBits + (header.appended_blocks + 1u) * bowline::kUdtBlockDataBits - 16;
  out.resize((*bits + 7) / 8);
  return out;
}

void DmrPdus() {
  using bowline::test::Fields;
  using bowline::test::Pack;
  using bowline::test::operator+;
  for (std::uint8_t opcode : {bowline::kCsbkoCRand, bowline::kCsbkoCAckU, bowline::kCsbkoPMaint}) {
    const Bytes content = Pack({{16, 0x1234}, {24, 0x00ABCD}, {24, 0x000101}, {16, 0x55AA}});
    Seed("dmr_csbk", "opcode_" + std::to_string(opcode), PduSeed({opcode, 0}, content, 80));
  }
  const Fields short_report = {{2, 0}, {2, 1}, {25, 0x0800000}, {24, 0x400000}, {3, 2}, {7, 20}, {4, 9}, {1, 0}, {8, 0x5A}};
  const Fields long_report = {{2, 1}, {4, 3}, {2, 2}, {22, 0x2AAAAA}, {4, 9}, {25, 0x0C00000}, {24, 0x400000},
                              {16, 0xBEEF}, {16, 0x1234}, {8, 90}, {8, 45}, {3, 5}, {3, 7}, {7, 100}, {3, 1},
                              {8, 200}, {3, 2}, {8, 180}, {3, 3}, {1, 1}, {1, 1}, {8, 0x77}};
  const Fields backlog = Fields{{2, 1}, {4, 12}, {1, 1}, {8, 0}, {3, 0}, {10, 3}, {1, 1}} + short_report +
                         short_report + Fields{{5, 1}, {6, 2}, {2, 0}};
  const Fields request = {{2, 1}, {4, 12}, {1, 0}, {3, 0}, {3, 5}, {1, 1}, {1, 1}, {5, 17}, {5, 18}, {6, 40},
                          {6, 41}, {1, 0}, {1, 1}, {7, 99}, {1, 0}, {10, 1000}};
  const Fields elements = {{5, 1}, {6, 2}, {2, 0}, {5, 3}, {6, 40}, {10, 0x3FF}};
  int n = 0;
  for (const Fields* lip : {&short_report, &long_report, &backlog, &request}) {
    unsigned bits = 0;
    const Bytes content = Pack(*lip, &bits);
    Seed("dmr_lip", "pdu_" + std::to_string(n++), PduSeed({0x00}, content, bits));
  }
  unsigned element_bits = 0;
  const Bytes element_content = Pack(elements, &element_bits);
  Seed("dmr_lip", "elements", PduSeed({0x88}, element_content, element_bits));

  bowline::UdtHeader h{};
  h.format = 4;  // 7-bit text
  h.destination = 0x00ABCD;
  h.source = 0x000101;
  h.appended_blocks = 1;
  h.opcode = bowline::kUdtOpcodeShortData;
  const std::uint8_t text[] = "status 12 ok";
  const std::uint8_t digits[] = {0, 1, 7, 6, 5, 5, 5, 0, 1, 2, 3, 9};
  const std::uint16_t wide_text[] = {u'H', u'a', u'l', u'l', 0x00F6};
  struct {
    std::uint8_t format, width;
  } kTexts[] = {{4, 7}, {5, 8}, {6, 16}, {3, 4}};
  for (const auto& t : kTexts) {
    h.format = t.format;
    unsigned bits = 0;
    const Bytes udt = t.width > 8 ? BuildUdt(h, t.width, wide_text, nullptr, 5, &bits)
                                  : BuildUdt(h, t.width, nullptr, t.width == 4 ? digits : text, 12, &bits);
    Seed("dmr_udt", "format_" + std::to_string(t.format), PduSeed({0x00}, udt, bits));
  }
  // A location report in a UDT of format 11.
  h.format = 11;
  h.appended_blocks = 0;
  unsigned bits = 0;
  Bytes lip_udt = BuildUdt(h, 8, nullptr, nullptr, 0, &bits);
  unsigned report_bits = 0;
  const Bytes report = Pack(short_report, &report_bits);
  lip_udt.resize(bowline::kUdtHeaderBits / 8);
  lip_udt.insert(lip_udt.end(), report.begin(), report.end());
  Seed("dmr_udt", "format_11", PduSeed({0x00}, lip_udt, bowline::kUdtHeaderBits + report_bits));
  Seed("dmr_udt", "raw", PduSeed({0x01}, lip_udt, bowline::kUdtHeaderBits + report_bits));

  // Voice LCs: group and unit voice, GPS info, talker alias header, data
  // terminator (56 content bits each).
  for (std::uint8_t flco : {bowline::kFlcoGroupVoice, bowline::kFlcoUnitVoice, bowline::kFlcoGpsInfo,
                            bowline::kFlcoTalkerAliasHeader, bowline::kFlcoTalkerAliasBlock1,
                            bowline::kFlcoDataTerminator}) {
    const Bytes content = Pack({{8, 0x20}, {24, 0x00ABCD}, {24, 0x000101}});
    for (std::uint8_t carrier : {0, 1, 2}) {
      Seed("dmr_voice_lc", "flco_" + std::to_string(flco) + "_" + std::to_string(carrier),
           PduSeed({flco, 0, carrier}, content, 56));
    }
  }
}

// Mobile bursts as mode 3 hands them over: the sync type, then 288 soft
// bytes (0x40 a 1, 0xC0 a 0); each burst is offered on both slots.
void SoftBursts() {
  using namespace bowline;
  const auto soft = [](Bytes& out, std::uint8_t sync, const test::SlotBits& bits) {
    for (int twice = 0; twice < 2; ++twice) {
      out.push_back(sync);
      for (unsigned k = 0; k < 288; ++k) out.push_back(bits[k] != 0 ? 0x40 : 0xC0);
    }
  };
  constexpr unsigned kColour = 1;
  // C_RAND, C_ACKU and P_MAINT CSBKs: LB, opcode, FID, 64 data bits.
  for (std::uint8_t opcode : {kCsbkoCRand, kCsbkoCAckU, kCsbkoPMaint}) {
    const auto csbk = test::MobileCsbk(opcode, 0x1234'00AB'CD00'0101ull);
    Bytes seed{0};
    soft(seed, kSyncTypeMsData, test::MsDataBurst(kColour, 3, csbk.data()));
    Seed("dmr_soft_bursts", "csbk_" + std::to_string(opcode), seed);
  }
  // A UDT: its data header (DPF 0, one appended block) and a rate 1/2 block.
  {
    const auto header = test::BlockWithCrc({0x40, 0x04, 0x00, 0xAB, 0xCD, 0x00, 0x01, 0x01, 0x00, 0x1A}, kCrcMaskDataHeader);
    std::array<std::uint8_t, 12> data{'s', 't', 'a', 't', 'u', 's', ' ', '1', '2', 0};
    const std::uint16_t crc = Crc16Ccitt(data.data(), 80);
    data[10] = static_cast<std::uint8_t>(crc >> 8);
    data[11] = static_cast<std::uint8_t>(crc);
    Bytes seed{0};
    soft(seed, kSyncTypeMsData, test::MsDataBurst(kColour, 6, header.data()));
    soft(seed, kSyncTypeMsData, test::MsDataBurst(kColour, 7, data.data()));
    Seed("dmr_soft_bursts", "udt", seed);
  }
  // Voice on the traffic slot: a voice LC header, a voice burst with its
  // sync, then embedded bursts B to F.
  {
    const std::uint8_t voice[27] = {0x8B, 0xDE, 0xBC, 0xA6, 0xC9, 0x32, 0xF8, 0x6C, 0x08};
    Bytes seed{1};
    std::array<std::uint8_t, 12> lc{0x00, 0x00, 0x20, 0x00, 0x0B, 0x0B, 0x00, 0x0C, 0x0C};
    const std::uint32_t parity = ReedSolomon129(lc.data()) ^ kRsMaskVoiceLcHeader;
    lc[9] = static_cast<std::uint8_t>(parity >> 16);
    lc[10] = static_cast<std::uint8_t>(parity >> 8);
    lc[11] = static_cast<std::uint8_t>(parity);
    soft(seed, kSyncTypeMsData, test::MsDataBurst(kColour, 1, lc.data()));
    soft(seed, kSyncTypeMsVoice, test::MsVoiceBurst(voice));
    for (unsigned lcss : {1u, 3u, 3u, 2u, 0u}) {
      soft(seed, kNoSync, test::MsEmbeddedVoiceBurst(voice, kColour, 0, lcss, 0x12345678u));
    }
    Seed("dmr_soft_bursts", "voice", seed);
  }
  Seed("dmr_soft_bursts", "quiet", Bytes(1 + 2 * 289, 0));
}

// Writer lists on an undamaged image, and one with a patched staging fill:
// op, id and value words.
void TraceTokens() {
  Bytes writers{0};
  for (std::uint8_t op = 0; op < 12; ++op) {
    writers.push_back(op);
    for (std::uint8_t b : {0x85, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x2A}) writers.push_back(b);
  }
  Seed("trace_tokens", "writers", writers);
  Bytes patched{1, 0, 0x10, 0xAE, 2, 0xFF, 0x0F};  // staging_fill (offset 4270) = 0x0FFF
  patched.insert(patched.end(), writers.begin() + 1, writers.end());
  Seed("trace_tokens", "staging_fill", patched);
}

// The vocoder chip's side: an identity packet, then speech packets (start
// byte 0x61, length 324, type 2, 160 big-endian samples).
void VocoderPackets() {
  const Bytes identity{0x61, 0x00, 0x06, 0x00, 0x30, 'A', 'M', 'B', 'E', 0};
  Bytes speech{0x61, 0x01, 0x44, 0x02, 0x00, 0xA0};
  for (int k = 0; k < 161; ++k) {
    const auto v = static_cast<std::int16_t>(8000 * ((k % 20) - 10) / 10);
    speech.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    speech.push_back(static_cast<std::uint8_t>(v));
  }
  for (std::uint8_t plan : {0x00, 0x01, 0xFD}) {
    Bytes seed{plan};
    if (plan == 0x00) seed.insert(seed.end(), identity.begin(), identity.end());
    for (int k = 0; k < 2; ++k) seed.insert(seed.end(), speech.begin(), speech.end());
    Seed("vocoder_packets", "plan_" + std::to_string(plan), seed);
  }
}

// The equipment's datagrams: polls of a few slots, and a report of each
// packet type with its votes and CRC, in the length-prefixed framing of the
// target after its settings byte.
void AcsesDatagrams() {
  const auto poll = [](std::uint8_t slot) {
    Bytes d(32, 0);
    d[0] = 0xFF;
    d[6] = slot;
    return d;
  };
  const auto report = [](std::uint8_t slot, std::uint8_t type, std::uint16_t sequence) {
    Bytes r(154, 0);
    r[0] = 0x80;
    r[6] = slot;
    gunwale::WriteBe32(r.data() + 28, 117);
    r[35] = type;
    for (std::size_t at : {36, 39, 42}) r[at] = slot;
    for (std::size_t at : {37, 40, 43}) gunwale::WriteBe16(r.data() + at, sequence);
    gunwale::WriteBe16(r.data() + 147, gunwale::Acses_Crc16(r.data() + 32, 147 - 32));
    return r;
  };
  const auto framed = [](std::uint8_t settings, const std::vector<Bytes>& datagrams) {
    Bytes seed{settings};
    for (const Bytes& d : datagrams) {
      seed.push_back(static_cast<std::uint8_t>(d.size()));
      seed.insert(seed.end(), d.begin(), d.end());
    }
    return seed;
  };
  Seed("acses_slot_interface", "polls", framed(0x01, {poll(0), poll(1), poll(7), poll(47), poll(48)}));
  Seed("acses_slot_interface", "reports",
       framed(0x05, {report(0, 2, 0), report(1, 5, 1), report(2, 2, 2), report(1, 2, 30), {0x00}, report(0, 5, 0),
                     {0x00}}));
}

// Front-end messages of the command ports: header (zero, bank, error,
// bit map, length, sequence; big-endian), values as big-endian doubles,
// then the byte sum of all that, big-endian.
void CommandPortMessages() {
  const auto message = [](std::uint8_t bank, std::uint32_t bitmap, std::uint32_t seq,
                           const std::vector<double>& values) {
    Bytes m;
    const auto put32 = [&m](std::uint32_t v) {
      for (int k = 3; k >= 0; --k) m.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    m.push_back(0);
    m.push_back(bank);
    m.push_back(0);
    m.push_back(0);
    put32(bitmap);
    put32(static_cast<std::uint32_t>(20 + 8 * values.size()));
    put32(seq);
    for (double v : values) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      for (int k = 7; k >= 0; --k) m.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    std::uint32_t sum = 0;
    for (std::uint8_t b : m) sum += b;
    put32(sum);
    return m;
  };
  Bytes two;
  for (const Bytes& m : {message(0, 1u << 3, 1, {}), message(1, 0x10, 2, {450e6, 12.5})}) {
    two.insert(two.end(), m.begin(), m.end());
  }
  Seed("command_port", "two_messages", two);
  Seed("command_port", "bank2_values", message(2, 0x80000001u, 7, {1, -2, 0.5, 1e300, -0.0}));
}

// Front-end requests on a configured site (dispatcher 9000, talkgroup
// 100): kind, type, word count / 2, then the words big-endian.
void FrontRequests() {
  using namespace bowline;
  const auto message = [](Bytes& out, std::uint8_t kind, std::uint8_t type, const void* record, std::size_t bytes) {
    std::vector<std::uint32_t> words((bytes / 4 + 1) / 2 * 2, 0);
    std::memcpy(words.data(), record, bytes);
    out.push_back(kind);
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(words.size() / 2));
    for (std::uint32_t w : words) {
      for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    }
  };
  const auto ticks = [](Bytes& out, std::uint8_t frames) {
    out.insert(out.end(), {3, frames, 0});
  };
  const DmrConfigRecord site = bowline::test::SiteRecord();
  Bytes configured;
  message(configured, 0, DllRequest_Config, &site, sizeof site);
  ticks(configured, 20);

  DmrSdsSendRequest sds{};
  sds.ulVersion = 1;
  sds.ulHandle = 77;
  sds.ulSdsType = 1;
  sds.ulDestinationSsi = 1234;
  sds.ulSdsTextCodingScheme = 3;
  const char text[] = "hello";
  sds.ulSdsTextLength = 5;
  for (int k = 0; k < 5; ++k) sds.ulSdsText[k] = static_cast<std::uint8_t>(text[k]);
  DmrVoiceCallRequest call{1, 78, 0, 0, 100, 1, 0, 0};
  DmrVoiceCallTxRequest tx{1, 78, 1};
  DmrDgnaRequest dgna{};
  dgna.ulVersion = 1;
  dgna.ulHandle = 79;
  dgna.ulAssignDeAssign = 1;
  dgna.ulGssi = 200;
  dgna.ulGroupNameCodingScheme = 3;
  dgna.ulGroupNameLength = 4;
  for (int k = 0; k < 4; ++k) dgna.ulGroupName[k] = static_cast<std::uint8_t>("crew"[k]);
  DmrHandleRequest paging{1, 80};

  Bytes seed = configured;
  message(seed, 0, DllRequest_SdsSend, &sds, sizeof sds);
  ticks(seed, 10);
  Seed("bowline_front_requests", "sds", seed);
  seed = configured;
  message(seed, 0, DllRequest_VoiceCall, &call, sizeof call);
  ticks(seed, 4);
  message(seed, 0, DllRequest_VoiceCallTx, &tx, sizeof tx);
  ticks(seed, 40);
  Seed("bowline_front_requests", "voice_call", seed);
  seed = configured;
  message(seed, 1, DllRequest_Dgna, &dgna, sizeof dgna);
  message(seed, 0, DllRequest_Paging, &paging, sizeof paging);
  message(seed, 1, DllRequest_SdsSend, &sds, sizeof sds);
  ticks(seed, 10);
  Seed("bowline_front_requests", "dgna_paging_tetra", seed);

  // Layer 3's side: the site configuration as the application layer sends
  // it for that request, then mobile CSBKs (C_RAND registration, C_ACKU)
  // indicated by the upper MAC, with frames between them.
  test::FakePort port;
  const auto api_data = std::make_unique<ApiData>();
  CBowline_ApiSimple api(port, api_data.get());
  api.Raw_Init_Api(false);
  DllRequestMsg request{};
  request.w[0] = DllRequest_Config;
  request.w[1] = 501;
  std::memcpy(request.w + 2, &site, sizeof site);
  api.L3_HandleMsg_Dll(DllRequestWords(request.w, kDllRequestMsgWords));
  Bytes l3{};
  for (const BowlineL3Msg& m : port.l3) {
    if (m.w[0] != BowlineL3MsgType_Req_Cfg) continue;
    l3.push_back(0);
    l3.push_back(64);
    for (std::size_t k = 0; k < 64; ++k) {
      for (int b = 3; b >= 0; --b) l3.push_back(static_cast<std::uint8_t>(m.w[k] >> (8 * b)));
    }
  }
  if (l3.empty()) {
    std::fprintf(stderr, "fuzz_seeds: the application sent layer 3 no configuration\n");
    std::exit(1);
  }
  l3.insert(l3.end(), {2, 4});
  const auto indication = [&l3](std::uint8_t opcode, std::uint32_t target, std::uint32_t source) {
    Req_Pdu p{};
    p.type = UMacMsgType_Ind_Pdu;
    p.slot = 0;
    p.kind = PayLoadRequest_Csbk;
    p.opcode = opcode;
    p.bits = 64;
    const std::uint8_t data[8] = {0x40, 0x00, static_cast<std::uint8_t>(target >> 16),
                                  static_cast<std::uint8_t>(target >> 8), static_cast<std::uint8_t>(target),
                                  static_cast<std::uint8_t>(source >> 16), static_cast<std::uint8_t>(source >> 8),
                                  static_cast<std::uint8_t>(source)};
    std::memcpy(p.data, data, sizeof data);
    UMacMsg m{};
    ToUMacMsg(p, m);
    l3.push_back(1);
    l3.push_back(kUMacMsgWords);
    for (std::uint32_t w : m.w) {
      for (int b = 3; b >= 0; --b) l3.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    }
    l3.insert(l3.end(), {2, 2});
  };
  indication(kCsbkoCRand, 0xFFFECF, 1234);
  indication(kCsbkoCAckU, 9000, 1234);
  l3.insert(l3.end(), {2, 50});
  Seed("bowline_l3_messages", "configured_csbks", l3);
}

// Layer 3's requests to the upper MAC as a front end queues them: PDU
// requests of each kind on the control and traffic slots, with frames run
// between them (a count byte of 0).
void UMacMessages() {
  using namespace bowline;
  const auto message = [](Bytes& out, const UMacMsg& m, std::size_t words) {
    out.push_back(static_cast<std::uint8_t>(words));
    for (std::size_t k = 0; k < words; ++k) {
      for (int b = 3; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(m.w[k] >> (8 * b)));
    }
  };
  const auto pdu = [](std::uint32_t kind, std::uint8_t slot, std::uint8_t opcode, std::uint16_t bits) {
    Req_Pdu p{};
    p.type = UMacMsgType_Req_Pdu;
    p.handle = 0x40 + kind;
    p.slot = slot;
    p.kind = kind;
    p.opcode = opcode;
    p.fid = 0;
    p.bits = bits;
    p.address = 0x000B0B;
    for (std::size_t k = 0; k < sizeof p.data; ++k) p.data[k] = static_cast<std::uint8_t>(0x11 * k);
    UMacMsg m{};
    ToUMacMsg(p, m);
    return m;
  };
  const std::size_t words = (sizeof(Req_Pdu) + 3) / 4;
  Bytes control{0};
  message(control, pdu(PayLoadRequest_Csbk, 0, 40, 64), words);
  control.push_back(0);
  message(control, pdu(PayLoadRequest_Usbd, 0, 0xFF, 64), words);
  message(control, pdu(PayLoadRequest_Udt, 0, 0xFF, 80 + 96), words);
  control.insert(control.end(), {0, 0, 0});
  Seed("bowline_umac_messages", "control", control);
  Bytes voice{1};
  message(voice, pdu(PayLoadRequest_Voice_Header, 1, 0, 56), words);
  for (int k = 0; k < 6; ++k) {
    message(voice, pdu(PayLoadRequest_Voice_Payload, 1, 0, 216), words);
    voice.push_back(0);
  }
  message(voice, pdu(PayLoadRequest_Voice_Terminator, 1, 0, 56), words);
  voice.insert(voice.end(), {0, 0});
  Seed("bowline_umac_messages", "voice", voice);
}

}  // namespace

// DTMF audio: a 50 ms key '1' (697 Hz and 1209 Hz) as raw doubles, and
// the same as table levels (one byte a sample: 0.5, -0.5 and silence).
void DtmfAudio() {
  Bytes raw = {0};
  Bytes levels = {1};
  for (int n = 0; n < 8000; ++n) {
    const double t = n / 48000.0;
    const double x = (n >= 1000 && n < 3400) ? 0.5 * (std::sin(2 * M_PI * 697 * t) + std::sin(2 * M_PI * 1209 * t)) : 0.0;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&x);
    raw.insert(raw.end(), b, b + sizeof x);
    levels.push_back(x > 0.25 ? 0xF3 : x < -0.25 ? 0xF4 : 0x00);
  }
  Seed("dtmf_input", "key_1", raw);
  Seed("dtmf_input", "key_1_levels", levels);
}

// Halyard's upper MAC on decoded slots: a MAC-DATA with a BL-DATA on SCH/F,
// then a MAC-ACCESS with a BL-UDATA in the first half slot.
void HalyardUplinkPdus() {
  struct Writer {
    Bytes bytes = Bytes(64, 0);
    std::size_t pos = 0;
    void Put(std::uint32_t v, unsigned width) {
      for (unsigned i = 0; i < width; ++i, ++pos)
        if ((v >> (width - 1 - i)) & 1u) bytes[pos / 8] |= static_cast<std::uint8_t>(0x80u >> (pos % 8));
    }
  };
  Writer data;
  data.Put(0, 2), data.Put(0, 1), data.Put(0, 1), data.Put(0, 2), data.Put(1001, 24), data.Put(0, 1);
  data.Put(12, 6);  // 96 bits
  data.Put(1, 4), data.Put(1, 1);  // BL-DATA, N(S) 1
  data.Put(0x2A5A5A5Au, 32), data.Put(0x3Cu, 22);
  Writer access;
  access.Put(0, 1), access.Put(0, 1), access.Put(0, 1), access.Put(0, 2), access.Put(1001, 24);
  access.Put(1, 1), access.Put(0, 1), access.Put(8, 5);  // 64 bits
  access.Put(2, 4), access.Put(0x1234567u, 27);
  Bytes seed = {0};
  for (const auto& [w, kind] : {std::pair{data, std::uint8_t{2}}, std::pair{access, std::uint8_t{9}}}) {
    seed.insert(seed.end(), {4, kind, 1});
    seed.insert(seed.end(), w.bytes.begin(), w.bytes.end());
  }
  Seed("halyard_uplink_pdus", "data_and_access", seed);
}

// Halyard's uplink: a normal burst's and a control burst's soft values as
// the demodulator gives them, and a received slot holding a normal burst.
void HalyardUplink() {
  using namespace halyard::phy;
  static CoderWork work{};
  std::uint8_t sequence[kScramblingBits];
  plat::tetra::ScramblingSequence(plat::tetra::ExtendedColourCode(1, 0, 2), sequence, kScramblingBits);
  std::uint8_t payload[64];
  for (std::size_t k = 0; k < 64; ++k) payload[k] = static_cast<std::uint8_t>(k * 13 + 5);
  std::uint8_t coded[432];
  EncodeLogicalChannel(work, payload, kSchF, sequence, coded);
  // Burst bits 4-219 and 242-457 carry the block; the rest 0.
  Bytes normal = {0, 0x12};  // type 1, expected SCH/F; code MCC 1, colour 2
  normal.resize(2 + 488, 0);
  for (std::size_t i = 0; i < 432; ++i) {
    normal[2 + (i < 216 ? 4 + i : 242 + i - 216)] = static_cast<std::uint8_t>(coded[i] != 0 ? 100 : -100);
  }
  Seed("halyard_uplink_soft", "normal_schf", normal);
  EncodeLogicalChannel(work, payload, kSchHu, sequence, coded);
  Bytes control = {2, 0x12};  // type 3
  control.resize(2 + 488, 0);
  for (std::size_t i = 0; i < 168; ++i) {
    control[2 + (i < 84 ? 4 + i : 118 + i - 84)] = static_cast<std::uint8_t>(coded[i] != 0 ? 100 : -100);
  }
  Seed("halyard_uplink_soft", "control", control);
  // A slot at 208,000 pairs a second: the normal burst, root-raised-cosine pulses.
  plat::tetra::ScramblingSequence(plat::tetra::ExtendedColourCode(262, 1001, 17), sequence, kScramblingBits);
  EncodeLogicalChannel(work, payload, kSchF, sequence, coded);
  std::vector<std::uint8_t> bits = {1, 1, 0, 0};
  bits.insert(bits.end(), coded, coded + 216);
  bits.insert(bits.end(), plat::tetra::kNormalTraining1.begin(), plat::tetra::kNormalTraining1.end());
  bits.insert(bits.end(), coded + 216, coded + 432);
  bits.insert(bits.end(), {1, 1, 0, 0});
  std::vector<double> re(2947, 0.0), im(2947, 0.0);
  std::uint32_t phase = 0;
  constexpr double kPerSymbol = 208000.0 / 18000.0;
  for (std::size_t k = 0; 2 * k + 1 < bits.size(); ++k) {
    phase = (phase + plat::tetra::DibitPhaseStep(bits[2 * k], bits[2 * k + 1])) & 7u;
    const double centre = 20.0 + k * kPerSymbol;
    for (long n = std::max(0L, static_cast<long>(centre - 116)); n < 2947 && n < centre + 116; ++n) {
      const double h = 8000.0 * plat::tetra::RootRaisedCosine((n - centre) / kPerSymbol);
      re[n] += h * std::cos(phase * 0.7853981633974483);
      im[n] += h * std::sin(phase * 0.7853981633974483);
    }
  }
  Bytes slot = {0x08, 0x80};  // normal search, expected SCH/F; one call of 2947 pairs
  for (std::size_t n = 0; n < 2947; ++n) {
    const auto i = static_cast<std::int16_t>(std::lround(re[n]));
    const auto q = static_cast<std::int16_t>(std::lround(im[n]));
    for (std::int16_t v : {i, q}) {
      slot.push_back(static_cast<std::uint8_t>(v & 0xFF));
      slot.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
  }
  Seed("halyard_uplink_samples", "normal_burst", slot);
}

// Halyard layer 3's uplink PDUs (EN 300 392-2 16.9.3, 14.7.2), packed here
// field by field behind the two bytes of their bit count.
// The same PDUs, each from mobile 0x123456 on timeslot 1, make one input of
// the whole layer 3's target (kind 0, length, the 20 header bytes, the PDU).
void HalyardL3Uplink() {
  Bytes messages;
  const auto pdu = [&messages](const std::string& name,
                               std::initializer_list<std::pair<std::uint32_t, unsigned>> fields) {
    std::vector<std::uint8_t> bits;
    for (const auto& [value, width] : fields) {
      for (unsigned k = width; k-- > 0;) bits.push_back(static_cast<std::uint8_t>((value >> k) & 1u));
    }
    Bytes out = {static_cast<std::uint8_t>(bits.size()), static_cast<std::uint8_t>(bits.size() >> 8)};
    out.resize(2 + (bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) out[2 + i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
    Seed("halyard_l3_uplink", name, out);
    Bytes header(20, 0);
    header[16] = 0x56;  // the sender's SSI, little-endian
    header[17] = 0x34;
    header[18] = 0x12;
    messages.push_back(0);
    messages.push_back(static_cast<std::uint8_t>(header.size() + out.size() - 2));
    messages.insert(messages.end(), header.begin(), header.end());
    messages.insert(messages.end(), out.begin() + 2, out.end());
  };
  // U-LOCATION UPDATE DEMAND: ITSI attach with the SSI and a group report response.
  pdu("u_location_update_demand", {{1, 3}, {2, 4}, {3, 3}, {0, 1}, {0, 1}, {1, 1}, {0, 3}, {1, 1},
                                   {0x123456, 24}, {0, 1}, {1, 1}, {4, 4}, {1, 11}, {1, 1}, {0, 1}});
  // U-SETUP to a short number address with two external digits.
  pdu("u_setup", {{2, 3}, {7, 5}, {0, 4}, {1, 1}, {0, 1}, {0, 8}, {1, 1}, {5, 4}, {0, 2}, {0, 2}, {0x42, 8},
                  {1, 1}, {1, 1}, {2, 4}, {8, 11}, {0x19, 8}, {0, 1}});
  // U-ATTACH/DETACH GROUP IDENTITY with one group.
  pdu("u_attach_detach", {{1, 3}, {7, 4}, {0, 1}, {1, 1}, {1, 1}, {1, 1}, {8, 4}, {36, 11}, {1, 6}, {0, 1},
                          {2, 3}, {0, 2}, {0x000777, 24}, {0, 1}});
  // U-SDS-DATA of type 3 with 12 bits of user data.
  pdu("u_sds_data", {{2, 3}, {15, 5}, {0, 4}, {1, 2}, {0x000042, 24}, {3, 2}, {12, 11}, {0xABC, 12}, {0, 1}});
  // Request records (little-endian words from the type): a D-LOCATION UPDATE
  // ACCEPT with the SSI, a D-SETUP with a calling party and two digits.
  const auto words = [](const std::string& name, std::initializer_list<std::uint32_t> w) {
    Bytes out;
    for (std::uint32_t v : w) {
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    Seed("halyard_l3_requests", name, out);
  };
  words("d_location_update_accept", {4, 3, 1, 0x000123});
  words("d_setup", {15, 77, 3, 1, 0, 0, 0, 0, 0, 0, 1, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0x000456, 0, 0,
                    1, 2, 4, 2});
  // The front end's requests on the registered mobile (kind 1 + 3 x the
  // request's place in the target's list, length, the words from ulVersion).
  const auto request = [&messages](std::uint8_t place, std::initializer_list<std::uint32_t> w) {
    messages.push_back(static_cast<std::uint8_t>(1 + 3 * place));
    messages.push_back(static_cast<std::uint8_t>(4 * w.size()));
    for (std::uint32_t v : w) {
      for (int k = 0; k < 4; ++k) messages.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
  };
  // A page, a command registration and a group assignment with its name,
  // then the mobile's acknowledgement accepting the group.
  request(8, {1, 21});
  request(7, {1, 22});
  request(10, {1, 23, 1, 0x000888, 0, 2, 'G', '1'});
  // U-FACILITY with an SS-DGNA assignment acknowledgement of one group.
  pdu("u_facility_dgna_ack", {{2, 3}, {16, 5}, {0, 2}, {1, 4}, {45, 11}, {22, 6}, {8, 5}, {1, 5}, {0x000888, 24},
                              {0, 1}, {1, 2}, {1, 1}, {0, 1}});
  Seed("halyard_l3_messages", "uplink_pdus", messages);
  // Then the front end's calls on the registered mobile's group: a group
  // call, a tone and a DTMF digit.
  request(4, {1, 0x51, 1, 0, 0x000777, 9, 0, 0});
  request(5, {1, 0x52, 13});
  request(6, {1, 0x53, '#'});
  Seed("halyard_l3_messages", "front_end_calls", messages);
}

// Halyard's front-end requests: a kind byte, then little-endian words. A
// valid cell configuration (kind 0), each layer-3 request kind, a broadcast
// request (kind 8), an indication read (9) and a status read (10).
void HalyardFrontRequests() {
  Bytes all;
  const auto message = [&all](const std::string& name, std::uint8_t kind, std::initializer_list<std::uint32_t> w) {
    Bytes out = {kind};
    for (std::uint32_t v : w) {
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    Seed("halyard_front_requests", name, out);
    all.insert(all.end(), out.begin(), out.end());
  };
  message("config", 0, {1, 2, 7, 262, 1, 7, 390012500, 4, 0, 1001, 2, 0, 3, 5, 10, 9000, 9001, 9002, 43, 52, 57, 0,
                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 4, 0});
  message("registration", 1, {1, 21});
  message("paging", 2, {1, 22});
  message("sds_text", 3, {1, 31, 4, 2001, 0, 0, 0, 1, 3, 'a', 'b', 'c'});
  message("dgna_assign", 4, {1, 32, 1, 3001, 1, 2, 'G', '1'});
  message("group_call", 5, {1, 33, 1, 0, 3001, 1, 0, 0});
  message("call_tx", 6, {1, 34, 8});
  message("dtmf", 7, {1, 35, '#'});
  message("broadcast", 8, {1, 0x03FF003F, 0x00010001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00000001});
  message("indication", 9, {0x00000102, 1006});
  message("status", 10, {1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 77, 5});
  Seed("halyard_front_requests", "all_kinds", all);
}

// Halyard's key table: keys and mobiles added and one deleted (operation
// byte, kind, number, version, value, address, identity, key material),
// then a key-store reset request with two 28-byte entries.
void HalyardKeyStore() {
  Bytes seed;
  const auto op = [&seed](std::uint8_t which, std::uint8_t kind, std::uint8_t number, std::uint8_t address) {
    seed.insert(seed.end(), {which, kind, number, 1, 0x5A, address, 0, 0xA5});
  };
  op(0, 1, 3, 0);   // add a static cipher key
  op(0, 3, 4, 0);   // a common cipher key
  op(3, 0, 0, 10);  // a mobile
  op(3, 0, 0, 11);
  op(4, 0, 0, 10);  // delete the first mobile
  op(1, 1, 3, 0);   // and the first key
  seed.push_back(0xFF);
  seed.insert(seed.end(), {11, 0, 2, 0});
  seed.resize(seed.size() + 2 * 28, 0x11);
  Seed("halyard_key_store", "keys_mobiles_reset", seed);
}

// Capstan's downlink bursts from the tests' T1 base station (EN 300 392-2,
// EN 300 394-1): each burst as the receiver's filter gives it at 72 kS/s
// (symbol 6, the demodulation window's first, at sample 0), 1,020 samples of
// big-endian I and Q behind the pick byte (burst kind, expected class) and
// the scrambling byte (MCC 1, MNC 2, colour code 2: 0x12).
void CapstanBursts() {
  tetra_radio::T1Cell cell;
  cell.mcc = 1;
  cell.mnc = 2;
  cell.colour_code = 2;
  std::vector<std::uint8_t> payload(432);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>((i * 7 + i / 5) & 1u);
  const std::vector<std::uint8_t> schf(payload.begin(), payload.begin() + 268);
  const std::vector<std::uint8_t> half(payload.begin(), payload.begin() + 124);
  struct Burst {
    const char* name;
    std::uint8_t pick;  // kind: 0 full slot, 1 two half slots, 2 synchronisation; 0x10 TCH/7.2 expected
    tetra_radio::Bits bits;
  };
  const Burst bursts[] = {
      {"sync_bnch_t", 0x02, cell.SyncBurst(1, 60)},
      {"tch72", 0x10, cell.Tch72Burst(payload)},
      {"schf", 0x00, cell.SchFBurst(schf)},
      {"half_slots", 0x01, cell.HalfSlotBurst(half, half)},
  };
  for (const Burst& b : bursts) {
    std::vector<std::complex<double>> signal(1020, 0.0);
    tetra_radio::RenderSpec spec;
    spec.rate = 72000.0;
    spec.first_symbol_at = -24.0;
    spec.amplitude = 6000.0;
    spec.matched = true;
    tetra_radio::Render(tetra_radio::DqpskSymbols(b.bits, 0.4), spec, signal);
    Bytes seed = {b.pick, 0x12};
    for (const std::complex<double>& v : signal) {
      for (const double part : {v.real(), v.imag()}) {
        const auto x = static_cast<std::int16_t>(std::clamp(std::lround(part), -32768L, 32767L));
        seed.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
        seed.push_back(static_cast<std::uint8_t>(x & 0xFF));
      }
    }
    Seed("capstan_downlink_bursts", b.name, seed);
  }
  // A whole slot at 208 kS/s for the receive chain: the set's own self-sync
  // burst (main carrier 4095, band 0, duplex spacing 0) of an unnamed cell,
  // searched for (pick 0x42: search, synchronisation; scrambling byte 0); the
  // pick and scrambling bytes are the first pair's I.
  tetra_radio::SysinfoPdu own{4095, 0, 0, 0, 0, true, 0};
  const tetra_radio::Bits bsch = tetra_radio::EncodeChannel(
      tetra_radio::Channel::kBsch, tetra_radio::SyncPduBits({1, 0, 1, 5, 7, 0, 0}),
      tetra_radio::ScramblingSequence(0, 0, 0, 120));
  const tetra_radio::Bits sb2 = tetra_radio::EncodeChannel(
      tetra_radio::Channel::kSchHd, tetra_radio::SysinfoPduBits(own), tetra_radio::ScramblingSequence(0, 0, 0, 216));
  const tetra_radio::Bits burst =
      tetra_radio::SyncDownlinkBurst(bsch, tetra_radio::EncodeAach(0x3000, tetra_radio::ScramblingSequence(0, 0, 0, 30)), sb2);
  std::vector<std::complex<double>> signal(2947, 0.0);
  tetra_radio::RenderSpec spec;
  spec.rate = 208000.0;
  spec.first_symbol_at = 10.0;  // the burst begins the slot
  spec.amplitude = 6000.0;
  tetra_radio::Render(tetra_radio::DqpskSymbols(burst, 0.4), spec, signal);
  Bytes slot;
  for (const std::complex<double>& v : signal) {
    for (const double part : {v.real(), v.imag()}) {
      const auto x = static_cast<std::int16_t>(std::clamp(std::lround(part), -32768L, 32767L));
      slot.push_back(static_cast<std::uint8_t>(x & 0xFF));
      slot.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
    }
  }
  slot[0] = 0x42;
  slot[1] = 0x00;
  Seed("capstan_downlink_bursts", "own_sync_slot", slot);
}

// Capstan's broadcast readers: the readers' state (force mode 0, no forced
// burst type, no evidence, no signal), the last slot and the slot (frame 18,
// timeslot 1 of multiframe 60), then decoded blocks (54 bytes: the SYNC PDU
// from bit 0, the SB2 block from bit 216) of the tests' base station: its
// BNCH/T three times (proven, then confirmed), and a trunked-mode cell's
// SYSINFO four times.
void CapstanBroadcast() {
  const auto pack = [](const tetra_radio::Bits& sync, const tetra_radio::Bits& sb2) {
    Bytes block(54, 0);
    for (std::size_t i = 0; i < sync.size(); ++i) {
      if (sync[i] != 0) block[i / 8] = static_cast<std::uint8_t>(block[i / 8] | (0x80u >> (i % 8)));
    }
    for (std::size_t i = 0; i < sb2.size(); ++i) {
      const std::size_t at = 216 + i;
      if (sb2[i] != 0) block[at / 8] = static_cast<std::uint8_t>(block[at / 8] | (0x80u >> (at % 8)));
    }
    return block;
  };
  const auto head = [](std::uint32_t slot) {
    Bytes h = {0, 0, 0, 0, 0};
    for (int k = 0; k < 2; ++k) {
      for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<std::uint8_t>(slot >> shift));
    }
    return h;
  };
  // Read while the local numbering puts it at frame 5, timeslot 3: the
  // numbering moves.
  const std::uint32_t slot = 4320 * 3 + 72 * 59 + 4 * 4 + 2;
  tetra_radio::T1Cell cell;
  const Bytes t1 = pack(tetra_radio::SyncPduBits({1, cell.colour_code, 0, 18, 60, cell.mcc, cell.mnc}),
                        tetra_radio::BnchTBits(cell.bnch_t));
  Bytes seed = head(slot);
  for (int k = 0; k < 3; ++k) seed.insert(seed.end(), t1.begin(), t1.end());
  Seed("capstan_broadcast", "bnch_t", seed);
  const Bytes trunked = pack(tetra_radio::SyncPduBits({2, cell.colour_code, 1, 18, 5, cell.mcc, cell.mnc}),
                             tetra_radio::SysinfoPduBits({1000, 4, 0, 0, 0, true, 3}));
  seed = head(4320 * 3 + 72 * 4 + 69);
  for (int k = 0; k < 4; ++k) seed.insert(seed.end(), trunked.begin(), trunked.end());
  Seed("capstan_broadcast", "sysinfo", seed);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds <source folder> <corpus folder>\n");
    return 2;
  }
  g_source = argv[1];
  g_corpus = argv[2];
  try {
  fs::create_directories(g_corpus);
  CodePages();
  MatFiles();
  SettingsFiles();
  TraceFiles();
  DmrPdus();
  SoftBursts();
  TraceTokens();
  VocoderPackets();
  AcsesDatagrams();
  CommandPortMessages();
  FrontRequests();
  UMacMessages();
  HalyardUplink();
  HalyardUplinkPdus();
  HalyardL3Uplink();
  HalyardFrontRequests();
  HalyardKeyStore();
  CapstanBursts();
  CapstanBroadcast();
  DtmfAudio();
  } catch (const std::exception&) {
    std::fprintf(stderr, "fuzz_seeds: an encoder refused a seed\n");
    return 1;
  }
  return 0;
}
