// Lists of fixed records inside one layer record (the free and used lists of
// the mobile and talkgroup tables, the timer list): the links are byte
// offsets from the start of that layer record, 0 for none, so a record saved
// in a token file and read back keeps valid lists.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bowline {

class RecordLinks {
 public:
  explicit RecordLinks(const void* base) : base_(static_cast<std::byte*>(const_cast<void*>(base))) {}

  template <class R>
  R* At(std::uint32_t offset) const {
    return offset == 0 ? nullptr : reinterpret_cast<R*>(base_ + offset);
  }
  std::uint32_t Offset(const void* record) const {
    return record == nullptr ? 0u : static_cast<std::uint32_t>(static_cast<const std::byte*>(record) - base_);
  }

  // R has `prev` and `next` links.
  template <class R>
  void Remove(R* r, std::uint32_t& head) const {
    if (r->prev != 0) At<R>(r->prev)->next = r->next; else head = r->next;
    if (r->next != 0) At<R>(r->next)->prev = r->prev;
    r->prev = r->next = 0;
  }
  template <class R>
  void PushFront(R* r, std::uint32_t& head) const {
    r->prev = 0;
    r->next = head;
    if (head != 0) At<R>(head)->prev = Offset(r);
    head = Offset(r);
  }
  // Chains n records in index order from `head`, each with `marker` and its index.
  template <class R>
  void Chain(R* records, std::size_t n, std::uint32_t marker, std::uint32_t& head) const {
    head = n == 0 ? 0 : Offset(records);
    for (std::size_t i = 0; i < n; ++i) {
      records[i].marker = marker;
      records[i].index = static_cast<std::uint32_t>(i);
      records[i].prev = i == 0 ? 0 : Offset(&records[i - 1]);
      records[i].next = i + 1 == n ? 0 : Offset(&records[i + 1]);
    }
  }
  // The last record of the list at `head`; null when the list is empty or
  // longer than `count` records (a corrupt list).
  template <class R>
  R* Tail(std::uint32_t head, std::uint32_t count) const {
    R* r = At<R>(head);
    for (std::uint32_t n = 1; r != nullptr && r->next != 0; ++n) {
      if (n >= count) return nullptr;
      r = At<R>(r->next);
    }
    return r;
  }

 private:
  std::byte* base_;
};

}  // namespace bowline
