#include "install/InstallerPortLock.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "runtime/Fatal.h"

namespace vantrell {
namespace {

constexpr const char* kPrefix = "vantrell-installer-link:port";

struct Holder {
    std::string name;
    unsigned long inode = 0;
};

// The abstract unix sockets of this network namespace whose name starts with prefix.
std::vector<Holder> boundNames(const std::string& prefix) {
    std::vector<Holder> found;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the column heads
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, path;
        unsigned long inode = 0;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        if (path.size() > prefix.size() && path[0] == '@' &&
            path.compare(1, prefix.size(), prefix) == 0) {
            found.push_back(Holder{path.substr(1), inode});
        }
    }
    return found;
}

// The process holding the socket with this inode, as far as this user may look; 0 unknown.
long holderProcess(unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    long pid = 0;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long candidate = std::strtol(entry->d_name, &end, 10);
        if (candidate <= 0 || *end != '\0') {
            continue;
        }
        std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (fds == nullptr) {
            continue;
        }
        while (dirent* fd = ::readdir(fds)) {
            char target[64] = {};
            std::string link = fdDir + "/" + fd->d_name;
            ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && wanted == std::string(target, static_cast<size_t>(n))) {
                pid = candidate;
                break;
            }
        }
        ::closedir(fds);
        if (pid != 0) {
            break;
        }
    }
    ::closedir(proc);
    return pid;
}

// Whether two installers on the port would serve the same segment.
bool conflicts(const std::string& ours, const std::string& theirs) {
    return ours == theirs || ours == "*" || theirs == "*";
}

}  // namespace

std::string InstallerPortLock::name(uint16_t port, const std::string& interfaceName) {
    return kPrefix + std::to_string(port) + ":" + (interfaceName.empty() ? "*" : interfaceName);
}

// Closing the descriptor releases the lock. The file itself stays behind, which does no harm,
// since a file that nobody has locked blocks nobody.
InstallerPortLock::~InstallerPortLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

InstallerPortLock::Result InstallerPortLock::acquire(uint16_t port,
                                                     const std::string& interfaceName) {
    const std::string ours = name(port, interfaceName);
    const std::string portPrefix = kPrefix + std::to_string(port) + ":";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (ours.size() + 1 > sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        m_text = fatalText("Cannot take the installer port lock " + ours, errno);
        return Result::Failed;
    }
    std::memcpy(address.sun_path + 1, ours.data(), ours.size());
    socklen_t length = static_cast<socklen_t>(sizeof(sa_family_t) + 1 + ours.size());

    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_text = fatalText("Cannot take the installer port lock: socket() failed", errno);
        return Result::Failed;
    }
    std::string holder;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) {
            errno = error;
            m_text = fatalText("Cannot take the installer port lock: bind() failed", error);
            return Result::Failed;
        }
        holder = ours;
        fd = -1;
    }
    // Names of the same port on other interfaces are bound alongside; one for every interface
    // conflicts with all. Looked at after our own bind, so of two installers starting together
    // at least one sees the other.
    const std::string ourInterface = ours.substr(portPrefix.size());
    unsigned long holderInode = 0;
    for (const Holder& other : boundNames(portPrefix)) {
        bool holdsOurs = !holder.empty() && other.name == ours;
        bool elsewhere = holder.empty() && other.name != ours &&
                         conflicts(ourInterface, other.name.substr(portPrefix.size()));
        if (holdsOurs || elsewhere) {
            holder = other.name;
            holderInode = other.inode;
            break;
        }
    }
    if (holder.empty()) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
        return Result::Acquired;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    long pid = holderInode != 0 ? holderProcess(holderInode) : 0;
    std::string where = holder.substr(portPrefix.size());
    m_text = "Another installer" + (pid > 0 ? " (process " + std::to_string(pid) + ")" : "") +
             " already uses port " + std::to_string(port) +
             (where == "*" ? "" : " on " + where + " of") +
             (where == "*" ? " on this computer" : " this computer") +
             "; stop it first, or every router would be offered twice";
    return Result::HeldElsewhere;
}

}  // namespace vantrell
