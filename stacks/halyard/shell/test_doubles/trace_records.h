// The records of a copy's main trace ring, for the tests (never shipped):
// read from the ring's header and the record format (a big-endian id whose
// bits 24 to 27 give the kind: 1 id only, 2 one value, 3 four values, 4 a
// text with its 16-bit length, 5 raw bytes with theirs; bit 31 adds a 6-byte
// time stamp), oldest first, from a pool in memory or from a token file.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "stacks/framework/trace_token.h"

namespace halyard::testing {

struct TraceRecord {
  std::uint32_t id = 0;  // without the time-stamp bit
  std::vector<std::uint32_t> values;
  std::string text;  // of a text record, without a closing NUL
};

inline std::uint32_t TraceBe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The main ring's records of the trace header at `header`; empty when its
// ring does not read as one.
inline std::vector<TraceRecord> MainRingRecords(const stk::TokenBufferHeader& header) {
  std::vector<TraceRecord> records;
  if (header.magic != stk::kTokenBufferHeaderMagic) return records;
  const auto* ring = reinterpret_cast<const stk::TokenBufferRing*>(reinterpret_cast<const std::uint8_t*>(&header) +
                                                                   header.main_ring.ring_offset);
  if (ring->magic != stk::kTokenBufferMagic || ring->fill > ring->data_size || ring->write_pos > ring->data_size) {
    return records;
  }
  const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(ring) + ring->data_offset;
  std::vector<std::uint8_t> bytes(ring->fill);
  const std::uint32_t start = (ring->write_pos + ring->data_size - ring->fill) % ring->data_size;
  for (std::uint32_t k = 0; k < ring->fill; ++k) bytes[k] = data[(start + k) % ring->data_size];
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const std::uint32_t id = TraceBe32(&bytes[at]);
    TraceRecord r;
    r.id = id & 0x7FFFFFFFu;
    at += 4;
    const std::uint32_t kind = id >> 24 & 0xF;
    if (kind == 2 || kind == 3) {
      for (std::uint32_t k = 0; k < (kind == 2 ? 1u : 4u) && at + 4 <= bytes.size(); ++k, at += 4) {
        r.values.push_back(TraceBe32(&bytes[at]));
      }
    } else if (kind == 4 || kind == 5) {
      if (at + 2 > bytes.size()) break;
      const std::size_t length = std::size_t{bytes[at]} << 8 | bytes[at + 1];
      if (kind == 4 && at + 2 + length <= bytes.size()) {
        r.text.assign(reinterpret_cast<const char*>(&bytes[at + 2]), length);
        r.text = r.text.c_str();
      }
      at += 2 + length;
    } else if (kind != 1) {
      break;  // not a record: the rest is not read
    }
    if ((id & 0x80000000u) != 0) at += 6;
    records.push_back(r);
  }
  return records;
}

// The main ring's records of a token file: the 14-byte magic, then the pool
// image, whose first block ("Tokenbuffer", a 32-byte header) holds the trace
// header at its data's first 8-byte boundary.
inline std::vector<TraceRecord> TokenFileRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  if (file.size() < 14 + 32 + sizeof(stk::TokenBufferHeader) || file.compare(0, 14, std::string("J9_MEMPOOL_V1\0", 14)) != 0) {
    return {};
  }
  std::vector<std::uint64_t> image((file.size() - 14 + 7) / 8);
  std::memcpy(image.data(), file.data() + 14, file.size() - 14);
  const auto* base = reinterpret_cast<const std::uint8_t*>(image.data());
  if (TraceBe32(base) != 0x12D42F02u || std::string(reinterpret_cast<const char*>(base + 12)) != "Tokenbuffer") return {};
  return MainRingRecords(*reinterpret_cast<const stk::TokenBufferHeader*>(base + 32));
}

// The values of the records with `id` (without the time-stamp bit).
inline std::vector<std::uint32_t> ValuesOf(const std::vector<TraceRecord>& records, std::uint32_t id) {
  std::vector<std::uint32_t> values;
  for (const TraceRecord& r : records) {
    if (r.id == id && !r.values.empty()) values.push_back(r.values[0]);
  }
  return values;
}

}  // namespace halyard::testing
