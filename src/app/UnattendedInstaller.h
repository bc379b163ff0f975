#pragma once

#include <QCheckBox>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/DialogUnits.h"
#include "app/ServicePoller.h"
#include "app/WindowServices.h"
#include "install/AddressPlan.h"
#include "install/InstallRecord.h"
#include "install/TargetList.h"
#include "packages/PackageCatalogue.h"

namespace vantrell {

class Registry;

// The two check boxes of a row of routers, named by these ids.
enum UnattendedControlId : int {
    kNextAddressId = 1040,        // "next address for each router"
    kInstallEveryReadyId = 1041,  // "Install every Ready router"
};

// The two check boxes, made with the window's other controls so they follow its layout.
struct UnattendedBoxes {
    QCheckBox* nextAddress = nullptr;
    QCheckBox* installEvery = nullptr;
    static UnattendedBoxes create(QWidget* window, const DialogUnits& units);
};

// "Install Record" and "Max Routers".
struct UnattendedSettings {
    std::string recordPath;  // empty: no record
    size_t maxRouters = 256;
};
UnattendedSettings readUnattendedSettings(const Registry& key);

// A row of routers without touching the PC, beside the window's own install:
// - "next address for each router": once a router install starts with an address, every Ready
//   router row is proposed the next address of the plan (gateway and prefix stay); an address
//   the operator typed into a row stays as typed; a row past the subnet's end gets none;
// - "Install every Ready router": the install last chosen ("Previous Install" and the previous
//   options, addresses from the plan) starts on every Ready router, in row order, at most "Max
//   Routers" at once, and each gets its reboot once its files are on it. Drives never;
// - the install record: one line per finished, cancelled or cut-off install.
// It follows the target list on the window's tick, after the services' polling.
class UnattendedInstaller {
public:
    struct Parts {
        QWidget* window;
        UnattendedBoxes boxes;
        WindowServices& services;
        TargetList& targets;
        PackageCatalogue& catalogue;
        PolledWindow& polled;
        // Copies the address fields into the target (the selected one).
        std::function<void(Target&)> readTargetEdits;
        // The window's Install on the selected target, with its questions; true when it started.
        std::function<bool()> installSelected;
        std::function<void(const std::string&)> showStatus;
        UnattendedSettings settings;
    };

    explicit UnattendedInstaller(Parts parts);

    // Follows the list: installs that started or ended, new proposals, and in unattended mode
    // (unless mayStart is false) the next starts and reboots.
    void tick(bool mayStart = true);
    // Before the window's Install on a router: with the plan on, an address typed for it that
    // another router got in this run is refused with an "Error" box. False when refused.
    bool checkInstall(Target& router);
    // An install that ends without its outcome, cancelled or cut off by the window's close:
    // its record line now, with the status it last had and why before its status text.
    void recordUnfinished(const Target& target, const std::string& why);

private:
    void nextAddressClicked();
    void installEveryClicked();
    void noteStarted(const Target& job);
    void noteFinished(const MacAddress& mac, const Target& row);
    void proposeAddresses();
    void startReadyRouters();
    // Starts the install last chosen on a Ready router without a question; false, with the
    // reason in the status bar, when it is refused.
    bool startUnattended(const MacAddress& mac);
    bool typedByOperator(const Target& row) const;

    Parts m_p;
    QCheckBox* m_nextAddress = nullptr;
    QCheckBox* m_installEvery = nullptr;
    std::optional<AddressPlan> m_plan;  // from the first router install with the box ticked
    uint32_t m_gateway = 0;
    bool m_toldExhausted = false;  // the status bar said the plan has no address left
    // What each Ready router row was given (announcement or proposal): anything else in it
    // was typed.
    std::map<MacAddress, uint32_t> m_given;
    // The status each router row had at the last tick, and the records of running installs.
    std::map<MacAddress, uint32_t> m_seenStatus;
    std::map<MacAddress, InstallRecordEntry> m_running;
    std::set<MacAddress> m_rebootSent;
    std::set<MacAddress> m_refused;  // not tried again until the box is ticked again
    PackageDigests m_digests;
    std::optional<InstallRecordFile> m_record;
};

}  // namespace vantrell
