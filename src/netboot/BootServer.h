#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "runtime/Sync.h"
#include "runtime/Thread.h"

namespace vantrell {

// The two settings of the network boot service, as the settings dialog hands them over.
struct BootSettings {
    uint8_t enabled = 0;         // 0 or 1
    uint32_t clientAddress = 0;  // network order
};

// The network boot service: the BOOTP responder and the TFTP server, run as the body of the
// "PXE Booter" thread for the life of the program. Settings change through postSettings.
class BootServer : public ThreadBody {
public:
    static constexpr const char* kThreadName = "PXE Booter";

    // Reads "PXE Enabled" and "PXE Client Address" from the settings store.
    explicit BootServer(std::string kernelOverridePath);
    // Takes the settings as given and leaves the store alone (vantrell-cli, tests).
    BootServer(std::string kernelOverridePath, BootSettings settings);

    void run() override;

    // From any other thread: the thread takes the values on one of its next passes, in order.
    void postSettings(BootSettings settings);

private:
    bool takePostedSettings();

    std::string m_kernelOverridePath;
    Mutex m_settingsMutex;
    Event m_settingsEvent;
    std::deque<BootSettings> m_settingsQueue;
    bool m_enabled = false;
    uint32_t m_clientAddress = 0;
    int m_currentImage = -1;
};

// The boot server thread of the desktop program, which reads its settings from the store.
using BootServerThread = BodyThread<BootServer, std::string>;

// The boot server thread of vantrell-cli, with explicit settings.
using BootServerCliThread = BodyThread<BootServer, std::string, BootSettings>;

// Starts a "PXE Booter" thread serving clientAddress with booting enabled, without touching the
// settings store. The caller stops it with stop() (or lets it end with the process).
std::unique_ptr<BootServerCliThread> startBootServer(uint32_t clientAddress,
                                                     const std::string& kernelOverridePath = {});

}  // namespace vantrell
