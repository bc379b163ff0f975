// Whole installs over a real link, in a namespace pair, against the router simulator.

#include <sys/socket.h>
#include <unistd.h>

#include "IntegrationFixture.h"
#include "support/LogCapture.h"

namespace vantrell::test {
namespace {

using Json = nlohmann::json;

// Keeps the order of the summary's file list, so comparing the result with a literal vector checks
// the count and the order of the files as well as their names.
std::vector<std::string> fileNames(const Json& router) {
    std::vector<std::string> names;
    for (const Json& file : router["files"]) {
        names.push_back(file["name"]);
    }
    return names;
}

// Every file of a router arrived whole and equals what was sent.
void expectDelivered(const Json& router, const std::map<std::string, std::string>& expected) {
    // The loop walks what the router reports, not what was expected: an extra file fails at the
    // lookup below, while a file that never arrived shows up in a comparison with fileNames()
    // instead.
    for (const Json& file : router["files"]) {
        std::string name = file["name"];
        SCOPED_TRACE(name);
        EXPECT_TRUE(file["complete"].get<bool>());
        auto wanted = expected.find(name);
        // The iterator is dereferenced just below, so an unknown name has to stop here. ASSERT
        // leaves this helper alone; the calling test carries on with its next line.
        ASSERT_NE(wanted, expected.end());
        EXPECT_EQ(file["size"].get<uint64_t>(), wanted->second.size());
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch,
        // and these can be megabytes of binary data.
        EXPECT_TRUE(readFile(file["savedAs"]) == wanted->second) << "content differs";
        // The summary's digest is that of the bytes received, as sha256sum computes it.
        if (!file["sha256"].get<std::string>().empty()) {
            CommandResult digest = runCommand("sha256sum " + file["savedAs"].get<std::string>());
            // sha256sum prints 64 hex digits and then the file name, hence the cut.
            EXPECT_EQ(digest.output.substr(0, 64), file["sha256"].get<std::string>());
        }
    }
}

class IntegrationInstallTest : public IntegrationFixture {};

// Loss and the sequence wrap, over the link as it moves datagrams by default and one system call
// per datagram.
class IntegrationLinkIoTest : public IntegrationFixture,
                              public ::testing::WithParamInterface<bool> {
protected:
    // Hides the fixture's function of the same name, which is not virtual, so a plain
    // startService() in a TEST_P body picks the link options from the parameter: true gives the
    // defaults, false gives plain().
    void startService() {
        IntegrationFixture::startService(kInstallerPort,
                                         GetParam() ? LinkIoOptions{} : LinkIoOptions::plain());
    }
};

// The packages are listed in an order that is neither alphabetical nor by size, so a service that
// sorted them would fail the fileNames() check. The zero-byte package must still arrive as a file
// of its own.
TEST_F(IntegrationInstallTest, PackagesThenScriptArriveByteIdenticalInInstallOrder) {
    startService();
    std::map<std::string, std::string> files = {
        {"empty.npk", ""},
        {"three.npk", randomBytes(3000, 1)},
        {"two-mb.npk", randomBytes(2 * 1024 * 1024, 2)},
    };
    // The map holds just the packages at this point. The script joins it after the install,
    // because the service generates it and it must not lie in the package directory.
    for (const auto& [name, bytes] : files) {
        writePackage(name, bytes);
    }
    startSimulator({});
    // applyDefaultConfig goes to 0 here, and address, gateway and baud rate each account for a
    // command in the script expected below.
    auto final = drive(1, [&](const Target& announced) {
        Target job = routerJob(announced, {"three.npk", "empty.npk", "two-mb.npk"});
        job.applyDefaultConfig = 0;
        job.ipAddress = ipv4("192.168.88.2");
        job.prefixLength = 24;
        job.gateway = ipv4("192.168.88.1");
        job.baudRate = 115200;
        return job;
    });
    Json router = summary()["routers"][0];
    files["autorun.scr"] =
        "\n:local eth [/interface ethernet get [/interface ethernet find "
        "mac-address=\"02:52:53:00:00:01\"] name]\n/interface enable $eth\n/ip address add "
        "address=192.168.88.2/24 interface=$eth\n/ip route add gateway=192.168.88.1\n/port set "
        "[/port find] baud-rate=115200\n";

    EXPECT_EQ(router["outcome"], "rebooted");
    EXPECT_EQ(router["offer"], "OFFR\n\n");
    EXPECT_EQ(router["term"], "TERM\nInstallation successful\n");
    EXPECT_EQ(fileNames(router),
              (std::vector<std::string>{"three.npk", "empty.npk", "two-mb.npk", "autorun.scr"}));
    expectDelivered(router, files);
    EXPECT_EQ(router["rejected"], 0);

    ASSERT_EQ(final.size(), 1u);
    const InstallProgress& p = final.begin()->second;
    EXPECT_EQ(p.status, TargetStatus::Done);
    EXPECT_EQ(p.statusText, "Installation finished successfully");
    // Progress counts the script's bytes along with the packages: 3000 + 0 + 2097152 + the length
    // of autorun.scr.
    EXPECT_EQ(p.progressDone, 3000u + 2 * 1024 * 1024 + files["autorun.scr"].size());
}

// With keepConfig set, the address given in the job must not reach the router: autorun.scr is
// still sent, but with no content.
TEST_F(IntegrationInstallTest, OfferCarriesFlagsAndKeptConfigSendsAnEmptyScript) {
    startService();
    writePackage("a.npk", randomBytes(1452 * 2, 3));
    // The simulator runs as an unprivileged user here: a router needs no privilege.
    startSimulator({"--branding", "yes"}, Privilege::Nobody);
    drive(1, [&](const Target& announced) {
        // Runs inside drive() when the router announces itself, so it checks that the simulator's
        // branding option came through discovery before the job is built.
        EXPECT_EQ(announced.hasBranding, 1);
        Target job = routerJob(announced, {"a.npk"});
        job.applyDefaultConfig = 0;
        job.keepConfig = 1;
        job.keepBranding = 0;
        job.ipAddress = ipv4("10.0.0.1");
        job.prefixLength = 8;
        return job;
    });
    Json router = summary()["routers"][0];
    EXPECT_EQ(router["outcome"], "rebooted");
    EXPECT_EQ(router["offerFlags"], Json::array({"keep", "removeBranding"}));
    // The same size and seed give the same bytes again, so the package content need not be kept in
    // a variable.
    expectDelivered(router, {{"a.npk", randomBytes(1452 * 2, 3)}, {"autorun.scr", ""}});
    EXPECT_EQ(fileNames(router), (std::vector<std::string>{"a.npk", "autorun.scr"}));
}

TEST_P(IntegrationLinkIoTest, TenPercentLossEachWayStillDeliversEveryByte) {
    startService();
    std::map<std::string, std::string> files = {
        {"three.npk", randomBytes(3000, 4)},
        {"one-mb.npk", randomBytes(1024 * 1024, 5)},
    };
    for (const auto& [name, bytes] : files) {
        writePackage(name, bytes);
    }
    // The resend time given here comes after the fixture's 50 ms and wins, so lost datagrams are
    // asked for again after 20 ms and the test stays within its time limit.
    startSimulator({"--loss-in", "0.1", "--loss-out", "0.1", "--seed", "11", "--resend-ms", "20"});
    auto final = drive(1, [&](const Target& announced) {
        return routerJob(announced, {"three.npk", "one-mb.npk"});
    });
    Json all = summary();
    Json router = all["routers"][0];
    EXPECT_EQ(router["outcome"], "rebooted");
    // routerJob() leaves applyDefaultConfig at 1 and no other choice is made, so no autorun.scr is
    // expected after the packages.
    EXPECT_EQ(fileNames(router), (std::vector<std::string>{"three.npk", "one-mb.npk"}));
    expectDelivered(router, files);
    // The loss really happened, in both directions, and was recovered by resends.
    EXPECT_GT(all["droppedIn"].get<int>(), 20);
    // At about 72,000 datagrams for 100 MB, the figure in the wrap test below, 1 MiB takes roughly
    // 750; a tenth of that is about 75, well clear of the limit of 20.
    EXPECT_GT(all["droppedOut"].get<int>(), 20);
    EXPECT_GT(router["resends"].get<int>(), 20);
    ASSERT_EQ(final.size(), 1u);
    EXPECT_EQ(final.begin()->second.status, TargetStatus::Done);
}

TEST_F(IntegrationInstallTest, TwentyRoutersAtOnceAllComplete) {
    startService();
    std::string bytes = randomBytes(200 * 1024, 6);
    writePackage("shared.npk", bytes);
    startSimulator({"--count", "20"});
    // All twenty installs read the same package file while they run side by side; drive() returns
    // when each router has a final status or its time is up.
    auto final = drive(20, [&](const Target& announced) {
        Target job = routerJob(announced, {"shared.npk"});
        job.applyDefaultConfig = 0;
        job.baudRate = 9600;
        return job;
    });
    Json routers = summary()["routers"];
    // Checked before the loop, since an empty list would pass it without a single check.
    ASSERT_EQ(routers.size(), 20u);
    for (const Json& router : routers) {
        SCOPED_TRACE(router["mac"].get<std::string>());
        EXPECT_EQ(router["outcome"], "rebooted");
        expectDelivered(router, {{"shared.npk", bytes},
                                 {"autorun.scr", "/port set [/port find] baud-rate=9600\n"}});
        EXPECT_EQ(fileNames(router), (std::vector<std::string>{"shared.npk", "autorun.scr"}));
    }
    for (const auto& [mac, p] : final) {
        EXPECT_EQ(p.status, TargetStatus::Done) << mac.toString() << ": " << p.statusText;
    }
}

TEST_F(IntegrationInstallTest, BackupPortServesWhenPort5000IsTaken) {
    // Another program holds port 5000 in the server namespace, without address reuse.
    int blocker = -1;
    {
        // A socket belongs to the network namespace it was created in, so it goes on holding the
        // port there after this scope ends and the thread has left the namespace.
        std::unique_ptr<NetnsPair::Entered> inServer = pair->enterServer();
        blocker = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kInstallerPort);
        ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // Has to exist before startService(), which opens the link and so causes the message looked
    // for below.
    LogCapture log;
    startService();
    // The blocker may go once the link has been opened; closing it earlier would leave port 5000
    // free to bind.
    close(blocker);
    EXPECT_EQ(link->port(), kBackupInstallerPort);
    EXPECT_TRUE(log.contains("bound to backup port"));

    writePackage("a.npk", randomBytes(5000, 7));
    // The simulator has to be told the port, and it must be the one kBackupInstallerPort names, or
    // the two never meet.
    startSimulator({"--port", "59813"});
    auto final = drive(1, [&](const Target& announced) { return routerJob(announced, {"a.npk"}); });
    Json router = summary()["routers"][0];
    EXPECT_EQ(router["outcome"], "rebooted");
    expectDelivered(router, {{"a.npk", randomBytes(5000, 7)}});
    ASSERT_EQ(final.size(), 1u);
    EXPECT_EQ(final.begin()->second.status, TargetStatus::Done);
}

TEST_P(IntegrationLinkIoTest, HundredMegabytesPassTheSixteenBitWrap) {
    startService();
    // About 72,000 data datagrams: the 16-bit seq and ack numbers wrap once.
    std::string bytes = randomBytes(100 * 1000 * 1000, 8);
    writePackage("big.npk", bytes);
    startSimulator({"--no-hash", "--max-seconds", "55"});
    // Both limits are raised for the large file: the simulator's from 50 to 55 seconds, drive()'s
    // from 45 to 55.
    auto final = drive(
        1, [&](const Target& announced) { return routerJob(announced, {"big.npk"}); }, 55000);
    Json router = summary()["routers"][0];
    EXPECT_EQ(router["outcome"], "rebooted");
    // A 16-bit number has 65536 values, so more requests than that cannot all have carried
    // different ones.
    EXPECT_GT(router["retrRequests"].get<int>(), 65536);
    EXPECT_EQ(router["rejected"], 0);
    expectDelivered(router, {{"big.npk", bytes}});
    ASSERT_EQ(final.size(), 1u);
    EXPECT_EQ(final.begin()->second.status, TargetStatus::Done);
    // Progress equals the file size even when parts were sent more than once, so resends must not
    // be added to it.
    EXPECT_EQ(final.begin()->second.progressDone, bytes.size());
}

// Runs each TEST_P of the suite twice, with false and with true; the function turns the parameter
// into a readable suffix of the test name.
INSTANTIATE_TEST_SUITE_P(DefaultAndPlain, IntegrationLinkIoTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Default" : "OneCallPerDatagram";
                         });

}  // namespace
}  // namespace vantrell::test
