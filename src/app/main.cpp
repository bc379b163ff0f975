// vantrell, the desktop program: one window that netboots and installs routers and makes
// install disks.
#include <QApplication>

#include "app/ProgramEntry.h"
#include "app/ThreadedServices.h"
#include "runtime/Log.h"

int main(int argc, char** argv) {
    vantrell::setLogStream(vantrell::LogStream::StandardOutput);
    // The command-line text is taken before Qt removes the options it knows.
    std::string commandLine = vantrell::joinArguments(argc, argv);
    QApplication app(argc, argv);
    return vantrell::runProgram(commandLine, [](const vantrell::StartOptions& options) {
        return std::make_unique<vantrell::ThreadedServices>(options.kernelOverridePath);
    });
}
