// Test access to the simulated card (Q4700_SIM_CARD=1): the FPGA side of its
// register file, fault injection, and what the card received.
#pragma once

#include <cstdint>
#include <vector>

namespace cardkit::sim {

// Whether the simulated card answers in this process (Q4700_SIM_CARD=1).
bool Enabled();

// Puts the simulated card back to power-on state: registers zero, no
// faults, nothing received. The kit's open state is kept.
void Reset();

// FPGA-side view of a register word (bypasses the host access rules).
std::uint32_t PeekWord(std::uint32_t word_offset);
void PokeWord(std::uint32_t word_offset, std::uint32_t value);
// Host reads of a word since the last Reset.
std::uint32_t ReadCount(std::uint32_t word_offset);

// Faults: host reads or writes of one word fail at the kit.
void FailReadsOf(std::uint32_t word_offset);
void FailWritesOf(std::uint32_t word_offset);
// Kit DMA register writes fail; buffer locks fail.
void FailDmaRegisters(bool fail);
void FailBufferLock(bool fail);
// A finished transfer's status bit rises when its samples would have passed
// at the stream's rate (receive 208000 per second, 100000 in meter mode;
// transmit 240000), as the card's FIFOs pace the streams; firmware goes at
// once. Off: every transfer finishes at once.
void SetPacing(bool paced);
// Number of the status read (from 1) at which a finished transfer's status
// bit rises; 0 (default) rises at once; a negative value never rises.
void SetStatusRiseAfterReads(int reads);

// Words the card takes as FPGA firmware: the first transmit transfer after
// a Reset starts the download, its word 0 is the download's word count, and
// the card takes that many words (header included) as firmware.
std::vector<std::uint32_t> FirmwareWords();
// Number of transmit transfers and the sample words (low slot halves) of the
// last one that was not firmware.
std::uint32_t TransmitTransfers();
std::vector<std::uint32_t> LastTransmitWords();
// Words the card delivers into the receive slots' low halves, repeated; by
// default a count (I = n, Q = -n).
void SetReceiveWords(const std::vector<std::uint32_t>& words);
std::uint32_t ReceiveTransfers();

}  // namespace cardkit::sim
