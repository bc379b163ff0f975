#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/AddressLedger.h"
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

// The "Max Routers" number beside "Install every Ready router", and the counts above the
// target list.
enum UnattendedExtraId : int {
    kMaxRoutersId = 1042,
    kRowCountsId = 1043,
};

// The two check boxes, "Max Routers" and the counts, made with the window's other controls so
// they follow its layout.
struct UnattendedBoxes {
    QCheckBox* nextAddress = nullptr;
    QCheckBox* installEvery = nullptr;
    QSpinBox* maxRouters = nullptr;
    QLabel* counts = nullptr;
    static UnattendedBoxes create(QWidget* window, const DialogUnits& units);
};

// "Install Record" and "Max Routers".
struct UnattendedSettings {
    std::string recordPath;  // empty: no record
    size_t maxRouters = 256;
};
UnattendedSettings readUnattendedSettings(const Registry& key);

// A row of routers without touching the PC, beside the window's own install:
// - "next address for each router": the plan goes on after the highest address given in this
//   run, or, before any, starts with the next router installed with an address; every Ready
//   router row is proposed its next address (the prefix and the gateway the plan started with
//   stay); an address the operator typed into a row stays as typed; a row past the subnet's end
//   gets none;
// - "Install every Ready router": the install last chosen ("Previous Install" and the previous
//   options, addresses from the plan) starts on every Ready router, in row order, at most "Max
//   Routers" at once, and each gets its reboot once its files are on it. Drives never. With the
//   plan on, a router whose address another router got (in this run or in the record) is
//   refused, with the reason in its Address column;
// - the window's Install asks before it gives an address another router got (confirmAddress);
// - the install record: one line per finished, cancelled or cut-off install;
// - the counts of the rows by status, each row's address in the Address column, and a summary
//   line in the status bar and the log when the last install of a run ends.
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
        // Shows text in the Address column of a display row.
        std::function<void(size_t row, const std::string& text)> showAddress;
        // The target list control, whose top right corner the counts keep to.
        QWidget* targetList;
        UnattendedSettings settings;
    };

    explicit UnattendedInstaller(Parts parts);

    // Follows the list: installs that started or ended, new proposals, and in unattended mode
    // (unless mayStart is false) the next starts and reboots.
    void tick(bool mayStart = true);
    // Before the window's Install gives a router address: when another router got it in this
    // run, or stands in the install record with it, asks "Give it to this router too?" (No
    // unless answered Yes; "Yes to all" lets it go to any further router). True to go on.
    bool confirmAddress(const MacAddress& mac, const std::string& label, uint32_t address);
    // An install that ends without its outcome, cancelled or cut off by the window's close:
    // its record line now, with the status it last had and why before its status text.
    void recordUnfinished(const Target& target, const std::string& why);

private:
    void maxRoutersChanged(int value);
    void startPlanAfterHighest();
    // The counts above the list and each row's Address column.
    void showRows();
    std::string addressColumnText(const Target& row) const;
    void summariseRunIfEnded();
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
    std::optional<AddressPlan> m_plan;  // while the box is ticked and an address is known
    bool m_toldExhausted = false;       // the status bar said the plan has no address left
    bool m_toldThisTick = false;        // a refusal went to the status bar in this tick
    // What each Ready router row was given (announcement or proposal): anything else in it
    // was typed.
    std::map<MacAddress, uint32_t> m_given;
    // The status each router row had at the last tick, and the records of running installs.
    std::map<MacAddress, uint32_t> m_seenStatus;
    std::map<MacAddress, InstallRecordEntry> m_running;
    std::set<MacAddress> m_rebootSent;
    // Not tried again until a box is ticked again; with the reason shown on the row.
    std::map<MacAddress, std::string> m_refused;
    // The address each running or finished install was given, for its Address column.
    std::map<MacAddress, std::pair<uint32_t, uint32_t>> m_jobAddress;
    AddressLedger m_ledger;
    // The installs since one started with none running: the run the summary tells of.
    struct Run {
        bool open = false;
        size_t ok = 0;
        size_t failed = 0;
        std::vector<uint32_t> addresses;
        bool lastEndedOk = false;
    } m_run;
    PackageDigests m_digests;
    std::optional<InstallRecordFile> m_record;
};

}  // namespace vantrell
