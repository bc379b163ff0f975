#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "install/FileSender.h"
#include "install/Link.h"
#include "install/LinkHeader.h"
#include "install/LinkState.h"
#include "runtime/Clock.h"
#include "runtime/TransferRate.h"
#include "targets/Target.h"

namespace vantrell {

enum class InstallState : uint32_t {
    OfferSent = 0,     // waiting for "YACK"
    Preparing = 1,     // waiting for "STRT" while the router prepares its disk
    Transferring = 2,  // answering "RETR"s with files
    Finishing = 3,     // waiting for "WTRM", or for the router to fall silent
    Finished = 4,      // over: Done or Failed
};

// Limits on the router's silence, in microseconds, per state.
inline constexpr uint64_t kOfferTimeoutMicros = 60'000'000;
inline constexpr uint64_t kPrepareTimeoutMicros = 86'400'000'000;
inline constexpr uint64_t kTransferTimeoutMicros = 30'000'000;
inline constexpr uint64_t kNoMoreFilesTimeoutMicros = 30'000'000;
inline constexpr uint64_t kRebootWaitMicros = 3'000'000;

// Drives one router through one installation: offer, disk preparation, one file datagram per
// "RETR", then the wait for the reboot command and the router's silence. It runs no thread of
// its own: the service calls it under its map lock, on either thread.
class Installator {
public:
    // Copies the job, builds its configuration script (the install fails at once, with no offer
    // sent, when that fails) and sends the offer. Logs "script: <scriptPath>".
    Installator(const Target& job, Link& link, const Clock& clock);
    // Closes the file being sent and the script file, logs "~Installator()".
    ~Installator();
    Installator(const Installator&) = delete;
    Installator& operator=(const Installator&) = delete;

    // A datagram from the router (source job.mac, destination not all zero).
    void onDatagram(const uint8_t* d, size_t n);
    // The deadline has passed.
    void onTimeout();
    // The router announced itself again. While the offer is out, that means the router did not
    // get it: the offer goes again, unchanged, and the result is true. Otherwise false.
    bool repeatOffer();
    // Sends "TERM\nInstallation successful\n" once the router has said "WTRM"; asked for
    // earlier, the command waits for it (the router cannot take a reboot command while it still
    // waits for the end of the files). A finished install sends nothing.
    void sendReboot();

    InstallProgress progress() const;
    // When onTimeout is due, as the clock's microseconds; 0 for none.
    uint64_t deadline() const { return m_deadline; }
    InstallState state() const { return m_state; }
    bool finished() const { return m_state == InstallState::Finished; }
    // When the offer went out, as the clock's microseconds; 0 when none was sent.
    uint64_t offerSentAt() const { return m_offerSentAt; }
    // The job copy with its live progress and the packages still to send.
    const Target& job() const { return m_job; }
    const std::string& scriptFile() const { return m_scriptFile; }

    // Ends the install as Failed with reason ("fail: <reason>" in the log).
    void fail(const std::string& reason);

private:
    uint64_t now() const { return m_clock.micros(); }
    void sendPayload(std::string_view payload);
    void sendBuffer();
    void transferStep();
    void setTimeout(uint64_t micros);
    void logBadPacket(const uint8_t* d, size_t n) const;
    void sendTerm();
    void releaseScript();

    Target m_job;
    Link& m_link;
    const Clock& m_clock;
    LinkState m_linkState;
    Datagram m_sendBuffer;
    std::unique_ptr<FileSender> m_fileSender;
    TransferRate m_rate;  // of the package bytes sent
    InstallState m_state = InstallState::OfferSent;
    uint64_t m_timeout = 0;
    uint64_t m_deadline = 0;
    uint64_t m_offerSentAt = 0;
    // When the router last showed it had our latest datagram (or the offer went out): the
    // time-outs count from here.
    uint64_t m_heardAt = 0;
    std::string m_scriptFile;
    int m_scriptFd = -1;            // keeps the script file alive; it is linked nowhere
    bool m_waitRebootSeen = false;  // "WTRM" arrived: the router has every file
    bool m_rebootAsked = false;     // the reboot command was asked for
    bool m_rebootSent = false;
};

}  // namespace vantrell
