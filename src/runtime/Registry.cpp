/*
 * Stores named, typed values under key paths in a per-user SQLite database, through calls shaped
 * like the Windows registry's. open creates the file if need be; open and openSubkey both ensure
 * that the key exists and fill Impl, on which the value calls then work. Setters encode a value as
 * bytes, refuse what the read limits would not give back, and log the refusal. On a closed
 * registry the setters end the process, while the getters return their default and deleteValue
 * does nothing.
 */
#include "runtime/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/Fatal.h"
#include "runtime/HomeDirectory.h"
#include "runtime/Log.h"
#include "runtime/SettingsDatabase.h"

namespace vantrell {
namespace {

// Starts the fatal messages raised while opening, as in "RegCreateKeyEx: /x: Permission denied
// (13)".
constexpr const char* kOpenFailure = "RegCreateKeyEx";

// Names and key paths match without regard to ASCII case, as the registry matches them.
std::string fold(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        // Only A to Z change and no locale is asked, so a folded name is the same on every run;
        // letters outside ASCII stay case-sensitive.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

// Creates every missing directory of path, private to the user.
void makeDirectories(const std::string& path) {
    // Searching from 1 skips the root slash. For /a/b the prefixes are /a and then /a/b, the
    // latter when find gives npos and substr takes the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        // EEXIST is the usual answer for parents. It also comes back for a plain file in the way,
        // and then opening the database file fails instead.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            int code = errno;  // building the message may change errno
            fatalError(std::string(kOpenFailure) + ": " + prefix, code);
        }
        if (slash == std::string::npos) {
            return;
        }
    }
}

// The first run creates the file itself, so it is private (0600) whatever the umask; SQLite
// gives its journal files the mode of the database file.
void createDatabaseFile(const std::string& file) {
    size_t slash = file.rfind('/');
    std::string directory = file.substr(0, slash);
    makeDirectories(directory);
    // O_EXCL joins the existence test and the creation in one step, so a file already there keeps
    // its mode and contents.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        int code = errno;
        if (code == EEXIST) {
            return;
        }
        fatalError(std::string(kOpenFailure) + ": " + file, code);
    }
    // The umask can take bits away from the mode given to open; fchmod sets them regardless.
    if (fchmod(fd, 0600) != 0 || fsync(fd) != 0) {
        int code = errno;
        fatalError(std::string(kOpenFailure) + ": " + file, code);
    }
    ::close(fd);
    // Syncing the directory makes the new file's name survive a crash as well. This is best
    // effort: a failure is not reported.
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        ::close(dirFd);
    }
}

// Why a value would not come back whole from the reads, or empty when it would.
std::string unreadableReason(std::string_view name, size_t dataSize, bool zeroInside,
                             size_t readLimit = kRegistryBufferSize) {
    // The same bound as in enumValue, so a name accepted here can be listed again.
    if (name.size() >= kRegistryBufferSize) {
        return "its name is longer than " + std::to_string(kRegistryBufferSize - 1) + " bytes";
    }
    if (name.find('\0') != std::string_view::npos) {
        return "its name holds a zero byte";
    }
    if (zeroInside) {
        return "its text holds a zero byte";
    }
    if (dataSize > readLimit) {
        return "it needs " + std::to_string(dataSize) + " bytes, more than the " +
               std::to_string(readLimit) + " the store reads back";
    }
    return {};
}

// Always returns false, so a setter can log and leave in one statement. The value stored before
// stays as it was.
bool refuse(std::string_view name, const std::string& reason) {
    logLine("setting \"" + std::string(name) + "\" not written: " + reason);
    return false;
}

}  // namespace

// The open key. foldedKey is always fold(keyPath) and is what the value calls look up; keyPath
// keeps the caller's spelling, from which subkey paths are built.
struct Registry::Impl {
    std::unique_ptr<SettingsDatabase> db;
    std::string keyPath;
    std::string foldedKey;
};

Registry::Registry() = default;

// close may end in fatalError, so destroying a Registry whose database does not close ends the
// process.
Registry::~Registry() {
    close();
}

// Only works out the path and creates nothing. An empty result means that no home directory is
// known, which open treats as fatal.
std::string Registry::databasePath() {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as every XDG reader does.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        std::string home = homeDirectory();
        if (home.empty()) {
            return {};
        }
        base = home + "/.config";
    }
    return base + "/Quorvane/VorUdavov.sqlite";
}

void Registry::open(RootKey /*root*/, std::string_view path, uint32_t access) {
    // The database is the user's own, so the one root key is implied by the file.
    close();
    std::string file = databasePath();
    if (file.empty()) {
        fatalError(std::string(kOpenFailure) + ": no home directory", ENOENT);
    }
    createDatabaseFile(file);
    auto impl = std::make_unique<Impl>();
    impl->db = SettingsDatabase::open(file, kOpenFailure);
    impl->keyPath = std::string(path);
    impl->foldedKey = fold(path);
    impl->db->ensureKey(impl->keyPath, impl->foldedKey, kOpenFailure);
    // m_impl is set only after ensureKey has returned, so isOpen never reports a half-opened key.
    m_impl = std::move(impl);
    m_access = access;
    m_path = std::string(path);
}

void Registry::openSubkey(const Registry& parent, std::string_view name, uint32_t access) {
    if (!parent.isOpen()) {
        fatalError(kOpenFailure, EBADF);
    }
    // Everything needed from parent is read before close(), so a registry can move to a subkey of
    // itself. Parent path A\B and name C give A\B\C; an empty parent path adds no separator.
    std::string file = parent.m_impl->db->file();
    std::string keyPath = parent.m_impl->keyPath;
    if (!keyPath.empty()) {
        keyPath += "\\";
    }
    keyPath += name;
    // Access 0 means the parent's access.
    uint32_t subkeyAccess = access != 0 ? access : parent.m_access;
    close();
    auto impl = std::make_unique<Impl>();
    impl->db = SettingsDatabase::open(file, kOpenFailure);
    impl->keyPath = keyPath;
    impl->foldedKey = fold(keyPath);
    impl->db->ensureKey(impl->keyPath, impl->foldedKey, kOpenFailure);
    m_impl = std::move(impl);
    m_access = subkeyAccess;
    m_path.clear();
}

void Registry::close() {
    if (!m_impl) {
        return;
    }
    bool closed = m_impl->db->close();
    m_impl.reset();
    if (!closed) {
        fatalError("RegCloseKey", EBUSY);
    }
}

bool Registry::isOpen() const {
    return m_impl != nullptr;
}

bool Registry::setNumber(std::string_view name, uint32_t value) {
    constexpr const char* failure = "int RegSetValueEx";
    if (!m_impl) {
        fatalError(failure, EBADF);
    }
    if (std::string reason = unreadableReason(name, 4, false); !reason.empty()) {
        return refuse(name, reason);
    }
    // The low byte goes first whatever the machine's byte order: 258 is stored as 2, 1, 0, 0.
    std::string data;
    for (int shift = 0; shift < 32; shift += 8) {
        data.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    m_impl->db->write(m_impl->foldedKey, std::string(name), fold(name), kRegDword, data, failure);
    return true;
}

bool Registry::setText(std::string_view name, std::string_view value) {
    constexpr const char* failure = "str RegSetValueEx";
    if (!m_impl) {
        fatalError(failure, EBADF);
    }
    // getText stops at the first zero byte, so text holding one would come back shortened.
    bool zeroInside = value.find('\0') != std::string_view::npos;
    // The size includes the closing zero byte, so the longest text accepted has
    // kRegistryBufferSize - 1 bytes.
    if (std::string reason = unreadableReason(name, value.size() + 1, zeroInside);
        !reason.empty()) {
        return refuse(name, reason);
    }
    std::string data(value);
    data.push_back('\0');
    m_impl->db->write(m_impl->foldedKey, std::string(name), fold(name), kRegSz, data, failure);
    return true;
}

bool Registry::setTextList(std::string_view name, const std::vector<std::string>& values) {
    constexpr const char* failure = "multistr RegSetValueEx";
    if (!m_impl) {
        fatalError(failure, EBADF);
    }
    // Each entry is followed by a zero byte and one more ends the list: "a" and "bc" take 2 + 3 +
    // 1 = 6 bytes, and an empty list is one zero byte.
    std::string data;
    bool zeroInside = false;
    for (const std::string& entry : values) {
        // A zero byte inside an entry would split it in two when read back.
        zeroInside = zeroInside || entry.find('\0') != std::string::npos;
        data += entry;
        data.push_back('\0');
    }
    data.push_back('\0');
    if (std::string reason = unreadableReason(name, data.size(), zeroInside, kTextListLimit);
        !reason.empty()) {
        return refuse(name, reason);
    }
    m_impl->db->write(m_impl->foldedKey, std::string(name), fold(name), kRegMultiSz, data, failure);
    return true;
}

// Must agree with the layout setTextList builds, so that a list can be measured against
// kTextListLimit without writing it.
size_t Registry::textListBytes(const std::vector<std::string>& values) {
    size_t bytes = 1;
    for (const std::string& entry : values) {
        bytes += entry.size() + 1;
    }
    return bytes;
}

uint32_t Registry::getNumber(std::string_view name, uint32_t defaultValue) const {
    if (!m_impl) {
        return defaultValue;
    }
    // At most 4 bytes go into a zeroed number whatever the stored type; more make the read fail.
    auto value = m_impl->db->read(m_impl->foldedKey, fold(name));
    if (!value || value->data.size() > 4) {
        return defaultValue;
    }
    uint32_t number = 0;
    for (size_t i = 0; i < value->data.size(); ++i) {
        // The step through unsigned char keeps bytes of 128 and more from spreading their sign
        // over the higher bits. Missing high bytes count as zero, so the two bytes 2, 1 also give
        // 258.
        number |= static_cast<uint32_t>(static_cast<unsigned char>(value->data[i])) << (8 * i);
    }
    return number;
}

std::string Registry::getText(std::string_view name, std::string_view defaultValue) const {
    if (!m_impl) {
        return std::string(defaultValue);
    }
    auto value = m_impl->db->read(m_impl->foldedKey, fold(name));
    // The stored type is not looked at: a text list within the limit gives its first entry here.
    if (!value || value->data.size() > kRegistryBufferSize) {
        return std::string(defaultValue);
    }
    // Without a zero byte find gives npos, and the whole data is returned.
    return value->data.substr(0, value->data.find('\0'));
}

std::vector<std::string> Registry::getTextList(std::string_view name,
                                               const std::vector<std::string>& defaultValue) const {
    if (!m_impl) {
        return defaultValue;
    }
    // Text lists are read whole up to their own limit, so a package set of a few hundred
    // files comes back as it was saved.
    auto value = m_impl->db->read(m_impl->foldedKey, fold(name));
    if (!value || value->data.size() > kTextListLimit) {
        return defaultValue;
    }
    // Every entry ends at its zero byte; the walk stops before the final one, so empty entries
    // inside the data stay.
    const std::string& data = value->data;
    std::vector<std::string> entries;
    size_t offset = 0;
    // For the 6 bytes of "a" and "bc" the entries start at 0 and 2; offset then becomes 5, and 5 +
    // 1 < 6 fails. A single empty entry is stored as two zero bytes and comes back as one empty
    // string.
    while (offset + 1 < data.size()) {
        size_t end = data.find('\0', offset);
        if (end == std::string::npos) {
            end = data.size();
        }
        entries.push_back(data.substr(offset, end - offset));
        offset = end + 1;
    }
    return entries;
}

bool Registry::enumValue(uint32_t index, std::string& name, uint32_t& type) const {
    if (!m_impl) {
        return false;
    }
    auto entry = m_impl->db->entryAt(m_impl->foldedKey, index);
    // False stands alike for a closed registry, no entry at index and a name that is too long;
    // name and type are then left untouched.
    if (!entry || entry->name.size() >= kRegistryBufferSize) {
        return false;
    }
    name = entry->name;
    type = entry->type;
    return true;
}

void Registry::deleteValue(std::string_view name) {
    if (m_impl) {
        // The match is on the folded name, so deleting "port" also removes a value written as
        // "Port".
        m_impl->db->remove(m_impl->foldedKey, fold(name));
    }
}

}  // namespace vantrell
