#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace vantrell {

// The SQLite file behind Registry: one connection, key rows and value rows. Key paths and value
// names arrive already folded for matching; the names as first written are kept for listing.
//
// The connection runs in WAL mode with synchronous commits, so a write is on disk when it returns
// and another process can read meanwhile; a busy file is waited for up to the lock limit.
class SettingsDatabase {
public:
    // Opens the file, which must exist, and checks it whole. An unreadable, read-only or corrupt
    // file is fatal with failMessage and the file's name: it is never replaced.
    static std::unique_ptr<SettingsDatabase> open(const std::string& file,
                                                  std::string_view failMessage);
    ~SettingsDatabase();
    SettingsDatabase(const SettingsDatabase&) = delete;
    SettingsDatabase& operator=(const SettingsDatabase&) = delete;

    // Adds the key row unless it exists. Fatal with failMessage on failure.
    void ensureKey(const std::string& path, const std::string& foldedPath,
                   std::string_view failMessage);

    struct Value {
        uint32_t type = 0;
        std::string data;
    };
    // The value, or nothing when it is missing or cannot be read.
    std::optional<Value> read(const std::string& foldedKey, const std::string& foldedName) const;

    // Stores the value, replacing the data and type of an existing one in place so it keeps its
    // position and its first-written name. Fatal with failMessage on failure.
    void write(const std::string& foldedKey, const std::string& name, const std::string& foldedName,
               uint32_t type, std::string_view data, std::string_view failMessage);

    struct Entry {
        std::string name;
        uint32_t type = 0;
    };
    // The value at index in creation order, or nothing.
    std::optional<Entry> entryAt(const std::string& foldedKey, uint32_t index) const;

    // Deletes the value; failures are ignored.
    void remove(const std::string& foldedKey, const std::string& foldedName);

    // Closes the connection; false when it would not close.
    bool close();

    const std::string& file() const { return m_file; }

private:
    SettingsDatabase(sqlite3* db, std::string file) : m_db(db), m_file(std::move(file)) {}
    [[noreturn]] void fail(std::string_view message, int rc) const;

    sqlite3* m_db;
    std::string m_file;
};

}  // namespace vantrell
