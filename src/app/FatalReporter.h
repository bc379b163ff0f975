#pragma once

#include <string>

namespace vantrell {

// Shows a fatal error in the "Error" box with the error icon on the user-interface thread,
// whichever thread failed, and returns once the operator has closed it. A worker whose report
// the user-interface thread does not pick up within a few seconds (it may be the thread that
// is stuck) returns without a box; the error is in the log either way.
void showFatalOnGuiThread(const std::string& text);

// Makes showFatalOnGuiThread the fatal-error reporter.
void installGuiFatalReporter();

}  // namespace vantrell
