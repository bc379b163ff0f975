// The TFTP server on loopback: entry choice, the kernel override, the client check, and transfers
// side by side.

#include "netboot/TftpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "support/LogCapture.h"
#include "support/NetbootFixtures.h"
#include "support/NetbootPeers.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell {
namespace {

using test::ipv4;

TEST(TftpServerEntry, PxeClientsOfImage125PickByFileName) {
    struct Case {
        int image;
        const char* name;
        std::optional<int> entry;
    };
    const Case cases[] = {
        {125, "/image", 125},
        {125, "pxelinux.0/image", 125},
        {125, "ldlinux.c32", 142},
        {125, "pxelinux.cfg/default", 126},
        {125, "/IMAGE", std::nullopt},  // the search is case-sensitive
        {125, "boot.bin", std::nullopt},
        {143, "boot.bin", 143},
        {129, "ldlinux.c32", 129},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TftpServer::entryFor(c.image, c.name), c.entry) << c.image << " " << c.name;
    }
}

// A server on a free loopback port; each test plays the client with a plain socket.
class TftpServerTest : public ::testing::Test {
protected:
    void makeServer(const std::string& kernelOverride = {}) {
        m_server =
            std::make_unique<TftpServer>(ipv4("127.0.0.1"), kernelOverride, m_store.images(), 0);
        m_port = m_server->socket().localPort();
    }

    // Sends the request, lets the server answer it, and plays a client that acknowledges every
    // block; the bytes received, or nothing when no answer came.
    std::optional<std::string> fetch(test::TftpPeer& peer, int image,
                                     const std::vector<std::string>& request,
                                     const char* clientAddress = "127.0.0.1") {
        EXPECT_TRUE(peer.sendTo("127.0.0.1", m_port, test::tftpRequest(1, request)));
        EXPECT_TRUE(m_server->socket().waitReadable(2000));
        std::thread serving([&] {
            m_server->onTftp(image, ipv4(clientAddress));
            m_server->runTransfers();
        });
        std::optional<std::string> received = receiveAll(peer);
        serving.join();
        return received;
    }

    // Runs the server for image 129 on its own thread, requests and transfers in turn, until
    // `serving` is false.
    std::thread serveWhile(const std::atomic<bool>& serving) {
        return std::thread([this, &serving] {
            while (serving) {
                if (m_server->socket().waitReadable(5)) {
                    m_server->onTftp(129, ipv4("127.0.0.1"));
                }
                m_server->housekeep();
            }
        });
    }

    // Blocks resent while the client waited are kept once. `acked` is the last block the peer
    // acknowledged before.
    std::optional<std::string> receiveAll(test::TftpPeer& peer, uint16_t acked = 0) {
        std::string bytes;
        bool answered = false;
        for (int packets = 0; packets < 100000; ++packets) {
            uint16_t from = 0;
            std::optional<std::vector<uint8_t>> packet = peer.receive(answered ? 2000 : 500, &from);
            if (!packet || packet->size() < 2) {
                break;
            }
            answered = true;
            if ((*packet)[1] == 6) {
                peer.sendTo("127.0.0.1", from, {0, 4, 0, 0});
                continue;
            }
            uint16_t block = static_cast<uint16_t>(((*packet)[2] << 8) | (*packet)[3]);
            if (block != static_cast<uint16_t>(acked + 1)) {
                continue;
            }
            acked = block;
            bytes.append(packet->begin() + 4, packet->end());
            peer.sendTo("127.0.0.1", from, {0, 4, (*packet)[2], (*packet)[3]});
            if (packet->size() < 4 + m_blockSize) {
                return bytes;
            }
        }
        return answered ? std::optional<std::string>(bytes) : std::nullopt;
    }

    test::TestStore m_store;
    test::TempDir m_files;
    std::unique_ptr<TftpServer> m_server;
    uint16_t m_port = 0;
    size_t m_blockSize = 512;
};

TEST_F(TftpServerTest, ServesTheCurrentImageWhateverTheName) {
    test::LogCapture log;
    std::string image = m_store.add(129, 5000);
    makeServer();
    test::TftpPeer peer;
    EXPECT_EQ(fetch(peer, 129, {"anything", "octet", "tsize", "0"}), image);
    EXPECT_TRUE(log.contains("onTftp 129 anything"));
    EXPECT_TRUE(log.contains("sendRes=129"));
    EXPECT_TRUE(log.contains("sendFile 5000"));
}

TEST_F(TftpServerTest, PxeFileNamesPickTheirEntries) {
    test::LogCapture log;
    std::string image = m_store.add(125, 700);
    std::string config = m_store.add(126, 80);
    std::string loader = m_store.add(142, 1500);
    makeServer();
    test::TftpPeer peer;
    EXPECT_EQ(fetch(peer, 125, {"pxelinux.0/image", "octet"}), image);
    EXPECT_EQ(fetch(peer, 125, {"ldlinux.c32", "octet"}), loader);
    EXPECT_EQ(fetch(peer, 125, {"pxelinux.cfg/default", "octet"}), config);
    EXPECT_EQ(fetch(peer, 125, {"boot.bin", "octet"}), std::nullopt);
    EXPECT_TRUE(log.contains("unknown file name=boot.bin"));
}

TEST_F(TftpServerTest, AnAbsentEntryGetsNoAnswer) {
    test::LogCapture log;
    makeServer();
    test::TftpPeer peer;
    EXPECT_EQ(fetch(peer, 127, {"/image", "octet"}), std::nullopt);
    EXPECT_TRUE(log.contains("sendRes=127"));
    EXPECT_TRUE(log.contains("ResourceID=127"));
}

TEST_F(TftpServerTest, TheKernelOverrideReplacesEveryImage) {
    test::LogCapture log;
    m_store.add(129, 5000);
    std::string kernel = test::payloadOfSize(3000, 99);
    test::writeFile(m_files.file("kernel"), kernel);
    makeServer(m_files.file("kernel"));
    test::TftpPeer peer;
    EXPECT_EQ(fetch(peer, 129, {"/image", "octet"}), kernel);
    EXPECT_EQ(fetch(peer, 125, {"boot.bin", "octet"}), kernel);
    EXPECT_TRUE(log.contains("send kernel override"));
    EXPECT_TRUE(log.contains("override len: 3000"));
}

TEST_F(TftpServerTest, AMissingOverrideFileGetsNoAnswer) {
    test::LogCapture log;
    m_store.add(129, 5000);
    makeServer(m_files.file("no-such-kernel"));
    test::TftpPeer peer;
    EXPECT_EQ(fetch(peer, 129, {"/image", "octet"}), std::nullopt);
    EXPECT_TRUE(log.contains("send kernel override"));
    EXPECT_FALSE(log.containsPrefix("override len: "));
}

// A named pipe has no end: opening one for reading waits for a writer, which would hold the boot
// server's thread (and BOOTP with it) for good. Such a file is refused like a directory.
TEST_F(TftpServerTest, AnOverrideThatIsANamedPipeIsRefusedWithoutWaitingForAWriter) {
    test::LogCapture log;
    std::string pipe = m_files.file("kernel");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    makeServer(pipe);
    test::TftpPeer peer;
    ASSERT_TRUE(peer.sendTo("127.0.0.1", m_port, test::tftpRequest(1, {"/image", "octet"})));
    ASSERT_TRUE(m_server->socket().waitReadable(2000));
    std::atomic<bool> handled{false};
    std::thread serving([&] {
        m_server->onTftp(129, ipv4("127.0.0.1"));
        handled = true;
    });
    bool returned = test::waitUntil([&] { return handled.load(); }, 10000);
    if (!returned) {
        // Lets the stuck open go on, so the test can end.
        int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            close(writer);
        }
    }
    serving.join();
    EXPECT_TRUE(returned) << "the request waited for a writer of the pipe";
    EXPECT_EQ(m_server->transferCount(), 0u);
    EXPECT_TRUE(log.contains("override " + pipe + " is not a regular file of at most 4 GiB"));
}

TEST_F(TftpServerTest, ARequestFromAnotherAddressIsIgnored) {
    test::LogCapture log;
    m_store.add(129, 5000);
    makeServer();
    test::TftpPeer peer;
    // The peer sends from 127.0.0.1; the client address is another one.
    EXPECT_EQ(fetch(peer, 129, {"/image", "octet"}, "127.0.0.2"), std::nullopt);
    EXPECT_TRUE(log.containsPrefix("tftp request from 127.0.0.1 ignored"));
    EXPECT_FALSE(log.containsPrefix("sendFile"));
}

// Transfers run side by side: a second client is served during the first one's transfer, and
// the first client's request sent again meanwhile is flushed rather than served twice.
TEST_F(TftpServerTest, ARepeatedRequestIsFlushedWhileAnotherClientIsServedBesideIt) {
    test::LogCapture log;
    std::string image = m_store.add(129, 30000);
    makeServer();
    std::atomic<bool> serving{true};
    std::thread server = serveWhile(serving);
    test::TftpPeer peer;
    test::TftpPeer other;
    std::vector<uint8_t> request = test::tftpRequest(1, {"/image", "octet"});
    ASSERT_TRUE(peer.sendTo("127.0.0.1", m_port, request));
    ASSERT_TRUE(peer.sendTo("127.0.0.1", m_port, request));
    ASSERT_TRUE(other.sendTo("127.0.0.1", m_port, request));
    std::optional<std::string> second;
    std::thread fetching([&] { second = receiveAll(other); });
    std::optional<std::string> first = receiveAll(peer);
    fetching.join();
    serving = false;
    server.join();
    EXPECT_EQ(first, image);
    EXPECT_EQ(second, image);
    size_t flushed = 0;
    size_t sends = 0;
    for (const std::string& line : log.lines()) {
        flushed += line == "flush tftpSk: " + std::to_string(request.size());
        sends += line == "sendFile 30000";
    }
    EXPECT_EQ(flushed, 1u);
    EXPECT_EQ(sends, 2u);
}

// A client that asks again after it took blocks (a technician's Ctrl-C and a new "get" in one
// tftp session, a boot loader that restarted with a fixed port) sends a new request, not a
// repeat of its first: it gets a fresh transfer at once, and the old one ends.
TEST_F(TftpServerTest, AClientThatAsksAgainAfterTakingBlocksGetsAFreshTransfer) {
    test::LogCapture log;
    std::string image = m_store.add(129, 30000);
    makeServer();
    std::atomic<bool> serving{true};
    std::thread server = serveWhile(serving);
    test::TftpPeer peer;
    const std::vector<uint8_t> request = test::tftpRequest(1, {"/image", "octet"});
    // Takes blocks in lock step from the transfer that sends DATA 1, until `last`; the bytes,
    // and the port they came from.
    auto take = [&](uint16_t last, uint16_t& port) {
        std::string bytes;
        port = 0;
        for (uint16_t block = 1; block <= last;) {
            uint16_t from = 0;
            std::optional<std::vector<uint8_t>> packet = peer.receive(2000, &from);
            if (!packet) {
                break;
            }
            bool next = packet->size() >= 4 && (*packet)[1] == 3 &&
                        (((*packet)[2] << 8) | (*packet)[3]) == block;
            if (!next || (port != 0 && from != port)) {
                continue;  // the old transfer's blocks, or a resend
            }
            port = from;
            bytes.append(packet->begin() + 4, packet->end());
            peer.sendTo("127.0.0.1", from,
                        {0, 4, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)});
            ++block;
        }
        return bytes;
    };
    ASSERT_TRUE(peer.sendTo("127.0.0.1", m_port, request));
    uint16_t first = 0;
    EXPECT_EQ(take(3, first), image.substr(0, 3 * 512));
    ASSERT_TRUE(peer.sendTo("127.0.0.1", m_port, request));
    uint16_t second = 0;
    std::string again = take(30000 / 512 + 1, second);
    serving = false;
    server.join();
    EXPECT_TRUE(again == image) << again.size() << " bytes";
    EXPECT_NE(second, first);
    EXPECT_TRUE(log.contains("tftp transfer to 127.0.0.1:" + std::to_string(peer.localPort()) +
                             " ended: its client asked again"));
}

// Whether a datagram is a TFTP ERROR with this text.
bool isError(const std::optional<std::vector<uint8_t>>& packet, const std::string& text) {
    if (!packet || packet->size() < 5 || (*packet)[1] != 5) {
        return false;
    }
    return std::string(packet->begin() + 4, packet->end() - 1) == text;
}

// With every transfer taken, a new request is refused with "server busy" at once while every
// client is live or was silent for less than a second; a client silent for longer gives its
// place and is told so. A client that keeps acknowledging never loses its place.
TEST_F(TftpServerTest, AFullServerGivesOnlyASilentClientsPlaceAndRefusesTheRestAtOnce) {
    test::LogCapture log;
    std::string image = m_store.add(129, 50000);
    m_server = std::make_unique<TftpServer>(ipv4("127.0.0.1"), std::string(), m_store.images(), 0,
                                            nullptr, 2);
    m_port = m_server->socket().localPort();
    std::atomic<bool> serving{true};
    std::thread server([&] {
        while (serving) {
            m_server->housekeep();
            if (m_server->socket().waitReadable(5)) {
                m_server->onTftp(129, ipv4("127.0.0.1"));
            }
        }
    });
    const std::vector<uint8_t> request = test::tftpRequest(1, {"/image", "octet"});
    test::TftpPeer live, silent, early, late;
    // The live client takes a block every 100 ms, for as long as the test runs.
    std::atomic<bool> liveDone{false};
    std::string liveBytes;
    ASSERT_TRUE(live.sendTo("127.0.0.1", m_port, request));
    std::thread liveClient([&] {
        uint16_t expected = 1;
        while (!liveDone) {
            uint16_t from = 0;
            std::optional<std::vector<uint8_t>> data = live.receive(1000, &from);
            if (!data || data->size() < 4 || (*data)[1] != 3) {
                break;
            }
            if ((((*data)[2] << 8) | (*data)[3]) != expected) {
                continue;
            }
            liveBytes.append(data->begin() + 4, data->end());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            live.sendTo("127.0.0.1", from, {0, 4, (*data)[2], (*data)[3]});
            if (data->size() < 516) {
                break;
            }
            ++expected;
        }
    });
    // The silent client takes DATA 1 and never answers.
    ASSERT_TRUE(silent.sendTo("127.0.0.1", m_port, request));
    ASSERT_TRUE(silent.receive(2000).has_value());

    // Both clients answered or asked within the second: a new request is refused at once.
    ASSERT_TRUE(early.sendTo("127.0.0.1", m_port, request));
    EXPECT_TRUE(isError(early.receive(500), "server busy"));

    // After a second and a half of silence, the silent client's place goes to the next request.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(late.sendTo("127.0.0.1", m_port, request));
    std::optional<std::string> lateBytes = receiveAll(late);
    bool silentTold = false;
    for (int i = 0; i < 20 && !silentTold; ++i) {
        std::optional<std::vector<uint8_t>> packet = silent.receive(500);
        if (!packet) {
            break;
        }
        silentTold = isError(packet, "another client took this transfer's place");
    }
    liveDone = true;
    liveClient.join();
    serving = false;
    server.join();
    EXPECT_TRUE(silentTold);
    EXPECT_EQ(lateBytes, image);
    EXPECT_FALSE(liveBytes.empty());
    EXPECT_EQ(liveBytes, image.substr(0, liveBytes.size()));
    auto endpoint = [](const test::TftpPeer& peer) {
        return "127.0.0.1:" + std::to_string(peer.localPort());
    };
    EXPECT_TRUE(log.contains("tftp transfer to " + endpoint(silent) +
                             " ended unanswered: its slot goes to " + endpoint(late)));
    EXPECT_FALSE(log.containsPrefix("tftp transfer to " + endpoint(live) + " ended"));
    EXPECT_TRUE(log.contains("tftp server busy, requests refused: 1"));
}

// Hundreds of transfers run at once, and the request beyond the bound is refused at once; the
// refusals are counted in one line a second rather than one line each.
TEST_F(TftpServerTest, HundredsOfTransfersRunAtOnceAndTheOneBeyondTheBoundIsRefused) {
    test::LogCapture log;
    m_store.add(129, 5000);
    makeServer();
    const std::vector<uint8_t> request = test::tftpRequest(1, {"/image", "octet"});
    std::vector<std::unique_ptr<test::TftpPeer>> peers;
    for (size_t i = 0; i < TftpServer::kMaxTransfers + 3; ++i) {
        peers.push_back(std::make_unique<test::TftpPeer>());
        ASSERT_TRUE(peers.back()->sendTo("127.0.0.1", m_port, request));
        ASSERT_TRUE(m_server->socket().waitReadable(2000));
        m_server->onTftp(129, ipv4("127.0.0.1"));
    }
    EXPECT_EQ(m_server->transferCount(), TftpServer::kMaxTransfers);
    size_t served = 0;
    size_t busy = 0;
    for (const std::unique_ptr<test::TftpPeer>& peer : peers) {
        std::optional<std::vector<uint8_t>> packet = peer->receive(2000);
        served += packet && packet->size() > 4 && (*packet)[1] == 3;
        busy += isError(packet, "server busy");
    }
    EXPECT_EQ(served, TftpServer::kMaxTransfers);
    EXPECT_EQ(busy, 3u);
    // The first refusal is logged at once, the two after it within the second are counted.
    EXPECT_TRUE(log.contains("tftp server busy, requests refused: 1"));
    EXPECT_FALSE(log.contains("tftp server busy, requests refused: 2"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    m_server->housekeep();
    EXPECT_TRUE(log.contains("tftp server busy, requests refused: 2"));
}

// A server that stops (the boot server thread ending on SIGTERM or Ctrl-C, booting switched
// off) tells the client of every running transfer.
TEST_F(TftpServerTest, StoppingTellsEveryClientWhoseTransferRuns) {
    test::LogCapture log;
    m_store.add(129, 50000);
    makeServer();
    test::TftpPeer first, second;
    for (test::TftpPeer* peer : {&first, &second}) {
        ASSERT_TRUE(peer->sendTo("127.0.0.1", m_port, test::tftpRequest(1, {"/image", "octet"})));
        ASSERT_TRUE(m_server->socket().waitReadable(2000));
        m_server->onTftp(129, ipv4("127.0.0.1"));
        ASSERT_TRUE(peer->receive(2000).has_value());
    }
    m_server->endTransfers("network booting switched off");
    EXPECT_TRUE(isError(first.receive(1000), "network booting switched off"));
    ASSERT_TRUE(first.sendTo("127.0.0.1", m_port, test::tftpRequest(1, {"/image", "octet"})));
    ASSERT_TRUE(m_server->socket().waitReadable(2000));
    m_server->onTftp(129, ipv4("127.0.0.1"));
    ASSERT_TRUE(first.receive(2000).has_value());
    m_server.reset();
    EXPECT_TRUE(isError(first.receive(1000), "server stopping"));
    EXPECT_TRUE(isError(second.receive(1000), "network booting switched off"));
    EXPECT_TRUE(log.contains("tftp transfer to 127.0.0.1:" + std::to_string(first.localPort()) +
                             " ended: server stopping"));
}

}  // namespace
}  // namespace vantrell
