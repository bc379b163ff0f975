/*
 * Flattens the arguments into one text and reads a single option from it.
 */
#include "app/StartOptions.h"

namespace vantrell {

StartOptions parseCommandLine(const std::string& commandLine) {
    StartOptions options;
    if (commandLine.find("--current-directory") != std::string::npos) {
        options.useCurrentDirectory = true;
    } else {
        // Reached only without the switch, so the two options never apply together.
        options.kernelOverridePath = commandLine;
    }
    return options;
}

std::string joinArguments(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            text += ' ';
        }
        // Argument boundaries are lost: "a" and "b c" give "a b c".
        text += argv[i];
    }
    return text;
}

}  // namespace vantrell
