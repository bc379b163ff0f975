#include "netboot/TftpServer.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "netboot/BootImageStore.h"
#include "netboot/HostInterfaces.h"
#include "netboot/TftpTransfer.h"
#include "runtime/Clock.h"
#include "runtime/Fatal.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

// Datagrams read from one transfer socket per pass, so a stranger's flood cannot hold the loop.
constexpr int kDatagramsPerPass = 64;

// The transfer socket's way to the client. Datagrams come in through the server's loop, which
// hands the transfer only those from the client's address and port: strangers cannot hold a
// transfer open.
class SocketChannel : public TftpChannel {
public:
    SocketChannel(UdpSocket& socket, uint32_t address, uint16_t port)
        : m_socket(socket), m_address(address), m_port(port) {}

    void send(const uint8_t* data, size_t size) override {
        if (m_port != 0) {
            m_socket.sendTo(data, size, m_address, m_port);
        }
    }

    std::optional<size_t> receive(uint8_t*, size_t, int) override { return std::nullopt; }

private:
    UdpSocket& m_socket;
    uint32_t m_address;
    uint16_t m_port;
};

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

struct TftpServer::Transfer {
    UdpSocket socket;
    uint32_t address = 0;
    uint16_t port = 0;
    ImageView payload;  // holds the bytes for the transfer's whole life
    std::unique_ptr<SocketChannel> channel;
    std::unique_ptr<TftpTransfer> transfer;
    uint64_t startedAt = 0;
    uint64_t heardAt = 0;  // the client's last datagram, or the start
    uint64_t deadline = 0;
    // The client answered, and the listening socket was seen empty after that: a read request
    // from its endpoint read from now on was sent after the answer, so it is a new request (the
    // client started again), not a repeat of the one being served.
    bool laterRequestsAreNew = false;
};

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
}

TftpServer::~TftpServer() {
    endTransfers("server stopping");
}

void TftpServer::endTransfers(const std::string& reason) {
    for (const std::unique_ptr<Transfer>& t : m_transfers) {
        t->transfer->end(reason.c_str());
        logLine("tftp transfer to " + endpoint(t->address, t->port) + " ended: " + reason);
    }
    m_transfers.clear();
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
                                [&](const std::unique_ptr<Transfer>& t) {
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
        m_transfers.erase(running);
    }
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
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        if (now - (*it)->heardAt >= kSilenceMs &&
            (silent == m_transfers.end() || (*it)->heardAt < (*silent)->heardAt)) {
            silent = it;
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
    (*silent)->transfer->end("another client took this transfer's place");
    logLine("tftp transfer to " + endpoint((*silent)->address, (*silent)->port) +
            " ended unanswered: its slot goes to " + endpoint(address, port));
    m_transfers.erase(silent);
    return true;
}

void TftpServer::startTransfer(ImageView payload, uint32_t address, uint16_t port,
                               size_t requestLength) {
    auto transfer = std::make_unique<Transfer>();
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
    transfer->address = address;
    transfer->port = port;
    transfer->payload = std::move(payload);

    TftpOptions options = negotiateOptions(parseReadRequest(m_request, requestLength));
    transfer->channel = std::make_unique<SocketChannel>(transfer->socket, address, port);
    transfer->transfer = std::make_unique<TftpTransfer>(
        *transfer->channel, options, transfer->payload.data, transfer->payload.size);
    transfer->startedAt = tickMillis();
    transfer->heardAt = transfer->startedAt;
    transfer->deadline = transfer->startedAt + TftpTransfer::kWaitMs;
    transfer->transfer->start();
    m_transfers.push_back(std::move(transfer));
}

void TftpServer::appendWaitDescriptors(std::vector<pollfd>& descriptors) const {
    for (const std::unique_ptr<Transfer>& transfer : m_transfers) {
        descriptors.push_back(pollfd{transfer->socket.fd(), POLLIN, 0});
    }
}

int TftpServer::msUntilNextWait() const {
    if (m_transfers.empty()) {
        return -1;
    }
    uint64_t next = UINT64_MAX;
    for (const std::unique_ptr<Transfer>& transfer : m_transfers) {
        next = std::min(next, transfer->deadline);
    }
    uint64_t now = tickMillis();
    return next <= now ? 0 : static_cast<int>(next - now);
}

void TftpServer::serviceTransfers(const pollfd* ready) {
    m_busy.flush();
    uint8_t datagram[tftp::kPacketSize];
    for (size_t i = 0; i < m_transfers.size(); ++i) {
        Transfer& t = *m_transfers[i];
        if (ready == nullptr || (ready[i].revents & (POLLIN | POLLERR)) != 0) {
            for (int read = 0; read < kDatagramsPerPass; ++read) {
                std::optional<ReceivedDatagram> received =
                    t.socket.receive(datagram, sizeof datagram);
                if (!received) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        break;
                    }
                    if (errno == EINTR) {
                        continue;
                    }
                    fatalError("recvfrom failed", errno);
                }
                if (received->sourceAddress != t.address || received->sourcePort != t.port) {
                    continue;
                }
                bool answered = t.transfer->answered();
                t.transfer->onDatagram(datagram, received->size);
                if (!answered && t.transfer->answered()) {
                    // Looked at as soon as the client answers, before it can have sent more.
                    t.laterRequestsAreNew = !m_socket.waitReadable(0);
                }
                t.heardAt = tickMillis();
                t.deadline = t.heardAt + TftpTransfer::kWaitMs;
                if (t.transfer->state() != TftpTransfer::State::Running) {
                    break;
                }
            }
        }
        uint64_t now = tickMillis();
        if (t.transfer->state() == TftpTransfer::State::Running && now >= t.deadline) {
            t.transfer->onWaitOver();
            t.deadline = now + TftpTransfer::kWaitMs;
        }
    }
    // A transfer whose listening socket held requests when its client answered learns once the
    // socket held none: any request read after that was sent after the answer.
    bool looked = false;
    bool waiting = false;
    for (const std::unique_ptr<Transfer>& t : m_transfers) {
        if (!t->laterRequestsAreNew && t->transfer->answered()) {
            if (!looked) {
                waiting = m_socket.waitReadable(0);
                looked = true;
            }
            t->laterRequestsAreNew = !waiting;
        }
    }
    auto ended = std::remove_if(m_transfers.begin(), m_transfers.end(),
                                [](const std::unique_ptr<Transfer>& t) {
                                    if (t->transfer->state() == TftpTransfer::State::Complete) {
                                        logLine("tftp sent " + std::to_string(t->payload.size) +
                                                " bytes to " + endpoint(t->address, t->port));
                                    }
                                    return t->transfer->state() != TftpTransfer::State::Running;
                                });
    m_transfers.erase(ended, m_transfers.end());
}

void TftpServer::runTransfers() {
    std::vector<pollfd> descriptors;
    while (!m_transfers.empty()) {
        descriptors.clear();
        appendWaitDescriptors(descriptors);
        if (poll(descriptors.data(), descriptors.size(), msUntilNextWait()) < 0 && errno != EINTR) {
            fatalError("select failed");
        }
        serviceTransfers(descriptors.data());
    }
}

}  // namespace vantrell
