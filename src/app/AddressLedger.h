#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/InstallRecord.h"
#include "targets/Target.h"

namespace vantrell {

// A router that got an address: in this run, or as the install record tells.
struct AddressHolder {
    MacAddress mac;
    std::string label;
    int64_t wallMillis = 0;  // when its install started
};

// Who was given which router address: every install started in this run, and the finished
// installs of the install record. Addresses in network byte order.
//
//   ledger.readRecord(reading.entries);
//   ledger.given(job, wallClockMillis());
//   if (auto other = ledger.otherHolder(address, mac)) ask(reuseQuestionText(address, *other));
class AddressLedger {
public:
    // The record's installs that ended OK; for each address its latest.
    void readRecord(const std::vector<InstallRecordEntry>& entries);
    // job's install started at wallMillis; its address counts when its script sets it.
    void given(const Target& job, int64_t wallMillis);

    // The router other than mac that address went to last: in this run, else in the record.
    // Nothing when none did, or when mac itself was the last.
    std::optional<AddressHolder> otherHolder(uint32_t address, const MacAddress& mac) const;

    // "Yes to all": address may go to any further router in this run without a question.
    void allowAgain(uint32_t address) { m_allowedAgain.insert(address); }
    bool allowedAgain(uint32_t address) const { return m_allowedAgain.count(address) != 0; }

    // One router address given in this run.
    struct Given {
        uint32_t address = 0;
        uint32_t prefixLength = 0;
        uint32_t gateway = 0;
        MacAddress mac;
    };
    // In the order the installs started.
    const std::vector<Given>& givenInThisRun() const { return m_run; }
    // The highest address given in this run (compared in host order), where a plan started
    // now goes on; nothing before the first.
    std::optional<Given> highestGiven() const;

private:
    std::vector<Given> m_run;
    std::map<uint32_t, AddressHolder> m_lastInRun;
    std::map<uint32_t, AddressHolder> m_lastInRecord;
    std::set<uint32_t> m_allowedAgain;
};

// "192.168.88.101 was given to lab-1 (02:52:53:00:00:01) at 2027-01-05 05:02:03"
std::string givenText(uint32_t address, const AddressHolder& holder);
// givenText followed by ". Give it to this router too?"
std::string reuseQuestionText(uint32_t address, const AddressHolder& holder);

}  // namespace vantrell
