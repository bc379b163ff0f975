#pragma once

#include <string>

namespace vantrell {

// The two start-up options the command line gives the main window.
struct StartOptions {
    // The package directory is the current directory; no stored directory, no package sets.
    bool useCurrentDirectory = false;
    // Empty, or the file the TFTP server sends instead of every boot image.
    std::string kernelOverridePath;
};

// The command-line text is the program's arguments joined by single spaces. A plain,
// case-sensitive substring search for "--current-directory" selects the current directory;
// otherwise the whole text, quotes and all, is the kernel override path.
StartOptions parseCommandLine(const std::string& commandLine);

// The arguments after the program's name, joined by single spaces.
std::string joinArguments(int argc, char** argv);

}  // namespace vantrell
