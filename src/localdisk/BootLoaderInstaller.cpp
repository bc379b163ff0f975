/*
 * Starts the installer as a child process, one at a time, and puts what it printed into the log.
 * run() replaces m_process once the earlier program has ended, and isRunning(), when polled,
 * writes the collected output after the end.
 */
#include "localdisk/BootLoaderInstaller.h"

#include <vector>

#include "localdisk/DiskTools.h"
#include "runtime/Log.h"

namespace vantrell {

void BootLoaderInstaller::run(const std::string& device) {
    if (m_process) {
        if (m_process->isRunning()) {
            logLine("already running");
            return;
        }
        m_process.reset();
    }
    logLine("run embedded prog");
    std::string program = resolveProgram(m_program);
    logLine("exe: " + program);
    // "-s": the safe, slow boot code that works with the most BIOSes.
    std::vector<std::string> argv = {program, "--install", "-s", toolPath(device)};
    logLine("cmdline: " + commandLine(argv));
    std::string error;
    m_process = ChildProcess::start(argv, ChildProcess::Input::Null, &error, mtoolsEnvironment());
    if (!m_process) {
        logLine("execute: CreateProcess failed: " + error);
    }
}

bool BootLoaderInstaller::isRunning() {
    if (!m_process) {
        return false;
    }
    bool running = m_process->isRunning();
    // Output is logged only after the end, in one piece, and then cleared, so further polls do not
    // log it again.
    if (!running && !m_process->output().empty()) {
        logLine(m_process->output());
        m_process->clearOutput();
    }
    return running;
}

bool BootLoaderInstaller::waitEnded(uint32_t ms) {
    return !m_process || m_process->waitEnded(ms);
}

void BootLoaderInstaller::cancel() {
    if (m_process) {
        m_process->kill();
    }
}

std::optional<int> BootLoaderInstaller::exitStatus() const {
    // The status stays -1 until a call to isRunning(), waitEnded() or cancel() has seen the
    // program end.
    if (!m_process || m_process->exitStatus() < 0) {
        return std::nullopt;
    }
    return m_process->exitStatus();
}

}  // namespace vantrell
