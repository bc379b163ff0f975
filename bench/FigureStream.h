#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace vantrell::bench {

// A benchmark prints its figures on standard output, where the diagnostic log of the code it
// runs goes as well, and the log would drown them. The first call moves standard output's
// descriptor to /dev/null, so the log's lines (and children that inherit it) write there, and
// returns a stream on what standard output was, for the figures. Standard error is left alone.
inline FILE* figureStream() {
    static FILE* stream = [] {
        std::fflush(stdout);
        int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        FILE* out = copy >= 0 ? fdopen(copy, "w") : nullptr;
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        bool moved = out != nullptr && null >= 0 && dup2(null, STDOUT_FILENO) >= 0;
        if (null >= 0) {
            close(null);
        }
        if (!moved) {
            // Nothing moved aside: the figures share standard output with the log.
            if (out != nullptr) {
                std::fclose(out);
            } else if (copy >= 0) {
                close(copy);
            }
            return stdout;
        }
        // Each line as it is printed, as on a terminal, so progress shows during long runs.
        setvbuf(out, nullptr, _IOLBF, 0);
        return out;
    }();
    return stream;
}

}  // namespace vantrell::bench
