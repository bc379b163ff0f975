#include "netboot/TftpServer.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "bootimages/BootImageStore.h"
#include "netboot/TftpTransfer.h"
#include "netboot/TftpWorker.h"
#include "runtime/Clock.h"
#include "runtime/Fatal.h"
#include "runtime/Ipv4Text.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

std::string endpoint(uint32_t address, uint16_t port) {
    return dottedQuad(address) + ":" + std::to_string(port);
}

// The override file's bytes, with its log lines; nothing when it cannot be read whole: a kernel
// cut short would boot corrupt.
FileBytes overrideBytes(SnapshotCache& snapshots, const std::string& path) {
    Snapshot snapshot = snapshots.take(path);
    switch (snapshot.outcome) {
        case Snapshot::Outcome::Taken:
            logLine("override len: " + std::to_string(snapshot.bytes->size()));
            return snapshot.bytes;
        case Snapshot::Outcome::Absent:
        case Snapshot::Outcome::Failed:
            logLine("cannot open override " + path + ": " + std::strerror(snapshot.error));
            return nullptr;
        case Snapshot::Outcome::NotRegular:
        case Snapshot::Outcome::TooLarge:
            logLine("override " + path + " is not a regular file of at most 4 GiB");
            return nullptr;
        case Snapshot::Outcome::Writing:
            logLine("override " + path + " is open for writing (" +
                    std::to_string(snapshot.sizeWanted) + " bytes so far): not sent");
            return nullptr;
        case Snapshot::Outcome::Changed:
        case Snapshot::Outcome::ReadFailed:
            break;
    }
    logLine("override len: " + std::to_string(snapshot.sizeWanted));
    logLine("override read " + std::to_string(snapshot.sizeRead) + " of " +
            std::to_string(snapshot.sizeWanted) + " bytes: not sent");
    return nullptr;
}

// Each transfer holds a socket: the soft limit on open descriptors, 1024 on many systems, is
// raised towards the hard one so the full count of transfers fits beside the program's others.
void reserveDescriptors(size_t transfers) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    rlim_t wanted = static_cast<rlim_t>(transfers) + 256;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

TftpServer::TftpServer(uint32_t boundAddress, std::string kernelOverridePath,
                       BootImageStore& images, uint16_t port, int* bindError, size_t maxTransfers)
    : m_boundAddress(boundAddress),
      m_kernelOverridePath(std::move(kernelOverridePath)),
      m_images(images),
      m_maxTransfers(std::max<size_t>(1, maxTransfers)),
      m_random(std::random_device{}()) {
    reserveDescriptors(m_maxTransfers);
    m_socket = UdpSocket::create("failed to create TFTP socket");
    if (bindError != nullptr) {
        *bindError = m_socket.tryBind(boundAddress, port);
        if (*bindError != 0) {
            return;
        }
    } else {
        m_socket.bind(boundAddress, port, "bind tftp general failed");
    }
    m_socket.setNonBlocking("can't set the TFTP socket non-blocking");
    // Room for a burst of requests, so a good client's request is not lost behind dead ones. The
    // kernel may grant less; that is no failure.
    int bytes = 1 << 20;
    setsockopt(m_socket.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // The first worker waits from the start, so the first transfer need not start a thread.
    pickWorker();
}

TftpServer::~TftpServer() {
    endTransfers("server stopping");
    // The workers finish what was handed to them (the ERROR packets above) before they end.
    m_workers.clear();
}

void TftpServer::endTransfers(const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::shared_ptr<RunningTransfer>& t : m_transfers) {
        logLine("tftp transfer to " + endpoint(t->address, t->port) + " ended: " + reason);
        t->worker->end(t, reason);
    }
    m_transfers.clear();
}

size_t TftpServer::transferCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfers.size();
}

std::optional<int> TftpServer::entryFor(int currentImage, const std::string& fileName) {
    if (currentImage != 125) {
        return currentImage;
    }
    if (contains(fileName, "image")) {
        return 125;
    }
    if (contains(fileName, "ldlinux")) {
        return 142;
    }
    if (contains(fileName, "pxelinux.cfg")) {
        return 126;
    }
    return std::nullopt;
}

void TftpServer::dropRequest() {
    m_socket.receive(m_request, sizeof m_request);
}

bool TftpServer::onTftp(int currentImage, uint32_t clientAddress) {
    const int images[] = {currentImage};
    return onTftp(ClientRange{clientAddress, 1}, images);
}

bool TftpServer::onTftp(const ClientRange& clients, std::span<const int> images) {
    // Held from the read to the look at the running transfers: a worker that marks a transfer's
    // later requests as new, having seen the listening socket empty, cannot slip in between.
    std::unique_lock<std::mutex> lock(m_mutex);
    std::optional<ReceivedDatagram> datagram = m_socket.receive(m_request, sizeof m_request);
    if (!datagram) {
        return false;
    }
    if (datagram->size <= 3 || readNetwork16(m_request) != tftp::kReadRequest) {
        return true;
    }
    // Transfers go to the client addresses; a request from anywhere else would only send an
    // image there and hold a transfer for the whole time-out.
    std::optional<uint32_t> index = clients.indexOf(datagram->sourceAddress);
    if (!index) {
        logLine("tftp request from " + dottedQuad(datagram->sourceAddress) + " ignored: " +
                (clients.count == 1 ? "the client address is " + dottedQuad(clients.first)
                                    : "the client range is " + clientRangeText(clients)));
        return true;
    }
    int image = *index < images.size() ? images[*index] : -1;
    if (image == -1) {
        return true;  // no BOOTP reply gave this address an image yet
    }
    uint16_t port = datagram->sourcePort;
    auto running = std::find_if(m_transfers.begin(), m_transfers.end(),
                                [&](const std::shared_ptr<RunningTransfer>& t) {
                                    return t->address == datagram->sourceAddress && t->port == port;
                                });
    if (running != m_transfers.end()) {
        if (!(*running)->laterRequestsAreNew) {
            // The client sent its request again while it is being served.
            logLine("flush tftpSk: " + std::to_string(datagram->size));
            return true;
        }
        // Served on, the old transfer would hold the endpoint until its time-out while the
        // client waits for the start of the new one.
        logLine("tftp transfer to " + endpoint(datagram->sourceAddress, port) +
                " ended: its client asked again");
        (*running)->worker->end(*running, std::string());
        m_transfers.erase(running);
    }
    lock.unlock();
    TftpReadRequest request = parseReadRequest(m_request, datagram->size);
    logLine("onTftp " + std::to_string(image) + " " + request.fileName);

    ImageView payload;
    if (!m_kernelOverridePath.empty()) {
        logLine("send kernel override");
        FileBytes bytes = overrideBytes(m_overrideSnapshots, m_kernelOverridePath);
        if (!bytes) {
            return true;
        }
        payload.data = bytes->data();
        payload.size = static_cast<uint32_t>(bytes->size());
        payload.owner = bytes;
    } else {
        std::optional<int> entry = entryFor(image, request.fileName);
        if (!entry) {
            logLine("unknown file name=" + request.fileName);
            return true;
        }
        logLine("sendRes=" + std::to_string(*entry));
        if (*entry < 0) {
            return true;
        }
        std::optional<ImageView> view = m_images.lookup(static_cast<ImageId>(*entry));
        if (!view) {
            return true;
        }
        payload = *view;
    }
    lock.lock();
    if (makeRoomFor(datagram->sourceAddress, port)) {
        startTransfer(std::move(payload), datagram->sourceAddress, port, datagram->size);
    }
    return true;
}

bool TftpServer::makeRoomFor(uint32_t address, uint16_t port) {
    m_busy.flush();
    if (m_transfers.size() < m_maxTransfers) {
        return true;
    }
    // The client silent longest may be gone, once its silence is past any retransmission
    // time-out; a client that keeps answering is served on.
    uint64_t now = tickMillis();
    auto silent = m_transfers.end();
    uint64_t longest = 0;
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        uint64_t heard = (*it)->heardAt.load(std::memory_order_relaxed);
        uint64_t silence = now > heard ? now - heard : 0;
        if (silence >= kSilenceMs && silence > longest) {
            silent = it;
            longest = silence;
        }
    }
    if (silent == m_transfers.end()) {
        // Told at once, the client need not wait out its retries to learn it.
        uint8_t packet[64];
        size_t length = buildErrorPacket(packet, 0, "server busy");
        m_socket.sendTo(packet, length, address, port);
        m_busy.count();
        return false;
    }
    (*silent)->worker->end(*silent, "another client took this transfer's place");
    logLine("tftp transfer to " + endpoint((*silent)->address, (*silent)->port) +
            " ended unanswered: its slot goes to " + endpoint(address, port));
    m_transfers.erase(silent);
    return true;
}

void TftpServer::startTransfer(ImageView payload, uint32_t address, uint16_t port,
                               size_t requestLength) {
    auto transfer = std::make_shared<RunningTransfer>();
    transfer->socket = UdpSocket::create("failed to create TFTP socket");
    // A port from 32768 to 65407, made of 15 random bits; another one is drawn when a port is
    // taken, since one busy port must not end the program.
    int error = EADDRINUSE;
    for (int attempt = 0; attempt < 64 && error == EADDRINUSE; ++attempt) {
        uint32_t r = m_random() & 0x7FFF;
        uint16_t local = static_cast<uint16_t>((((r & 0xFF) | 0x80) << 8) | (r >> 8));
        error = transfer->socket.tryBind(m_boundAddress, local);
    }
    if (error != 0) {
        fatalError("bind tftp failed", error);
    }
    transfer->socket.setNonBlocking("can't set the TFTP socket non-blocking");
    // Connected, the socket hears the client alone: strangers cannot hold a transfer open.
    sockaddr_in client{};
    client.sin_family = AF_INET;
    client.sin_addr.s_addr = address;
    client.sin_port = htons(port);
    if (::connect(transfer->socket.fd(), reinterpret_cast<sockaddr*>(&client), sizeof client) !=
        0) {
        fatalError("bind tftp failed");
    }
    transfer->address = address;
    transfer->port = port;
    transfer->payload = std::move(payload);

    TftpOptions options = negotiateOptions(parseReadRequest(m_request, requestLength));
    transfer->channel = std::make_unique<ConnectedChannel>(transfer->socket);
    transfer->transfer = std::make_unique<TftpTransfer>(
        *transfer->channel, options, transfer->payload.data, transfer->payload.size);
    transfer->heardAt = tickMillis();
    transfer->transfer->start();
    transfer->worker = pickWorker();
    m_transfers.push_back(transfer);
    transfer->worker->add(std::move(transfer));
}

TftpWorker* TftpServer::pickWorker() {
    // As many workers as cores, or transfers when they are fewer; each new transfer goes to the
    // one with the least to do.
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    if (m_workers.size() < std::min(cores, m_transfers.size() + 1)) {
        m_workers.push_back(
            std::make_unique<TftpWorker>([this](RunningTransfer& t) { onEnded(t); },
                                         [this](RunningTransfer& t) { onAnswered(t); }));
        return m_workers.back().get();
    }
    TftpWorker* least = m_workers.front().get();
    for (const std::unique_ptr<TftpWorker>& worker : m_workers) {
        if (worker->load() < least->load()) {
            least = worker.get();
        }
    }
    return least;
}

void TftpServer::onEnded(RunningTransfer& t) {
    if (t.transfer->state() == TftpTransfer::State::Complete) {
        logLine("tftp sent " + std::to_string(t.payload.size) + " bytes to " +
                endpoint(t.address, t.port));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(
        m_transfers.begin(), m_transfers.end(),
        [&](const std::shared_ptr<RunningTransfer>& held) { return held.get() == &t; });
    if (it != m_transfers.end()) {
        m_transfers.erase(it);
    }
}

void TftpServer::onAnswered(RunningTransfer& t) {
    // Looked at as soon as the client answers, before it can have sent more: with the
    // listening socket empty, a read request from the client's endpoint read from now on was
    // sent after the answer.
    std::lock_guard<std::mutex> lock(m_mutex);
    t.answered = true;
    t.laterRequestsAreNew = !m_socket.waitReadable(0);
}

void TftpServer::housekeep() {
    m_busy.flush();
    // A transfer whose listening socket held requests when its client answered learns once the
    // socket held none: any request read after that was sent after the answer.
    std::lock_guard<std::mutex> lock(m_mutex);
    bool looked = false;
    bool waiting = false;
    for (const std::shared_ptr<RunningTransfer>& t : m_transfers) {
        if (!t->laterRequestsAreNew && t->answered.load()) {
            if (!looked) {
                waiting = m_socket.waitReadable(0);
                looked = true;
            }
            t->laterRequestsAreNew = !waiting;
        }
    }
}

void TftpServer::runTransfers() {
    while (transferCount() > 0) {
        housekeep();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace vantrell
