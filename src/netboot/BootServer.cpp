/*
 * Answers BOOTP requests and hands TFTP requests to the file server, both from one loop on the
 * server's own thread. Each pass takes at most one posted settings change, brings the sockets and
 * per-client slots in line with it, publishes the state and then waits for traffic. A BOOTP reply
 * records which image the client is to get, and the TFTP side is given those records to serve
 * from. Other threads reach the loop through the settings queue and the state copy, each under its
 * own mutex; the remaining members belong to the loop once it runs.
 */
#include "netboot/BootServer.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "netboot/BootpResponder.h"
#include "netboot/ClientRange.h"
#include "netboot/CountedLogLine.h"
#include "netboot/TftpServer.h"
#include "runtime/Fatal.h"
#include "runtime/HostInterfaces.h"
#include "runtime/Ipv4Text.h"
#include "runtime/Log.h"
#include "runtime/Registry.h"
#include "runtime/Settings.h"

namespace vantrell {
namespace {

// Also the longest that an idle pass waits, so posted settings may take up to a second to be
// noticed.
constexpr uint32_t kWaitMs = 1000;
constexpr const char* kBootFileName = "/image";

}  // namespace

BootServer::BootServer(std::string kernelOverridePath, std::shared_ptr<BootImageStore> images)
    : m_kernelOverridePath(std::move(kernelOverridePath)),
      m_store(std::move(images)),
      m_reportBindFailure(true) {
    Registry settings;
    settings.open(RootKey::CurrentUser, kSettingsKeyPath);
    m_enabled = settings.getNumber(setting::kPxeEnabled.name, 0) != 0;
    m_clientAddress = settings.getNumber(setting::kPxeClientAddress.name, 0);
    m_clientCount =
        clientCountFor(m_clientAddress, settings.getNumber(setting::kPxeClientCount.name, 1));
}

BootServer::BootServer(std::string kernelOverridePath, BootSettings settings,
                       std::shared_ptr<BootImageStore> images)
    : m_kernelOverridePath(std::move(kernelOverridePath)),
      m_interfaceName(settings.interfaceName),
      m_store(std::move(images)),
      m_enabled(settings.enabled != 0),
      m_clientAddress(settings.clientAddress),
      m_clientCount(clientCountFor(settings.clientAddress, settings.clientCount)) {}

// The event mirrors whether the queue holds anything, and both change under the same mutex, so it
// needs setting only when the queue was empty.
void BootServer::postSettings(BootSettings settings) {
    ScopedLock lock(m_settingsMutex);
    if (m_settingsQueue.empty()) {
        m_settingsEvent.set();
    }
    m_settingsQueue.push_back(settings);
}

// Takes the oldest change only, so changes apply in the order posted, one per pass. With two
// waiting, the first call applies one and leaves the event set, and the next call applies the
// other and resets it. The event is looked at before the lock, which keeps a pass without news
// cheap.
bool BootServer::takePostedSettings() {
    if (!m_settingsEvent.isSet()) {
        return false;
    }
    ScopedLock lock(m_settingsMutex);
    if (m_settingsQueue.empty()) {
        m_settingsEvent.reset();
        return false;
    }
    BootSettings settings = m_settingsQueue.front();
    m_settingsQueue.pop_front();
    if (m_settingsQueue.empty()) {
        m_settingsEvent.reset();
    }
    m_enabled = settings.enabled != 0;
    m_clientAddress = settings.clientAddress;
    m_clientCount = clientCountFor(settings.clientAddress, settings.clientCount);
    return true;
}

BootServerState BootServer::state() const {
    ScopedLock lock(m_stateMutex);
    return m_state;
}

// The bind failure fields are left as they are, so a reader of the state can still see an earlier
// failure after serving has begun.
void BootServer::publishState(bool serving, const std::string& interfaceName) {
    ScopedLock lock(m_stateMutex);
    m_state.serving = serving;
    m_state.interfaceName = interfaceName;
    m_state.clientAddress = m_clientAddress;
    m_state.clientCount = m_clientCount;
}

// Builds both servers in local pointers and hands them over only when both are bound. The caller's
// pointers are therefore either both set or both empty, which lets run test responder alone before
// using tftp. A failure of the second bind also destroys the first server. With quiet, a failure
// is logged but not entered in the state.
bool BootServer::openSockets(std::unique_ptr<BootpResponder>& responder,
                             std::unique_ptr<TftpServer>& tftp, bool quiet) {
    int error = 0;
    int* report = m_reportBindFailure ? &error : nullptr;
    // Tied to one interface, only that one is looked at: the pick is it when its subnet holds
    // the client address.
    InterfaceLister interfaces = listInterfaces;
    if (!m_interfaceName.empty()) {
        interfaces = [name = m_interfaceName] {
            std::vector<InterfaceEntry> all = listInterfaces();
            std::erase_if(all, [&](const InterfaceEntry& entry) { return entry.name != name; });
            return all;
        };
    }
    auto bootp = std::make_unique<BootpResponder>(kBootFileName, m_clientAddress, *m_store,
                                                  bootp::kServerPort, report, interfaces);
    const char* failed = "bind bootp failed";
    uint16_t port = bootp::kServerPort;
    std::unique_ptr<TftpServer> files;
    if (error == 0) {
        // The file server binds to the address the BOOTP side settled on, so it can only be made
        // second.
        files = std::make_unique<TftpServer>(bootp->boundAddress(), m_kernelOverridePath, *m_store,
                                             tftp::kServerPort, report);
        failed = "bind tftp general failed";
        port = tftp::kServerPort;
    }
    if (error != 0) {
        std::string text = fatalText(failed, error);
        logLine(text);
        if (!quiet) {
            ScopedLock lock(m_stateMutex);
            ++m_state.bindFailures;
            m_state.bindFailure = text;
            m_state.bindError = error;
            m_state.bindPort = port;
        }
        return false;
    }
    responder = std::move(bootp);
    tftp = std::move(files);
    return true;
}

void BootServer::run() {
    // The ports are bound at once, so requests wait in them while booting is off. A refused
    // bind is tried again when booting is switched on, and only reported then.
    std::unique_ptr<BootpResponder> responder;
    std::unique_ptr<TftpServer> tftp;
    if (!openSockets(responder, tftp, !m_enabled)) {
        m_enabled = false;
    }
    std::array<uint8_t, bootp::kBufferSize> buffer{};
    std::vector<pollfd> waits;
    // Routers beyond the range, refused while every address is held by a router still booting.
    CountedLogLine exhausted("bootp requests unanswered, every address of the range is held: ");

    for (;;) {
        if (stopEvent().isSet()) {
            break;
        }
        // The take stands on the left so that settings are applied even while there are no
        // sockets.
        if (takePostedSettings() && responder) {
            const InterfacePick& bound = responder->boundInterface();
            if (bound.address != 0 && ((m_clientAddress ^ bound.address) & bound.netmask) != 0) {
                // The sockets keep their first binding; only a restart serves another subnet.
                logLine("client address " + dottedQuad(m_clientAddress) + " is outside " +
                        dottedQuad(bound.address) + "/" + dottedQuad(bound.netmask) +
                        ": restart to serve it");
            }
        }
        if (m_enabled && !responder && !openSockets(responder, tftp, false)) {
            // Switched off again so that the bind is not retried on each pass; the next posted
            // settings that enable booting try once more.
            m_enabled = false;
        }
        // One slot per lease, with -1 for a client that has no image yet. Going from 4 clients to
        // 2 keeps slots 0 and 1, and growing keeps all the old ones. This and the lease count
        // below must match before a request is handled, as the lease number indexes the slots.
        if (m_images.size() != m_clientCount) {
            m_images.resize(m_clientCount, -1);
        }
        if (responder && responder->leaseCount() != m_clientCount) {
            responder->setLeaseCount(m_clientCount);
        }
        // Published after the bind attempt, so serving is true only when booting is on and the
        // sockets exist.
        publishState(m_enabled && responder, responder ? responder->boundInterface().name : "");
        if (!m_enabled) {
            // This branch repeats about once a second while booting is off, so transfers are ended
            // only when some are left.
            if (tftp && tftp->transferCount() > 0) {
                tftp->endTransfers("network booting switched off");
            }
            // Datagrams wait in the sockets; a stop is seen at once rather than after the sleep.
            stopEvent().waitSignalled(kWaitMs);
            continue;
        }
        // BOOTP and the listening socket; the transfers run on the TFTP server's workers.
        waits.assign(
            {pollfd{responder->socket().fd(), POLLIN, 0}, pollfd{tftp->socket().fd(), POLLIN, 0}});
        // A signal may cut the wait short; the pass then starts over, beginning with the stop
        // check.
        if (poll(waits.data(), waits.size(), static_cast<int>(kWaitMs)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fatalError("select failed");
        }
        // poll reports POLLERR without being asked, and a pending error would make each wait
        // return at once until the socket is read.
        if ((waits[0].revents & (POLLIN | POLLERR)) != 0) {
            size_t length = responder->receive(buffer.data());
            if (responder->handleRequest(buffer.data(), length)) {
                logLine("bootp req received");
                uint32_t address =
                    ClientRange{m_clientAddress, m_clientCount}.at(responder->lease());
                if (!responder->sendReply(buffer.data(), address)) {
                    logLine("FAILED TO REPLY");
                } else {
                    // Recorded only after the reply went out; a failed reply leaves the slot as it
                    // was.
                    m_images[responder->lease()] = responder->currentImage();
                    if (m_clientCount > 1) {
                        logLine("client " + hardwareAddressText(responder->clientMac()) + " has " +
                                dottedQuad(address));
                    }
                }
            } else if (responder->rangeExhausted()) {
                exhausted.count();
            } else {
                logLine("\tinvalid request");
            }
        }
        // Since poll times out, this point is reached about once a second even without traffic, so
        // neither the count nor the file server's upkeep depends on a new request.
        exhausted.flush();
        tftp->housekeep();
        if ((waits[1].revents & (POLLIN | POLLERR)) != 0) {
            bool anyImage = std::any_of(m_images.begin(), m_images.end(),
                                        [](int image) { return image != -1; });
            // The limit on requests per pass brings the loop back to BOOTP, posted settings and
            // the stop event even when TFTP requests keep coming.
            for (int taken = 0; taken < TftpServer::kRequestsPerPass; ++taken) {
                if (!anyImage) {
                    // Nothing to serve: read and drop, so the wait does not return at once.
                    tftp->dropRequest();
                    break;
                }
                if (!tftp->onTftp(ClientRange{m_clientAddress, m_clientCount}, m_images)) {
                    break;
                }
            }
        }
    }
}

// Passes its settings to the server directly, so the saved ones are not read, and has booting
// enabled from the first pass. The thread is already running when the caller receives ownership of
// it.
std::unique_ptr<BootServerCliThread> startBootServer(uint32_t clientAddress,
                                                     const std::string& kernelOverridePath,
                                                     uint32_t clientCount,
                                                     std::shared_ptr<BootImageStore> images,
                                                     const std::string& interfaceName) {
    BootSettings settings;
    settings.enabled = 1;
    settings.clientAddress = clientAddress;
    settings.clientCount = clientCount;
    settings.interfaceName = interfaceName;
    auto thread = std::make_unique<BootServerCliThread>(BootServer::kThreadName, kernelOverridePath,
                                                        settings, std::move(images));
    thread->start();
    return thread;
}

}  // namespace vantrell
