/*
 * Stores typed values in two SQLite tables, one of key paths and one of values, over a single
 * connection that every method shares. Opening runs its checks before its first write: access,
 * then integrity, then journal settings, then the tables. After that each operation prepares its
 * own statement, binds, steps it once and finalizes it on leaving scope, so no statement outlives
 * a call. Failures while opening, adding a key or writing end in fail(), which does not return;
 * reading and removing pass over theirs. Rows are matched by folded names that the caller
 * supplies.
 */
#include "runtime/SettingsDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/Fatal.h"
#include "runtime/Sync.h"

namespace vantrell {
namespace {

// Runs at every open, so both tables are created only if absent. The UNIQUE pair is the conflict
// target write() relies on, and the growing id gives entryAt() its creation order. No foreign key
// ties a value to a key row.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS registry_keys ("
    " folded_path TEXT PRIMARY KEY NOT NULL,"
    " path TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS registry_values ("
    " id INTEGER PRIMARY KEY,"
    " folded_key TEXT NOT NULL,"
    " folded_name TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE (folded_key, folded_name));";

// One prepared statement, finalized when it goes.
class Statement {
public:
    // A failed prepare leaves m_statement null, so callers check prepared() before they bind or
    // step.
    Statement(sqlite3* db, const char* sql) {
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return m_rc == SQLITE_OK; }
    int prepareResult() const { return m_rc; }

    // A null pointer would bind SQL NULL, so empty texts and blobs bind an empty literal.
    void bindText(int index, std::string_view text) {
        // The length is passed because a string_view need not end in a zero byte. SQLITE_TRANSIENT
        // makes SQLite copy the bytes, so the caller's text may go before the step. A NULL here
        // would match no row in a comparison.
        sqlite3_bind_text(m_statement, index, text.empty() ? "" : text.data(),
                          static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int index, std::string_view bytes) {
        // The data column is NOT NULL, so an empty value bound as NULL would be rejected instead
        // of stored.
        sqlite3_bind_blob(m_statement, index, bytes.empty() ? "" : bytes.data(),
                          static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    void bindInt(int index, int64_t value) { sqlite3_bind_int64(m_statement, index, value); }

    int step() { return sqlite3_step(m_statement); }

    // Columns count from 0, while bound parameters count from 1. The bytes are copied because
    // SQLite's pointer lasts only until the next step or finalize, and a zero-length blob comes
    // back as a null pointer.
    std::string columnBytes(int index) const {
        const void* bytes = sqlite3_column_blob(m_statement, index);
        int size = sqlite3_column_bytes(m_statement, index);
        return bytes == nullptr
                   ? std::string()
                   : std::string(static_cast<const char*>(bytes), static_cast<size_t>(size));
    }
    int64_t columnInt(int index) const { return sqlite3_column_int64(m_statement, index); }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_rc;
};

// Why the file cannot be written: its mode or its directory's (EACCES), a read-only file
// system (EROFS), or whatever else the system says; EROFS when the system finds no reason.
int writeRefusal(const std::string& file) {
    // AT_EACCESS tests the effective user and group, the ones that count when a file is opened.
    if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
        return errno;
    }
    // The directory matters because SQLite creates its journal files beside the database.
    // "/a/b.sqlite" gives "/a/"; without a slash, npos + 1 wraps to 0, the result is empty and "."
    // is tested.
    std::string directory = file.substr(0, file.rfind('/') + 1);
    if (faccessat(AT_FDCWD, directory.empty() ? "." : directory.c_str(), W_OK, AT_EACCESS) != 0) {
        return errno;
    }
    return EROFS;
}

// The system error behind a failed SQLite call, for the fatal text.
int errorCode(sqlite3* db, int rc, const std::string& file) {
    // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xFF is 10, SQLITE_IOERR.
    int primary = rc & 0xFF;
    // When the system left no error number, the switch decides: ENOENT for SQLITE_CANTOPEN, EIO
    // for SQLITE_IOERR.
    if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && db != nullptr &&
        sqlite3_system_errno(db) != 0) {
        return sqlite3_system_errno(db);
    }
    switch (primary) {
        case SQLITE_CANTOPEN:
            return ENOENT;
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return EACCES;
        case SQLITE_READONLY:
            return writeRefusal(file);
        case SQLITE_FULL:
            return ENOSPC;
        case SQLITE_NOMEM:
            return ENOMEM;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return EBUSY;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return EUCLEAN;
        default:
            return EIO;
    }
}

// The integrity check's findings, without its banner, on one line for the fatal text.
std::string oneLine(std::string text) {
    const std::string banner = "*** in database main ***\n";
    if (text.compare(0, banner.size(), banner) == 0) {
        text.erase(0, banner.size());
    }
    // The search resumes at the "; " just written, which holds no newline, so the loop ends.
    // "A\nB" becomes "A; B".
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, "; ");
    }
    return text;
}

}  // namespace

std::unique_ptr<SettingsDatabase> SettingsDatabase::open(const std::string& file,
                                                         std::string_view failMessage) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database. FULLMUTEX
    // serializes threads that share the connection.
    int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite hands back a handle even when opening fails, except when it cannot allocate one.
    if (db == nullptr) {
        fatalError(std::string(failMessage) + ": " + file, ENOMEM);
    }
    // Ownership comes before the result check because fail() reads the error text and system error
    // from the handle.
    std::unique_ptr<SettingsDatabase> self(new SettingsDatabase(db, file));
    if (rc != SQLITE_OK) {
        self->fail(failMessage, rc);
    }
    sqlite3_extended_result_codes(db, 1);
    // Another process may be writing; its commits take milliseconds.
    sqlite3_busy_timeout(db, static_cast<int>(kLockTimeoutMs));
    // SQLite may open an unwritable file read-only and still report success, so the mode is asked
    // for separately.
    if (sqlite3_db_readonly(db, "main") == 1) {
        fatalError(std::string(failMessage) + ": " + file + ": cannot be written",
                   writeRefusal(file));
    }

    // Read every page once, so a damaged file stops the program here instead of losing settings
    // value by value later. The file holds a few kilobytes.
    {
        // The block finalizes this statement before the journal mode is switched, which cannot be
        // done while a read is in progress.
        Statement check(db, "PRAGMA quick_check");
        if (!check.prepared()) {
            self->fail(failMessage, check.prepareResult());
        }
        rc = check.step();
        if (rc != SQLITE_ROW) {
            self->fail(failMessage, rc);
        }
        std::string verdict = check.columnBytes(0);
        // An intact file yields the single row "ok"; otherwise the first row's findings go into
        // the fatal text.
        if (verdict != "ok") {
            fatalError(
                std::string(failMessage) + ": " + file + ": damaged (" + oneLine(verdict) + ")",
                EUCLEAN);
        }
    }

    // WAL lets another process read while this one writes; FULL makes each commit reach the disk
    // before it returns. When the mode cannot be switched (another connection holds the file
    // just then) the rollback journal serves as well, only with shorter waits for readers.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // This setting belongs to the connection, not the file, so each open must make it again.
    rc = sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        self->fail(failMessage, rc);
    }
    rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        self->fail(failMessage, rc);
    }
    return self;
}

SettingsDatabase::~SettingsDatabase() {
    close();
}

// Call it right after the failing call: sqlite3_errmsg describes the connection's latest error,
// and another call could replace it.
void SettingsDatabase::fail(std::string_view message, int rc) const {
    std::string text = std::string(message) + ": " + m_file + ": ";
    text += m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    fatalError(text, errorCode(m_db, rc, m_file));
}

void SettingsDatabase::ensureKey(const std::string& path, const std::string& foldedPath,
                                 std::string_view failMessage) {
    // Looking first keeps an existing key from taking the write lock.
    {
        // The inner block ends this read before the insert starts.
        Statement find(m_db, "SELECT 1 FROM registry_keys WHERE folded_path = ?1");
        if (!find.prepared()) {
            fail(failMessage, find.prepareResult());
        }
        find.bindText(1, foldedPath);
        int rc = find.step();
        if (rc == SQLITE_ROW) {
            return;
        }
        if (rc != SQLITE_DONE) {
            fail(failMessage, rc);
        }
    }
    // Another process may add the same key between the look and the insert. DO NOTHING turns that
    // into a normal finish and keeps the path as first written.
    Statement insert(m_db,
                     "INSERT INTO registry_keys (folded_path, path) VALUES (?1, ?2)"
                     " ON CONFLICT (folded_path) DO NOTHING");
    if (!insert.prepared()) {
        fail(failMessage, insert.prepareResult());
    }
    insert.bindText(1, foldedPath);
    insert.bindText(2, path);
    int rc = insert.step();
    if (rc != SQLITE_DONE) {
        fail(failMessage, rc);
    }
}

std::optional<SettingsDatabase::Value> SettingsDatabase::read(const std::string& foldedKey,
                                                              const std::string& foldedName) const {
    Statement select(m_db,
                     "SELECT type, data FROM registry_values"
                     " WHERE folded_key = ?1 AND folded_name = ?2");
    if (!select.prepared()) {
        return std::nullopt;
    }
    select.bindText(1, foldedKey);
    select.bindText(2, foldedName);
    if (select.step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return Value{static_cast<uint32_t>(select.columnInt(0)), select.columnBytes(1)};
}

void SettingsDatabase::write(const std::string& foldedKey, const std::string& name,
                             const std::string& foldedName, uint32_t type, std::string_view data,
                             std::string_view failMessage) {
    // The update leaves out name and id, so a value keeps its first spelling and its place. If
    // "Color" and "COLOR" fold alike, writing both leaves one row, named "Color", with the second
    // one's type and data.
    Statement upsert(m_db,
                     "INSERT INTO registry_values (folded_key, folded_name, name, type, data)"
                     " VALUES (?1, ?2, ?3, ?4, ?5)"
                     " ON CONFLICT (folded_key, folded_name)"
                     " DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!upsert.prepared()) {
        fail(failMessage, upsert.prepareResult());
    }
    upsert.bindText(1, foldedKey);
    upsert.bindText(2, foldedName);
    upsert.bindText(3, name);
    upsert.bindInt(4, type);
    upsert.bindBlob(5, data);
    // No transaction is open around the statement, so it commits by itself, and SQLITE_DONE means
    // the commit has succeeded.
    int rc = upsert.step();
    if (rc != SQLITE_DONE) {
        fail(failMessage, rc);
    }
}

std::optional<SettingsDatabase::Entry> SettingsDatabase::entryAt(const std::string& foldedKey,
                                                                 uint32_t index) const {
    // The index counts the rows present now, not ids. With ids 1, 2 and 5, index 2 finds id 5;
    // once id 2 is removed, index 1 finds it, so removing while listing shifts later entries down.
    Statement select(m_db,
                     "SELECT name, type FROM registry_values WHERE folded_key = ?1"
                     " ORDER BY id LIMIT 1 OFFSET ?2");
    if (!select.prepared()) {
        return std::nullopt;
    }
    select.bindText(1, foldedKey);
    select.bindInt(2, index);
    if (select.step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return Entry{select.columnBytes(0), static_cast<uint32_t>(select.columnInt(1))};
}

void SettingsDatabase::remove(const std::string& foldedKey, const std::string& foldedName) {
    Statement erase(m_db, "DELETE FROM registry_values WHERE folded_key = ?1 AND folded_name = ?2");
    if (!erase.prepared()) {
        return;
    }
    erase.bindText(1, foldedKey);
    erase.bindText(2, foldedName);
    // Deleting a value that does not exist also ends normally. The key's own row stays.
    erase.step();
}

bool SettingsDatabase::close() {
    if (m_db == nullptr) {
        return true;
    }
    int rc = sqlite3_close(m_db);
    // Cleared whatever the result, so a later call, such as the destructor's, returns true without
    // closing the handle again.
    m_db = nullptr;
    return rc == SQLITE_OK;
}

}  // namespace vantrell
