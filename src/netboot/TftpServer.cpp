#include "netboot/TftpServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// The transfer socket's path to the client: datagrams from any other address or port are
// dropped without extending the wait, so strangers cannot hold a transfer open.
class SocketChannel : public TftpChannel {
public:
    SocketChannel(UdpSocket& socket, uint32_t address, uint16_t port)
        : m_socket(socket), m_address(address), m_port(port) {}

    void send(const uint8_t* data, size_t size) override {
        if (m_port != 0) {
            m_socket.sendTo(data, size, m_address, m_port);
        }
    }

    std::optional<size_t> receive(uint8_t* buffer, size_t capacity, int ms) override {
        uint64_t deadline = tickMillis() + static_cast<uint64_t>(ms);
        for (;;) {
            uint64_t now = tickMillis();
            int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
            const UdpSocket* sockets[] = {&m_socket};
            int ready = UdpSocket::waitAnyReadable(sockets, left);
            if (ready == UdpSocket::kWaitFailed) {
                fatalError("select failed");
            }
            if (ready == UdpSocket::kWaitTimedOut) {
                return std::nullopt;
            }
            std::optional<ReceivedDatagram> datagram = m_socket.receive(buffer, capacity);
            if (!datagram) {
                fatalError("recvfrom failed", errno);
            }
            if (datagram->sourceAddress == m_address && datagram->sourcePort == m_port) {
                return datagram->size;
            }
        }
    }

private:
    UdpSocket& m_socket;
    uint32_t m_address;
    uint16_t m_port;
};

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// A buffer of exactly the file's bytes, or nothing when it cannot be read whole: a kernel cut
// short would boot corrupt.
std::unique_ptr<uint8_t[]> readWholeFile(const std::string& path, uint32_t& size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logLine("cannot open override " + path + ": " + std::strerror(errno));
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<uint64_t>(status.st_size) > UINT32_MAX) {
        logLine("override " + path + " is not a regular file of at most 4 GiB");
        ::close(fd);
        return nullptr;
    }
    size = static_cast<uint32_t>(status.st_size);
    logLine("override len: " + std::to_string(size));
    auto buffer = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, buffer.get() + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    if (done != size) {
        logLine("override read " + std::to_string(done) + " of " + std::to_string(size) +
                " bytes: not sent");
        return nullptr;
    }
    return buffer;
}

}  // namespace

TftpServer::TftpServer(uint32_t boundAddress, std::string kernelOverridePath, uint16_t port,
                       int* bindError)
    : m_boundAddress(boundAddress),
      m_kernelOverridePath(std::move(kernelOverridePath)),
      m_random(std::random_device{}()) {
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

void TftpServer::onTftp(int currentImage, uint32_t clientAddress) {
    std::optional<ReceivedDatagram> datagram = m_socket.receive(m_request, sizeof m_request);
    if (!datagram || datagram->size <= 3) {
        return;
    }
    m_requestLength = datagram->size;
    if (readNetwork16(m_request) != tftp::kReadRequest) {
        return;
    }
    // Transfers go to the client address; a request from anywhere else would only send the
    // image there and hold the server for the whole time-out.
    if (datagram->sourceAddress != clientAddress) {
        logLine("tftp request from " + dottedQuad(datagram->sourceAddress) +
                " ignored: the client address is " + dottedQuad(clientAddress));
        return;
    }
    m_clientPort = datagram->sourcePort;
    TftpReadRequest request = parseReadRequest(m_request, m_requestLength);
    logLine("onTftp " + std::to_string(currentImage) + " " + request.fileName);

    if (!m_kernelOverridePath.empty()) {
        logLine("send kernel override");
        sendOverride(clientAddress);
        return;
    }
    std::optional<int> entry = entryFor(currentImage, request.fileName);
    if (!entry) {
        logLine("unknown file name=" + request.fileName);
        return;
    }
    logLine("sendRes=" + std::to_string(*entry));
    if (*entry < 0) {
        return;
    }
    std::optional<ImageView> image =
        BootImageStore::instance().lookup(static_cast<ImageId>(*entry));
    if (!image) {
        return;
    }
    sendFile(image->data, image->size, clientAddress);
}

bool TftpServer::sendOverride(uint32_t clientAddress) {
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> bytes = readWholeFile(m_kernelOverridePath, size);
    if (!bytes) {
        return false;
    }
    return sendFile(bytes.get(), size, clientAddress);
}

bool TftpServer::sendFile(const uint8_t* bytes, uint32_t size, uint32_t clientAddress) {
    UdpSocket transferSocket = UdpSocket::create("failed to create TFTP socket");
    // A port from 32768 to 65407, made of 15 random bits; another one is drawn when a port is
    // taken, since one busy port must not end the program.
    int error = EADDRINUSE;
    for (int attempt = 0; attempt < 64 && error == EADDRINUSE; ++attempt) {
        uint32_t r = m_random() & 0x7FFF;
        uint16_t port = static_cast<uint16_t>((((r & 0xFF) | 0x80) << 8) | (r >> 8));
        error = transferSocket.tryBind(m_boundAddress, port);
    }
    if (error != 0) {
        fatalError("bind tftp failed", error);
    }

    TftpOptions options = negotiateOptions(parseReadRequest(m_request, m_requestLength));
    SocketChannel channel(transferSocket, clientAddress, m_clientPort);
    TftpTransfer transfer(channel, options, bytes, size);
    if (!transfer.run()) {
        return false;
    }
    drain();
    return true;
}

void TftpServer::drain() {
    uint8_t datagram[tftp::kPacketSize];
    while (std::optional<ReceivedDatagram> received = m_socket.receive(datagram, sizeof datagram)) {
        logLine("flush tftpSk: " + std::to_string(received->size));
    }
}

}  // namespace vantrell
