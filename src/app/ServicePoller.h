#pragma once

#include "app/WindowServices.h"
#include "install/TargetList.h"

namespace vantrell {

// What the polling needs from the window it runs in.
class PolledWindow {
public:
    virtual ~PolledWindow() = default;
    virtual void refreshControls() = 0;
    virtual void refreshPackageMarks() = 0;
    virtual Target* selectedTarget() = 0;
    virtual void updateStatusLine(Target* target) = 0;
    // Enables "Install" and labels it "Reboot".
    virtual void offerReboot() = 0;
    // Gives a newly found router the operator's previous choices and "Previous Install".
    virtual void applyPreviousChoices(Target& router) = 0;
    // A router's install has just failed: the status bar tells what to do next.
    virtual void installFailed(const Target& router) = 0;
};

// The window's 250 ms tick: paces the beacon, takes discovered routers into the target list,
// drops silent ones, and follows every running install until it is Done or Failed.
class ServicePoller {
public:
    ServicePoller(WindowServices& services, TargetList& targets, PolledWindow& window);

    void pollServices();

private:
    void followInstalls();

    WindowServices& m_services;
    TargetList& m_targets;
    PolledWindow& m_window;
    // The beacon goes out on every fourth tick counted from start.
    int m_beaconTicks = 0;
};

}  // namespace vantrell
