#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/DiskFixture.h"
#include "support/FakeMachine.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell::test {

// vantrell-cli over a test boot image store and a package directory of two packages, dhcp
// depending on system.
inline constexpr uint32_t kVersion = 0x07016600;

class DiskCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_store = makeStore(m_dir)->directory();
        m_packages = m_dir.file("packages");
        ::mkdir(m_packages.c_str(), 0755);
        PackageFileWriter()
            .packagePart("system", kVersion)
            .holePart(0x20, 2000000)
            .writeTo(m_packages + "/system-7.1.npk");
        PackageFileWriter()
            .packagePart("dhcp", kVersion)
            .dependencies({{"system", kVersion, kVersion}})
            .holePart(0x20, 500000)
            .writeTo(m_packages + "/dhcp-7.1.npk");
    }

    // The environment vantrell-cli runs in: the test's store, its PATH when set, the made-up
    // machine's tables when one is given, and m_extraEnvironment.
    std::string environment(const FakeMachine* machine) const {
        std::string environment = "VANTRELL_BOOT_IMAGES=" + shellQuote(m_store);
        if (!m_path.empty()) {
            environment += " PATH=" + shellQuote(m_path);
        }
        if (machine != nullptr) {
            DriveSource source = machine->source();
            environment += " VANTRELL_SYSFS=" + shellQuote(source.sysfsRoot) +
                           " VANTRELL_MOUNTINFO=" + shellQuote(source.mountInfoPath) +
                           " VANTRELL_SWAPS=" + shellQuote(source.swapsPath);
        }
        return environment + " " + m_extraEnvironment;
    }

    // Runs vantrell-cli, stdin from input.
    CommandResult cli(const std::string& arguments, const std::string& input = "",
                      const FakeMachine* machine = nullptr) {
        writeFile(m_dir.file("stdin"), input);
        CommandResult result =
            runShell(environment(machine) + " " VANTRELL_CLI " " + arguments + " <" +
                     shellQuote(m_dir.file("stdin")) + " 2>" + shellQuote(m_dir.file("stderr")));
        m_stderr = readFile(m_dir.file("stderr"));
        return result;
    }

    // Starts vantrell-cli as cli() runs it, without waiting, its output into the files "stdout"
    // and "stderr" (with prefix before each name): its process id.
    pid_t startCli(const std::string& arguments, const FakeMachine* machine = nullptr,
                   const std::string& prefix = "") {
        writeFile(m_dir.file("stdin"), "");
        std::string line = "exec env " + environment(machine) + " " VANTRELL_CLI " " + arguments +
                           " <" + shellQuote(m_dir.file("stdin")) + " >" +
                           shellQuote(m_dir.file(prefix + "stdout")) + " 2>" +
                           shellQuote(m_dir.file(prefix + "stderr"));
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    // The exit status of a command startCli started, once it has ended; -1 when it did not
    // end within limitMs (it is then killed) or ended by a signal.
    int exitStatusOf(pid_t pid, uint32_t limitMs = 120000) {
        int status = 0;
        bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limitMs);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A formatter in PATH that writes its process id into the file "formatter.pid" and waits
    // for the file "release" before it formats: a job held there has taken its drive and
    // wiped its first sector, and writes nothing more until it is released.
    void useHeldFormatter() {
        std::string real = runShell("command -v mkfs.fat").output;
        real = real.substr(0, real.find('\n'));
        putInPath("mkfs.fat", "#!/bin/sh\necho $$ >" + shellQuote(m_dir.file("formatter.pid")) +
                                  "\nwhile [ ! -e " + shellQuote(m_dir.file("release")) +
                                  " ]; do sleep 0.05; done\nexec " + shellQuote(real) +
                                  " \"$@\"\n");
    }
    void releaseFormatter() { writeFile(m_dir.file("release"), ""); }

    // Runs vantrell-cli as cli() does, its standard input a pipe: once the command has asked
    // for the confirmation (its standard output ends with the question), whileAsked runs, then
    // the answer is typed. The exit status; -1 when the command never read its input.
    int cliAnswering(const std::string& arguments, const std::function<void()>& whileAsked,
                     const std::string& answer, const FakeMachine* machine = nullptr) {
        std::string pipe = m_dir.file("answer");
        ::unlink(pipe.c_str());
        // The question of a run before is not this run's.
        ::unlink(m_dir.file("stdout").c_str());
        if (::mkfifo(pipe.c_str(), 0600) != 0) {
            ADD_FAILURE() << "cannot make " << pipe;
            return -1;
        }
        std::string line = "exec env " + environment(machine) + " " VANTRELL_CLI " " + arguments +
                           " <" + shellQuote(pipe) + " >" + shellQuote(m_dir.file("stdout")) +
                           " 2>" + shellQuote(m_dir.file("stderr"));
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The shell opens the pipe before it runs the command; it ends when the pipe closes.
        int input = -1;
        waitUntil(
            [&] {
                input = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return input >= 0 || errno != ENXIO;
            },
            10000);
        bool asked = waitUntil(
            [&] {
                const std::string question = "Type 'yes' to go on: ";
                std::string text = readFile(m_dir.file("stdout"));
                return text.size() >= question.size() &&
                       text.compare(text.size() - question.size(), question.size(), question) == 0;
            },
            30000);
        if (asked) {
            whileAsked();
        }
        if (input >= 0) {
            EXPECT_EQ(::write(input, answer.data(), answer.size()),
                      static_cast<ssize_t>(answer.size()));
            ::close(input);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        m_stderr = readFile(m_dir.file("stderr"));
        EXPECT_TRUE(asked) << m_stderr;
        return input >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A program of the test's, the shell script text, found first in PATH as name.
    void putInPath(const std::string& name, const std::string& text) {
        std::string bin = m_dir.file("bin");
        ::mkdir(bin.c_str(), 0755);
        writeFile(bin + "/" + name, text);
        ASSERT_EQ(::chmod((bin + "/" + name).c_str(), 0755), 0);
        m_path = bin + ":" + std::getenv("PATH");
    }

    TempDir m_dir;
    std::string m_store;
    std::string m_packages;
    std::string m_path;
    std::string m_extraEnvironment;
    std::string m_stderr;
};

}  // namespace vantrell::test
