#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bootimages/BootImageStore.h"
#include "runtime/Sync.h"
#include "runtime/Thread.h"

namespace vantrell {

class BootpResponder;
class TftpServer;

// The settings of the network boot service, as the settings dialog hands them over.
struct BootSettings {
    uint8_t enabled = 0;         // 0 or 1
    uint32_t clientAddress = 0;  // network order; the first of the range
    uint32_t clientCount = 1;    // addresses from clientAddress up; 1 serves the one address
    // The interface (the segment) served, whatever the client address picks; empty: the one
    // whose subnet holds the client address. Taken at start only.
    std::string interfaceName = {};
};

// What the boot server is doing, for the window to show.
struct BootServerState {
    bool serving = false;        // booting is on and the sockets are bound
    std::string interfaceName;   // the interface served; empty when the sockets are untied
    uint32_t clientAddress = 0;  // network order
    uint32_t clientCount = 1;    // addresses from clientAddress up
    // Refused binds so far, and the last one's text ("bind bootp failed: Permission denied
    // (13)"). After a refusal booting is off until settings that switch it on are posted again.
    unsigned bindFailures = 0;
    std::string bindFailure;
    int bindError = 0;      // the last refusal's errno: EACCES without the privilege, EADDRINUSE
    uint16_t bindPort = 0;  // the port it refused
};

// The network boot service: the BOOTP responder and the TFTP server, run as the body of the
// "PXE Booter" thread for the life of the program. Settings change through postSettings.
class BootServer : public ThreadBody {
public:
    static constexpr const char* kThreadName = "PXE Booter";

    // Reads "PXE Enabled", "PXE Client Address" and "PXE Client Count" from the settings
    // store. A port that cannot be bound (no privilege, or taken) switches booting off and shows
    // in state(): the desktop program goes on without it. The images come from the store.
    BootServer(std::string kernelOverridePath, std::shared_ptr<BootImageStore> images);
    // Takes the settings as given and leaves the store alone (vantrell-cli, tests). A port that
    // cannot be bound is fatal.
    BootServer(std::string kernelOverridePath, BootSettings settings,
               std::shared_ptr<BootImageStore> images);

    void run() override;

    // From any other thread: the thread takes the values on one of its next passes, in order.
    void postSettings(BootSettings settings);

    // From any other thread.
    BootServerState state() const;

private:
    bool takePostedSettings();
    // Binds the BOOTP and TFTP ports for the current client address; false after a refused
    // bind that is logged rather than fatal, and shown in state() unless quiet.
    bool openSockets(std::unique_ptr<BootpResponder>& responder, std::unique_ptr<TftpServer>& tftp,
                     bool quiet);
    void publishState(bool serving, const std::string& interfaceName);

    std::string m_kernelOverridePath;
    std::string m_interfaceName;  // empty: the one the client address picks
    std::shared_ptr<BootImageStore> m_store;
    Mutex m_settingsMutex;
    Event m_settingsEvent;
    std::deque<BootSettings> m_settingsQueue;
    bool m_enabled = false;
    uint32_t m_clientAddress = 0;
    uint32_t m_clientCount = 1;
    // The image of each address of the range, left by the last reply sent for its lease.
    std::vector<int> m_images = std::vector<int>(1, -1);
    bool m_reportBindFailure = false;
    mutable Mutex m_stateMutex;
    BootServerState m_state;
};

// The boot server thread of the desktop program, which reads its settings from the store.
using BootServerThread = BodyThread<BootServer, std::string, std::shared_ptr<BootImageStore>>;

// The boot server thread of vantrell-cli, with explicit settings.
using BootServerCliThread =
    BodyThread<BootServer, std::string, BootSettings, std::shared_ptr<BootImageStore>>;

// Starts a "PXE Booter" thread serving clientAddress (and the clientCount - 1 addresses after it)
// with booting enabled, without touching the settings store. The caller stops it with stop() (or
// lets it end with the process). The images come from the given store, by default one of the
// default directory.
std::unique_ptr<BootServerCliThread> startBootServer(
    uint32_t clientAddress, const std::string& kernelOverridePath = {}, uint32_t clientCount = 1,
    std::shared_ptr<BootImageStore> images = std::make_shared<BootImageStore>(),
    const std::string& interfaceName = {});

}  // namespace vantrell
