#include "platform/names.h"

#include <cstdlib>

namespace plat {

std::string LibraryFileName(std::string_view deliverable) {
  return "lib" + std::string(deliverable) + ".so";
}

std::string ProgramFileName(std::string_view deliverable) { return std::string(deliverable); }

std::string IpcNamespace() {
  const char* ns = std::getenv("Q4700_IPC_NAMESPACE");
  return (ns != nullptr && *ns != '\0') ? std::string(ns) : std::string("q4700");
}

std::string KernelObjectName(std::string_view name) {
  // "Local\" and "Global\" name one namespace here.
  for (std::string_view prefix : {std::string_view("Local\\"), std::string_view("Global\\")}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  std::string safe = IpcNamespace() + ".";
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.' || c == '{' || c == '}';
    if (plain) {
      safe += c;
    } else {
      // Keep distinct names distinct: escape everything else as %XX.
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      safe += '%';
      safe += kHex[byte >> 4];
      safe += kHex[byte & 15];
    }
  }
  return safe;
}

}  // namespace plat
