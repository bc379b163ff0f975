/*
 * Replaces the window's services with records in memory, so a test can script what the window is
 * told and read back what it asked for. Requests are appended to lists, and queries are answered
 * from containers that the test fills. Starting or removing a job also changes the progress that
 * later queries return, so the window sees a job appear and vanish. Nothing is locked, so a test
 * and the window should use it from one thread.
 */
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "app/WindowServices.h"

namespace vantrell::test {

// The window's services as plain records: what the window asked for, and what it will be told.
class FakeServices : public WindowServices {
public:
    // Kept apart from the services and held by reference, so a test can go on reading it after the
    // window is gone. It has to outlive each FakeServices built on it.
    struct State {
        std::deque<Target> discovered;
        std::map<MacAddress, InstallProgress> installs;
        std::map<MacAddress, InstallProgress> localJobs;
        std::vector<Target> startedInstalls;
        std::vector<Target> startedLocalJobs;
        std::vector<std::optional<DiskIdentity>> startedLocalJobDisks;  // the disk chosen
        std::vector<MacAddress> reboots;
        std::vector<MacAddress> removedInstalls;
        std::vector<MacAddress> removedLocalJobs;
        std::vector<std::pair<bool, uint32_t>> bootSettings;
        std::vector<uint32_t> bootCounts;  // the client count of each posting
        std::vector<bool> beaconSwitches;
        int beacons = 0;
        std::vector<Target> drives;
        std::map<MacAddress, DriveDescription> driveDescriptions;
        std::map<MacAddress, std::string> drivePaths;  // the file whose identity a drive has
        std::vector<std::pair<MacAddress, std::string>> cancelledLocalJobs;
        std::string routerRefusal;  // what checkRouterInstall says
    };

    // The state outlives the window that owns the services.
    explicit FakeServices(State& state) : m_s(state) {}

    std::optional<Target> takeDiscovered() override {
        // Each queued target is handed out once, in the order queued; after that the answer is
        // empty.
        if (m_s.discovered.empty()) {
            return std::nullopt;
        }
        Target t = m_s.discovered.front();
        m_s.discovered.pop_front();
        return t;
    }
    InstallProgress queryProgress(const MacAddress& mac) override {
        return find(m_s.installs, mac);
    }
    void removeInstall(const MacAddress& mac) override {
        // Recorded even when no such install exists, in which case the erase does nothing.
        m_s.removedInstalls.push_back(mac);
        m_s.installs.erase(mac);
    }
    void startInstall(const Target& job) override {
        m_s.startedInstalls.push_back(job);
        // Fills status, total, done and text; file numbers and speed stay 0. A second start for
        // the same address replaces the progress but adds another entry to the list.
        m_s.installs[job.mac] = {TargetStatus::Installing, job.progressTotal, 0, "Installing"};
    }
    void sendReboot(const MacAddress& mac) override { m_s.reboots.push_back(mac); }
    std::string checkRouterInstall() override { return m_s.routerRefusal; }
    InstallProgress queryLocalJob(const MacAddress& mac) override {
        return find(m_s.localJobs, mac);
    }
    void removeLocalJob(const MacAddress& mac) override {
        m_s.removedLocalJobs.push_back(mac);
        m_s.localJobs.erase(mac);
    }
    void startLocalJob(const Target& job, const std::optional<DiskIdentity>& chosen) override {
        m_s.startedLocalJobs.push_back(job);
        // Pushed together with the job, so the same index in both lists belongs to one start.
        m_s.startedLocalJobDisks.push_back(chosen);
        m_s.localJobs[job.mac] = {TargetStatus::Installing, job.progressTotal, 0, "Formatting"};
    }
    void cancelLocalJob(const MacAddress& mac, const std::string& reason) override {
        // Only the request is recorded. The job's progress stays as it was, so a test that wants a
        // cancelled job to end must set that itself.
        m_s.cancelledLocalJobs.emplace_back(mac, reason);
    }
    void postBootSettings(bool enabled, uint32_t clientAddress, uint32_t clientCount) override {
        // One entry goes into each list per posting, which keeps settings and counts at matching
        // indexes.
        m_s.bootSettings.emplace_back(enabled, clientAddress);
        m_s.bootCounts.push_back(clientCount);
    }
    void setBeacon(bool on) override { m_s.beaconSwitches.push_back(on); }
    void sendBeacon() override { ++m_s.beacons; }
    std::vector<Target> listDrives() override { return m_s.drives; }
    std::optional<DriveDescription> describeDrive(const MacAddress& mac) override {
        auto found = m_s.driveDescriptions.find(mac);
        if (found == m_s.driveDescriptions.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    std::optional<DiskIdentity> driveIdentity(const MacAddress& mac) override {
        auto found = m_s.drivePaths.find(mac);
        // The identity is worked out from the file at each call rather than stored; a drive
        // without a path has none.
        return found == m_s.drivePaths.end() ? std::nullopt : DiskIdentity::at(found->second);
    }

private:
    static InstallProgress find(const std::map<MacAddress, InstallProgress>& map,
                                const MacAddress& mac) {
        // Looks up without inserting. An unknown address gives a default record, whose status is
        // Absent.
        auto found = map.find(mac);
        return found == map.end() ? InstallProgress{} : found->second;
    }

    State& m_s;
};

}  // namespace vantrell::test
