#pragma once

#include <string>
#include <vector>

namespace vantrell::cli {

// Exit codes of vantrell-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFailed = 3;
// Stopped by SIGINT or SIGTERM while something was still under way.
inline constexpr int kExitStopped = 4;

// One subcommand of vantrell-cli. Each lives in its own file and registers itself with a
// static CommandRegistration, so commands can be added without touching the dispatcher.
struct Command {
    const char* name;
    const char* synopsis;                              // one line for --help
    const char* help;                                  // the command's own --help text
    int (*run)(const std::vector<std::string>& args);  // the arguments after the name
};

const std::vector<Command>& commands();

struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

// A text from the link (a router's label) as it may be written to a terminal: control bytes,
// which could move the cursor, clear the screen or retitle the window, become "?".
std::string terminalText(const std::string& text);

// Writes "vantrell-cli NAME: message" and the hint to standard error; returns kExitUsage.
int usageError(const char* commandName, const std::string& message);

}  // namespace vantrell::cli
