#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/Version.h"
#include "targets/Target.h"

namespace vantrell {

class PackageCatalogue;

// What the install command needs of the package catalogue; PackageCatalogue through
// CatalogueRules, a fake in tests.
class InstallCatalogue {
public:
    virtual ~InstallCatalogue() = default;
    // False for a name the catalogue does not hold.
    virtual bool meetsMinimumVersion(std::string_view fileName, Version minimum) const = 0;
    // 0 for a name the catalogue does not hold.
    virtual uint32_t fileSize(std::string_view fileName) const = 0;
    // Dependencies before the packages that need them.
    virtual std::vector<std::string> installOrder(const std::vector<std::string>& packages) = 0;
};

// The install command's view of a loaded PackageCatalogue.
class CatalogueRules : public InstallCatalogue {
public:
    explicit CatalogueRules(PackageCatalogue& catalogue) : m_catalogue(catalogue) {}
    bool meetsMinimumVersion(std::string_view fileName, Version minimum) const override;
    uint32_t fileSize(std::string_view fileName) const override;
    std::vector<std::string> installOrder(const std::vector<std::string>& packages) override;

private:
    PackageCatalogue& m_catalogue;
};

// A message of the install command: a refusal (OK only) or a question (Yes and No). The GUI
// shows it as a message box with this title, text and buttons; vantrell-cli prints the text.
struct InstallMessage {
    enum class Kind {
        InstallerTooOld,
        PackageBelowMinimum,
        NothingSelected,
        HalfAnAddress,
        GatewayWithoutAddress,
    };
    Kind kind;
    std::string title;       // "Error", "Cannot install" or "Warning"
    std::string text;        // "\n" is a line break inside the message
    bool question = false;   // Yes and No; otherwise OK only
    bool errorIcon = false;  // only "No packages selected" carries the error icon
};

// The checks and the job filling of the install command, free of any window so that the desktop
// program and vantrell-cli install alike. The command runs, for the selected target T:
//
//   if (auto refusal = findRefusal(T, rules)) { show(*refusal); return; }  // nothing changed
//   if (T.isRouter) {
//       read the address fields into T;
//       for (const InstallMessage& q : addressQuestions(T)) if (!ask(q)) return;
//       read the other router choices into T;
//   }
//   ... baud, the previous settings, the "Previous Install" set ...
//   completeJob(T, rules);  // progressTotal, then the install order
//   start the install with a copy of T.

// The first refusal for the target, in the order the checks run: an installer older than the
// board's lowest supported version, a package below that version (or not in the catalogue), no
// package at all. Nothing when the install may go on.
std::optional<InstallMessage> findRefusal(const Target& target, const InstallCatalogue& catalogue);

// The questions about a router's address settings, in the order they are asked: half an address
// (exactly one of address and prefix length is zero), then a gateway without a full address.
// Empty when there is nothing to ask. Any answer but Yes ends the command.
std::vector<InstallMessage> addressQuestions(const Target& target);

// Fills progressTotal with the sum of the packages' file sizes, then puts the packages into
// install order.
void completeJob(Target& target, InstallCatalogue& catalogue);

}  // namespace vantrell
