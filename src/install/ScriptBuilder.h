#pragma once

#include <string>

#include "install/Target.h"

namespace vantrell {

// The generated part of a router's first-boot script: the address lines (when ipAddress and
// prefixLength are both set), the gateway line (only with an address), the console speed line.
std::string generatedScriptText(const Target& job);

// The outcome of buildScript: the path of the temporary script file (empty when no script is
// sent), or the reason it could not be made.
struct ScriptBuild {
    std::string path;
    std::string failure;  // empty on success; one of the builder's reasons otherwise

    bool ok() const { return failure.empty(); }
};

// $TMPDIR, or /tmp when it is unset or empty.
std::string temporaryDirectory();

// Writes the job's first-boot script into a new file "scrXXXXXX.scr" (mode 0600) in directory:
// nothing with applyDefaultConfig; an empty file with keepConfig; otherwise the operator's
// script (useScript) followed by the generated text. Failures: "Could not open temporary file",
// "Could not open script file", "Could not read script", "Could not write file",
// "Could not write script"; a half-written file is removed.
ScriptBuild buildScript(const Target& job, const std::string& directory = temporaryDirectory());

}  // namespace vantrell
