#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>

#include "Desktop.h"
#include "app/MainWindow.h"
#include "localdisk/DiskContext.h"
#include "support/LogCapture.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell::test {

// The window with its real services inside the server namespace of a pair, shown on the test
// display under the window manager, and simulated routers on the other side of the cable.
class RouterRowFixture : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Makes and shows the window; "PXE Client Address" names the routers' subnet.
    void openWindow();
    // Keeps the packages in $TMPDIR/name instead of a temporary directory of a made-up name:
    // for a picture that shows the folder. Before the first addPackage.
    void usePackageFolder(const std::string& name) {
        m_folder = std::make_unique<NamedTempDir>(name);
    }
    std::string packageDir() const { return m_folder ? m_folder->path() : m_packages.path(); }
    // A package file of the given size in the package directory.
    void addPackage(const std::string& fileName, const std::string& name, size_t size);
    // Starts count simulated routers from 02:52:53:00:00:01 on, labelled "bench-N" ("{n}" in
    // label is the number), each saving its files under output()/XX-XX-XX-XX-XX-XX; more
    // options of the simulator after them.
    pid_t startRouters(int count, int prepareMs = 100, const std::string& label = "bench-{n}",
                       const std::vector<std::string>& more = {});
    // Starts count more simulated routers from number first on, in a simulator of their own
    // (its log and summary named by first).
    pid_t startMoreRouters(int first, int count, int prepareMs = 100);
    std::string output() const { return m_log.path() + "/files"; }
    std::string routerFile(int number, const std::string& name) const;

    static std::string routerMac(int number);
    // The router's row in the target list, or -1.
    int rowOf(int number) const;
    QString status(int number) const;
    bool waitForStatus(int number, const QString& status, int limitMs);
    // Clicks the router's row and waits until the window shows it as the selected target.
    void selectRouter(int number);
    // Ticks a package by clicking its row.
    void tickPackage(const std::string& fileName);
    const MainControls& c() const { return m_window->controls(); }
    std::string diagnostics() const;

    TempDir m_config;
    TempDir m_runtime;
    TempDir m_packages;
    TempDir m_log;
    LogCapture m_logLines;
    std::unique_ptr<NetnsPair> m_pair;
    DiskContext m_disks;
    std::unique_ptr<NamedTempDir> m_folder;
    std::unique_ptr<MainWindow> m_window;
};

}  // namespace vantrell::test
