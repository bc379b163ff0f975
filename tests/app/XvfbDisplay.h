// A private Xvfb display for the window test programs, started and ended by them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrell::test {

// Starts a program whose output is dropped and which ends with this one; its process id, or -1.
pid_t startQuietly(const std::vector<std::string>& args);

// Starts Xvfb on the first free display; its number, or -1 (pid then -1 too). Bounded to 30 s:
// a loaded machine is slow to start it.
int startXvfb(pid_t& pid);

// Ends a program started above and reaps it; nothing for pid <= 0.
void endQuietly(pid_t pid);

}  // namespace vantrell::test
