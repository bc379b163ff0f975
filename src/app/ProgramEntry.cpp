#include "app/ProgramEntry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/AppVersion.h"
#include "app/FatalReporter.h"
#include "app/InstanceChannel.h"
#include "app/MainWindow.h"
#include "app/MessageBoxes.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "install/InstallerPortLock.h"
#include "install/LinkHeader.h"
#include "runtime/Fatal.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

// How long a second copy waits for the first to have raised its window.
constexpr int kRaiseWaitMillis = 2000;

void bringToFront(QWidget& window) {
    if (window.isMinimized()) {
        window.showNormal();
    }
    window.raise();
    window.activateWindow();
}

}  // namespace

int runProgram(const std::string& commandLine, const ServicesFactory& makeServices) {
    logLine(std::string("Version: ") + kFullVersion);
    installGuiFatalReporter();

    // Held until the process ends; the system releases the lock then.
    static SingleInstanceLock instanceLock;
    switch (instanceLock.acquire(singleInstanceLockPath())) {
        case SingleInstanceLock::Result::Acquired:
            break;
        case SingleInstanceLock::Result::HeldElsewhere:
            // The first copy's window comes to the front, with this copy's message beside it;
            // a first copy that does not answer leaves the message to take the keyboard.
            if (InstanceChannel::askToRaise(singleInstanceChannelPath(), kRaiseWaitMillis)) {
                showErrorBoxBeside(kAlreadyRunningText);
            } else {
                showErrorBox(nullptr, kAlreadyRunningText);
            }
            return 0;
        case SingleInstanceLock::Result::Failed:
            fatalError("CreateMutex() failed");
    }

    // Held until the process ends too: another installer on this port (vantrell-cli install)
    // would offer every router a second time.
    static InstallerPortLock portLock;
    switch (portLock.acquire(kInstallerPort)) {
        case InstallerPortLock::Result::Acquired:
            break;
        case InstallerPortLock::Result::HeldElsewhere:
            showErrorBox(nullptr, QString::fromStdString(portLock.text()));
            return 0;
        case InstallerPortLock::Result::Failed:
            showErrorBox(nullptr, QString::fromStdString(portLock.text()));
            return 1;
    }

    logLine("cmd: " + commandLine);
    StartOptions options = parseCommandLine(commandLine);
    logLine(std::string("cd: ") + (options.useCurrentDirectory ? "1" : "0"));
    logLine("ko: '" + options.kernelOverridePath + "'");

    // SIGTERM and SIGINT close the window as its close button does, settings and all, without
    // the question about running installs: nobody may be there to answer it.
    MainWindow* shown = nullptr;
    TerminationSignals closeOnSignal([&shown](int signal) {
        logFormat("signal %d: closing the window", signal);
        if (shown != nullptr) {
            shown->closeUnasked();
        }
    });
    // Later copies ask for the window through the channel beside the lock.
    InstanceChannel channel(singleInstanceChannelPath(), [&shown] {
        if (shown != nullptr) {
            bringToFront(*shown);
        }
    });
    auto window = std::make_unique<MainWindow>(options, makeServices(options));
    shown = window.get();
    int code = QApplication::exec();
    logLine("run out");
    window.reset();
    logLine("exit");
    return code;
}

}  // namespace vantrell
