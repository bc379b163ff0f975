#include "runtime/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "runtime/Format.h"
#include "runtime/LogHistory.h"

namespace vantrell {
namespace {

struct LogState {
    std::mutex mutex;
    LogStream stream = LogStream::StandardOutput;
};

LogState& state() {
    static LogState* instance = new LogState;  // never destroyed: threads may log at exit
    return *instance;
}

void writeLine(FILE* file, std::string_view line) {
    std::string text(line);
    if (text.empty() || text.back() != '\n') {
        text.push_back('\n');
    }
    // One write per line keeps lines whole even against other processes on the same stream.
    fwrite(text.data(), 1, text.size(), file);
    fflush(file);
}

void emit(std::string_view line, bool errorStream) {
    std::string_view trimmed = line;
    if (!trimmed.empty() && trimmed.back() == '\n') {
        trimmed.remove_suffix(1);
    }
    {
        LogState& s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        bool toError = errorStream || s.stream == LogStream::StandardError;
        writeLine(toError ? stderr : stdout, line);
    }
    // The window's copy, outside the log's lock: its listeners may take locks of their own.
    LogHistory::instance().add(trimmed);
}

}  // namespace

void logLine(std::string_view line) {
    emit(line, false);
}

void logErrorLine(std::string_view line) {
    emit(line, true);
}

void logFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vstrprintf(format, args);
    va_end(args);
    logLine(text);
}

void setLogStream(LogStream stream) {
    std::lock_guard<std::mutex> guard(state().mutex);
    state().stream = stream;
}

}  // namespace vantrell
