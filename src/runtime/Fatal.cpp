/*
 * Ends the process after an unrecoverable error, once the log and the operator have been told.
 * fatalError builds the text, takes a lock it never gives back, logs, and then calls the installed
 * reporter or writes to standard error. The mutexes and the reporter are never destroyed, so a
 * thread can still fail while static objects are being torn down.
 */
#include "runtime/Fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/Log.h"

namespace vantrell {
namespace {

std::mutex& reporterMutex() {
    static std::mutex* instance = new std::mutex;
    return *instance;
}

FatalReporter& reporter() {
    static FatalReporter* instance = new FatalReporter;
    return *instance;
}

std::mutex& exitMutex() {
    static std::mutex* instance = new std::mutex;
    return *instance;
}

}  // namespace

std::string fatalText(std::string_view message, int code) {
    char buffer[256];
    // The GNU strerror_r returns the text and may leave buffer unused, so only the returned
    // pointer counts.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string result(message);
    result += ": ";
    result += text;
    result += " (";
    result += std::to_string(code);
    result += ")";
    return result;
}

void setFatalReporter(FatalReporter newReporter) {
    std::lock_guard<std::mutex> guard(reporterMutex());
    reporter() = std::move(newReporter);
}

void fatalError(std::string_view message) { fatalError(message, errno); }

void fatalError(std::string_view message, int code) {
    std::string text = fatalText(message, code);
    // Only the first failing thread reports; any other waits here until the process exits.
    exitMutex().lock();
    logLine(text);
    FatalReporter show;
    {
        // The reporter is copied so that it runs without reporterMutex held.
        std::lock_guard<std::mutex> guard(reporterMutex());
        show = reporter();
    }
    if (show) {
        show(text);
    } else {
        fprintf(stderr, "Error: %s\n", text.c_str());
        fflush(stderr);
    }
    fflush(stdout);
    // _Exit runs no static destructors, which could pull objects from under threads still running.
    _Exit(1);
}

}  // namespace vantrell
