#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bootimages/BootImageStore.h"
#include "netboot/TftpTransfer.h"
#include "runtime/UdpSocket.h"

namespace vantrell {

class TftpWorker;

// One running transfer, as the TFTP server and the worker that drives it share it. The server
// makes it and starts it (the OACK or the first window goes out), then hands it to a worker.
struct RunningTransfer : std::enable_shared_from_this<RunningTransfer> {
    UdpSocket socket;  // the transfer's own, connected to the client's address and port
    uint32_t address = 0;
    uint16_t port = 0;
    ImageView payload;  // holds the bytes for the transfer's whole life
    std::unique_ptr<TftpChannel> channel;
    std::unique_ptr<TftpTransfer> transfer;
    // Written by the worker, read by the server.
    std::atomic<uint64_t> heardAt{0};  // the client's last datagram, or the start
    // The server's; the flag under its lock: see TftpServer.
    TftpWorker* worker = nullptr;
    std::atomic<bool> answered{false};
    bool laterRequestsAreNew = false;
    // The worker's own.
    uint64_t deadline = 0;
    bool reported = false;
};

// The way to the client over the transfer's connected socket: a window leaves in one system
// call, its blocks sent straight out of the payload.
class ConnectedChannel : public TftpChannel {
public:
    explicit ConnectedChannel(const UdpSocket& socket) : m_fd(socket.fd()) {}
    void send(const uint8_t* data, size_t size) override;
    void sendBlocks(std::span<const TftpDataBlock> blocks) override;
    std::optional<size_t> receive(uint8_t*, size_t, int) override { return std::nullopt; }

private:
    int m_fd;
};

// A thread that drives transfers: it waits on their sockets (epoll) and their time-outs, feeds
// each what its client sent and fires the waits that ran out. Commands reach it through a queue
// and an event descriptor that wakes its wait.
class TftpWorker {
public:
    // Called on the worker's thread: a transfer ended on its own (complete or timed out), and a
    // client answered for the first time.
    using Ended = std::function<void(RunningTransfer&)>;
    using Answered = std::function<void(RunningTransfer&)>;

    TftpWorker(Ended ended, Answered answered);
    // Ends the transfers it still drives, each client told "server stopping", and joins.
    ~TftpWorker();
    TftpWorker(const TftpWorker&) = delete;
    TftpWorker& operator=(const TftpWorker&) = delete;

    void add(std::shared_ptr<RunningTransfer> transfer);
    // Ends one transfer before its end: its client gets an ERROR with reason, or nothing when
    // reason is empty.
    void end(std::shared_ptr<RunningTransfer> transfer, std::string reason);
    // The transfers it drives or is about to.
    size_t load() const { return m_load; }

private:
    struct Command {
        std::shared_ptr<RunningTransfer> transfer;
        std::string reason;  // an end; empty with add set: an add
        bool add = false;
        bool stop = false;
    };
    void post(Command command);
    void run();
    void takeCommands(bool& stopping);
    void serviceSocket(const std::shared_ptr<RunningTransfer>& transfer, uint64_t now);
    void fireWaits(uint64_t now);
    void retire(const std::shared_ptr<RunningTransfer>& transfer);

    Ended m_ended;
    Answered m_answered;
    int m_epoll = -1;
    int m_wake = -1;
    std::mutex m_mutex;
    std::vector<Command> m_commands;
    std::atomic<size_t> m_load{0};
    // The worker thread's own.
    std::vector<std::shared_ptr<RunningTransfer>> m_transfers;
    std::vector<std::shared_ptr<RunningTransfer>> m_finished;
    uint64_t m_nextDeadline = UINT64_MAX;
    std::thread m_thread;
};

}  // namespace vantrell
