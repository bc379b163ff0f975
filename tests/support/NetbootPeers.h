#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrell::test {

// The tests' own BOOTP client, written on plain sockets: bound to 0.0.0.0:68 and tied to its
// interface, so it works with no address, as a booting router does. Make it while the thread is
// in the client's namespace.
class BootpPeer {
public:
    explicit BootpPeer(const std::string& interfaceName);
    ~BootpPeer();
    BootpPeer(const BootpPeer&) = delete;
    BootpPeer& operator=(const BootpPeer&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Broadcasts the request to port 67.
    bool send(const std::vector<uint8_t>& request);
    // The next reply (op 2) with the given xid within ms, from port 67 to port 68.
    std::optional<std::vector<uint8_t>> awaitReply(uint32_t xid, int ms);
    // The next reply whatever its xid, for a burst of requests answered in any order.
    std::optional<std::vector<uint8_t>> awaitAnyReply(int ms);

private:
    std::optional<std::vector<uint8_t>> awaitReplyWhere(const std::function<bool(uint32_t)>& wanted,
                                                        int ms);
    int m_fd = -1;
};

// A bare TFTP peer on a plain socket, for what the real clients cannot be made to do: stop
// acknowledging, or write.
class TftpPeer {
public:
    TftpPeer();
    ~TftpPeer();
    TftpPeer(const TftpPeer&) = delete;
    TftpPeer& operator=(const TftpPeer&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Sends bytes to address:port (address in dotted form).
    bool sendTo(const std::string& address, uint16_t port, const std::vector<uint8_t>& bytes);
    // The next datagram within ms, and the port it came from.
    std::optional<std::vector<uint8_t>> receive(int ms, uint16_t* fromPort = nullptr);
    // The peer's own port, once it has sent.
    uint16_t localPort() const;

private:
    int m_fd = -1;
};

// A TFTP request: opcode, then each string with its zero byte.
std::vector<uint8_t> tftpRequest(uint16_t opcode, const std::vector<std::string>& strings);

}  // namespace vantrell::test
