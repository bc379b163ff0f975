#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Sync.h"

namespace vantrell {

// A program started with its standard input and its standard output and error on pipes. A child
// still running when the object goes is killed and reaped, so no program outlives the step that
// started it; and the kernel kills it when the thread that started it ends, so none outlives this
// process either, however it ends.
class ChildProcess {
public:
    enum class Input { Pipe, Null };

    // Starts argv[0] (searched in PATH when it holds no slash) with this process's environment
    // plus the NAME=value entries of extraEnvironment; nothing when it cannot start, with the
    // reason in *error.
    // With discardErrors, the standard error goes to /dev/null and output() holds only what the
    // child wrote to its standard output.
    static std::optional<ChildProcess> start(const std::vector<std::string>& argv, Input input,
                                             std::string* error = nullptr,
                                             const std::vector<std::string>& extraEnvironment = {},
                                             bool discardErrors = false);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    // Writes all bytes to the child's input; false when the child stopped reading. Never raises
    // SIGPIPE.
    bool writeInput(const void* data, size_t size);
    void closeInput();

    // Everything the child wrote so far, collected by waitFor and isRunning.
    const std::string& output() const { return m_output; }
    void clearOutput() { m_output.clear(); }

    enum class Outcome { Exited, TimedOut, Cancelled };
    // Collects output until the child ends, timeLimitMs passes (kInfinite: no limit) or cancel is
    // set. The child keeps running after TimedOut and Cancelled; kill() ends it.
    Outcome waitFor(uint32_t timeLimitMs, Event* cancel = nullptr);

    // True while the child has not ended; collects pending output.
    bool isRunning();
    // Waits up to ms for the child to end, collecting output; true once it has ended.
    bool waitEnded(uint32_t ms);
    // Waits up to ms for output or the child's end, collecting what has arrived; true once the
    // child has ended (its output then collected whole).
    bool waitOutput(uint32_t ms);
    // The exit status once ended: the exit code, or 128 + signal.
    int exitStatus() const { return m_status; }

    // Ends the child by SIGKILL and reaps it; false when it could not be signalled.
    bool kill();

    pid_t pid() const { return m_pid; }

private:
    ChildProcess() = default;
    bool reap(bool block);
    void release();
    void drainOutput(int timeoutMs);

    pid_t m_pid = -1;
    int m_pidfd = -1;  // readable once the child has ended; -1 on kernels without pidfd
    int m_input = -1;
    int m_outputFd = -1;
    bool m_ended = false;
    int m_status = -1;
    std::string m_output;
};

// The command line of argv as a log shows it, words joined by blanks.
std::string commandLine(const std::vector<std::string>& argv);

// The full path of a program as PATH finds it; the name itself when PATH does not.
std::string resolveProgram(const std::string& name);

}  // namespace vantrell
