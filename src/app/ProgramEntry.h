#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/StartOptions.h"
#include "app/WindowServices.h"

namespace vantrell {

// Makes the services the window runs, given the start-up options (the boot server takes the
// kernel override path).
using ServicesFactory = std::function<std::unique_ptr<WindowServices>(const StartOptions&)>;

// The program's start-up, message loop and end, with its log lines. A QApplication must
// exist. Returns the exit code: 0 when a second copy gives way, the loop's result otherwise.
// Closing the main window ends the process itself with 0.
int runProgram(const std::string& commandLine, const ServicesFactory& makeServices);

// The box a second copy shows before it gives way.
inline constexpr const char* kAlreadyRunningText = "QV Router Install Server is already running";

}  // namespace vantrell
