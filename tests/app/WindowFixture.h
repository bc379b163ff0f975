#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "FakeServices.h"
#include "ModalHandler.h"
#include "app/ControlIds.h"
#include "app/MainWindow.h"
#include "runtime/Clock.h"
#include "support/LogCapture.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"

namespace vantrell::test {

// A main window over fake services, with its own settings store, runtime directory and
// package directory, and a clock the test moves.
class WindowFixture : public ::testing::Test {
public:
    WindowFixture();
    ~WindowFixture() override;

    // Builds the window (again, after closeWindow, to read the settings back).
    MainWindow& openWindow(bool useCurrentDirectory = false);
    // Closes it as the operator does: "wm_close", Yes to closing during installs, the
    // settings, the recorded process end.
    void closeWindow();
    MainWindow& window() { return *m_window; }
    const MainControls& c() { return m_window->controls(); }

    // A package file in the package directory.
    void addPackage(const std::string& fileName, const std::string& name, Version version,
                    const std::vector<PackageFileWriter::Constraint>& dependencies = {});
    // A router record as the installer service hands it over.
    static Target router(uint8_t last, const std::string& label = "router");
    static Target drive(uint8_t last, uint32_t driveType = 3);

    // Announces, ticks once and selects the router.
    Target& announceAndSelect(const Target& record);
    void select(const MacAddress& mac);
    // Lets posted calls run.
    static void settle();

    TempDir m_config;
    TempDir m_runtime;
    TempDir m_packages;
    LogCapture m_log;
    ManualClock m_clock;
    FakeServices::State m_services;
    std::unique_ptr<MainWindow> m_window;
    int m_endCode = -1;
    std::string m_oldCwd;
};

}  // namespace vantrell::test
