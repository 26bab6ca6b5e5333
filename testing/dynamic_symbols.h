// The functions a built library exports, as the dynamic loader sees them:
// its defined text symbols, listed by nm (binutils).
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace q4700_test {

// An export of a library loaded in this process (the front end's copy of
// an option or stack library, or of the shared-data library), null when missing.
template <class Fn>
Fn Entry(void* library, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(library, name));
}

// The export `name` of the loaded `library` into `entry`; a fatal failure
// naming it when the library does not export it.
template <class Fn>
void Bind(void* library, const char* name, Fn*& entry) {
  entry = Entry<Fn*>(library, name);
  ASSERT_NE(entry, nullptr) << name;
}

// Defined function symbols of the library at `path`, each with its address
// as nm prints it; nullopt when nm could not list them.
inline std::optional<std::map<std::string, std::string>> ExportedFunctionAddresses(const std::string& path) {
  std::FILE* nm = ::popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
  if (nm == nullptr) return std::nullopt;
  std::map<std::string, std::string> functions;
  char line[512];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    char address[64], type[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3 && std::string(type) == "T") {
      functions[name] = address;
    }
  }
  if (::pclose(nm) != 0) return std::nullopt;
  return functions;
}

// Defined function symbols of the library at `path`; nullopt when nm could
// not list them.
inline std::optional<std::set<std::string>> ExportedFunctions(const std::string& path) {
  const auto addresses = ExportedFunctionAddresses(path);
  if (!addresses) return std::nullopt;
  std::set<std::string> functions;
  for (const auto& [name, address] : *addresses) functions.insert(name);
  return functions;
}

// Expects the library at `path` to export exactly the functions `expected`;
// a fatal failure when nm could not list them.
inline void ExpectExportedFunctions(const std::string& path, const std::set<std::string>& expected) {
  const auto functions = ExportedFunctions(path);
  ASSERT_TRUE(functions) << "nm (binutils) could not list " << path;
  EXPECT_EQ(*functions, expected);
}

}  // namespace q4700_test
