#pragma once

#include <string>
#include <string_view>

namespace vantrell {

// The diagnostic log: plain lines, no time stamps, written whole and flushed as they happen.
// Lines from different threads never interleave. Every line is also kept in the LogHistory,
// which the window shows; whoever wants the lines as they come (the Log pane, a test)
// subscribes there.

enum class LogStream { StandardOutput, StandardError };

// Writes one line to the diagnostic log; a trailing newline is added when the text lacks one.
void logLine(std::string_view line);

// printf-style convenience over logLine.
void logFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The few lines that go to the error stream whatever the log's own stream is.
void logErrorLine(std::string_view line);

// Where the diagnostic log goes: standard output for the desktop program, standard error for
// vantrell-cli, whose standard output carries its results.
void setLogStream(LogStream stream);

}  // namespace vantrell
