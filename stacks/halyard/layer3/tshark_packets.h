// The tests' reading of a GSMTAP capture by tshark's TETRA dissector: the
// capture written to a file of its own folder, dissected with -V, and cut
// into one text per packet.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stacks/framework/test_folder.h"
#include "testing/command_output.h"
#include "testing/gsmtap_capture.h"

namespace halyard::l3::testing {

inline std::vector<std::string> TsharkPackets(const q4700_test::GsmtapCapture& capture, const char* tshark) {
  stk::testing::TestFolder folder;
  const std::string file = folder.Write("cell.pcap", capture.Bytes());
  int status = 0;
  const std::string text = q4700_test::CommandOutput(
      std::string("HOME=") + folder.path.string() + " " + tshark + " -n -r " + file + " -V 2>/dev/null", status);
  EXPECT_EQ(status, 0) << text;
  std::vector<std::string> packets;
  for (std::size_t at = text.find("Frame 1:"); at != std::string::npos;) {
    const std::size_t next = text.find("\nFrame ", at + 1);
    packets.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next == std::string::npos ? next : next + 1;
  }
  return packets;
}

}  // namespace halyard::l3::testing
