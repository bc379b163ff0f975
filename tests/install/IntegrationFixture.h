#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "install/InstallerLink.h"
#include "install/InstallerService.h"
#include "runtime/Clock.h"
#include "support/NetbootFixtures.h"  // ipv4
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell::test {

// The machine's clock plus a jump the test can add, so the real exchange runs in real time and
// the install's time-outs still fire without waiting them out.
class JumpClock : public Clock {
public:
    uint64_t millis() const override { return tickMillis() + m_jump.load(); }
    void jump(uint64_t ms) { m_jump += ms; }

private:
    std::atomic<uint64_t> m_jump{0};
};

inline std::string simulatorPath() {
    return VANTRELL_BINARY_DIR "/tools/router-sim/router-sim";
}

// Reproducible bytes for package files.
inline std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 4) {
        uint32_t word = generator();
        for (size_t j = 0; j < 4 && i + j < size; ++j) {
            bytes[i + j] = static_cast<char>(word >> (8 * j));
        }
    }
    return bytes;
}

// A Vantrell installer service in the server namespace of a fresh pair, and router simulators
// in the client namespace.
class IntegrationFixture : public ::testing::Test {
protected:
    static inline const MacAddress kOwnMac{{0x02, 0x56, 0x54, 0x00, 0x00, 0x10}};

    void SetUp() override {
        VANTRELL_REQUIRE_ROOT();
        pair = NetnsPair::create();
        ASSERT_TRUE(pair);
    }

    void TearDown() override {
        m_stop = true;
        if (m_loop.joinable()) {
            m_loop.join();
        }
        service.reset();
        link.reset();
        pair.reset();
    }

    // Opens the link in the server namespace, tied to the interface whose subnet holds the
    // routers' address, and runs the service loop on a thread.
    void startService(uint16_t port = kInstallerPort, LinkIoOptions io = {}) {
        {
            std::unique_ptr<NetnsPair::Entered> inServer = pair->enterServer();
            link = std::make_shared<InstallerLink>(kOwnMac, ipv4("192.168.88.20"), port,
                                                   kBackupInstallerPort, io);
        }
        service = std::make_unique<InstallerService>(link, &clock);
        m_loop = std::thread([this] {
            while (!m_stop) {
                service->runOnce();
            }
        });
    }

    enum class Privilege { Root, Nobody };

    // Starts the simulator in the client namespace with quick test timings; extra arguments
    // come last and win. Privilege::Nobody runs it as an unprivileged user.
    pid_t startSimulator(const std::vector<std::string>& extra,
                         Privilege privilege = Privilege::Root) {
        summaryPath = dir.file("summary.json");
        outputDir = dir.file("router");
        std::vector<std::string> argv;
        if (privilege == Privilege::Nobody) {
            chmod(dir.path().c_str(), 0777);
            argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        const std::vector<std::string> timings = {"--announce-ms", "200", "--prepare-ms",  "50",
                                                  "--resend-ms",   "50",  "--max-seconds", "50"};
        argv.insert(argv.end(), {simulatorPath(), "--interface", pair->clientInterface(),
                                 "--output", outputDir, "--summary", summaryPath});
        argv.insert(argv.end(), timings.begin(), timings.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_simulator = pair->spawnInClient(argv, dir.file("simulator.log"));
        return m_simulator;
    }

    // Drives every router that announces itself from discovery to its final status: each gets
    // makeJob(announcement) installed, the reboot command once it waits for it, and a new
    // install when the service dropped its install for a fresh announcement. Once the
    // simulator has exited nothing on the link can change, so the clock jumps past every
    // time-out. Returns the final progress per router; fails the test when not all of
    // `routers` end within timeoutMs.
    std::map<MacAddress, InstallProgress> drive(size_t routers,
                                                const std::function<Target(Target)>& makeJob,
                                                int timeoutMs = 45000) {
        std::map<MacAddress, InstallProgress> final;
        std::map<MacAddress, bool> rebootSent;
        std::vector<MacAddress> active;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool simulatorGone = false;
        while (final.size() < routers && std::chrono::steady_clock::now() < deadline) {
            while (std::optional<Target> announced = service->takeDiscovered()) {
                if (final.count(announced->mac) != 0) {
                    continue;
                }
                Target job = makeJob(*announced);
                service->startInstall(job);
                rebootSent[job.mac] = false;
                if (std::find(active.begin(), active.end(), job.mac) == active.end()) {
                    active.push_back(job.mac);
                }
            }
            for (auto it = active.begin(); it != active.end();) {
                InstallProgress p = service->queryProgress(*it);
                auto status = p.status;
                if (status == TargetStatus::WaitingReboot && !rebootSent[*it]) {
                    service->sendReboot(*it);
                    rebootSent[*it] = true;
                }
                if (status == TargetStatus::Done || status == TargetStatus::Failed) {
                    final[*it] = p;
                    service->removeInstall(*it);
                    it = active.erase(it);
                } else {
                    ++it;
                }
            }
            if (!simulatorGone && m_simulator > 0) {
                simulatorGone = pair->waitSpawned(m_simulator, 0) != -1;
            }
            if (simulatorGone) {
                clock.jump(25ull * 3600 * 1000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(simulatorGone ? 100 : 2));
        }
        EXPECT_EQ(final.size(), routers) << "routers that did not finish in time";
        return final;
    }

    // The simulator's summary once it has exited.
    nlohmann::json summary(int timeoutMs = 20000) {
        int status = pair->waitSpawned(m_simulator, timeoutMs);
        EXPECT_NE(status, -1) << "the simulator is still running";
        std::string text = readFile(summaryPath);
        if (text.empty()) {
            ADD_FAILURE() << "no summary; simulator log:\n" << readFile(dir.file("simulator.log"));
            return nlohmann::json::object();
        }
        return nlohmann::json::parse(text);
    }

    // A router job as the install command leaves it: the announcement plus these choices.
    Target routerJob(const Target& announced, std::vector<std::string> packages) const {
        Target job = announced;
        job.packageDir = packageDir.path();
        job.packages = std::move(packages);
        job.applyDefaultConfig = 1;
        return job;
    }

    void writePackage(const std::string& name, const std::string& bytes) {
        writeFile(packageDir.file(name), bytes);
    }

    JumpClock clock;
    std::unique_ptr<NetnsPair> pair;
    std::shared_ptr<InstallerLink> link;
    std::unique_ptr<InstallerService> service;
    TempDir dir;
    TempDir packageDir;
    std::string summaryPath;
    std::string outputDir;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_loop;
    pid_t m_simulator = -1;
};

}  // namespace vantrell::test
