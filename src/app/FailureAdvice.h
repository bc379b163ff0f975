#pragma once

#include <string>

#include "targets/Target.h"

namespace vantrell {

// The status bar's line for a router install that failed: the router, what went wrong and what
// the technician can do next, such as "bench-3 (02:52:53:00:00:03): No response from router,
// timeout. Check the router's cable and power, and whether it restarted; once it announces
// itself again it can be installed again."
std::string failureAdvice(const Target& router);

}  // namespace vantrell
