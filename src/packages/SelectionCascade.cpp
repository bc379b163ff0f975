/*
 * Carries one selection change to its end with a loop over a stack of calls. run() asks step() for
 * the top call's next nested change; start() pushes that one and flips its flag through m_show,
 * and a call with nothing left is popped. start() also logs each flip and folds it into a hash, by
 * which it recognises a call that would repeat a running one.
 */
#include "packages/SelectionCascade.h"

#include <algorithm>

#include "runtime/Log.h"

namespace vantrell {
namespace {

// Every step here can be undone, so two different inputs never give the same word.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A random-looking word per package for the hash of the flags, and another per call.
uint64_t flagWord(int index) {
    return mix(static_cast<uint64_t>(index) << 2);
}
uint64_t callWord(int index, bool on) {
    // The low two bits keep the inputs apart: for index 3, flagWord mixes 12 and callWord mixes 14
    // for off, 15 for on.
    return mix((static_cast<uint64_t>(index) << 2) | 2 | (on ? 1 : 0));
}

}  // namespace

bool SelectionCascade::run(int index, bool on) {
    m_stoppedAt.clear();
    bool completed = start(index, on);
    while (completed && !m_calls.empty()) {
        bool nestedOn = false;
        int nested = step(m_calls.back(), nestedOn);
        if (nested == kDone) {
            auto [first, last] = m_running.equal_range(m_calls.back().key);
            // Running calls can share a key, so the entry to erase is picked by the position of
            // the top call, before the pop changes the size.
            m_running.erase(std::find_if(first, last, [&](const auto& entry) {
                return entry.second == m_calls.size() - 1;
            }));
            m_calls.pop_back();
        } else {
            completed = start(nested, nestedOn);
        }
    }
    // Also reached after a stop, with calls still on the stack; m_stoppedAt is left for the caller
    // to read.
    finish();
    return completed;
}

void SelectionCascade::finish() {
    m_calls.clear();
    m_running.clear();
    m_flips.clear();
    m_flagsHash = 0;
}

bool SelectionCascade::start(int index, bool on) {
    const Package& a = m_packages[static_cast<size_t>(index)];
    if (a.selected == on) {
        return true;
    }
    // Taken before the flip below, as is flipsBefore: both describe the flags as the call found
    // them.
    uint64_t key = m_flagsHash ^ callWord(index, on);
    auto [first, last] = m_running.equal_range(key);
    for (auto it = first; it != last; ++it) {
        const Call& running = m_calls[it->second];
        if (running.index == index && running.on == on && sameFlagsSince(running.flipsBefore)) {
            m_stoppedAt = a.name;
            logLine("selection loop, stopped at " + a.name);
            return false;
        }
    }
    logLine("select " + a.name + " " + (on ? "1" : "0"));
    Call call;
    call.index = index;
    call.on = on;
    call.key = key;
    call.flipsBefore = m_flips.size();
    m_running.emplace(key, m_calls.size());
    m_calls.push_back(call);
    m_show(index, on);
    m_flips.push_back(index);
    // XOR makes a second flip of the same package cancel the first, so the hash depends on which
    // flags differ, not on the order of the flips.
    m_flagsHash ^= flagWord(index);
    return true;
}

bool SelectionCascade::sameFlagsSince(size_t position) {
    if (m_parity.size() < m_packages.size()) {
        m_parity.assign(m_packages.size(), 0);
    }
    for (size_t i = position; i < m_flips.size(); ++i) {
        m_parity[static_cast<size_t>(m_flips[i])] ^= 1;
    }
    bool same = true;
    // No early exit: the loop must bring each touched entry back to zero. With flips 4, 7, 4 the
    // entry of 7 is odd, so the answer is false.
    for (size_t i = position; i < m_flips.size(); ++i) {
        uint8_t& odd = m_parity[static_cast<size_t>(m_flips[i])];
        same = same && odd == 0;
        odd = 0;
    }
    return same;
}

int SelectionCascade::step(Call& call, bool& on) {
    return call.on ? stepSelect(call, on) : stepDeselect(call, on);
}

int SelectionCascade::stepSelect(Call& call, bool& on) {
    const Package& a = m_packages[static_cast<size_t>(call.index)];
    while (!call.inConflicts && call.item < a.dependencies.size()) {
        const PackageConstraint& d = a.dependencies[call.item++];
        ProviderSearch search(m_packages, m_providers, d);
        int lastMet = -1;
        bool satisfied = false;
        for (int p = search.next(); p >= 0; p = search.next()) {
            const Package& provider = m_packages[static_cast<size_t>(p)];
            if (isExcluded(a, provider)) {
                continue;
            }
            if (provider.selected) {
                satisfied = true;
                break;
            }
            // Of several candidates the last one met, the last in file-name order, wins.
            lastMet = p;
        }
        // With unselected candidates 3, 5 and 8, none excluded, 8 is handed out; had 5 been
        // selected, nothing would be. A dependency without a usable provider is passed over.
        if (!satisfied && lastMet >= 0) {
            on = true;
            return lastMet;
        }
    }
    if (!call.inConflicts) {
        call.inConflicts = true;
        call.item = 0;
    }
    // The providers of a conflict do not depend on the flags, so the walk resumes at the
    // candidate after the one it handed out.
    for (; call.item < a.conflicts.size(); ++call.item, call.candidate = 0) {
        const PackageConstraint& k = a.conflicts[call.item];
        const std::vector<int>& candidates = m_providers.candidates(k.name);
        while (call.candidate < candidates.size()) {
            int p = candidates[call.candidate++];
            // A package may provide a name it conflicts with; it must not deselect itself.
            if (p != call.index && k.contains(m_packages[static_cast<size_t>(p)].version)) {
                on = false;
                return p;
            }
        }
    }
    return kDone;
}

int SelectionCascade::stepDeselect(Call& call, bool& on) {
    const Package& a = m_packages[static_cast<size_t>(call.index)];
    while (call.item < m_packages.size()) {
        size_t i = call.item++;
        const Package& dependent = m_packages[i];
        if (!dependent.selected) {
            continue;
        }
        logLine("try desel " + dependent.name);
        // Only the first dependency that a satisfies is examined.
        auto d = std::find_if(
            dependent.dependencies.begin(), dependent.dependencies.end(),
            [&](const PackageConstraint& c) { return a.matches(c) && c.contains(a.version); });
        if (d == dependent.dependencies.end()) {
            continue;
        }
        bool stillProvided = false;
        ProviderSearch search(m_packages, m_providers, *d);
        for (int p = search.next(); p >= 0; p = search.next()) {
            const Package& provider = m_packages[static_cast<size_t>(p)];
            // The flag of a was cleared when this call started, so a cannot count as its own
            // replacement.
            if (provider.selected && !isExcluded(dependent, provider)) {
                stillProvided = true;
                break;
            }
        }
        if (!stillProvided) {
            on = false;
            return static_cast<int>(i);
        }
    }
    return kDone;
}

}  // namespace vantrell
