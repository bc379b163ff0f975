#pragma once

#include <string>
#include <vector>

#include "packages/Package.h"

namespace vantrell::test {

// The selection rules as written, for comparison with the catalogue: plain recursion, every
// search a scan of all packages, and a contradiction found as the catalogue must find it: a
// call that meets, among the calls still running, one for the same package, the same
// direction and the same flags of every package. From there the rules would repeat without
// end, so the whole operation stops there with "selection loop, stopped at NAME" and nothing
// more is done or logged.
//
// The recursion is as deep as the cascade, so keep the catalogues of a few thousand packages.
class PlainSelectionRules {
public:
    // The packages as the catalogue holds them after a reload, conflicts linked.
    explicit PlainSelectionRules(std::vector<Package> packages) : m_packages(std::move(packages)) {}

    // The catalogue's changeState: toggles one package; false when the rules stopped.
    bool toggle(int index) {
        m_stopped = false;
        m_running.clear();
        m_log.push_back("change state " + std::to_string(index));
        set(index, !m_packages[static_cast<size_t>(index)].selected);
        return !m_stopped;
    }
    void setFlags(const std::vector<bool>& flags) {
        for (size_t i = 0; i < m_packages.size(); ++i) {
            m_packages[i].selected = flags[i];
        }
    }
    std::vector<bool> flags() const {
        std::vector<bool> flags;
        for (const Package& p : m_packages) {
            flags.push_back(p.selected);
        }
        return flags;
    }
    const std::vector<std::string>& log() const { return m_log; }
    void clearLog() { m_log.clear(); }

private:
    struct Call {
        int index;
        bool on;
        std::vector<bool> flags;
    };

    std::vector<int> providers(const PackageConstraint& k) const {
        std::vector<int> found;
        for (size_t i = 0; i < m_packages.size(); ++i) {
            const Package& p = m_packages[i];
            if (k.contains(p.version) && p.provides(k.name)) {
                found.push_back(static_cast<int>(i));
            }
        }
        return found;
    }
    static bool excluded(const Package& x, const Package& p) {
        for (const PackageConstraint& c : x.conflicts) {
            if (c.name == p.name && c.contains(p.version)) {
                return true;
            }
        }
        return false;
    }

    void set(int index, bool on) {
        Package& a = m_packages[static_cast<size_t>(index)];
        if (m_stopped || a.selected == on) {
            return;
        }
        for (const Call& call : m_running) {
            if (call.index == index && call.on == on && call.flags == flags()) {
                m_stopped = true;
                m_log.push_back("selection loop, stopped at " + a.name);
                return;
            }
        }
        m_running.push_back({index, on, flags()});
        m_log.push_back("select " + a.name + (on ? " 1" : " 0"));
        a.selected = on;
        if (on) {
            for (const PackageConstraint& d : a.dependencies) {
                int last = -1;
                bool satisfied = false;
                for (int p : providers(d)) {
                    const Package& provider = m_packages[static_cast<size_t>(p)];
                    if (excluded(a, provider)) {
                        continue;
                    }
                    if (provider.selected) {
                        satisfied = true;
                        break;
                    }
                    last = p;
                }
                if (!satisfied && last >= 0) {
                    set(last, true);
                }
                if (m_stopped) {
                    return;
                }
            }
            for (const PackageConstraint& k : a.conflicts) {
                for (int p : providers(k)) {
                    if (p != index) {
                        set(p, false);
                    }
                    if (m_stopped) {
                        return;
                    }
                }
            }
        } else {
            for (size_t i = 0; i < m_packages.size(); ++i) {
                const Package& dependent = m_packages[i];
                if (!dependent.selected) {
                    continue;
                }
                m_log.push_back("try desel " + dependent.name);
                const PackageConstraint* first = nullptr;
                for (const PackageConstraint& d : dependent.dependencies) {
                    if (a.matches(d) && d.contains(a.version)) {
                        first = &d;
                        break;
                    }
                }
                if (first == nullptr) {
                    continue;
                }
                bool provided = false;
                for (int p : providers(*first)) {
                    const Package& provider = m_packages[static_cast<size_t>(p)];
                    if (provider.selected && !excluded(dependent, provider)) {
                        provided = true;
                        break;
                    }
                }
                if (!provided) {
                    set(static_cast<int>(i), false);
                }
                if (m_stopped) {
                    return;
                }
            }
        }
        m_running.pop_back();
    }

    std::vector<Package> m_packages;
    std::vector<Call> m_running;
    std::vector<std::string> m_log;
    bool m_stopped = false;
};

}  // namespace vantrell::test
