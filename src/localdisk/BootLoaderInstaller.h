#pragma once

#include <optional>
#include <string>

#include "localdisk/ChildProcess.h"
#include "localdisk/DiskTools.h"

namespace vantrell {

// Runs the SYSLINUX installer ("syslinux --install -s DEVICE") on an unmounted FAT volume: it
// writes the volume boot code and the loader files "ldlinux.sys" and "ldlinux.c32". The caller
// polls isRunning(); a program still running when the object goes is killed.
class BootLoaderInstaller {
public:
    // program: the installer to run, by path or searched in PATH.
    explicit BootLoaderInstaller(std::string program = DiskTools{}.bootInstaller)
        : m_program(std::move(program)) {}
    BootLoaderInstaller(const BootLoaderInstaller&) = delete;
    BootLoaderInstaller& operator=(const BootLoaderInstaller&) = delete;

    // Starts the installer; while one still runs, logs "already running" and starts none. A
    // start failure is logged and leaves nothing running.
    void run(const std::string& device);
    bool isRunning();
    // Waits up to ms for the installer to end; true when none runs any more.
    bool waitEnded(uint32_t ms);
    // Ends a running installer at once.
    void cancel();
    // The exit status of the last installer that ended; nothing when none started or ended.
    std::optional<int> exitStatus() const;

    // The boot loader's own "ldlinux.c32", as the installer program carries it and writes it
    // unchanged: the one 32-bit ELF file inside the program, as long as its header says.
    // Nothing when the program cannot be read or carries no such file, or several.
    static std::optional<std::string> carriedModule(const std::string& program);

private:
    std::string m_program;
    std::optional<ChildProcess> m_process;
};

}  // namespace vantrell
