#include "app/AddressLedger.h"

#include <arpa/inet.h>

#include <ctime>

#include "install/AddressPlan.h"
#include "runtime/Ipv4Text.h"

namespace vantrell {
namespace {

// Local time to the second: the operator compares it with the clock on the wall.
std::string localTimeText(int64_t wallMillis) {
    time_t seconds = static_cast<time_t>(wallMillis / 1000);
    struct tm parts {};
    char text[32] = "";
    if (localtime_r(&seconds, &parts) != nullptr) {
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

}  // namespace

void AddressLedger::readRecord(const std::vector<InstallRecordEntry>& entries) {
    for (const InstallRecordEntry& entry : entries) {
        if (entry.ipAddress == 0 || entry.status != static_cast<uint32_t>(TargetStatus::Done)) {
            continue;
        }
        auto [it, added] = m_lastInRecord.try_emplace(entry.ipAddress);
        if (added || it->second.wallMillis <= entry.startedMillis) {
            it->second = {entry.mac, entry.label, entry.startedMillis};
        }
    }
}

void AddressLedger::given(const Target& job, int64_t wallMillis) {
    if (!setsAddress(job)) {
        return;
    }
    m_run.push_back({job.ipAddress, job.prefixLength, job.gateway, job.mac});
    m_lastInRun[job.ipAddress] = {job.mac, job.label, wallMillis};
}

std::optional<AddressHolder> AddressLedger::otherHolder(uint32_t address,
                                                        const MacAddress& mac) const {
    for (const auto* holders : {&m_lastInRun, &m_lastInRecord}) {
        auto it = holders->find(address);
        if (it != holders->end()) {
            if (it->second.mac == mac) {
                return std::nullopt;
            }
            return it->second;
        }
    }
    return std::nullopt;
}

std::optional<AddressLedger::Given> AddressLedger::highestGiven() const {
    std::optional<Given> highest;
    for (const Given& g : m_run) {
        if (!highest || ntohl(g.address) > ntohl(highest->address)) {
            highest = g;
        }
    }
    return highest;
}

std::string givenText(uint32_t address, const AddressHolder& holder) {
    return dottedQuad(address) + " was given to " + holder.label + " (" + holder.mac.toString() +
           ") at " + localTimeText(holder.wallMillis);
}

std::string reuseQuestionText(uint32_t address, const AddressHolder& holder) {
    return givenText(address, holder) + ". Give it to this router too?";
}

}  // namespace vantrell
