#include "localdisk/BootLoaderInstaller.h"

#include <cstdint>
#include <fstream>
#include <iterator>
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

std::optional<std::string> BootLoaderInstaller::carriedModule(const std::string& program) {
    std::ifstream file(resolveProgram(program), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        return std::nullopt;
    }
    // An ELF header of a 32-bit little-endian x86 shared object: what the loader's modules are.
    const std::string magic(
        "\x7f"
        "ELF\x01\x01\x01",
        7);
    auto number = [&](size_t at, size_t size) {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) {
            value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
        }
        return value;
    };
    std::optional<std::string> found;
    // The program's own header, at 0, is not one.
    for (size_t at = bytes.find(magic, 1); at != std::string::npos;
         at = bytes.find(magic, at + 1)) {
        constexpr size_t kHeader = 52;
        if (bytes.size() - at < kHeader || number(at + 16, 2) != 3 || number(at + 18, 2) != 3) {
            continue;  // not ET_DYN for EM_386
        }
        // The section headers come last: their end is the file's.
        uint64_t length = number(at + 32, 4) + number(at + 46, 2) * number(at + 48, 2);
        if (length < kHeader || length > bytes.size() - at) {
            continue;
        }
        if (found) {
            return std::nullopt;
        }
        found = bytes.substr(at, length);
    }
    return found;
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
