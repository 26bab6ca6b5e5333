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

#include "stacks/framework/bowline_settings.h"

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
  return 0;
}
