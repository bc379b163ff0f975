#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell {

// The per-user settings store: a hierarchical key/value store kept in one SQLite database per
// user ($XDG_CONFIG_HOME/Quorvane/VorUdavov.sqlite, mode 0600). Values keep the type and raw bytes
// they were written with; names match without regard to ASCII case; enumeration follows creation
// order; every write is durable when it returns.
//
// Opening, closing and writing fail fatally with the system's messages; a damaged or unreadable
// database file is fatal at open, names the file and is left as it is. Reads never fail: a
// missing or unreadable value yields the caller's default.

enum class RootKey { CurrentUser };

enum RegistryType : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegDword = 4,
    kRegMultiSz = 7,
};

inline constexpr uint32_t kKeyAllAccess = 0xF003F;
inline constexpr size_t kRegistryBufferSize = 4096;
// Text lists (the package sets) are read back whole up to this many bytes, terminators
// included; longer ones are refused when written.
inline constexpr size_t kTextListLimit = 1024 * 1024;

// The settings key and the package sets below it.
inline constexpr const char* kSettingsKeyPath = "SOFTWARE\\Quorvane\\VorUdavov";
inline constexpr const char* kPackageSetsSubkey = "Package Sets";

class Registry {
public:
    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Opens the key, creating it when it does not exist. Fatal "RegCreateKeyEx" on failure.
    void open(RootKey root, std::string_view path, uint32_t access = kKeyAllAccess);
    // Opens or creates a subkey below an open key; access 0 means the parent's access.
    void openSubkey(const Registry& parent, std::string_view name, uint32_t access = 0);
    // Closes the key if one is open. Fatal "RegCloseKey" on failure.
    void close();
    bool isOpen() const;

    // The writes fail fatally with "int RegSetValueEx", "str RegSetValueEx" and "multistr
    // RegSetValueEx". A value the reads could not give back whole (a name past the 4096-byte
    // buffer, a number or text past it, a text list past kTextListLimit, a zero byte inside a
    // text) is refused instead: nothing is stored, a log line names the value, and the result
    // is false. Such values come from the operator's input,
    // so refusing them must not end the program, and storing them cut short would lose data.
    bool setNumber(std::string_view name, uint32_t value);
    bool setText(std::string_view name, std::string_view value);
    bool setTextList(std::string_view name, const std::vector<std::string>& values);

    // The bytes a text list takes in the store: each entry with its zero byte, then one more.
    static size_t textListBytes(const std::vector<std::string>& values);

    uint32_t getNumber(std::string_view name, uint32_t defaultValue) const;
    std::string getText(std::string_view name, std::string_view defaultValue) const;
    std::vector<std::string> getTextList(std::string_view name,
                                         const std::vector<std::string>& defaultValue) const;

    // Name and type of the value at index, in creation order; false when there is none.
    bool enumValue(uint32_t index, std::string& name, uint32_t& type) const;
    // Deletes the named value; the outcome is ignored.
    void deleteValue(std::string_view name);

    // The database file this process uses.
    static std::string databasePath();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    uint32_t m_access = 0;
    std::string m_path;
};

}  // namespace vantrell
