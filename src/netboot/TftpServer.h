#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bootimages/BootImageStore.h"
#include "bootimages/FileSnapshot.h"
#include "netboot/ClientRange.h"
#include "netboot/CountedLogLine.h"
#include "netboot/TftpPacket.h"
#include "runtime/UdpSocket.h"

namespace vantrell {

class TftpWorker;
struct RunningTransfer;

// Serves read requests for the boot images (or the kernel override) to the client addresses.
// What a client gets depends on the image the BOOTP responder picked for its address, not on the
// name it asks for, except for PXE clients of image 125. Transfers run side by side, a bounded
// number at a time, each on its own socket with its own waits and retries; the boot server's
// loop only starts them: worker threads, one per core at most, drive them, so BOOTP and new
// requests never wait behind a transfer. Transfers of one image share its bytes. A client
// whose transfer ends before its last block (its place taken, the server stopping) is told with
// an ERROR packet.
class TftpServer {
public:
    // Racks of routers booting at once, with room for a burst of dead requests beside them.
    static constexpr size_t kMaxTransfers = 512;
    // A full server gives a transfer's place to a new request only after its client was silent
    // this long: past the retransmission time-out of the clients, so a live one is never cut off.
    static constexpr uint64_t kSilenceMs = 1000;
    // How many read requests one pass reads, so the transfers and BOOTP get their turn.
    static constexpr int kRequestsPerPass = 4;

    // Binds the listening socket to boundAddress at port, non-blocking. Set-up failures are
    // fatal, except a refused bind when bindError is given: it then holds the error code (0 when
    // bound) and the server must not be used. The files come from the store (or the kernel
    // override). Tests pass another port and fewer transfers.
    TftpServer(uint32_t boundAddress, std::string kernelOverridePath, BootImageStore& images,
               uint16_t port = tftp::kServerPort, int* bindError = nullptr,
               size_t maxTransfers = kMaxTransfers);
    ~TftpServer();
    // Ends the running transfers, each client told "server stopping".
    TftpServer(const TftpServer&) = delete;
    TftpServer& operator=(const TftpServer&) = delete;

    const UdpSocket& socket() const { return m_socket; }

    // Reads one datagram from the listening socket and, when it is a read request from an
    // address of clients whose image (images[index of the address]) is not -1, starts its
    // transfer. False when nothing was waiting.
    bool onTftp(const ClientRange& clients, std::span<const int> images);
    // The same for the single client address and its current image.
    bool onTftp(int currentImage, uint32_t clientAddress);

    // Reads one datagram and drops it: with no current image there is nothing to serve.
    void dropRequest();

    // The transfers running now.
    size_t transferCount() const;
    // Ends every running transfer before its last block, each client told why with an ERROR
    // packet carrying reason, and logs it.
    void endTransfers(const std::string& reason);
    // What the loop does between requests, at least once a second: the count of refused
    // requests is logged, and transfers learn when the requests they might have repeated are
    // read.
    void housekeep();

    // Waits until no transfer is left (tests and tools that drive the server alone).
    void runTransfers();

    // The store entry that a read request for fileName gets under the current image; nothing
    // when the name matches none of image 125's files.
    static std::optional<int> entryFor(int currentImage, const std::string& fileName);

private:
    // Both with the lock held.
    bool makeRoomFor(uint32_t address, uint16_t port);
    void startTransfer(ImageView payload, uint32_t address, uint16_t port, size_t requestLength);
    TftpWorker* pickWorker();
    // On a worker's thread.
    void onEnded(RunningTransfer& transfer);
    void onAnswered(RunningTransfer& transfer);

    uint32_t m_boundAddress;
    std::string m_kernelOverridePath;
    BootImageStore& m_images;
    size_t m_maxTransfers;
    UdpSocket m_socket;
    uint8_t m_request[tftp::kPacketSize];
    std::minstd_rand m_random;
    SnapshotCache m_overrideSnapshots;  // the override is read again only when it changed
    CountedLogLine m_busy{"tftp server busy, requests refused: "};
    // The running transfers, shared with the workers that drive them; the lock also covers
    // reading the listening socket and each transfer's laterRequestsAreNew.
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<RunningTransfer>> m_transfers;
    // Last, so they end (and send their ERROR packets) while the rest still stands.
    std::vector<std::unique_ptr<TftpWorker>> m_workers;
};

}  // namespace vantrell
