// What the shipped RookPlatform simulator does behind RookObject: states, results, settings and
// the device store a host can check.
#ifndef SABLEFRAME_ROOK_SIMULATOR_H
#define SABLEFRAME_ROOK_SIMULATOR_H

#include "sableframe/sable_types.h"

// Each object from CreateRookObject is one simulated device in boot mode.
//
// Start (slot 6) checks the descriptors, copies them (never the images: those stay the
// framework's and valid until its EndOperations, which stops the device first) and returns at
// once; the download runs on a thread of the device's own. For each descriptor in order the
// device receives the image in blocks at the link speed into its store, or erases the region
// when the descriptor has no image. Value1 to value5 are not interpreted.
//   A mapped image (private copy 0, with its file handle) is read through its open file, past
//   its first view up to the file's size (at most 4 GiB), so that an input file cut shorter or
//   rewritten during the download fails that port's file with SABLE_ROOK_E_INPUT_CHANGED and the
//   message "the input file X changed during the download" (X the descriptor's file path)
//   instead of faulting the process; the other ports carry on.
//   The first Start of a port holds it for the object's life, as a serial port is held, through
//   the file "port_<port>.lock" in DeviceRoot.
//   Start gives 0, or: SABLE_ROOK_E_INVALID_FILES for a malformed set (an image size without an
//   image, an image without size, a text field without terminator), SABLE_E_POINTER for a null
//   array with a count, SABLE_ROOK_E_VIEW_TOO_SMALL when a mapped image without its file is
//   larger than its mapped view (only the view is readable), SABLE_ROOK_E_SETTING when a setting
//   does not read, SABLE_ROOK_E_PORT_IN_USE when another process (or another object) holds the
//   port, after the OnMessage "port N is in use by another process", SABLE_ROOK_E_BUSY while a
//   download runs (or when called from a callback), SABLE_ROOK_E_OUT_OF_MEMORY /
//   SABLE_ROOK_E_NO_THREAD when it cannot get going. A failed Start changes nothing.
// Stop (slot 7) cancels the download and joins the thread, within 100 ms as long as the
//   observer's callbacks return promptly. A stopped download gets no OnDownloadEnd; once Stop
//   has returned no callback of that download follows. Called from a callback it cancels
//   without waiting.
// RequestA (slot 9) with 0 (or any value but 1) gives the device's state, a RookDeviceState;
//   with 1 it is the presence probe: 1 when a part answers now, 0 when none does, within about
//   200 ms (during a download, as below). RequestB (slot 10) gives the percentage of the current
//   or latest download, 0 to 100 (by bytes; by files when there are no bytes); its argument is
//   ignored. Both may be called from any thread at any time.
// Parts: after OnDownloadBegin (and the settings' messages) a download waits until a part
//   answers (state kRookStateWaiting), for at most PartWait seconds, checking every 10 ms; Stop
//   ends the wait at once (no OnDownloadEnd). When none answered in time: an OnMessage "no part
//   answered on port N within S s" and OnDownloadEnd failed, with no file. Once a part answers,
//   one OnMessage "identity: simulator port=N serial=SERIAL" before the first file: hosts take
//   it as the sign that the part is there. During a download RequestA(1) gives 1 while it runs
//   and 0 while it waits, without probing. A part
//   is in the socket
//   - while the control file DeviceRoot/port_<port>/presence exists: when its first word is
//     "present" (a second word, if any, is the part's serial; a new serial is a new part),
//     else none is (write it whole, by renaming it into place, or a half-written file may
//     read as no part; for 0.5 s after the file goes, no part is there either);
//   - otherwise, when [Parts] Arrival or Dwell is set: a part arrives after a random absence
//     (Arrival) and leaves a random time (Dwell) after its download ended;
//   - otherwise a part is there at once and leaves at the first probe after its download ended,
//     so that downloads one after another program new parts.
//   Each part has its own serial; at FaultRate a part is faulty: its downloads fail halfway
//   through one of its files with SABLE_ROOK_E_FAULT. When a download ends, the line
//   "<serial>\t<succeeded|failed|stopped>" is added to DeviceRoot/port_<port>/parts.txt.
// ResolveProperty4 (slot 3) reads the text as a block size in bytes (decimal, or hexadecimal
//   after "0x", blanks around allowed, 1 to 16777216) and gives it; otherwise 4096. The block
//   size is the unit of transfer and of OnFileProgress until it is resolved again.
// SetTextValue (slot 5) with group 0 and key "PRODUCT" sets the product that the manifest names.
//   ApplyProperty0/1/3 (slots 8, 1, 2) are kept and have no effect.
// Subscribe (slot 11) makes observer the device's one observer (replacing an earlier one),
//   writes a new cookie through cookie and gives 0; SABLE_E_POINTER for a null observer or
//   cookie; SABLE_ROOK_E_REFUSED when the setting RefuseSubscribePort names the port number
//   that *cookie holds on entry. Unsubscribe (slot 12) with the current cookie ends the
//   subscription and gives 0; once it has returned, no callback reaches that observer. Another
//   cookie changes nothing and gives 1.
//
// Callbacks (OperationObserver slots 1 to 5) come from the device's thread, one at a time, in
// this order: OnDownloadBegin; per file,
// OnMessage, then OnFileProgress after each block (bytes so far, rising to the file's size; none
// for an erase), then OnFileEnd; finally OnDownloadEnd. On a failure the failing file's
// OnFileEnd and OnDownloadEnd carry the failure, preceded by an OnMessage saying why (a store
// that cannot be made fails before the first file). Start, Stop, Subscribe and Unsubscribe wait
// for a callback in progress, so a callback must not block on a thread that is calling them. From inside a callback a host may
// call RequestA, RequestB, Stop, Subscribe and Unsubscribe on the same device, never
// ReleaseRookObject. Slot 0 and ReleaseRookObject stop the device first.
//
// Settings are read when a device is created: from "RookPlatform.ini" beside the simulator
// library, then from environment variables, which win. Ports are the port numbers Start is
// given; "-1" or "none" clears a setting; a value that does not read makes every Start fail with
// SABLE_ROOK_E_SETTING after an OnMessage, on Start's own thread, that names the setting, its
// value and what it takes (a fault test must not run without its fault).
//   [Device]
//   Device=name                ROOK_DEVICE          the device backend: "simulator" (the default,
//                                                  what this header describes) or "stm32-uart"
//                                                  (below); a name that is not known fails every
//                                                  download, saying so
//   PartWait=seconds           ROOK_PART_WAIT       how long a download waits for a part to
//                                                  answer (state kRookStateWaiting meanwhile;
//                                                  Stop ends the wait; decimals allowed); 0, the
//                                                  default: no wait beyond the protocol's own
//                                                  bounded sync (the simulator: fails at once
//                                                  when no part is there)
//   DeviceRoot=folder          ROOK_DEVICE_ROOT     store root; relative to the library's folder;
//                                                  default "RookDevices" beside the library
//   LinkSpeed=bytes per second ROOK_LINK_SPEED      0 (default): as fast as possible; a "K" or
//                                                  "M" suffix multiplies by 1024 or 1048576
//   [Faults]
//   FailPort=port              ROOK_FAIL_PORT       the port's downloads fail ...
//   FailAtFile=index           ROOK_FAIL_AT_FILE    ... in this file (0-based, default 0) ...
//   FailAtByte=count           ROOK_FAIL_AT_BYTE    ... once this many of its bytes arrived
//                                                  (default 0; past the end: after its last)
//   FailCount=count            ROOK_FAIL_COUNT      ... but only the device's first count
//                                                  downloads (0, the default: every one), so
//                                                  that a port started again recovers
//   HangPort=port              ROOK_HANG_PORT       the port's downloads stop making progress,
//   HangAtFile=index           ROOK_HANG_AT_FILE    at this file and byte (as above), until
//   HangAtByte=count           ROOK_HANG_AT_BYTE    Stop
//   RefuseSubscribePort=port   ROOK_REFUSE_SUBSCRIBE_PORT   Subscribe refuses the port
//   [Parts]
//   Arrival=min-max            ROOK_PART_ARRIVAL    seconds without a part between two parts
//                                                  (uniformly random; "S" for a fixed time)
//   Dwell=min-max              ROOK_PART_DWELL      seconds a part stays after its download ended
//   FaultRate=rate             ROOK_PART_FAULT_RATE share of faulty parts, 0 to 1 (default 0)
//   Seed=number                ROOK_PART_SEED       makes each port's schedule and faults repeat
// An ini file is plain text (UTF-8 with or without BOM, or UTF-16 with BOM); lines starting
// with ";" or "#" are comments; sections and keys compare ignoring case.
//
// The device store: DeviceRoot/port_<port>/ holds, for each descriptor with an image, the bytes
// received as "<index>_<ID>.bin" (index of two or more digits; characters of ID other than
// letters, digits, "-", "_" and "." become "_"), and "manifest.txt". Start's download first
// removes those names (and only those) from the folder. The manifest is UTF-8, one record per
// line, fields separated by tabs (a tab or line break inside a text becomes a blank):
//   product <name>
//   port    <port>
//   file    <index> <ID> <type> <block id> <base 0xXXXXXXXX> <size> <crc> <stored> <status>
//   ...     (one "file" line when each file ends; status "received", "erased" or "failed";
//            size the bytes received, or the region's size for an erase; crc the CRC-32 of
//            the bytes received, as zlib's crc32, 8 hex digits, "-" for an erase; stored the
//            file name in the folder, "-" for an erase)
//   result  succeeded | failed | stopped

// Device=stm32-uart: each object programs one STM32 part through the USART bootloader in its
// system memory, on the serial line of the port Start is given. The slots, states, callbacks,
// Stop (within 100 ms, at any point; the part stays in its bootloader) and RequestA/RequestB
// mean what they mean above; the device store and the [Faults] settings are the simulator's
// only. Settings, read as above:
//   [Ports]
//   N=line                     ROOK_PORT_N          the serial line of port N, e.g. /dev/ttyUSB0
//                                                  or a /dev/serial/by-path/ name; on Windows
//                                                  COM12 or \\.\COM12, and port N is
//                                                  \\.\COMN unless mapped. A port
//                                                  without a line fails its download, naming the
//                                                  setting to add. The environment is read at
//                                                  each Start.
//   [Serial]
//   Baud=rate                  ROOK_BAUD            default 115200 (8 data bits, 1 stop bit)
//   Parity=even|none           ROOK_PARITY          even (default, what the bootloader needs);
//                                                  none for links that cannot carry parity. A
//                                                  pty cannot: a warning, then no parity
//   Retries=n                  ROOK_RETRIES         further tries of a command that gets NACK or
//                                                  no answer in time; default 3
//   Go=0|1                     ROOK_GO              1: Go to the first image's base after verifying
//   AllowUnprotect=0|1         ROOK_ALLOW_UNPROTECT 1: Readout Unprotect a read-protected part
//                                                  (it mass-erases the part); default 0: fail
//   PageSize=bytes             ROOK_PAGE_SIZE       the page layout and flash size of a part whose
//   FlashSize=bytes            ROOK_FLASH_SIZE      device ID the family table lacks (K/M suffix);
//                                                  given for a known part they replace the
//                                                  table's (FlashSize also the part's own report)
// A line is opened for this process alone: a second one gets "port N is in use". A download:
// sync (0x7F; NACK from a part already synced counts), Get, Get Version and Get ID; one message
// "identity: stm32 id=0xIIII uid=<24 hex digits>" (uid where the family has one) before the
// first file; every file is checked against the flash, and images against each other (flash
// bits only clear, so two images may not overlap), before anything is written (refused with
// SABLE_ROOK_E_TOO_LARGE); the pages every file covers are erased (Erase or Extended Erase, as
// Get lists); each image is written from its base in blocks of at most 256 bytes (padded with
// 0xFF to 4 bytes), with OnFileProgress after each, then verified by Get Checksum where offered
// (else by reading back; OnFileProgress repeats the file's size after each block read), a
// mismatch naming the first address that differs (SABLE_ROOK_E_VERIFY); a file without image
// only has its pages erased. A command that fails after its retries fails the file with
// SABLE_ROOK_E_COMMAND and a message naming the command, the address and the reason. A mapped
// input file that changes meanwhile fails the file (SABLE_ROOK_E_INPUT_CHANGED, "the input file
// X changed during the download"). Waits: 1 s a block write, 5 s a page erase, 35 s a mass
// erase, 1 s any other answer.

enum RookDeviceState : int32_t {
  kRookStateIdle = 0,       // no download started yet
  kRookStateRunning = 1,    // a download is in progress (or hangs)
  kRookStateSucceeded = 2,  // the latest download ended with every file
  kRookStateFailed = 3,     // the latest download failed
  kRookStateStopped = 4,    // the latest download was stopped
  kRookStateWaiting = 5,    // a download has started and waits for a part to answer
};

#define SABLE_ROOK_E_INVALID_FILES ((SableResult)0x80070057u)  // the invalid-argument code
#define SABLE_ROOK_E_OUT_OF_MEMORY ((SableResult)0x8007000Eu)  // the out-of-memory code
#define SABLE_ROOK_E_BUSY ((SableResult)0x800700AAu)           // the busy-resource code
#define SABLE_ROOK_E_FAULT ((SableResult)0x80049001u)          // a failure set by FailPort
#define SABLE_ROOK_E_STORE ((SableResult)0x80049002u)          // the store could not be written
#define SABLE_ROOK_E_REFUSED ((SableResult)0x80049003u)        // Subscribe refused by setting
#define SABLE_ROOK_E_NO_THREAD ((SableResult)0x80049004u)      // no thread for the download
#define SABLE_ROOK_E_VIEW_TOO_SMALL ((SableResult)0x80049005u) // image larger than its view, no file
#define SABLE_ROOK_E_SETTING ((SableResult)0x80049011u)        // Start: a setting does not read
#define SABLE_ROOK_E_PORT_IN_USE ((SableResult)0x80049012u)    // Start: another process holds the port
// Results of the serial bootloader device (OnFileEnd):
#define SABLE_ROOK_E_TOO_LARGE ((SableResult)0x80049009u)      // refused: outside the part's flash
#define SABLE_ROOK_E_COMMAND ((SableResult)0x8004900Au)        // a command failed after its retries
#define SABLE_ROOK_E_VERIFY ((SableResult)0x8004900Bu)         // the part holds other bytes
#define SABLE_ROOK_E_INPUT_CHANGED ((SableResult)0x8004900Cu)  // the input file changed meanwhile

#endif  // SABLEFRAME_ROOK_SIMULATOR_H
