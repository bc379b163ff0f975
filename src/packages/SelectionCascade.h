#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "packages/Package.h"
#include "packages/ProviderSearch.h"

namespace vantrell {

// The cascade of one setSelected: selecting a package selects a provider for each dependency
// and deselects what it conflicts with; deselecting one deselects every selected package that
// relied on it alone. Each of those steps is again a selection or deselection.
//
// The calls are kept on an explicit work list, each resumable where it left off, in the
// order the rules make them one inside the other; so a cascade may run as deep as the
// packages go, with no limit on depth or count.
//
// What a call does depends only on its package, its direction and the flags of all packages
// when it starts. A call that meets, among the calls still running, one with the same three
// would therefore repeat itself without end: the package files contradict each other. The
// cascade stops there and reports it; the flags and images stay as far as the rules got.
class SelectionCascade {
public:
    // Shows a package as selected or not: sets its row image and its selected flag.
    using ShowSelected = std::function<void(int index, bool on)>;

    SelectionCascade(const std::vector<Package>& packages, const ProviderIndex& providers,
                     ShowSelected show)
        : m_packages(packages), m_providers(providers), m_show(std::move(show)) {}

    // Runs setSelected (index, on) with all its consequences. False when it stopped on a
    // contradiction; stoppedAt() then names the package whose call would have repeated.
    bool run(int index, bool on);
    const std::string& stoppedAt() const { return m_stoppedAt; }

private:
    // One call in progress. A selection walks the dependencies, then the providers of each
    // conflict; a deselection walks the packages.
    struct Call {
        int index = 0;
        bool on = false;
        uint64_t key = 0;        // what identifies it among the running calls
        size_t flipsBefore = 0;  // the length of the flip log when it started
        size_t item = 0;         // next dependency, conflict or package
        size_t candidate = 0;    // next candidate of the current conflict's providers
        bool inConflicts = false;
    };
    static constexpr int kDone = -1;

    // Starts a call unless the flag already says so; false when it would repeat a running one.
    bool start(int index, bool on);
    // Advances the call to its next nested call, returned as index (and on), or kDone.
    int step(Call& call, bool& on);
    int stepSelect(Call& call, bool& on);
    int stepDeselect(Call& call, bool& on);
    void finish();
    // True when the flags now equal those at the flip log's position: every package flipped
    // since then was flipped an even number of times.
    bool sameFlagsSince(size_t position);

    const std::vector<Package>& m_packages;
    const ProviderIndex& m_providers;
    ShowSelected m_show;

    std::vector<Call> m_calls;
    // The running calls by key; a key may be shared by chance, so each match is checked.
    std::unordered_multimap<uint64_t, size_t> m_running;
    std::vector<int> m_flips;       // every package flipped during this run, in order
    uint64_t m_flagsHash = 0;       // of the flags flipped since the run began
    std::vector<uint8_t> m_parity;  // scratch for sameFlagsSince, all zero between uses
    std::string m_stoppedAt;
};

}  // namespace vantrell
