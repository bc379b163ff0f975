/*
 * Writes an installer's status to a per-process file and, on the reading side, collects such files
 * from the status directories. A publisher is polled with rows: publish limits how often it looks,
 * reads the install record if that changed, compares the rows with those last written and replaces
 * the file when there is enough news. Readers match the process id and start time in each file
 * against /proc, which is how a file left by a dead process is told from a live one. Both sides
 * rely on the same file name pattern and the same environment variables.
 */
#include "install/StatusPublisher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "runtime/Log.h"

namespace vantrell {
namespace {

constexpr const char* kFilePrefix = "installer-";
constexpr const char* kFileSuffix = ".json";
// The end of the record that is read for its newest lines; a line is a few hundred bytes.
constexpr off_t kRecordTailBytes = 64 * 1024;

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host's directory, made by root when the package has not made it yet: sticky and open to
// every user, so an installer run by any user can publish and only its owner can replace it.
bool hostDirectoryUsable() {
    if (!isDirectory(kStationStatusDirectory) && ::geteuid() == 0) {
        ::mkdir("/run/vantrell", 0755);
        // mkdir applies the umask, which could strip the write bits, hence the chmod after it.
        // That runs only when this call made the directory, so the mode of an existing one is left
        // alone.
        if (::mkdir(kStationStatusDirectory, 01777) == 0) {
            ::chmod(kStationStatusDirectory, 01777);
        }
    }
    // Creating and renaming files in a directory takes both write and search permission on it.
    return isDirectory(kStationStatusDirectory) &&
           ::access(kStationStatusDirectory, W_OK | X_OK) == 0;
}

std::string userDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path would depend on the working directory, so it counts as unset.
    if (runtime == nullptr || runtime[0] != '/') {
        return std::string();
    }
    return std::string(runtime) + "/vantrell-status";
}

std::string readWhole(int fd) {
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a read error both end the loop, so the caller gets whatever was read up
        // to then.
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

enum Sameness { SameStatus, SameProgress };

// Whether two row lists show the same: the same routers with the same status texts and
// addresses (SameStatus), and the same progress as well (SameProgress).
bool sameRows(const std::vector<StatusRow>& a, const std::vector<StatusRow>& b, Sameness what) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const StatusRow& x = a[i];
        const StatusRow& y = b[i];
        const InstallProgress& p = x.progress;
        const InstallProgress& q = y.progress;
        if (x.mac != y.mac || x.label != y.label || x.isRouter != y.isRouter ||
            x.ipAddress != y.ipAddress || x.prefixLength != y.prefixLength ||
            x.gateway != y.gateway || p.status != q.status || p.statusText != q.statusText) {
            return false;
        }
        if (what == SameProgress &&
            (p.progressDone != q.progressDone || p.progressTotal != q.progressTotal ||
             p.fileNumber != q.fileNumber || p.fileCount != q.fileCount ||
             p.bytesPerSecond != q.bytesPerSecond)) {
            return false;
        }
    }
    return true;
}

std::vector<StatusRow> shownRows(const std::vector<StatusRow>& rows) {
    if (rows.size() <= StatusPublisher::kMaxRows) {
        return rows;
    }
    std::vector<const StatusRow*> all;
    all.reserve(rows.size());
    for (const StatusRow& row : rows) {
        all.push_back(&row);
    }
    return mostTellingRows(all, StatusPublisher::kMaxRows);
}

}  // namespace

// Works on indexes so that the original order can be restored after the choice. With limit 3 and
// the statuses Done, Ready, Done, Installing, the ranks are 2, 1, 2, 0 and the indexes sort to 3,
// 1, 2, 0. The first three are kept and sorted back to 1, 2, 3, so the older Done row falls out.
std::vector<StatusRow> mostTellingRows(const std::vector<const StatusRow*>& rows, size_t limit) {
    auto rank = [](TargetStatus status) {
        switch (status) {
            case TargetStatus::Installing:
            case TargetStatus::WaitingReboot:
                return 0;
            case TargetStatus::Ready:
                return 1;
            default:
                return 2;
        }
    };
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // When everything fits, the ranking is skipped and the rows are copied as they stand.
    if (order.size() > limit) {
        // Later rows are the newer ones: among the finished the newest win.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            int ra = rank(rows[a]->progress.status);
            int rb = rank(rows[b]->progress.status);
            // Within ranks 0 and 1 the earlier rows win, while in rank 2 the later ones do.
            return ra != rb ? ra < rb : (ra == 2 ? a > b : a < b);
        });
        order.resize(limit);
        std::sort(order.begin(), order.end());
    }
    std::vector<StatusRow> shown;
    shown.reserve(order.size());
    for (size_t i : order) {
        shown.push_back(*rows[i]);
    }
    return shown;
}

std::string statusPublishDirectory() {
    const char* explicitDirectory = std::getenv("VANTRELL_STATUS_DIR");
    // A variable that is set but empty is treated like one that is not set.
    if (explicitDirectory != nullptr && explicitDirectory[0] != '\0') {
        ::mkdir(explicitDirectory, 0755);  // one level, as a runtime directory is made
        // The path is returned whether or not mkdir succeeded, since it also fails for a directory
        // that already exists. A directory that cannot be used shows up later, when write opens
        // its temporary file.
        return explicitDirectory;
    }
    if (hostDirectoryUsable()) {
        return kStationStatusDirectory;
    }
    std::string own = userDirectory();
    if (!own.empty() && (isDirectory(own) || ::mkdir(own.c_str(), 0700) == 0)) {
        return own;
    }
    return std::string();
}

// Creates nothing. Both directories are listed because a publisher that cannot use the host's one
// falls back to the user's own. The host's comes first, and readInstallerStatuses keeps the first
// file it accepts for a process.
std::vector<std::string> statusReadDirectories() {
    const char* explicitDirectory = std::getenv("VANTRELL_STATUS_DIR");
    if (explicitDirectory != nullptr && explicitDirectory[0] != '\0') {
        return {explicitDirectory};
    }
    std::vector<std::string> directories{kStationStatusDirectory};
    std::string own = userDirectory();
    if (!own.empty()) {
        directories.push_back(own);
    }
    return directories;
}

uint64_t processStartTime(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks and parentheses: fields count from the
    // last ")". The start time is field 22; the state after ")" is field 3.
    size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(end + 1));
    std::string value;
    // Ends early when the fields run out, which leads to the 0 below.
    for (int index = 3; index <= 22 && fields >> value; ++index) {
        if (index == 22) {
            return std::strtoull(value.c_str(), nullptr, 10);
        }
    }
    return 0;
}

StatusPublisher::StatusPublisher(std::string directory, std::string program, std::string recordPath)
    : m_directory(std::move(directory)), m_recordPath(std::move(recordPath)) {
    // The process id and start time are taken once, here, and readers check both. The object must
    // therefore be constructed in the process that publishes: a child forked later would still
    // write under its parent's id.
    m_status.pid = ::getpid();
    m_status.processStart = processStartTime(m_status.pid);
    m_status.program = std::move(program);
    // With no directory m_path stays empty, which makes due false on each call and so turns
    // publish into a no-op.
    if (!m_directory.empty()) {
        m_path = m_directory + "/" + kFilePrefix + std::to_string(m_status.pid) + kFileSuffix;
    }
}

StatusPublisher::~StatusPublisher() {
    // The file is removed only if this object put one in place at least once.
    if (m_written) {
        ::unlink(m_path.c_str());
    }
}

bool StatusPublisher::due(uint64_t tickMillis) const {
    // The first look is due at once. After a look at tick 1000 with an interval of 250, the next
    // is due from tick 1250.
    return !m_path.empty() && (!m_looked || tickMillis >= m_lastLookTick + m_lookInterval);
}

void StatusPublisher::publish(const std::vector<StatusRow>& rows, uint64_t tickMillis,
                              std::optional<StatusCounts> allCounts) {
    if (!due(tickMillis)) {
        return;
    }
    // Recorded before anything is compared, so a look that ends without a write also delays the
    // next one.
    m_looked = true;
    m_lastLookTick = tickMillis;
    StatusCounts counts = allCounts ? *allCounts : countsOf(rows);
    unsigned total = counts.ready + counts.installing + counts.ok + counts.failed;
    // The larger of the two numbers decides, because a caller may pass a short selection of rows
    // together with the counts of a much longer list.
    m_lookInterval = std::max<size_t>(total, rows.size()) > kMaxRows ? kCrowdedIntervalMillis
                                                                     : kStatusIntervalMillis;
    // Must come before the comparison below, which uses the m_recordChanged it sets.
    readRecord();
    std::vector<StatusRow> shown = shownRows(rows);
    // A status, text, address, count or record change is written at this look, without waiting for
    // the progress interval. Until a first write succeeds, m_written forces an attempt at each
    // look.
    bool statusChanged = !m_written || m_recordChanged || counts != m_status.counts ||
                         !sameRows(shown, m_status.rows, SameStatus);
    bool progressChanged = !sameRows(shown, m_status.rows, SameProgress);
    // Unsigned subtraction, so tickMillis must not go backwards between calls.
    uint64_t sinceWrite = tickMillis - m_lastWriteTick;
    // With looks every 250 ms, a percentage that moves right after a write is held back at 250 ms
    // and written at 500 ms. With no change at all, the file is rewritten once 5000 ms have
    // passed, which renews its updatedMillis.
    if (!statusChanged && !(progressChanged && sinceWrite >= kProgressIntervalMillis) &&
        sinceWrite < kHeartbeatMillis) {
        return;
    }
    m_status.rows = std::move(shown);
    m_status.counts = counts;
    m_status.updatedMillis = wallClockMillis();
    // The text is built from m_status, so the new rows and counts are stored there before it is
    // known whether the write works.
    if (write(installerText(m_status) + "\n")) {
        m_lastWriteTick = tickMillis;
        m_written = true;
        // Cleared only after a successful write, so a record change survives a failed attempt and
        // is still news at the next look.
        m_recordChanged = false;
    } else {
        m_status.rows.clear();  // tried again at the next look
    }
}

void StatusPublisher::readRecord() {
    if (m_recordPath.empty()) {
        return;
    }
    struct stat st {};
    // The value for a record that cannot be examined. It differs from the empty initial
    // m_recordStamp, so the first call always goes on to read, and a record that disappears later
    // counts as a change too.
    std::vector<int64_t> stamp{-1};
    if (::stat(m_recordPath.c_str(), &st) == 0) {
        // The inode reveals a file replaced by another, and the size and modification time reveal
        // one written in place.
        stamp = {int64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                 int64_t(st.st_mtim.tv_nsec)};
    }
    if (stamp == m_recordStamp) {
        return;
    }
    // The stamp was taken before the file is read. Lines added in between make the next stamp
    // differ, so they are picked up by another read instead of being missed.
    m_recordStamp = std::move(stamp);
    m_status.record = newestRecordEntries(m_recordPath, kRecordLines);
    m_recordChanged = true;
}

bool StatusPublisher::write(const std::string& text) {
    // The temporary file is in the same directory as the final one, because rename replaces a file
    // atomically only within one file system. Its leading dot and ".tmp" ending keep
    // readInstallerStatuses from matching it.
    std::string temporary =
        m_directory + "/." + kFilePrefix + std::to_string(m_status.pid) + kFileSuffix + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // The umask may have narrowed the mode given to open, and other users' status pages need to
    // read the file.
    bool ok = fd >= 0 && ::fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        // A write may take only part of the text, so each round continues from done.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // Saved now because the close below may overwrite errno.
    int error = errno;
    // close can report a write error that was delayed until then, so its result counts before the
    // file is renamed into place.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // Reached with ok set only when the whole text is written and closed. After any earlier
    // failure the previous status file stays as it was.
    if (ok && ::rename(temporary.c_str(), m_path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        if (fd >= 0) {
            ::unlink(temporary.c_str());
        }
        // Said once per cause: the installs go on without the status page.
        std::string message =
            "* status not published in " + m_directory + ": " + std::strerror(error);
        if (message != m_lastError) {
            logLine(message);
            m_lastError = message;
        }
    }
    return ok;
}

std::vector<InstallRecordEntry> newestRecordEntries(const std::string& path, size_t count) {
    // O_NONBLOCK matters before the file type is known: opening a named pipe for reading would
    // otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat st {};
    std::string text;
    // Only a regular file: a named pipe in its place would hold the installer.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // For a record of 100,000 bytes, reading starts at 34,464, which leaves the last 65,536.
        off_t start = st.st_size > kRecordTailBytes ? st.st_size - kRecordTailBytes : 0;
        if (::lseek(fd, start, SEEK_SET) == start) {
            text = readWhole(fd);
        }
        if (start > 0) {
            // The first line read is likely cut.
            size_t newline = text.find('\n');
            // If the tail holds no newline it is all one cut line, and everything is dropped.
            text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
        }
    }
    ::close(fd);
    std::vector<InstallRecordEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (std::optional<InstallRecordEntry> entry = parseRecordLine(line)) {
            entries.push_back(std::move(*entry));
        }
    }
    if (entries.size() > count) {
        // Entries are in file order, so the surplus goes from the front: of 12 entries with a
        // count of 10, the first two are erased.
        entries.erase(entries.begin(), entries.end() - static_cast<long>(count));
    }
    return entries;
}

std::vector<InstallerStatus> readInstallerStatuses(const std::vector<std::string>& directories) {
    std::vector<InstallerStatus> found;
    std::set<pid_t> seen;
    std::set<std::string> read;
    for (const std::string& directory : directories) {
        // A directory listed twice under the same spelling is read once.
        if (!read.insert(directory).second) {
            continue;
        }
        DIR* dir = ::opendir(directory.c_str());
        if (dir == nullptr) {
            continue;
        }
        while (dirent* item = ::readdir(dir)) {
            std::string name = item->d_name;
            if (name.rfind(kFilePrefix, 0) != 0 || name.size() <= std::strlen(kFileSuffix) ||
                name.compare(name.size() - std::strlen(kFileSuffix), std::string::npos,
                             kFileSuffix) != 0) {
                continue;
            }
            std::string path = directory + "/" + name;
            // Opened relative to the directory being listed, without following a symbolic link of
            // that name and without blocking on a pipe.
            int fd = ::openat(::dirfd(dir), name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            struct stat st {};
            std::string text;
            // Anything but a regular file below 16 MiB leaves text empty, which bounds the memory
            // one file can take.
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (16 << 20)) {
                text = readWhole(fd);
            }
            ::close(fd);
            std::optional<InstallerStatus> status = parseInstallerJson(text);
            if (!status) {
                continue;
            }
            // The file must be its process's own: the process id alive, started when the file
            // says, and run by the file's owner. Anything else is a leftover (or a forgery).
            struct stat process {};
            // A start time of 0 has to be ruled out first: processStartTime also returns 0 for a
            // process that is gone, so the two would compare equal.
            bool alive = status->processStart != 0 &&
                         processStartTime(status->pid) == status->processStart &&
                         ::stat(("/proc/" + std::to_string(status->pid)).c_str(), &process) == 0 &&
                         process.st_uid == st.st_uid &&
                         name == kFilePrefix + std::to_string(status->pid) + kFileSuffix;
            if (!alive) {
                // Only a start time that does not match leads to removal. A file that fails on its
                // owner or its name alone is skipped but left in place.
                if (processStartTime(status->pid) != status->processStart) {
                    ::unlink(path.c_str());  // where the directory lets us; others skip it too
                }
                continue;
            }
            // When a process has a file in more than one directory, the first one accepted wins.
            if (seen.insert(status->pid).second) {
                found.push_back(std::move(*status));
            }
        }
        ::closedir(dir);
    }
    // readdir gives no defined order, so sorting by process id keeps the list steady from one read
    // to the next.
    std::sort(found.begin(), found.end(),
              [](const InstallerStatus& a, const InstallerStatus& b) { return a.pid < b.pid; });
    return found;
}

}  // namespace vantrell
