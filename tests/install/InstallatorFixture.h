#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "FakeLink.h"
#include "install/Installator.h"
#include "support/TempDir.h"

namespace vantrell::test {

inline const MacAddress kRouterMac{{0x02, 0x52, 0x53, 0x11, 0x22, 0x33}};

// One install against a fake router: a manual clock, a fake link, a package directory, and the
// script files made in a directory of their own.
class InstallatorFixture : public ::testing::Test {
protected:
    InstallatorFixture() : link(&clock), router(kRouterMac, link.own()) {
        scriptDir = packages.path() + "/scripts";
        mkdir(scriptDir.c_str(), 0700);
        m_savedTmpdir = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        setenv("TMPDIR", scriptDir.c_str(), 1);
    }
    ~InstallatorFixture() override {
        installator.reset();
        if (m_savedTmpdir.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", m_savedTmpdir.c_str(), 1);
        }
    }

    // A router job without a configuration script unless a test asks for one.
    Target job(std::vector<std::string> files = {}) {
        Target t;
        t.isRouter = 1;
        t.mac = kRouterMac;
        t.label = "router";
        t.keepBranding = 1;
        t.applyDefaultConfig = 1;
        t.packageDir = packages.path();
        t.packages = std::move(files);
        return t;
    }

    void start(const Target& t) {
        installator.reset();
        router = FakeRouter(t.mac, link.own());
        installator = std::make_unique<Installator>(t, link, clock);
        if (!link.last.empty()) {
            router.heard(link.last);
        }
    }

    // The router sends the next datagram in order; returns how many datagrams came back.
    size_t say(std::string_view payload) { return deliver(router.next(payload)); }
    // The router repeats its last datagram.
    size_t repeat() { return deliver(router.repeat()); }

    size_t deliver(const std::vector<uint8_t>& d) {
        size_t before = link.sendCount;
        installator->onDatagram(d.data(), d.size());
        if (link.sendCount != before) {
            router.heard(link.last);
        }
        return link.sendCount - before;
    }

    // Walks the install to the transfer: "YACK" and "STRT" answered.
    void reachTransfer() {
        say("YACK");
        say("STRT");
        ASSERT_EQ(installator->state(), InstallState::Transferring);
    }

    std::string lastPayload() const { return payloadOf(link.last); }
    TargetStatus status() const { return installator->progress().status; }
    std::string statusText() const { return installator->progress().statusText; }

    ManualClock clock;
    FakeLink link;
    FakeRouter router;
    TempDir packages;
    std::string scriptDir;
    std::unique_ptr<Installator> installator;

private:
    std::string m_savedTmpdir;
};

}  // namespace vantrell::test
