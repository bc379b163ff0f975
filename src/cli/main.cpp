/*
 * Runs the command-line program: commands add themselves to a shared list while static objects are
 * constructed, and main later searches that list for its first argument. The chosen command gets
 * the remaining arguments and returns an exit status. That status passes through a final check of
 * standard output, so lost results don't count as success. The helpers for usage errors and
 * terminal text are shared with the commands.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "runtime/Log.h"
#include "runtime/ProgramVersion.h"

namespace vantrell::cli {
namespace {

// The list is a local static, built on first call, because registrations in other source files may
// run before this file's own globals are constructed.
std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}

void printHelp() {
    std::printf(
        "Usage: vantrell-cli COMMAND [OPTIONS]\n"
        "\n"
        "Vantrell installs the Orvanel router operating system: it netboots routers, installs\n"
        "package files onto them over the installer link, and makes bootable install disks.\n"
        "vantrell-cli is the same system without a window. The diagnostic log goes to standard\n"
        "error; standard output carries the command's results.\n"
        "\n"
        "Commands:\n");
    // Sorts a copy, as registration order across source files is not something to rely on.
    std::vector<Command> sorted = registry();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const Command& command : sorted) {
        std::printf("  %-10s %s\n", command.name, command.synopsis);
    }
    std::printf(
        "\n"
        "Run 'vantrell-cli COMMAND --help' for a command's options.\n"
        "\n"
        "Exit status: 0 success, 1 fatal error, 2 usage error, 3 an install failed.\n");
}

// Results that could not be written (a full disk, /dev/full) are no success. A command that
// failed keeps its own status; a closed pipe has already ended the program by SIGPIPE.
int withOutputWritten(int status) {
    // Buffered text may fail only when it is flushed, so the flush has to come before the status
    // is decided. errno is saved at once, before another call can change it.
    int flushed = std::fflush(stdout);
    int error = errno;
    if (status == kExitOk && (flushed != 0 || std::ferror(stdout) != 0)) {
        // If the flush succeeded but the stream's error flag is set, an earlier write failed and
        // errno no longer tells why, hence the general wording.
        std::fprintf(stderr, "vantrell-cli: cannot write the output: %s\n",
                     flushed != 0 ? std::strerror(error) : "a write failed");
        return kExitFatal;
    }
    return status;
}

}  // namespace

const std::vector<Command>& commands() {
    return registry();
}

CommandRegistration::CommandRegistration(const Command& command) {
    registry().push_back(command);
}

// Puts one '?' in place of each control character, so a stored label cannot send terminal
// sequences: ESC [2J shows as ?[2J. Other bytes from 0x80 up pass unchanged, which keeps UTF-8
// letters whole.
std::string terminalText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        auto following = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == 0xC2 && following >= 0x80 && following <= 0x9F) {
            shown += '?';  // a control character of the second range, in UTF-8
            // Skips the second byte of the pair, which would otherwise be copied as a stray
            // continuation byte.
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += '?';
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

// Returns the usage status so that a caller can report and leave in one statement.
int usageError(const char* commandName, const std::string& message) {
    std::fprintf(stderr, "vantrell-cli %s: %s\nTry 'vantrell-cli %s --help'.\n", commandName,
                 message.c_str(), commandName);
    return kExitUsage;
}

}  // namespace vantrell::cli

int main(int argc, char** argv) {
    using namespace vantrell::cli;
    vantrell::setLogStream(vantrell::LogStream::StandardError);
    // argc is tested first because argv[1] is null without arguments. That case prints the same
    // help but exits as a usage error.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printHelp();
        return withOutputWritten(argc < 2 ? kExitUsage : kExitOk);
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("vantrell-cli %s\n", vantrell::kProgramVersion);
        return withOutputWritten(kExitOk);
    }
    for (const Command& command : commands()) {
        if (std::strcmp(command.name, argv[1]) == 0) {
            std::vector<std::string> args(argv + 2, argv + argc);
            // --help is looked for before the command parses anything, so it wins wherever it
            // stands, even beside invalid options.
            if (std::find(args.begin(), args.end(), "--help") != args.end()) {
                std::printf("%s", command.help);
                return withOutputWritten(kExitOk);
            }
            return withOutputWritten(command.run(args));
        }
    }
    std::fprintf(stderr, "vantrell-cli: unknown command '%s'\nTry 'vantrell-cli --help'.\n",
                 argv[1]);
    return kExitUsage;
}
