#include "netboot/TftpWorker.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/Clock.h"
#include "runtime/Fatal.h"

namespace vantrell {
namespace {

// Datagrams taken from one transfer socket per wake: one system call, however many are waiting.
// What a client sends is 4 bytes (an ACK) or an ERROR; the slots hold either.
constexpr size_t kBatch = 16;
constexpr size_t kSlotBytes = 516;
constexpr int kEventsPerWait = 64;

}  // namespace

void ConnectedChannel::send(const uint8_t* data, size_t size) {
    while (::send(m_fd, data, size, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void ConnectedChannel::sendBlocks(std::span<const TftpDataBlock> blocks) {
    mmsghdr messages[tftp::kMaxWindowSize];
    iovec parts[tftp::kMaxWindowSize][2];
    size_t count = std::min<size_t>(blocks.size(), tftp::kMaxWindowSize);
    for (size_t i = 0; i < count; ++i) {
        parts[i][0] = iovec{const_cast<uint8_t*>(blocks[i].header), 4};
        parts[i][1] = iovec{const_cast<uint8_t*>(blocks[i].data), blocks[i].size};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = parts[i];
        messages[i].msg_hdr.msg_iovlen = blocks[i].size == 0 ? 1 : 2;
    }
    // A full send buffer drops the rest of the window, as a lost datagram would be: the client
    // asks again.
    size_t sent = 0;
    while (sent < count) {
        int done =
            sendmmsg(m_fd, messages + sent, static_cast<unsigned>(count - sent), MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            break;
        }
        sent += static_cast<size_t>(done);
    }
}

TftpWorker::TftpWorker(Ended ended, Answered answered)
    : m_ended(std::move(ended)), m_answered(std::move(answered)) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        fatalError("failed to create TFTP socket");
    }
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        fatalError("failed to create TFTP socket");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0) {
        fatalError("select failed");
    }
    m_thread = std::thread([this] { run(); });
}

TftpWorker::~TftpWorker() {
    Command stop;
    stop.stop = true;
    post(std::move(stop));
    m_thread.join();
    ::close(m_wake);
    ::close(m_epoll);
}

void TftpWorker::add(std::shared_ptr<RunningTransfer> transfer) {
    ++m_load;
    Command command;
    command.transfer = std::move(transfer);
    command.add = true;
    post(std::move(command));
}

void TftpWorker::end(std::shared_ptr<RunningTransfer> transfer, std::string reason) {
    Command command;
    command.transfer = std::move(transfer);
    command.reason = std::move(reason);
    post(std::move(command));
}

void TftpWorker::post(Command command) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    uint64_t one = 1;
    while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TftpWorker::takeCommands(bool& stopping) {
    uint64_t count = 0;
    while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<Command> commands;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        commands.swap(m_commands);
    }
    for (Command& command : commands) {
        if (command.stop) {
            stopping = true;
            continue;
        }
        RunningTransfer& t = *command.transfer;
        if (command.add) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.ptr = &t;
            if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, t.socket.fd(), &event) != 0) {
                fatalError("select failed");
            }
            t.deadline = tickMillis() + TftpTransfer::kWaitMs;
            m_nextDeadline = std::min(m_nextDeadline, t.deadline);
            m_transfers.push_back(std::move(command.transfer));
            continue;
        }
        // Ended by the server: it no longer counts the transfer, and it said so in the log. One
        // that ended on its own meanwhile is left to its own retirement.
        if (t.transfer->state() != TftpTransfer::State::Running) {
            continue;
        }
        if (command.reason.empty()) {
            t.transfer->abandon();
        } else {
            t.transfer->end(command.reason.c_str());
        }
        t.reported = true;
        m_finished.push_back(std::move(command.transfer));
    }
}

void TftpWorker::serviceSocket(const std::shared_ptr<RunningTransfer>& held, uint64_t now) {
    RunningTransfer& t = *held;
    uint8_t buffers[kBatch][kSlotBytes];
    ReceiveSlot slots[kBatch];
    for (size_t i = 0; i < kBatch; ++i) {
        slots[i].buffer = buffers[i];
        slots[i].capacity = kSlotBytes;
    }
    int received = t.socket.receiveWaiting(slots);
    if (received < 0) {
        // The client's port was closed (an ICMP error on the connected socket): its next
        // datagram, or its silence, decides.
        if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) {
            return;
        }
        fatalError("recvfrom failed", errno);
    }
    for (int i = 0; i < received && t.transfer->state() == TftpTransfer::State::Running; ++i) {
        bool answered = t.transfer->answered();
        t.transfer->onDatagram(buffers[i], slots[i].datagram.size);
        t.heardAt.store(now, std::memory_order_relaxed);
        t.deadline = now + TftpTransfer::kWaitMs;
        if (!answered && t.transfer->answered()) {
            m_answered(t);
        }
    }
    if (t.transfer->state() != TftpTransfer::State::Running) {
        m_finished.push_back(held);
    }
}

void TftpWorker::fireWaits(uint64_t now) {
    m_nextDeadline = UINT64_MAX;
    for (const std::shared_ptr<RunningTransfer>& t : m_transfers) {
        if (t->transfer->state() != TftpTransfer::State::Running) {
            continue;
        }
        if (now >= t->deadline) {
            t->transfer->onWaitOver();
            t->deadline = now + TftpTransfer::kWaitMs;
            if (t->transfer->state() != TftpTransfer::State::Running) {
                m_finished.push_back(t);
                continue;
            }
        }
        m_nextDeadline = std::min(m_nextDeadline, t->deadline);
    }
}

void TftpWorker::retire(const std::shared_ptr<RunningTransfer>& t) {
    auto it = std::find(m_transfers.begin(), m_transfers.end(), t);
    if (it == m_transfers.end()) {
        return;  // retired already
    }
    m_transfers.erase(it);
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, t->socket.fd(), nullptr);
    --m_load;
    if (!t->reported) {
        m_ended(*t);
    }
}

void TftpWorker::run() {
    epoll_event events[kEventsPerWait];
    bool stopping = false;
    while (!stopping) {
        int timeout = -1;
        if (m_nextDeadline != UINT64_MAX) {
            uint64_t now = tickMillis();
            timeout = m_nextDeadline <= now ? 0 : static_cast<int>(m_nextDeadline - now);
        }
        int ready = epoll_wait(m_epoll, events, kEventsPerWait, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            fatalError("select failed");
        }
        uint64_t now = tickMillis();
        bool commands = false;
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr == nullptr) {
                commands = true;
            } else {
                serviceSocket(static_cast<RunningTransfer*>(events[i].data.ptr)->shared_from_this(),
                              now);
            }
        }
        // Commands after the sockets: an end may retire a transfer that an event names.
        if (commands) {
            takeCommands(stopping);
        }
        if (now >= m_nextDeadline) {
            fireWaits(now);
        }
        for (const std::shared_ptr<RunningTransfer>& t : m_finished) {
            retire(t);
        }
        m_finished.clear();
    }
    // Stopping: whatever still runs ends, its client told.
    for (const std::shared_ptr<RunningTransfer>& t : m_transfers) {
        t->transfer->end("server stopping");
    }
    m_transfers.clear();
}

}  // namespace vantrell
