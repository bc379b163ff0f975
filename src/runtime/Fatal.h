#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vantrell {

// The one path for fatal errors: "<message>: <system text> (<code>)" goes to the diagnostic
// log, then to the reporter the front end installed (standard error when there is none), and the
// process exits with code 1. Safe to call from any thread; a second caller while the first is
// reporting waits for the exit.
[[noreturn]] void fatalError(std::string_view message);            // errno at the call
[[noreturn]] void fatalError(std::string_view message, int code);  // an explicit error code

// The full text fatalError reports for message and code.
std::string fatalText(std::string_view message, int code);

// The reporter shows the text to the operator and returns; fatalError then exits. The desktop
// program installs its "Error" message box here.
using FatalReporter = std::function<void(const std::string& text)>;
void setFatalReporter(FatalReporter reporter);

}  // namespace vantrell
