#include "install/InstallRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "packages/Architecture.h"
#include "runtime/Format.h"
#include "runtime/HomeDirectory.h"
#include "runtime/Ipv4Text.h"

namespace vantrell {
namespace {

using Json = nlohmann::ordered_json;

// The file an entry of job.packages is read from, as the sender opens it.
std::string packagePath(const std::string& directory, const std::string& entry) {
    // An absolute entry ignores the directory. Otherwise "/pkgs" and "/pkgs/" both turn "a.bin"
    // into "/pkgs/a.bin".
    if (!entry.empty() && entry[0] == '/') {
        return entry;
    }
    if (directory.empty()) {
        return entry;
    }
    return directory.back() == '/' ? directory + entry : directory + "/" + entry;
}

std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Json addressOrNull(uint32_t address) {
    return address == 0 ? Json(nullptr) : Json(dottedQuad(address));
}

// The reverse of addressOrNull: null, another type or unreadable text all come back as 0, which
// stands for no address.
uint32_t addressFrom(const Json& value) {
    if (!value.is_string()) {
        return 0;
    }
    return parseDottedQuad(value.get<std::string>()).value_or(0);
}

// A whole number from 0 to max; anything else (negative, a fraction, too large, another type)
// makes the line damaged.
uint64_t wholeNumber(const Json& value, uint64_t max) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > max) {
        throw std::out_of_range("not a whole number in range");
    }
    return value.get<uint64_t>();
}

// The duration in seconds, as written with its milliseconds: from 0 to about 300 years.
uint64_t durationMillisOf(const Json& value) {
    constexpr double kMaxSeconds = 1e10;
    if (!value.is_number()) {
        throw std::out_of_range("not a number");
    }
    double seconds = value.get<double>();
    if (!(seconds >= 0 && seconds <= kMaxSeconds)) {
        throw std::out_of_range("duration out of range");
    }
    return static_cast<uint64_t>(seconds * 1000.0 + 0.5);
}

std::optional<int64_t> parseTime(const std::string& text) {
    std::tm parts{};
    int millis = 0;
    // All seven numbers must be read, so a time without its milliseconds is refused rather than
    // taken as .000.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the parts as UTC, matching gmtime_r in recordTimeText; mktime would shift each
    // time by the local zone. "1970-01-01T00:00:01.250Z" gives 1 * 1000 + 250 = 1250.
    return int64_t(timegm(&parts)) * 1000 + millis;
}

bool makeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// The record's directory: made when the record is the default one, a place of our own;
// anywhere else it must exist, so a mistyped --record makes no directories. False with
// errno set, ENOENT for a directory that does not exist.
bool haveDirectory(const std::string& path) {
    if (path == defaultRecordPath()) {
        return makeDirectories(path);
    }
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) {
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::string reasonOf(int code) {
    return code == ENOENT ? "directory does not exist" : std::strerror(code);
}

// Without O_NONBLOCK a named pipe would wait in the open for a reader, holding the command or
// the window; one without a reader is refused (ENXIO). Writes then block as usual.
int openForAppend(const std::string& path) {
    // It holds the routers' addresses and the options: for the user alone, like the settings.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    // One write for the line: appends of other writers land before or after it, never inside.
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    while (written < 0 && errno == EINTR) {
        written = ::write(fd, bytes.data(), bytes.size());
    }
    return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace

// A digest is reused while the path's size and modification time stay the same, so a large package
// is not hashed again for each install.
std::optional<FileDigest> PackageDigests::digestOf(const std::string& path) {
    // The stat comes before the hashing. If the file is rewritten meanwhile, the cache holds the
    // older time and the next call hashes again instead of trusting a mixed digest.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    int64_t mtime = int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    auto it = m_cache.find(path);
    if (it != m_cache.end() && it->second.size == info.st_size && it->second.mtimeNanos == mtime) {
        return it->second.digest;
    }
    FileDigest digest;
    // A failure is not cached, so the next call tries the file again.
    if (!digestFile(path, digest)) {
        return std::nullopt;
    }
    m_cache[path] = Cached{info.st_size, mtime, digest};
    return digest;
}

int64_t wallClockMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Copies what the record needs out of the job before the install runs. Packages keep the order of
// the job, and the digests are taken now, from the same paths the sender opens.
InstallRecordEntry startRecordEntry(const Target& job, PackageDigests& digests, int64_t wallMillis,
                                    uint64_t tickMillis) {
    InstallRecordEntry entry;
    entry.startedMillis = wallMillis;
    entry.durationMillis = tickMillis;  // the start, until finishRecordEntry
    entry.mac = job.mac;
    entry.label = job.label;
    entry.arch = job.arch;
    entry.installerVersion = job.installerVersion;
    for (const std::string& package : job.packages) {
        RecordedPackage recorded;
        recorded.path = packagePath(job.packageDir, package);
        recorded.name = lastComponent(package);
        // A package that cannot be hashed is still listed, with no size and an empty hash, which
        // recordLine writes as null.
        if (std::optional<FileDigest> digest = digests.digestOf(recorded.path)) {
            recorded.size = digest->size;
            recorded.sha256 = digest->sha256;
        }
        entry.packages.push_back(std::move(recorded));
    }
    entry.ipAddress = job.ipAddress;
    entry.prefixLength = job.prefixLength;
    entry.gateway = job.gateway;
    entry.keepConfig = job.keepConfig != 0;
    entry.keepBranding = job.keepBranding != 0;
    entry.applyDefaultConfig = job.applyDefaultConfig != 0;
    entry.baudRate = job.baudRate;
    entry.scriptPath = job.useScript ? job.scriptPath : std::string();
    return entry;
}

// Must run exactly once per entry, with a tick from the same clock as startRecordEntry: it
// replaces the stored start tick with the difference, and a second call would subtract that
// difference instead.
void finishRecordEntry(InstallRecordEntry& entry, const InstallProgress& final, int64_t wallMillis,
                       uint64_t tickMillis) {
    entry.endedMillis = wallMillis;
    // The length comes from the ticks, not the wall times, so setting the system clock during an
    // install does not distort it. Ticks 5000 and 12500 give 7500, written as 7.5 seconds; a tick
    // below the start gives 0 instead of wrapping around.
    entry.durationMillis =
        tickMillis >= entry.durationMillis ? tickMillis - entry.durationMillis : 0;
    entry.status = static_cast<uint32_t>(final.status);
    entry.statusText = final.statusText;
}

std::string recordTimeText(int64_t wallMillis) {
    // Rounded down, so a time before 1970 keeps its milliseconds from 0 to 999.
    int64_t millis = ((wallMillis % 1000) + 1000) % 1000;
    time_t seconds = static_cast<time_t>((wallMillis - millis) / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return strprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     static_cast<int>(millis));
}

std::string recordLine(const InstallRecordEntry& e) {
    Json packages = Json::array();
    for (const RecordedPackage& p : e.packages) {
        packages.push_back({
            {"name", p.name},
            {"path", p.path},
            {"size", p.size ? Json(*p.size) : Json(nullptr)},
            {"sha256", p.sha256.empty() ? Json(nullptr) : Json(p.sha256)},
        });
    }
    const char* arch = architectureName(e.arch);
    // The ordered JSON type writes the keys in the order given here.
    Json line = {
        {"started", recordTimeText(e.startedMillis)},
        {"ended", recordTimeText(e.endedMillis)},
        {"seconds", static_cast<double>(e.durationMillis) / 1000.0},
        {"mac", e.mac.toString()},
        {"label", e.label},
        {"arch", arch != nullptr ? Json(arch) : Json(nullptr)},
        {"installerVersion", formatVersion(e.installerVersion)},
        {"packages", packages},
        {"address", addressOrNull(e.ipAddress)},
        {"prefixLength", e.prefixLength},
        {"gateway", addressOrNull(e.gateway)},
        {"options",
         {
             {"keepConfig", e.keepConfig},
             {"keepBranding", e.keepBranding},
             {"applyDefaultConfig", e.applyDefaultConfig},
             {"baudRate", e.baudRate},
             {"script", e.scriptPath.empty() ? Json(nullptr) : Json(e.scriptPath)},
         }},
        {"status", statusText(static_cast<TargetStatus>(e.status))},
        {"statusText", e.statusText},
    };
    // A label is the router's own text: bytes that are not UTF-8 are replaced, not refused.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<InstallRecordEntry> parseRecordLine(const std::string& text) {
    Json line = Json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) {
        return std::nullopt;
    }
    try {
        InstallRecordEntry e;
        std::optional<MacAddress> mac = MacAddress::parse(line.at("mac").get<std::string>());
        std::optional<int64_t> started = parseTime(line.at("started").get<std::string>());
        std::optional<int64_t> ended = parseTime(line.at("ended").get<std::string>());
        if (!mac || !started || !ended) {
            return std::nullopt;
        }
        e.mac = *mac;
        e.startedMillis = *started;
        e.endedMillis = *ended;
        e.durationMillis = durationMillisOf(line.at("seconds"));
        e.label = line.value("label", "");
        const Json& arch = line.at("arch");
        e.arch = arch.is_string() ? architectureByName(arch.get<std::string>()).value_or(0) : 0;
        e.installerVersion = parseVersion(line.value("installerVersion", ""));
        for (const Json& p : line.at("packages")) {
            RecordedPackage recorded;
            recorded.name = p.at("name").get<std::string>();
            recorded.path = p.value("path", "");
            if (p.at("size").is_number_unsigned()) {
                recorded.size = p.at("size").get<uint64_t>();
            }
            if (p.at("sha256").is_string()) {
                recorded.sha256 = p.at("sha256").get<std::string>();
            }
            e.packages.push_back(std::move(recorded));
        }
        e.ipAddress = addressFrom(line.at("address"));
        e.prefixLength = static_cast<uint32_t>(wholeNumber(line.at("prefixLength"), 32));
        e.gateway = addressFrom(line.at("gateway"));
        const Json& options = line.at("options");
        e.keepConfig = options.at("keepConfig").get<bool>();
        e.keepBranding = options.at("keepBranding").get<bool>();
        e.applyDefaultConfig = options.at("applyDefaultConfig").get<bool>();
        e.baudRate = static_cast<uint32_t>(wholeNumber(options.at("baudRate"), UINT32_MAX));
        if (options.at("script").is_string()) {
            e.scriptPath = options.at("script").get<std::string>();
        }
        // OK or Failed for a finished install; the last status of one cut off by a signal or a
        // Cancel.
        std::string status = line.at("status").get<std::string>();
        e.status = static_cast<uint32_t>(TargetStatus::Absent);
        for (TargetStatus known : {TargetStatus::Ready, TargetStatus::Done, TargetStatus::Failed,
                                   TargetStatus::Installing, TargetStatus::WaitingReboot}) {
            if (status == statusText(known)) {
                e.status = static_cast<uint32_t>(known);
            }
        }
        e.statusText = line.at("statusText").get<std::string>();
        return e;
    } catch (const std::exception&) {
        // A line cut short or edited by hand: a field missing, of another type or out of range.
        return std::nullopt;
    }
}

std::string defaultRecordPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    // A relative XDG_DATA_HOME is passed over for the home directory, as the record's place would
    // otherwise depend on the working directory.
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        std::string home = homeDirectory();
        if (home.empty()) {
            // An empty path makes append and prepare report "no install record file".
            return {};
        }
        base = home + "/.local/share";
    }
    return base + "/vantrell/installs.jsonl";
}

bool InstallRecordFile::append(const std::string& line, std::string& error) const {
    auto failed = [&](const char* what) {
        error = std::string(what) + " " + m_path + ": " + std::strerror(errno);
        return false;
    };
    if (m_path.empty()) {
        error = "no install record file";
        return false;
    }
    if (!haveDirectory(m_path)) {
        error = "cannot open " + m_path + ": " + reasonOf(errno);
        return false;
    }
    int fd = openForAppend(m_path);
    if (fd < 0) {
        return failed("cannot open");
    }
    // The lock keeps the look at the last byte and the write together against other writers.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string bytes = line + "\n";
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        char last = '\n';
        int reader = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader >= 0) {
            if (::pread(reader, &last, 1, info.st_size - 1) == 1 && last != '\n') {
                bytes.insert(bytes.begin(), '\n');
            }
            ::close(reader);
        }
    }
    bool ok = writeAll(fd, bytes) && ::fdatasync(fd) == 0;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok ? true : failed("cannot write");
}

bool InstallRecordFile::prepare(std::string& error) const {
    if (m_path.empty()) {
        error = "no install record file";
        return false;
    }
    int fd = -1;
    if (haveDirectory(m_path)) {
        fd = openForAppend(m_path);
    }
    if (fd < 0) {
        error = "cannot write the install record " + m_path + ": " + reasonOf(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// Adds to what reading already holds without clearing it. After a read error partway, the entries
// found so far stay in it although the result is false.
bool InstallRecordFile::read(Reading& reading, std::string& error) const {
    auto failed = [&] {
        error = "cannot read " + m_path + ": " + std::strerror(errno);
        return false;
    };
    // Without O_NONBLOCK a named pipe would wait here for a writer.
    int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return failed();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Lines are read in blocks; one longer than any record is damaged and skipped without being
    // held, so a large file that is no record (or has no line breaks) costs no more memory.
    constexpr size_t kMaxLine = 1 << 20;
    std::string text;
    bool tooLong = false;
    size_t number = 0;
    auto endLine = [&] {
        // Blank lines count too, though they are neither entries nor damage, so the numbers
        // reported match those of a text editor, from 1.
        ++number;
        if (tooLong) {
            reading.damagedLines.push_back(number);
        } else if (!text.empty()) {
            if (std::optional<InstallRecordEntry> entry = parseRecordLine(text)) {
                reading.entries.push_back(std::move(*entry));
            } else {
                reading.damagedLines.push_back(number);
            }
        }
        text.clear();
        tooLong = false;
    };
    std::vector<char> block(64 * 1024);
    for (;;) {
        ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            return failed();
        }
        if (got == 0) {
            break;
        }
        const char* at = block.data();
        const char* end = at + got;
        while (at < end) {
            const char* lineEnd = std::find(at, end, '\n');
            // Once a line is too long, the rest of it is skipped up to its break, where endLine
            // notes it as damaged and resets the flag.
            if (!tooLong) {
                text.append(at, lineEnd);
                // Tested after the append, so text can pass the limit by at most one block:
                // 1,048,576 + 65,536 bytes.
                if (text.size() > kMaxLine) {
                    tooLong = true;
                    // Swapping with an empty string gives the memory back; clear() would normally
                    // keep the capacity.
                    std::string().swap(text);
                }
            }
            // No break in the rest of this block: the partial line waits in text for the next one.
            // A break in the block's last byte is found before end, so that line is finished at
            // once.
            if (lineEnd == end) {
                break;
            }
            endLine();
            at = lineEnd + 1;
        }
    }
    ::close(fd);
    // A last line without a break still counts. tooLong is tested on its own because text was
    // emptied when the flag was set.
    if (tooLong || !text.empty()) {
        endLine();
    }
    return true;
}

}  // namespace vantrell
