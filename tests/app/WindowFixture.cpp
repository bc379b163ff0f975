/*
 * Provides tests with a main window whose surroundings are temporary and which looks at its
 * services only on request. The constructor redirects the user directories and the current
 * directory, so both are in place before openWindow builds a window. m_services is shared with
 * that window: a test changes it, and a pollServices call carries the change into the target list,
 * because the window's own timer is stopped.
 */
#include "WindowFixture.h"

#include <unistd.h>

#include <cstdlib>

#include "ModalHandler.h"
#include "UserDirectories.h"
#include "packages/Version.h"

namespace vantrell::test {

WindowFixture::WindowFixture() {
    useOwnUserDirectories(m_config.path(), m_runtime.path());
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) != nullptr) {
        m_oldCwd = buffer;
    }
    // The current directory is where a target without a set looks for packages.
    EXPECT_EQ(chdir(m_packages.path().c_str()), 0);
}

WindowFixture::~WindowFixture() {
    // The window goes first, and the process leaves m_packages before that member is destroyed. An
    // empty m_oldCwd means getcwd failed, leaving nowhere to return to.
    m_window.reset();
    if (!m_oldCwd.empty()) {
        EXPECT_EQ(chdir(m_oldCwd.c_str()), 0);
    }
}

MainWindow& WindowFixture::openWindow(bool useCurrentDirectory) {
    // Assignment alone would build the new window while the old one still exists, and both would
    // use the one status file named after this process.
    m_window.reset();
    StartOptions options;
    options.useCurrentDirectory = useCurrentDirectory;
    m_window =
        std::make_unique<MainWindow>(options, std::make_unique<FakeServices>(m_services), m_clock);
    // The tests tick by hand.
    m_window->timer().stop();
    m_window->setProcessEnd([this](int code) { m_endCode = code; });
    settle();
    return *m_window;
}

void WindowFixture::closeWindow() {
    // With an install running the window asks first: the operator closes anyway.
    std::vector<BoxSeen> boxes;
    // Must be in place before close, which may not return until its question is answered.
    ModalHandler yes(answerBoxes(boxes, QMessageBox::Yes));
    m_window->close();
    settle();
}

void WindowFixture::addPackage(const std::string& fileName, const std::string& name,
                               Version version,
                               const std::vector<PackageFileWriter::Constraint>& dependencies) {
    PackageFileWriter file;
    file.packagePart(name, version);
    file.description(name + " package");
    if (!dependencies.empty()) {
        file.dependencies(dependencies);
    }
    file.writeTo(m_packages.file(fileName));
}

Target WindowFixture::router(uint8_t last, const std::string& label) {
    Target t;
    t.isRouter = 1;
    t.arch = 0;
    t.label = label;
    // Only the last byte varies: router(1) gets 02:00:00:00:00:01 and drive(1) gets
    // FF:FF:FF:FF:FF:01, so the two kinds never share an address.
    t.mac.bytes = {0x02, 0x00, 0x00, 0x00, 0x00, last};
    t.hasBranding = 0;
    t.notProtected = 1;
    t.status = static_cast<uint32_t>(TargetStatus::Ready);
    return t;
}

Target WindowFixture::drive(uint8_t last, uint32_t driveType) {
    Target t;
    t.isRouter = 0;
    t.label = "sdb";
    t.mac.bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, last};
    t.driveType = driveType;
    t.status = static_cast<uint32_t>(TargetStatus::Ready);
    return t;
}

Target& WindowFixture::announceAndSelect(const Target& record) {
    m_services.discovered.push_back(record);
    // The installer service stamps a record with the time of its announcement.
    m_services.discovered.back().lastSeen = m_clock.micros();
    m_window->pollServices();
    select(record.mac);
    Target* t = m_window->targetList().find(record.mac);
    EXPECT_NE(t, nullptr);
    return *t;
}

void WindowFixture::select(const MacAddress& mac) {
    m_window->targetList().select(mac);
    settle();
}

void WindowFixture::settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
}

}  // namespace vantrell::test
