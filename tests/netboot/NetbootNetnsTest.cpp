// The boot server across a veth pair, against real peers: the tests' own BOOTP client, curl and
// tftp-hpa's tftp.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include "netboot/BootBeacon.h"
#include "netboot/BootServer.h"
#include "runtime/Registry.h"
#include "support/LogCapture.h"
#include "support/NetbootFixtures.h"
#include "support/NetbootPeers.h"
#include "support/Netns.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell {
namespace {

using test::BootpRequest;
using test::ipv4;
using test::NetnsPair;
using test::waitUntil;

constexpr const char* kServer = "192.168.88.10";
constexpr const char* kClient = "192.168.88.20";
constexpr uint32_t kXid = 0x12345678;

uint32_t field32(const std::vector<uint8_t>& message, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, message.data() + offset, 4);
    return value;
}

std::vector<uint8_t> withXid(BootpRequest request, uint32_t xid) {
    uint32_t wire = htonl(xid);
    std::memcpy(request.bytes.data() + 4, &wire, 4);
    return request.bytes;
}

class NetbootNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTRELL_REQUIRE_ROOT();
        test::NetnsOptions options;
        options.clientAddress = "";  // a booting router has no address yet
        m_pair = NetnsPair::create(options);
        ASSERT_TRUE(m_pair);
        m_powerboot = m_store.add(129, test::kPowerbootSize);
        m_uefi = m_store.add(143, test::kUefiSize);
        auto entered = m_pair->enterClient();
        m_bootp = std::make_unique<test::BootpPeer>(m_pair->clientInterface());
        ASSERT_TRUE(m_bootp->isOpen());
    }

    void TearDown() override {
        if (m_server) {
            m_server->stop();
        }
        m_server.reset();
        m_bootp.reset();
        m_pair.reset();
    }

    void startServer(BootSettings settings, const std::string& kernel = {}) {
        {
            auto entered = m_pair->enterServer();
            m_server = std::make_unique<BootServerCliThread>(BootServer::kThreadName, kernel,
                                                             settings, m_store.shared());
            m_server->start();
        }
        ASSERT_TRUE(waitForTftpPort());
    }

    bool waitForTftpPort() {
        return waitUntil(
            [&] {
                return m_pair->runInServer("ss -Hlun 'sport = :69'", 10).output.find(":69") !=
                       std::string::npos;
            },
            5000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    }

    static BootSettings enabledFor(const char* client, uint8_t enabled = 1) {
        return BootSettings{enabled, ipv4(client)};
    }

    std::optional<std::vector<uint8_t>> exchange(const BootpRequest& request, int ms = 3000) {
        if (!m_bootp->send(withXid(request, kXid))) {
            return std::nullopt;
        }
        return m_bootp->awaitReply(kXid, ms);
    }

    void giveClientItsAddress() {
        test::CommandResult result = m_pair->runInClient(
            std::string("ip addr add ") + kClient + "/24 dev " + m_pair->clientInterface(), 10);
        ASSERT_EQ(result.exitStatus, 0) << result.output;
    }

    // A booted client (BOOTP answered, address given) asking for /image in 512-byte blocks from
    // a served server: its peer, and the server's first answer with the port it came from.
    std::unique_ptr<test::TftpPeer> requestImage(std::optional<std::vector<uint8_t>>& answer,
                                                 uint16_t& transferPort) {
        startServer(enabledFor(kClient));
        if (!exchange(BootpRequest().vendorClass("Powerboot").end()).has_value()) {
            ADD_FAILURE() << "no BOOTP reply";
            return nullptr;
        }
        giveClientItsAddress();
        std::unique_ptr<test::TftpPeer> peer;
        {
            auto entered = m_pair->enterClient();
            peer = std::make_unique<test::TftpPeer>();
        }
        EXPECT_TRUE(
            peer->sendTo(kServer, 69, test::tftpRequest(1, {"/image", "octet", "blksize", "512"})));
        answer = peer->receive(3000, &transferPort);
        return peer;
    }

    // Fetches /image with a shell command run in the client; the bytes it got.
    std::string fetch(const std::string& command) {
        std::string out = m_files.file("fetched");
        unlink(out.c_str());
        std::string line = command;
        line.replace(line.find("OUT"), 3, out);
        test::CommandResult result = m_pair->runInClient(line, 40);
        EXPECT_EQ(result.exitStatus, 0) << line << "\n" << result.output;
        return test::readFile(out);
    }

    // Gives the client each address and fetches /image from each at once with curl, into a
    // file named by the address; a fetch that hangs ends after a minute.
    void fetchFromEach(const std::vector<std::string>& addresses) {
        std::string setUp;
        std::string fetchAll;
        for (const std::string& address : addresses) {
            setUp += "ip addr add " + address + "/24 dev " + m_pair->clientInterface() + " && ";
            fetchAll += "curl -sS --max-time 60 --interface " + address +
                        " --tftp-blksize 1468 -o " + m_files.file(address) +
                        " tftp://192.168.88.10/image & ";
        }
        test::CommandResult made = m_pair->runInClient(setUp + "true", 20);
        ASSERT_EQ(made.exitStatus, 0) << made.output;
        test::CommandResult fetched = m_pair->runInClient(fetchAll + "wait", 90);
        EXPECT_EQ(fetched.exitStatus, 0) << fetched.output;
    }

    test::TestStore m_store;
    test::TempDir m_files;
    std::unique_ptr<NetnsPair> m_pair;
    std::unique_ptr<test::BootpPeer> m_bootp;
    std::unique_ptr<BootServerCliThread> m_server;
    std::string m_powerboot, m_uefi;
};

TEST_F(NetbootNetnsTest, APowerbootRouterGetsAPlainReplyThenItsImageOverTftp) {
    test::LogCapture log;
    startServer(enabledFor(kClient));
    std::optional<std::vector<uint8_t>> reply =
        exchange(BootpRequest().vendorClass("Powerboot").end());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->size(), 241u);
    EXPECT_EQ(field32(*reply, 16), ipv4(kClient));
    EXPECT_EQ(field32(*reply, 20), ipv4(kServer));
    EXPECT_EQ((*reply)[240], 255);
    EXPECT_EQ((*reply)[108], 'f');  // the file field as sent
    EXPECT_TRUE(log.contains("bootp req received"));

    giveClientItsAddress();
    struct Client {
        const char* what;
        const char* command;
    };
    const Client clients[] = {
        {"curl with blksize 1468",
         "curl -sS --tftp-blksize 1468 -o OUT tftp://192.168.88.10/image"},
        {"curl with its defaults", "curl -sS -o OUT tftp://192.168.88.10/boot.bin"},
        {"curl without options", "curl -sS --tftp-no-options -o OUT tftp://192.168.88.10/x"},
        {"tftp-hpa", "tftp -m binary 192.168.88.10 -c get /image OUT"},
        {"atftp with windowsize 8",
         "atftp --option 'blksize 1468' --option 'windowsize 8' -g -r image -l OUT 192.168.88.10"},
    };
    for (const Client& client : clients) {
        std::string got = fetch(client.command);
        EXPECT_EQ(got.size(), m_powerboot.size()) << client.what;
        EXPECT_TRUE(got == m_powerboot) << client.what;
    }
    EXPECT_TRUE(log.contains("onTftp 129 /image"));
    EXPECT_TRUE(log.contains("sendRes=129"));
    EXPECT_TRUE(log.contains("blksize 1468"));
    EXPECT_TRUE(log.contains("windowsize 8"));
    EXPECT_TRUE(log.contains("sendFile 7871824"));
}

TEST_F(NetbootNetnsTest, AUefiPxeClientGetsTheFullReplyAndTheUefiImage) {
    startServer(enabledFor(kClient));
    std::optional<std::vector<uint8_t>> reply = exchange(
        BootpRequest().vendorClass("PXEClient:Arch:00007:UNDI:003010").architecture(7).end());
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), 251u);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply->data() + 108), "/image");
    const std::vector<uint8_t> options = {13, 2, 0x2C, 0x75, 1, 4, 255, 255, 255, 0, 255};
    EXPECT_EQ(std::vector<uint8_t>(reply->begin() + 240, reply->end()), options);
    EXPECT_EQ(field32(*reply, 20), ipv4(kServer));

    giveClientItsAddress();
    std::string got = fetch("curl -sS --tftp-blksize 1432 -o OUT tftp://192.168.88.10/image");
    EXPECT_TRUE(got == m_uefi);
}

TEST_F(NetbootNetnsTest, RequestsWaitWhileDisabledAndAreAnsweredOnceEnabled) {
    startServer(enabledFor(kClient, 0));
    const BootpRequest request = BootpRequest().vendorClass("Powerboot").end();
    ASSERT_TRUE(m_bootp->send(withXid(request, 1)));
    ASSERT_TRUE(m_bootp->send(withXid(request, 2)));
    EXPECT_FALSE(m_bootp->awaitReply(1, 1500).has_value());

    // The posting also moves the client address; the replies carry the new one.
    m_server->body(5000)->postSettings(enabledFor("192.168.88.30"));
    std::optional<std::vector<uint8_t>> first = m_bootp->awaitReply(1, 4000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(field32(*first, 16), ipv4("192.168.88.30"));
    std::optional<std::vector<uint8_t>> second = m_bootp->awaitReply(2, 3000);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(field32(*second, 16), ipv4("192.168.88.30"));
}

TEST_F(NetbootNetnsTest, WithNoInterfaceInTheClientsSubnetRepliesLeaveEveryInterface) {
    test::LogCapture log;
    startServer(enabledFor("10.0.0.5"));
    std::optional<std::vector<uint8_t>> reply = exchange(
        BootpRequest().vendorClass("PXEClient:Arch:00007:UNDI:003010").architecture(7).end());
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), 251u);
    EXPECT_EQ(field32(*reply, 16), ipv4("10.0.0.5"));
    EXPECT_EQ(field32(*reply, 20), 0u);
    EXPECT_EQ(field32(*reply, 246), 0u);  // option 1's data: no netmask either
    EXPECT_FALSE(log.containsPrefix("my-addr: "));
}

TEST_F(NetbootNetnsTest, AClientAddressInAnotherSubnetIsLoggedAndServedFromTheFirstBinding) {
    test::LogCapture log;
    startServer(enabledFor(kClient));
    m_server->body(5000)->postSettings(enabledFor("10.9.9.9"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return log.contains(
                "client address 10.9.9.9 is outside 192.168.88.10/255.255.255.0: restart to "
                "serve it");
        },
        3000));
    std::optional<std::vector<uint8_t>> reply =
        exchange(BootpRequest().vendorClass("Powerboot").end());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(field32(*reply, 16), ipv4("10.9.9.9"));
}

TEST_F(NetbootNetnsTest, OfTwoPostingsInQuickSuccessionTheSecondWins) {
    startServer(enabledFor(kClient));
    BootServer* server = m_server->body(5000);
    server->postSettings(enabledFor("192.168.88.30"));
    server->postSettings(enabledFor("192.168.88.31"));
    // One posting is taken per pass: the replies move from the first address to the second,
    // never back.
    std::vector<uint32_t> seen;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::optional<std::vector<uint8_t>> reply =
            exchange(BootpRequest().vendorClass("Powerboot").end());
        ASSERT_TRUE(reply.has_value());
        uint32_t address = field32(*reply, 16);
        if (seen.empty() || seen.back() != address) {
            seen.push_back(address);
        }
        if (address == ipv4("192.168.88.31")) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), ipv4("192.168.88.31"));
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_NE(seen[i], ipv4(kClient)) << "an older address came back";
    }
    if (seen.size() == 3) {
        EXPECT_EQ(seen[1], ipv4("192.168.88.30"));
    }
}

TEST_F(NetbootNetnsTest, AStrangerWithoutAMatchingClassGetsNoReply) {
    test::LogCapture log;
    startServer(enabledFor(kClient));
    EXPECT_FALSE(exchange(BootpRequest(0x42).end(), 1000).has_value());
    EXPECT_TRUE(waitUntil([&] { return log.contains("\tinvalid request"); }, 2000));
}

TEST_F(NetbootNetnsTest, AClientThatStopsAcknowledgingEndsWithATimeout) {
    test::LogCapture log;
    std::optional<std::vector<uint8_t>> oack;
    uint16_t transferPort = 0;
    std::unique_ptr<test::TftpPeer> peer = requestImage(oack, transferPort);
    ASSERT_TRUE(peer && oack.has_value());
    EXPECT_EQ((*oack)[1], 6);
    EXPECT_GE(transferPort, 32768);
    EXPECT_LE(transferPort, 65407);
    ASSERT_TRUE(peer->sendTo(kServer, transferPort, {0, 4, 0, 0}));
    std::optional<std::vector<uint8_t>> data = peer->receive(3000);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), 516u);
    // No more acknowledgements: the server resends block 1 and gives up after 2 s.
    EXPECT_TRUE(waitUntil([&] { return log.contains("TFTP timeout"); }, 5000));

    // The server serves the next request as before.
    std::string got = fetch("curl -sS --tftp-blksize 1468 -o OUT tftp://192.168.88.10/image");
    EXPECT_TRUE(got == m_powerboot);
}

// curl writing into a pipe that nobody reads for a second stops acknowledging once the pipe is
// full; the server sends the waiting block again every 200 ms, and curl, reading on, acknowledges
// every copy. Those acknowledgements must not send the next block again each: every later block
// would then cross the segment once per copy.
TEST_F(NetbootNetnsTest, ACurlThatStallsOnceGetsEveryLaterBlockOnce) {
    startServer(enabledFor(kClient));
    ASSERT_TRUE(exchange(BootpRequest().vendorClass("Powerboot").end()).has_value());
    giveClientItsAddress();
    std::string out = m_files.file("fetched");
    // The client namespace's count of UDP datagrams received.
    const std::string received = "$(grep ^Udp: /proc/net/snmp | tail -1 | cut -d' ' -f2)";
    test::CommandResult result = m_pair->runInClient(
        "before=" + received +
            "; curl -sS --tftp-blksize 1468 tftp://192.168.88.10/image | (sleep 1; cat) > " + out +
            " && echo datagrams $((" + received + " - before))",
        60);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(test::readFile(out) == m_powerboot);
    size_t at = result.output.find("datagrams ");
    ASSERT_NE(at, std::string::npos) << result.output;
    size_t datagrams = std::stoul(result.output.substr(at + 10));
    size_t blocks = test::kPowerbootSize / 1468 + 1;
    // The OACK, every block, and the resends of the one block curl held up (a copy per 200 ms).
    EXPECT_LT(datagrams, blocks + 50) << "for " << blocks << " blocks";
}

// A technician stops a "get" of tftp-hpa's tftp with Ctrl-C and gets again in the same session,
// so from the same port. The new request is served at once and the old transfer ends; before, the
// request was taken for a repeat, and the client, whose port the old transfer's blocks still
// reached, never got its file.
TEST_F(NetbootNetnsTest, ATftpGetCutShortWithCtrlCAndStartedAgainGetsTheImage) {
    test::LogCapture log;
    startServer(enabledFor(kClient));
    ASSERT_TRUE(exchange(BootpRequest().vendorClass("Powerboot").end()).has_value());
    giveClientItsAddress();
    std::string session = "cd " + m_files.path() +
                          " && mkfifo commands"
                          " && { tftp 192.168.88.10 < commands > session.txt 2>&1 & client=$!; }"
                          " && exec 3> commands"
                          " && printf 'mode binary\\ntimeout 10\\nget /image first\\n' >&3"
                          " && while [ \"$(stat -c %s first 2>/dev/null || echo 0)\" -lt 100000 ];"
                          " do sleep 0.01; done"
                          " && kill -INT $client"
                          " && printf 'get /image second\\nquit\\n' >&3"
                          " && exec 3>&- && wait $client";
    test::CommandResult result = m_pair->runInClient(session, 60);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_LT(test::readFile(m_files.file("first")).size(), m_powerboot.size());
    EXPECT_TRUE(test::readFile(m_files.file("second")) == m_powerboot)
        << test::readFile(m_files.file("session.txt"));
    bool ended = false;
    for (const std::string& line : log.lines()) {
        ended = ended || (line.starts_with("tftp transfer to 192.168.88.20:") &&
                          line.ends_with(" ended: its client asked again"));
    }
    EXPECT_TRUE(ended);
}

// A burst of read requests from clients that never acknowledge, queued ahead of a good client:
// the good client still gets its image, and BOOTP is answered all along.
TEST_F(NetbootNetnsTest, ABurstOfDeadRequestsHoldsUpNeitherAGoodClientNorBootp) {
    test::LogCapture log;
    startServer(enabledFor(kClient));
    ASSERT_TRUE(exchange(BootpRequest().vendorClass("Powerboot").end()).has_value());
    giveClientItsAddress();
    std::vector<std::unique_ptr<test::TftpPeer>> dead;
    {
        auto entered = m_pair->enterClient();
        for (int i = 0; i < 300; ++i) {
            dead.push_back(std::make_unique<test::TftpPeer>());
        }
    }
    const std::vector<uint8_t> request =
        test::tftpRequest(1, {"/image", "octet", "blksize", "1468", "tsize", "0"});
    for (const std::unique_ptr<test::TftpPeer>& peer : dead) {
        ASSERT_TRUE(peer->sendTo(kServer, 69, request));
    }

    // BOOTP requests every 100 ms while the good client fetches (one at least); the slowest
    // answer is printed.
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> fetching{true};
    double slowestBootpMs = 0;
    int answered = 0;
    int unanswered = 0;
    std::thread bootp([&] {
        for (uint32_t xid = 100; xid == 100 || fetching; ++xid) {
            Clock::time_point sent = Clock::now();
            m_bootp->send(withXid(BootpRequest().vendorClass("Powerboot").end(), xid));
            if (!m_bootp->awaitReply(xid, 3000)) {
                ++unanswered;
                continue;
            }
            ++answered;
            slowestBootpMs =
                std::max(slowestBootpMs,
                         std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    Clock::time_point start = Clock::now();
    std::string got =
        fetch("curl -sS --max-time 30 --tftp-blksize 1468 -o OUT tftp://192.168.88.10/image");
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fetching = false;
    bootp.join();

    std::printf("good client's image after %.2f s; slowest BOOTP answer %.1f ms\n", seconds,
                slowestBootpMs);
    EXPECT_TRUE(got == m_powerboot);
    EXPECT_GE(answered, 1);
    EXPECT_EQ(unanswered, 0);
    // Every dead request was served beside the good client; none lost its place to it.
    size_t sends = 0;
    for (const std::string& line : log.lines()) {
        sends += line.starts_with("sendFile ");
    }
    EXPECT_EQ(sends, dead.size() + 1);
    EXPECT_FALSE(log.containsPrefix("tftp transfer to " + std::string(kClient) + ":"));
}

// Lowers the open-descriptor limit below what a wait asks for: poll then fails (EINVAL) on the
// server's next wait, while every descriptor already open stays usable.
void refuseWaitsOnMoreThan(rlim_t descriptors) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = descriptors;
    setrlimit(RLIMIT_NOFILE, &limit);
}

using NetbootNetnsDeathTest = NetbootNetnsTest;

TEST_F(NetbootNetnsDeathTest, AFailedWaitInTheServerLoopIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            startServer(enabledFor(kClient));
            // The loop waits on two sockets: one allowed descriptor makes that wait fail.
            refuseWaitsOnMoreThan(1);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "select failed: Invalid argument \\(22\\)");
}

TEST_F(NetbootNetnsDeathTest, AFailedWaitDuringATransferIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::optional<std::vector<uint8_t>> oack;
            uint16_t transferPort = 0;
            std::unique_ptr<test::TftpPeer> peer = requestImage(oack, transferPort);
            if (!oack) {
                _exit(2);
            }
            // The transfer, holding the server loop, waits on its one socket: none allowed.
            refuseWaitsOnMoreThan(0);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "select failed: Invalid argument \\(22\\)");
}

TEST_F(NetbootNetnsTest, AWriteRequestGetsNothing) {
    test::LogCapture log;
    startServer(enabledFor(kClient));
    ASSERT_TRUE(exchange(BootpRequest().vendorClass("Powerboot").end()).has_value());
    giveClientItsAddress();
    std::unique_ptr<test::TftpPeer> peer;
    {
        auto entered = m_pair->enterClient();
        peer = std::make_unique<test::TftpPeer>();
    }
    ASSERT_TRUE(peer->sendTo(kServer, 69, test::tftpRequest(2, {"/upload", "octet"})));
    EXPECT_FALSE(peer->receive(1000).has_value());
    EXPECT_FALSE(log.containsPrefix("onTftp"));
}

TEST_F(NetbootNetnsTest, TheBeaconReachesPort5010AsABroadcast) {
    test::LogCapture log;
    BeaconSwitch beacon;
    int receiver = -1;
    {
        auto entered = m_pair->enterClient();
        receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    ASSERT_GE(receiver, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(5010);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);

    auto receiveBeacon = [&](int ms) -> std::string {
        pollfd entry{receiver, POLLIN, 0};
        if (poll(&entry, 1, ms) <= 0) {
            return {};
        }
        char buffer[64];
        ssize_t got = recv(receiver, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    };
    {
        auto entered = m_pair->enterServer();
        beacon.set(true);
        beacon.set(true);  // a second switch-on makes no second beacon
        beacon.send();
    }
    EXPECT_EQ(receiveBeacon(2000), "you have to etherboot");
    EXPECT_EQ(receiveBeacon(200), "");  // one datagram per send
    beacon.set(false);
    beacon.send();
    EXPECT_EQ(receiveBeacon(300), "");
    EXPECT_FALSE(beacon.isOn());
    close(receiver);
    std::vector<std::string> switches;
    for (const std::string& line : log.lines()) {
        if (line.rfind("beacon: ", 0) == 0) {
            switches.push_back(line);
        }
    }
    EXPECT_EQ(switches, (std::vector<std::string>{"beacon: 1", "beacon: 1", "beacon: 0"}));
}

// A lock-step client on a plain socket that can pause between blocks: it acknowledges each block
// as it arrives and keeps the bytes.
class PausingFetch {
public:
    explicit PausingFetch(test::TftpPeer& peer) : m_peer(peer) {}

    // Asks for /image in blocks of 1468 and acknowledges the OACK.
    bool start() {
        if (!m_peer.sendTo(kServer, 69,
                           test::tftpRequest(1, {"/image", "octet", "blksize", "1468"}))) {
            return false;
        }
        std::optional<std::vector<uint8_t>> answer = m_peer.receive(3000, &m_port);
        return answer && answer->size() >= 2 && (*answer)[1] == 6 && acknowledge(0);
    }

    // Takes up to `blocks` more blocks, or all that are left; false when the server fell silent.
    bool take(size_t blocks = SIZE_MAX) {
        for (size_t taken = 0; taken < blocks && !m_done;) {
            std::optional<std::vector<uint8_t>> packet = m_peer.receive(3000);
            if (!packet || packet->size() < 4 || (*packet)[1] != 3) {
                return false;
            }
            uint16_t block = static_cast<uint16_t>(((*packet)[2] << 8) | (*packet)[3]);
            if (block != static_cast<uint16_t>(m_block + 1)) {
                continue;  // a resend of a block already kept
            }
            m_bytes.append(packet->begin() + 4, packet->end());
            m_block = block;
            m_done = packet->size() < 4 + 1468;
            ++taken;
            acknowledge(block);
        }
        return true;
    }

    bool done() const { return m_done; }
    const std::string& bytes() const { return m_bytes; }

private:
    bool acknowledge(uint16_t block) {
        return m_peer.sendTo(kServer, m_port,
                             {0, 4, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)});
    }

    test::TftpPeer& m_peer;
    uint16_t m_port = 0;
    uint16_t m_block = 0;
    bool m_done = false;
    std::string m_bytes;
};

// An image rewritten in place (as cp or an editor does) or replaced by a rename while a router
// fetches it: the fetch gets the bytes it started with, the server lives on, and the next fetch
// gets the new image.
TEST_F(NetbootNetnsTest, ARewrittenImageNeverChangesUnderATransferAndServesTheNextBoot) {
    test::LogCapture log;
    startServer(enabledFor(kClient));
    ASSERT_TRUE(exchange(BootpRequest().vendorClass("Powerboot").end()).has_value());
    giveClientItsAddress();
    struct Case {
        const char* what;
        size_t size;
        bool byRename;
    };
    const Case cases[] = {
        {"shorter, in place", 20000, false},
        {"emptied, in place", 0, false},
        {"longer, in place", test::kPowerbootSize + 5000, false},
        {"shorter, by rename", 300000, true},
        {"longer, by rename", test::kPowerbootSize, true},
    };
    const std::string entry = m_store.path() + "/129";
    std::string served = m_powerboot;
    unsigned seed = 500;
    for (const Case& c : cases) {
        std::unique_ptr<test::TftpPeer> peer;
        {
            auto entered = m_pair->enterClient();
            peer = std::make_unique<test::TftpPeer>();
        }
        PausingFetch during(*peer);
        bool paused = served.size() > 3 * 1468;
        ASSERT_TRUE(during.start()) << c.what;
        ASSERT_TRUE(during.take(paused ? 3 : SIZE_MAX)) << c.what;

        std::string next = test::payloadOfSize(c.size, ++seed);
        if (c.byRename) {
            test::writeFile(entry + ".new", next);
            ASSERT_EQ(rename((entry + ".new").c_str(), entry.c_str()), 0);
        } else {
            test::writeFile(entry, next);
        }
        ASSERT_TRUE(during.take()) << c.what;
        EXPECT_TRUE(during.done()) << c.what;
        EXPECT_TRUE(during.bytes() == served) << c.what << ": " << during.bytes().size() << " of "
                                              << served.size() << " bytes, or other bytes";

        std::string got = fetch("curl -sS --tftp-blksize 1468 -o OUT tftp://192.168.88.10/image");
        EXPECT_EQ(got.size(), next.size()) << c.what;
        EXPECT_TRUE(got == next) << c.what;
        served = next;
    }
    EXPECT_FALSE(log.contains("TFTP timeout"));
}

TEST_F(NetbootNetnsTest, TheDesktopServerReadsItsSettingsFromTheStore) {
    test::TempDir config;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    std::string saved = previous != nullptr ? previous : "";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    {
        Registry settings;
        settings.open(RootKey::CurrentUser, kSettingsKeyPath);
        settings.setNumber("PXE Enabled", 1);
        settings.setNumber("PXE Client Address", ipv4("192.168.88.40"));
    }
    std::unique_ptr<BootServerThread> server;
    {
        auto entered = m_pair->enterServer();
        server = std::make_unique<BootServerThread>(BootServer::kThreadName, std::string(),
                                                    m_store.shared());
        server->start();
        // The body reads the store when it is made; once it exists the variable can go back.
        server->body(5000);
    }
    if (previous != nullptr) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    ASSERT_TRUE(waitForTftpPort());
    std::optional<std::vector<uint8_t>> reply =
        exchange(BootpRequest().vendorClass("Powerboot").end());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(field32(*reply, 16), ipv4("192.168.88.40"));
    server->stop();
}

// The desktop program's server does not end the program when a port is refused: it switches
// booting off, says why, and binds when booting is switched on again.
TEST_F(NetbootNetnsTest, ARefusedPortSwitchesTheDesktopServerOffUntilItIsSwitchedOnAgain) {
    test::TempDir config;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    std::string saved = previous != nullptr ? previous : "";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    {
        Registry settings;
        settings.open(RootKey::CurrentUser, kSettingsKeyPath);
        settings.setNumber("PXE Enabled", 1);
        settings.setNumber("PXE Client Address", ipv4(kClient));
    }
    test::LogCapture log;
    int blocker = -1;
    std::unique_ptr<BootServerThread> server;
    {
        auto entered = m_pair->enterServer();
        // Another program holds the BOOTP port, without address reuse.
        blocker = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(blocker, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(67);
        ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        server = std::make_unique<BootServerThread>(BootServer::kThreadName, std::string(),
                                                    m_store.shared());
        server->start();
        server->body(5000);
    }
    if (previous != nullptr) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    BootServer* body = server->body(5000);
    ASSERT_TRUE(waitUntil([&] { return body->state().bindFailures == 1; }, 5000))
        << ::testing::PrintToString(log.lines());
    BootServerState state = body->state();
    EXPECT_FALSE(state.serving);
    EXPECT_EQ(state.bindFailure, "bind bootp failed: Address already in use (98)");
    EXPECT_TRUE(log.contains("bind bootp failed: Address already in use (98)"));
    EXPECT_FALSE(exchange(BootpRequest().vendorClass("Powerboot").end(), 1000).has_value());

    close(blocker);
    body->postSettings(enabledFor(kClient));
    ASSERT_TRUE(waitUntil([&] { return body->state().serving; }, 5000));
    state = body->state();
    EXPECT_EQ(state.interfaceName, m_pair->serverInterface());
    EXPECT_EQ(state.clientAddress, ipv4(kClient));
    EXPECT_EQ(state.bindFailures, 1u);
    std::optional<std::vector<uint8_t>> reply =
        exchange(BootpRequest().vendorClass("Powerboot").end());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(field32(*reply, 16), ipv4(kClient));
    server->stop();
}

// vantrell-cli, run in the server's namespace; its process id.
// vantrell-cli in the server namespace with a clean environment that names the test store.
// `runAs` goes before it (setpriv, to run it as another user).
pid_t spawnCli(NetnsPair& pair, const std::vector<std::string>& args,
               const std::string& storeDirectory, const std::string& logPath,
               std::vector<std::string> runAs = {}) {
    std::vector<std::string> argv = std::move(runAs);
    for (std::string part :
         {std::string("env"), std::string("-i"), "VANTRELL_BOOT_IMAGES=" + storeDirectory,
          std::string(VANTRELL_BINARY_DIR) + "/src/cli/vantrell-cli"}) {
        argv.push_back(part);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return pair.spawnInServer(argv, logPath);
}

TEST_F(NetbootNetnsTest, TheNetbootCommandServesUntilItIsStopped) {
    std::string kernel = test::payloadOfSize(100000, 7);
    test::writeFile(m_files.file("kernel"), kernel);
    pid_t cli = spawnCli(
        *m_pair,
        {"netboot", "--client-address", kClient, "--kernel", m_files.file("kernel"), "--beacon"},
        m_store.path(), m_files.file("cli.log"));
    ASSERT_GT(cli, 0);
    ASSERT_TRUE(waitForTftpPort()) << test::readFile(m_files.file("cli.log"));
    std::optional<std::vector<uint8_t>> reply =
        exchange(BootpRequest().vendorClass("Powerboot").end());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->size(), 241u);
    giveClientItsAddress();
    // The override replaces the image.
    std::string got = fetch("curl -sS -o OUT tftp://192.168.88.10/image");
    EXPECT_TRUE(got == kernel);

    kill(cli, SIGTERM);
    EXPECT_EQ(m_pair->waitSpawned(cli, 8000), 0);
    std::string log = test::readFile(m_files.file("cli.log"));
    EXPECT_NE(log.find("serving 192.168.88.20"), std::string::npos) << log;
    EXPECT_NE(log.find("send kernel override"), std::string::npos) << log;
    EXPECT_NE(log.find("beacon: 1"), std::string::npos) << log;
}

// A rack of eight routers booting at once from vantrell-cli with a client range: each router
// gets an address of its own and, from that address, the image of its own family byte for byte.
TEST_F(NetbootNetnsTest, EightRoutersBootingAtOnceGetAnAddressAndAnImageEach) {
    const std::string arm = m_store.add(139, 3000000);
    // As the provisioning unit runs it: the address left empty, the range set.
    pid_t cli = spawnCli(
        *m_pair,
        {"netboot", "--client-address", "", "--client-range", "192.168.88.21-192.168.88.28"},
        m_store.path(), m_files.file("cli.log"));
    ASSERT_GT(cli, 0);
    ASSERT_TRUE(waitForTftpPort()) << test::readFile(m_files.file("cli.log"));

    std::map<std::string, const std::string*> imageOf;  // by the address each router got
    for (uint8_t router = 0; router < 8; ++router) {
        BootpRequest request(static_cast<uint8_t>(0x30 + router));
        request.vendorClass(router < 4 ? "Powerboot" : "ARM64__boot").end();
        const uint32_t xid = 1000 + router;
        ASSERT_TRUE(m_bootp->send(withXid(request, xid)));
        std::optional<std::vector<uint8_t>> reply = m_bootp->awaitReply(xid, 3000);
        ASSERT_TRUE(reply.has_value()) << "router " << int(router);
        in_addr given{field32(*reply, 16)};
        imageOf[inet_ntoa(given)] = router < 4 ? &m_powerboot : &arm;
    }
    std::vector<std::string> addresses;
    for (const auto& [address, image] : imageOf) {
        addresses.push_back(address);
    }
    std::vector<std::string> range;
    for (int last = 21; last <= 28; ++last) {
        range.push_back("192.168.88." + std::to_string(last));
    }
    ASSERT_EQ(addresses, range);

    fetchFromEach(addresses);
    for (const auto& [address, image] : imageOf) {
        std::string got = test::readFile(m_files.file(address));
        EXPECT_EQ(got.size(), image->size()) << address;
        EXPECT_TRUE(got == *image) << address;
    }

    kill(cli, SIGTERM);
    EXPECT_EQ(m_pair->waitSpawned(cli, 8000), 0);
    std::string log = test::readFile(m_files.file("cli.log"));
    EXPECT_NE(log.find("serving 192.168.88.21-192.168.88.28"), std::string::npos) << log;
    EXPECT_NE(log.find("client 02:00:5E:10:20:37 has 192.168.88."), std::string::npos) << log;
}

// A rack: 64 routers, each with a hardware address of its own, send their BOOTP requests in one
// burst and then all fetch their image with curl at once from the address they got. Every router
// gets an address of its own and its whole image; a hang fails the test.
TEST_F(NetbootNetnsTest, ARackOfSixtyFourRoutersBootsAtOnce) {
    constexpr int kRouters = 64;
    const std::string image = m_store.add(131, 1000000);
    pid_t cli = spawnCli(*m_pair, {"netboot", "--client-range", "192.168.88.101-192.168.88.164"},
                         m_store.path(), m_files.file("cli.log"));
    ASSERT_GT(cli, 0);
    ASSERT_TRUE(waitForTftpPort()) << test::readFile(m_files.file("cli.log"));

    for (int router = 0; router < kRouters; ++router) {
        BootpRequest request(static_cast<uint8_t>(0x40 + router));
        ASSERT_TRUE(m_bootp->send(withXid(request.vendorClass("Mips_boot").end(), 5000 + router)));
    }
    std::map<uint32_t, std::string> addressOf;  // by xid
    std::map<std::string, int> routersOf;       // by address
    while (addressOf.size() < kRouters) {
        std::optional<std::vector<uint8_t>> reply = m_bootp->awaitAnyReply(5000);
        if (!reply) {
            break;
        }
        in_addr given{field32(*reply, 16)};
        uint32_t xid = ntohl(field32(*reply, 4));
        if (!addressOf.contains(xid)) {
            addressOf[xid] = inet_ntoa(given);
            ++routersOf[addressOf[xid]];
        }
    }
    ASSERT_EQ(addressOf.size(), size_t{kRouters}) << test::readFile(m_files.file("cli.log"));
    EXPECT_EQ(routersOf.size(), size_t{kRouters}) << "two routers got one address";

    std::vector<std::string> addresses;
    for (const auto& [address, routers] : routersOf) {
        addresses.push_back(address);
    }
    fetchFromEach(addresses);
    int whole = 0;
    for (const auto& [address, routers] : routersOf) {
        std::string got = test::readFile(m_files.file(address));
        whole += got == image;
        EXPECT_EQ(got.size(), image.size()) << address;
    }
    EXPECT_EQ(whole, kRouters);
    kill(cli, SIGTERM);
    EXPECT_EQ(m_pair->waitSpawned(cli, 8000), 0);
}

// vantrell-cli stopped by SIGTERM (or Ctrl-C) during a transfer tells the client with an ERROR
// packet, so it stops at once rather than resending for its whole time-out.
TEST_F(NetbootNetnsTest, TheNetbootCommandStoppedDuringATransferTellsTheClient) {
    pid_t cli = spawnCli(*m_pair, {"netboot", "--client-address", kClient}, m_store.path(),
                         m_files.file("cli.log"));
    ASSERT_GT(cli, 0);
    ASSERT_TRUE(waitForTftpPort()) << test::readFile(m_files.file("cli.log"));
    ASSERT_TRUE(exchange(BootpRequest().vendorClass("Powerboot").end()).has_value());
    giveClientItsAddress();
    std::unique_ptr<test::TftpPeer> peer;
    {
        auto entered = m_pair->enterClient();
        peer = std::make_unique<test::TftpPeer>();
    }
    ASSERT_TRUE(peer->sendTo(kServer, 69, test::tftpRequest(1, {"/image", "octet"})));
    uint16_t from = 0;
    std::optional<std::vector<uint8_t>> data = peer->receive(3000, &from);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ((*data)[1], 3);
    kill(cli, SIGTERM);
    std::optional<std::vector<uint8_t>> error;
    for (int i = 0; i < 10; ++i) {
        error = peer->receive(2000, &from);
        if (!error || (*error)[1] == 5) {
            break;
        }
    }
    ASSERT_TRUE(error.has_value());
    ASSERT_GE(error->size(), 5u);
    EXPECT_EQ((*error)[1], 5);
    EXPECT_EQ(std::string(error->begin() + 4, error->end() - 1), "server stopping");
    EXPECT_EQ(m_pair->waitSpawned(cli, 8000), 0);
}

// The packaged service runs vantrell-cli as an ordinary user with two capabilities: the boot
// ports, and leases on the store's root-owned entries. An entry that a writer holds open, paused
// halfway, is not served at all (the log says why), rather than sent whole as far as it goes; once
// the writer closes it the next request gets it all.
TEST_F(NetbootNetnsTest, AnEntryAWriterHoldsOpenIsNotServedByTheUnprivilegedService) {
    ASSERT_EQ(chmod(m_store.path().c_str(), 0755), 0);
    const std::string entry = m_store.path() + "/131";
    const std::string image = test::payloadOfSize(2000000, 31);
    int writer = open(entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, image.data(), image.size() / 2),
              static_cast<ssize_t>(image.size() / 2));
    pid_t cli = spawnCli(
        *m_pair, {"netboot", "--client-address", kClient}, m_store.path(), m_files.file("cli.log"),
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
         "--inh-caps=+net_bind_service,+lease", "--ambient-caps=+net_bind_service,+lease"});
    ASSERT_GT(cli, 0);
    ASSERT_TRUE(waitForTftpPort()) << test::readFile(m_files.file("cli.log"));
    ASSERT_TRUE(exchange(BootpRequest().vendorClass("Mips_boot").end()).has_value());
    giveClientItsAddress();
    std::string out = m_files.file("fetched");
    test::CommandResult cut = m_pair->runInClient(
        "curl -sS --max-time 3 --tftp-blksize 1468 -o " + out + " tftp://192.168.88.10/image", 20);
    EXPECT_NE(cut.exitStatus, 0);
    EXPECT_NE(test::readFile(out).size(), image.size() / 2);
    std::string log = test::readFile(m_files.file("cli.log"));
    EXPECT_NE(
        log.find("entry " + entry + " is open for writing (1000000 bytes so far): not served"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("tftp sent 1000000 bytes"), std::string::npos) << log;

    ASSERT_EQ(write(writer, image.data() + image.size() / 2, image.size() / 2),
              static_cast<ssize_t>(image.size() / 2));
    close(writer);
    std::string got =
        fetch("curl -sS --max-time 20 --tftp-blksize 1468 -o OUT tftp://192.168.88.10/image");
    EXPECT_TRUE(got == image) << got.size() << " bytes";
    kill(cli, SIGTERM);
    EXPECT_EQ(m_pair->waitSpawned(cli, 8000), 0);
}

}  // namespace
}  // namespace vantrell
