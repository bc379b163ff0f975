#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ChoiceControls.h"
#include "app/DialogUnits.h"
#include "app/MainControls.h"
#include "app/NetBootStatus.h"
#include "app/PackageListControl.h"
#include "app/PackageSets.h"
#include "app/QtFolderPicker.h"
#include "app/ServicePoller.h"
#include "app/SettingsKeeper.h"
#include "app/StartOptions.h"
#include "app/UnattendedInstaller.h"
#include "app/WindowPlacement.h"
#include "app/WindowServices.h"
#include "app/WindowSettings.h"
#include "install/TargetList.h"
#include "packages/PackageCatalogue.h"
#include "runtime/Clock.h"

namespace vantrell {

class InstallAction;
class PackageSetCommands;
class StatusPublisher;
class TargetListControl;
class UnattendedInstaller;

// The one window of the desktop program: the target list, the package list, the selected
// target's install choices, the services' polling and the settings. Everything runs on the
// user-interface thread; the services are reached through their operations only.
class MainWindow : public QWidget, public PolledWindow {
public:
    // Builds the window, reads the settings, loads the package list and the drives, starts the
    // 250 ms timer and shows the window. clock drives the target list's expiry.
    MainWindow(const StartOptions& options, std::unique_ptr<WindowServices> services,
               const Clock& clock = systemClock());
    ~MainWindow() override;

    // The selected target (the target list's own copy); nullptr when none or several.
    Target* selectedTarget() override;
    void refreshControls() override;
    void refreshPackageMarks() override;
    void updateStatusLine(Target* target) override;
    // Copies the address, prefix and gateway fields into the target.
    void readTargetEdits(Target& target);
    void saveSettings();
    // The window's tick: the services' polling, then the row of routers.
    void pollServices();
    // Gives a target a package set's selection.
    void applyPackageSet(Target& target, const std::string& name);

    // Closes the window as a signal asks: without the question about running installs, which
    // still get their record lines.
    void closeUnasked();

    // Closing leaves the message loop and ends the process at once; tests put a recorder here.
    void setProcessEnd(std::function<void(int code)> end) { m_endProcess = std::move(end); }

    const MainControls& controls() const { return m_c; }
    const DialogUnits& units() const { return m_units; }
    TargetList& targetList() { return *m_targets; }
    PackageCatalogue& catalogue() { return *m_catalogue; }
    PackageSets& packageSets() { return m_sets; }
    PreviousChoices& previousChoices() { return m_previous; }
    bool pxeEnabled() const { return m_pxeEnabled; }
    uint32_t pxeClientAddress() const { return m_pxeClientAddress; }
    uint32_t pxeClientCount() const { return m_pxeClientCount; }
    QTimer& timer() { return m_timer; }
    const NetBootStatus& netBootStatus() const { return *m_netBootStatus; }
    // The window's smallest client size: the template's.
    QSize minimumClientSize() const { return {m_minimumWidth, m_minimumHeight}; }
    // The client width a first start opens with: the target list shows its columns whole.
    int preferredWidth() const { return m_preferredWidth; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void offerReboot() override;
    void applyPreviousChoices(Target& router) override;
    void installFailed(const Target& router) override;

    // Before closing: with installs running, whether the operator closes anyway (No is the
    // default); then each running install gets its record line.
    bool mayClose();
    // Ends a running install's record with why and its last status.
    void recordUnfinished(const Target& target, const std::string& why);

    void readSettingsAndShow();
    // Writes the settings the operator has changed since they were last written.
    void keepSettings();
    // The rows for the station's status page (vantrell-cli status), when due.
    void publishStatus();
    WindowChoices currentChoices() const;
    void addDrives();
    void connectControls();
    void layOutPackages();
    std::string currentDirectory() const;

    // Event handlers (MainWindowEvents.cpp).
    void browseDirectory();
    void directoryEdited();
    void changeAllPackages(RowImage from);
    void installPressed();
    void cancelPressed();
    void netBootPressed();
    void helpPressed();
    void logPressed();
    void keepConfigClicked();
    void useScriptClicked();
    void scriptPickerPressed();
    void applyDefaultClicked();
    void keepBrandingClicked();
    void setChosen(int index);
    void baudChosen(int index);
    // The click rule on a package row, for a click and for the space bar.
    // False when the rules stopped on a contradiction: the status line then tells so, and
    // the dependency line must not replace it.
    bool clickPackage(int row);
    void packageRowClicked(int row);
    void packageKeyPressed(bool space);
    void targetItemChanged();
    // Copies the text fields into the target they show, before a box makes them read-only.
    void readShownFields(Target& target);
    void showMarkedDependencies();
    // Tells in the status bar and the log that an action on mac's target was dropped: the
    // target went, or changed, while a box or dialog was open.
    void tellNotDone(const MacAddress& mac, const std::string& label, const std::string& why);

    StartOptions m_options;
    std::unique_ptr<WindowServices> m_services;
    const Clock& m_clock;
    DialogUnits m_units;
    MainControls m_c;
    ChoiceControls m_choices;
    UnattendedBoxes m_rowBoxes;
    TargetListControl* m_targetView = nullptr;
    std::unique_ptr<TargetList> m_targets;
    PackageListControl* m_packageView = nullptr;
    std::unique_ptr<StatusBarLine> m_statusLine;
    QtFolderPicker m_folderPicker;
    std::unique_ptr<PackageCatalogue> m_catalogue;
    std::unique_ptr<ServicePoller> m_poller;
    std::unique_ptr<class DriveRefresh> m_driveRefresh;
    QTimer m_driveTimer;
    std::unique_ptr<PackageSetCommands> m_setCommands;
    std::unique_ptr<InstallAction> m_install;
    std::unique_ptr<UnattendedInstaller> m_unattended;
    std::unique_ptr<StatusPublisher> m_statusPublisher;
    PackageSets m_sets;
    PreviousChoices m_previous;
    bool m_pxeEnabled = false;
    uint32_t m_pxeClientAddress = 0;
    uint32_t m_pxeClientCount = 1;
    std::optional<MacAddress> m_shownTarget;
    int m_minimumWidth = 0;
    int m_minimumHeight = 0;
    std::unique_ptr<WindowPlacement> m_placement;
    int m_preferredWidth = 0;
    std::unique_ptr<class WideLayout> m_wideLayout;
    std::unique_ptr<SettingsKeeper> m_keeper;
    std::unique_ptr<NetBootStatus> m_netBootStatus;
    QTimer m_timer;
    std::function<void(int)> m_endProcess;
    bool m_askBeforeClose = true;
    class LogWindow* m_logWindow = nullptr;  // made at the first "Log", a child of the window
};

}  // namespace vantrell
