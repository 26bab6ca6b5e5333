// A table of text parameters in a shared section: fixed slots of fixed
// width, each NUL-terminated text, set by the front end through an option's
// configure export, with a second table of the same shape holding the
// defaults.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace opt {

template <std::size_t Slots, std::size_t Chars>
using TextParamTable = std::array<std::array<char, Chars>, Slots>;

// True when every text fits its slot with its NUL.
template <std::size_t Chars, std::size_t Slots>
constexpr bool TextsFitSlots(const std::array<std::string_view, Slots>& texts) {
  for (std::string_view text : texts) {
    if (text.size() >= Chars) return false;
  }
  return true;
}

// The table holding `texts`, one a slot, the rest of each slot zero.
template <std::size_t Chars, std::size_t Slots>
constexpr TextParamTable<Slots, Chars> MakeTextParamTable(
    const std::array<std::string_view, Slots>& texts) {
  TextParamTable<Slots, Chars> table{};
  for (std::size_t slot = 0; slot < Slots; ++slot) {
    for (std::size_t k = 0; k < texts[slot].size() && k + 1 < Chars; ++k) {
      table[slot][k] = texts[slot][k];
    }
  }
  return table;
}

}  // namespace opt
