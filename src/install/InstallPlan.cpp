#include "install/InstallPlan.h"

#include "packages/PackageCatalogue.h"

namespace vantrell {

bool CatalogueRules::meetsMinimumVersion(std::string_view fileName, Version minimum) const {
    return m_catalogue.meetsMinimumVersion(fileName, minimum);
}

uint32_t CatalogueRules::fileSize(std::string_view fileName) const {
    return m_catalogue.fileSize(fileName);
}

std::vector<std::string> CatalogueRules::installOrder(const std::vector<std::string>& packages) {
    return m_catalogue.installOrder(packages);
}

namespace {

InstallMessage refusal(InstallMessage::Kind kind, std::string text) {
    return InstallMessage{kind, "Error", std::move(text), false, false};
}

InstallMessage question(InstallMessage::Kind kind, std::string text) {
    return InstallMessage{kind, "Warning", std::move(text), true, false};
}

std::string boardSupports(Version minimum) {
    return "board supports versions from " + formatVersion(minimum);
}

}  // namespace

std::optional<InstallMessage> findRefusal(const Target& target, const InstallCatalogue& catalogue) {
    // An installer version of 0 skips this check, and the target is then judged by its packages
    // alone.
    if (target.installerVersion != 0 && target.installerVersion < target.minVersion) {
        return refusal(InstallMessage::Kind::InstallerTooOld,
                       "vantrell version " + formatVersion(target.installerVersion) +
                           " is too old\n" + boardSupports(target.minVersion));
    }
    for (const std::string& package : target.packages) {
        if (!catalogue.meetsMinimumVersion(package, target.minVersion)) {
            return refusal(InstallMessage::Kind::PackageBelowMinimum,
                           boardSupports(target.minVersion));
        }
    }
    if (target.packages.empty()) {
        return InstallMessage{InstallMessage::Kind::NothingSelected, "Cannot install",
                              "No packages selected", false, true};
    }
    return std::nullopt;
}

std::vector<InstallMessage> addressQuestions(const Target& target) {
    std::vector<InstallMessage> questions;
    // Compares only whether each is zero: an address with prefix length 0 asks, while both set or
    // both zero does not.
    if ((target.ipAddress == 0) != (target.prefixLength == 0)) {
        questions.push_back(question(
            InstallMessage::Kind::HalfAnAddress,
            "No address will be set unless both address and netmask is specified. Proceed?"));
    }
    // With a gateway and half an address both questions are asked; with a gateway alone, only this
    // one.
    if (target.gateway != 0 && (target.ipAddress == 0 || target.prefixLength == 0)) {
        questions.push_back(question(InstallMessage::Kind::GatewayWithoutAddress,
                                     "No gateway will be set if address is invalid. Proceed?"));
    }
    return questions;
}

void completeJob(Target& target, InstallCatalogue& catalogue) {
    uint64_t total = 0;
    for (const std::string& package : target.packages) {
        total += catalogue.fileSize(package);
    }
    target.progressTotal = total;
    target.packages = catalogue.installOrder(target.packages);
}

}  // namespace vantrell
