#pragma once

#include <string>

namespace vantrell {

// One running copy per user: an exclusive lock on a file in the user's runtime directory,
// held until the process ends (the system drops it then, however the process ends).
class SingleInstanceLock {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Failed leaves errno set.
    Result acquire(const std::string& path);

private:
    int m_fd = -1;
};

// "$XDG_RUNTIME_DIR/SingleRorazidInstanceMutex.lock", or in the temporary directory with the
// user id in the name when there is no runtime directory.
std::string singleInstanceLockPath();

}  // namespace vantrell
