#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bootimages/BootImageStore.h"
#include "support/TempDir.h"

namespace vantrell::test {

inline uint32_t ipv4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// Payload bytes of any content, the same for the same size and seed.
inline std::string payloadOfSize(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed + static_cast<unsigned>(size));
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// A store directory of the test's own, and the store of it that the test hands to the servers
// and jobs it makes.
class TestStore {
public:
    // Writes entry id with a payload of size bytes and returns the payload.
    std::string add(ImageId id, size_t size) {
        std::string bytes = payloadOfSize(size, id);
        writeFile(m_dir.file(std::to_string(id)), bytes);
        return bytes;
    }
    const std::string& path() const { return m_dir.path(); }
    BootImageStore& images() const { return *m_store; }
    const std::shared_ptr<BootImageStore>& shared() const { return m_store; }

private:
    TempDir m_dir;
    std::shared_ptr<BootImageStore> m_store = std::make_shared<BootImageStore>(m_dir.path());
};

// The payload sizes of the entries as the store is delivered.
inline constexpr size_t kPowerbootSize = 7871824;  // entry 129
inline constexpr size_t kUefiSize = 5826784;       // entry 143

// A BOOTP request: op 1, Ethernet, the given hardware address, then the options as given.
struct BootpRequest {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(240, 0);

    explicit BootpRequest(uint8_t lastMacByte = 0x01) {
        bytes[0] = 1;
        bytes[1] = 1;
        bytes[2] = 6;
        const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, lastMacByte};
        for (int i = 0; i < 6; ++i) {
            bytes[28 + i] = mac[i];
        }
        bytes[4] = 0x12;  // xid
        bytes[5] = 0x34;
        bytes[6] = 0x56;
        bytes[7] = 0x78;
        bytes[44] = 's';  // sname and file, which a plain reply returns as sent
        bytes[108] = 'f';
        bytes[236] = 99;  // magic cookie
        bytes[237] = 130;
        bytes[238] = 83;
        bytes[239] = 99;
    }
    BootpRequest& option(uint8_t code, const std::string& data) {
        bytes.push_back(code);
        bytes.push_back(static_cast<uint8_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    BootpRequest& vendorClass(const std::string& name) { return option(60, name); }
    BootpRequest& architecture(uint16_t value) {
        return option(93, std::string{static_cast<char>(value >> 8), static_cast<char>(value)});
    }
    BootpRequest& end() {
        bytes.push_back(255);
        return *this;
    }
};

}  // namespace vantrell::test
