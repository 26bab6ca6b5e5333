// Reading the simulation's capture file of the cell's transmission while the
// signal service is still writing it: the tests of the library on the air
// share these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "streaming/iq_stream.h"
#include "testing/wait_until.h"

namespace halyard {

// How many pairs the capture holds so far (0 while it does not exist).
inline std::uint64_t CapturedPairs(const std::filesystem::path& capture) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(capture, error);
  return error ? 0 : bytes / sizeof(IqPair);
}

// `count` pairs of the capture from pair `from`, once they are there; empty
// when they do not come within 30 s or cannot be read.
inline std::vector<IqPair> ReadCapture(const std::filesystem::path& capture, std::uint64_t from,
                                       std::uint64_t count) {
  if (!q4700_test::WaitUntil([&] { return CapturedPairs(capture) >= from + count; }, 30000)) return {};
  std::vector<IqPair> pairs(count);
  std::ifstream in(capture, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from * sizeof(IqPair)));
  in.read(reinterpret_cast<char*>(pairs.data()), static_cast<std::streamsize>(count * sizeof(IqPair)));
  return in ? pairs : std::vector<IqPair>{};
}

}  // namespace halyard
