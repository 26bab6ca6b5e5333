// Status codes of the signal service, each with when it is returned.
#pragma once

namespace sheave {

// Card layer (register access, card open and close).
inline constexpr int CARD_OK = 0;                 // done
inline constexpr int CARD_REG_NOT_IN_MAP = 28;    // register index outside the map or not valid
inline constexpr int CARD_REG_WRITE_FAILED = -96;  // a register write failed (DMA handshake)
inline constexpr int CARD_REG_READ_FAILED = -97;   // the kit's register read failed
inline constexpr int CARD_REG_WRITE_ONLY = -99;    // read of a write-only register
inline constexpr int CARD_NOT_OPENED = -100;       // the kit or the card could not be opened
// WriteRegPCI alone answers in the other sense: 1 written, 0 not written.
inline constexpr int WRITE_REG_DONE = 1;
inline constexpr int WRITE_REG_REFUSED = 0;
// RefDesignClose: the kit's software layer was not initialised.
inline constexpr int CARD_KIT_NOT_INITIALISED = 1;

// DMA and firmware download.
inline constexpr int DMA_TIMEOUT = -197;           // the status bit did not rise within the polls
inline constexpr int DMA_COMMAND_FAILED = -198;    // a kit DMA command (register write) failed
inline constexpr int FIRMWARE_FILE_ERROR = -199;   // firmware file missing or unreadable
inline constexpr int DMA_SETUP_FAILED = -200;      // DMA buffer set-up failed

// Stream errors of the circular buffers, printed by the receive side.
inline constexpr int STREAM_OTHER_ERROR = 6200;   // any other buffer failure (bad argument, mutex)
inline constexpr int STREAM_OVERWRITTEN = 6201;   // written, but held data was overwritten
inline constexpr int STREAM_NOT_ENOUGH = 6202;    // fewer elements held than asked for
inline constexpr int STREAM_NOT_OPEN = 6203;      // the buffer has no storage

// The library named for loading could not be loaded (no library is bound);
// the command port answers it as 6249.
inline constexpr int LIBRARY_LOAD_FAILED = -1;

// Command port replies (besides 0 and the handler codes
// 6250 + r - 110 x trunc(r / 101) of a negative handler result r).
inline constexpr int ERR_BAD_COMMAND = 6099;  // command outside the table or without handler
inline constexpr int ERR_CHECKSUM = 6100;     // the trailer does not match the message's byte sum
inline constexpr int ERR_LENGTH = 6102;       // fewer bytes than announced, a length the values
                                              // array cannot hold, or a set without its value

}  // namespace sheave
