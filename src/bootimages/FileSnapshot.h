#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrell {

// The bytes a file held when it was read, shared by every holder. A holder keeps them whole and
// unchanged however the file is rewritten, truncated or replaced afterwards.
using FileBytes = std::shared_ptr<const std::vector<uint8_t>>;

// What taking a snapshot gave.
struct Snapshot {
    enum class Outcome {
        Taken,       // bytes holds the file
        Absent,      // no such file
        NotRegular,  // a directory, a device or a named pipe: error is EISDIR or ENODEV
        TooLarge,    // more than 4 GiB: payload sizes are 32-bit throughout
        Changed,     // the file changed while it was read: it is being rewritten
        Writing,     // a process holds the file open for writing: it may be half written
        Failed,      // open or stat failed: error tells why
        ReadFailed,  // a read failed: error tells why
    };
    Outcome outcome = Outcome::Failed;
    FileBytes bytes;
    int error = 0;
    uint64_t sizeRead = 0;  // Changed: what was read before the change showed
    uint64_t sizeWanted = 0;
};

// Reads files whole, once per version: while a file keeps its identity (device, inode, size and
// modification and change times) its last copy is handed out again, and any rewrite or
// replacement is read afresh on the next take. A file is read under a read lease, which the
// kernel grants only while no process has the file open for writing and which holds off new
// writers until the read is done; where no lease can be had (a file of another user without
// CAP_LEASE, a file system without leases), changes during the read are still caught by the
// identity taken before and after it. Safe from any thread.
class SnapshotCache {
public:
    Snapshot take(const std::string& path);

private:
    struct Identity {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified = 0, changed = 0;  // nanoseconds
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        Identity identity;
        FileBytes bytes;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

}  // namespace vantrell
