#pragma once

#include <string>

#include "targets/Target.h"

namespace vantrell {

// The generated part of a router's first-boot script: the address lines (when ipAddress and
// prefixLength are both set), the gateway line (only with an address), the console speed line.
std::string generatedScriptText(const Target& job);

// The outcome of buildScript: the script file (none when no script is sent), or the reason it
// could not be made.
struct ScriptBuild {
    // A path that opens the script, "/proc/self/fd/N"; empty when there is none.
    std::string path;
    // The descriptor behind path; the caller owns it and closes it once the script is sent.
    int fd = -1;
    std::string failure;  // empty on success; one of the builder's reasons otherwise

    bool ok() const { return failure.empty(); }
};

// Writes the job's first-boot script into a new memory file (mode 0600, named "autorun.scr"
// and linked nowhere, so the router's addresses and the operator's script vanish with the
// process even when it is killed): nothing with applyDefaultConfig; an empty file with
// keepConfig; otherwise the operator's script (useScript) followed by the generated text.
// Failures: "Could not open temporary file", "Could not open script file", "Could not read
// script", "Could not write file", "Could not write script"; nothing is left open after one.
ScriptBuild buildScript(const Target& job);

}  // namespace vantrell
