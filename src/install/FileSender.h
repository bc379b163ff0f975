#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "install/Link.h"
#include "install/LinkHeader.h"
#include "install/LinkState.h"

namespace vantrell {

// File data travels in raw payloads of at most this many bytes.
inline constexpr size_t kFileChunkSize = 1452;
// With read-ahead, file data is read this much at a time.
inline constexpr size_t kReadAheadSize = 64 * 1024;

// The name a file is announced under: the part of name after its last "/".
std::string announcedFileName(const std::string& name);

// One file on its way to a router. It writes into its Installator's datagram and link state,
// so the last datagram sent is always the one a retransmission repeats.
class FileSender {
public:
    // Opens path and sends the header "FILE\n<announced name>\n<size>\n", logging
    // "sending <name>, size: <size>". When the file cannot be opened, or is 2 GiB or larger,
    // nothing is sent, the system's text goes to the log ("_open() package failed: ...") and
    // the result is empty with failure naming the file.
    static std::unique_ptr<FileSender> open(Link& link, LinkState& state, Datagram& datagram,
                                            const std::string& path, const std::string& name,
                                            std::string& failure);
    ~FileSender();
    FileSender(const FileSender&) = delete;
    FileSender& operator=(const FileSender&) = delete;

    // Sends the next datagram: up to 1452 bytes of the file, or an empty one once the file is
    // exhausted, which tells the router the file is complete. Returns the data bytes sent (0
    // for the empty datagram), or -1 when the file cannot be read or ends before its announced
    // size: then nothing is sent, "_read() package failed: ..." is logged and failure names the
    // file. With the link's read-ahead the file is read kReadAheadSize bytes at a time; a file
    // that ends early fails at the same datagram either way. A file whose size or modification
    // time changed since it was opened fails likewise instead of its empty datagram: the router
    // may have got old bytes and new ones, and must not take them as the whole file.
    long next(std::string& failure);

    const std::string& path() const { return m_path; }
    const std::string& name() const { return m_name; }
    int32_t size() const { return m_size; }
    int32_t sent() const { return m_sent; }

private:
    FileSender(Link& link, LinkState& state, Datagram& datagram, int fd, std::string path,
               std::string name, int32_t size, timespec modified);
    // True while the open file has the size and modification time it had when opened.
    bool unchanged() const;
    // Reads until at least want bytes are waiting in the read-ahead buffer, or the file ends;
    // false on a read error (errno set).
    bool fillAhead(size_t want);

    Link& m_link;
    LinkState& m_state;
    Datagram& m_datagram;
    int m_fd;
    std::string m_path;
    std::string m_name;
    int32_t m_size;
    int32_t m_sent = 0;
    timespec m_modified;
    std::vector<uint8_t> m_ahead;  // read-ahead buffer; empty without read-ahead
    size_t m_aheadStart = 0;       // the next byte to send
    size_t m_aheadEnd = 0;         // the end of the bytes read
    int64_t m_readTotal = 0;       // bytes read from the file so far
};

}  // namespace vantrell
