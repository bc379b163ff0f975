#pragma once

// Hosts on the segment that are no router waiting for an install: a forger that sends made-up
// datagrams, and a rival installer that serves every router it hears announce itself.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "Options.h"

namespace routersim {

using SendBytes = std::function<void(const uint8_t* data, size_t length)>;

// Sends --forge's payload --forge-count times from --mac to --forge-to with --forge-seq and
// --forge-ack, --forge-gap-ms apart; prints {"forged":N} and returns 0.
int runForge(const Options& o, const SendBytes& send, const volatile std::sig_atomic_t& stop);

// Plays another installer with the hardware address --rival: it offers an install to every
// router that announces itself, acknowledges its "YACK" and "STRT", answers its first "RETR"
// with "FILE\n" (no files) and its "WTRM" with "TERM", until --max-seconds or a signal; prints
// {"rivalOffers":N,"rivalTerms":M} and returns 0.
int runRival(const Options& o, int fd, const SendBytes& send,
             const volatile std::sig_atomic_t& stop);

}  // namespace routersim
