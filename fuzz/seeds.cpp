// Writes the seed corpus of every fuzz target: valid inputs taken from the
// tree's data files and made with its own writers and encoders, so that
// each target starts from inputs its parser accepts whole.
//   fuzz_seeds <source folder> <corpus folder>
// writes <corpus folder>/<target>/<seed> for each target.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text.h"
#include "stacks/framework/bowline_settings.h"
#include "stacks/framework/dmr_burst_record.h"
#include "stacks/framework/field_trace_pro_file.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds <source folder> <corpus folder>\n");
    return 2;
  }
  g_source = argv[1];
  g_corpus = argv[2];
  fs::create_directories(g_corpus);
  CodePages();
  MatFiles();
  SettingsFiles();
  TraceFiles();
  return 0;
}
