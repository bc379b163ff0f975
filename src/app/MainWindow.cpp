#include "app/MainWindow.h"

#include "app/DriveRefresh.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <cstdio>

#include "app/AddressText.h"
#include "app/AppVersion.h"
#include "app/ControlIds.h"
#include "app/FailureAdvice.h"
#include "app/InstallAction.h"
#include "app/KeyboardOrder.h"
#include "app/MessageBoxes.h"
#include "app/PackageSetCommands.h"
#include "app/Pictures.h"
#include "app/TargetListControl.h"
#include "app/UnattendedInstaller.h"
#include "app/WideLayout.h"
#include "install/StatusPublisher.h"
#include "runtime/Log.h"
#include "runtime/Registry.h"
#include "runtime/Settings.h"

namespace vantrell {
namespace {

constexpr int kPollMillis = 250;
constexpr int kDriveRefreshMillis = 1000;

// Leaves the message loop and ends the process at once: the threads end with it.
void endProcessNow(int code) {
    QCoreApplication::exit(code);
    // _exit does not flush the C streams, so buffered output would be lost without these two
    // calls.
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

}  // namespace

MainWindow::MainWindow(const StartOptions& options, std::unique_ptr<WindowServices> services,
                       const Clock& clock)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_options(options),
      m_services(std::move(services)),
      m_clock(clock),
      m_units(useWindowFont(this)),
      m_c(MainControls::create(this, m_units)),
      m_choices(m_c),
      m_rowBoxes(UnattendedBoxes::create(this, m_units)),
      m_folderPicker(this),
      m_endProcess(endProcessNow) {
    setObjectName(controlName(kMainWindowId));
    setWindowTitle(QString(kWindowTitlePrefix) + kShortVersion);
    setWindowIcon(applicationIcon());

    m_timer.setInterval(kPollMillis);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        pollServices();
        m_netBootStatus->poll();
    });
    m_timer.start();
    m_choices.resetProgress();

    m_statusLine = std::make_unique<StatusBarLine>(m_c.statusText);
    m_targetView = new TargetListControl(m_c.targetList);
    m_targets = std::make_unique<TargetList>(*m_targetView, m_clock);
    m_poller = std::make_unique<ServicePoller>(*m_services, *m_targets, *this);
    m_netBootStatus = std::make_unique<NetBootStatus>(this, m_c.statusBar, *m_services);
    // Drives come and go while the window is open: the list follows them every second.
    m_driveRefresh = std::make_unique<DriveRefresh>(*m_services, *m_targets, [this](Target& drive) {
        applyPackageSet(drive, kPreviousInstallSet);
        drive.baudRate = m_previous.baud;
    });
    m_driveTimer.setInterval(kDriveRefreshMillis);
    connect(&m_driveTimer, &QTimer::timeout, this, [this] {
        if (m_driveRefresh->refresh()) {
            refreshControls();
            refreshPackageMarks();
        }
    });
    m_driveTimer.start();
    m_setCommands = std::make_unique<PackageSetCommands>(this, m_c, m_sets);
    refreshControls();

    m_minimumWidth = width();
    m_minimumHeight = height() + 1;
    setMinimumSize(m_minimumWidth, m_minimumHeight);
    // Wider than the template, the lists grow and the controls right of them follow.
    m_wideLayout = std::make_unique<WideLayout>(this, m_c, m_units);
    m_preferredWidth =
        m_minimumWidth + std::max(0, m_targetView->widthShowingColumns() - m_c.targetList->width());

    readSettingsAndShow();
    connectControls();
    setUpKeyboard(this, m_c, m_rowBoxes);
}

MainWindow::~MainWindow() {
    m_timer.stop();
    // The lists outlive this object's members while the widget base deletes them: they must not
    // call back into it.
    m_targetView->setItemChangedHandler({});
    if (m_packageView != nullptr) {
        m_packageView->setRowClickedHandler({});
        m_packageView->setKeyHandler({});
    }
    // Needs the placement and the catalogue, so it runs before anything is released.
    saveSettings();
    // Users go before what they use: the two installers hold references to the catalogue, the
    // targets and the services, and the drive refresh and the poller to the last two.
    m_unattended.reset();
    m_install.reset();
    m_catalogue.reset();
    m_driveTimer.stop();
    m_driveRefresh.reset();
    m_poller.reset();
    m_targets.reset();
    // The services stop their threads as they go.
    m_services.reset();
}

void MainWindow::readSettingsAndShow() {
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    StoredPlacement stored = readPlacement(key, m_minimumHeight);
    m_placement = std::make_unique<WindowPlacement>(*this, m_minimumHeight);
    // The stored place is held to the screen at every start: a size no screen holds would
    // have the window paint a surface of that size.
    QRect area = m_placement->availableArea();
    if (area.isEmpty()) {
        area = QRect(QPoint(0, 0), m_placement->screenSize());
    }
    int width = stored.width > 0 ? std::max(stored.width, m_minimumWidth) : m_preferredWidth;
    if (area.width() > 0) {
        width = std::max(m_minimumWidth, std::min(width, area.width()));
    }
    QRect place = placeWindow(stored, area, width, m_minimumHeight);

    m_c.baud->addItems(baudEntries());
    m_c.baud->setCurrentIndex(-1);

    NetBootSettings netBoot = readNetBootSettings(key);
    m_pxeEnabled = netBoot.enabled;
    m_pxeClientAddress = netBoot.clientAddress;
    m_pxeClientCount = netBoot.clientCount;

    resize(width, height());
    m_placement->show(place);

    if (!m_options.useCurrentDirectory) {
        m_setCommands->listLoaded(m_sets.load(key));
    }
    m_previous = readPreviousChoices(key);
    m_services->setBeacon(m_previous.forceBeacon);

    std::string directory = currentDirectory();
    if (!m_options.useCurrentDirectory) {
        directory = key.getText(setting::kPackagePath.name, directory);
    }
    m_packageView = new PackageListControl(m_c.packageList);
    m_catalogue = std::make_unique<PackageCatalogue>(m_folderPicker, *m_packageView, *m_statusLine,
                                                     directory);
    m_c.directory->setText(QString::fromStdString(m_catalogue->directory()));
    m_install = std::make_unique<InstallAction>(InstallAction::Parts{
        this, m_c, *m_catalogue, *m_setCommands, m_previous, *m_services, *m_targets,
        [this](Target& t) { readTargetEdits(t); },
        [this] {
            refreshControls();
            refreshPackageMarks();
        },
        *m_driveRefresh, [this](const std::string& text) { m_statusLine->showText(text); },
        [this](const MacAddress& mac, const std::string& label, uint32_t address) {
            return m_unattended->confirmAddress(mac, label, address);
        }});
    m_unattended = std::make_unique<UnattendedInstaller>(UnattendedInstaller::Parts{
        this, m_rowBoxes, *m_services, *m_targets, *m_catalogue, *this,
        [this](Target& t) { readTargetEdits(t); },
        [this] {
            Target* t = selectedTarget();
            bool started = t != nullptr && m_install->install(*t);
            keepSettings();
            return started;
        },
        [this](const std::string& text) { m_statusLine->showText(text); },
        [this](size_t row, const std::string& text) { m_targetView->showAddress(row, text); },
        m_c.targetList, readUnattendedSettings(key)});
    // The station's status page shows this window's routers and drives too, with the newest
    // lines of its install record.
    m_statusPublisher = std::make_unique<StatusPublisher>(statusPublishDirectory(), "vantrell",
                                                          readUnattendedSettings(key).recordPath);

    addDrives();
    key.close();
    m_keeper = std::make_unique<SettingsKeeper>(currentChoices());
}

// Uses the catalogue without a null check; keepSettings gets here only once m_keeper exists, which
// is made after the catalogue.
WindowChoices MainWindow::currentChoices() const {
    WindowChoices now;
    now.packagePath = m_catalogue->directory();
    now.previous = m_previous;
    now.netBoot = {m_pxeEnabled, m_pxeClientAddress, m_pxeClientCount};
    now.sets = m_sets.sets();
    return now;
}

void MainWindow::keepSettings() {
    if (m_keeper) {
        m_keeper->keep(currentChoices());
    }
}

void MainWindow::addDrives() {
    // The first refresh lists the drives as every later one does, each with its disk.
    m_driveRefresh->refresh();
}

void MainWindow::connectControls() {
    connect(m_c.browse, &QPushButton::clicked, this, &MainWindow::browseDirectory);
    connect(m_c.directory, &QLineEdit::editingFinished, this, &MainWindow::directoryEdited);
    connect(m_c.saveSet, &QPushButton::clicked, this, [this] {
        // Saving a set needs a selected target to take the packages from; deleting the shown one
        // does not.
        if (Target* t = selectedTarget()) {
            m_setCommands->save(*t);
            keepSettings();
        }
    });
    connect(m_c.deleteSet, &QPushButton::clicked, this, [this] {
        m_setCommands->removeShown();
        keepSettings();
    });
    connect(m_c.selectAll, &QPushButton::clicked, this,
            [this] { changeAllPackages(RowImage::NotSelected); });
    connect(m_c.selectNone, &QPushButton::clicked, this,
            [this] { changeAllPackages(RowImage::Selected); });
    connect(m_c.install, &QPushButton::clicked, this, &MainWindow::installPressed);
    connect(m_c.cancel, &QPushButton::clicked, this, &MainWindow::cancelPressed);
    connect(m_c.netBoot, &QPushButton::clicked, this, &MainWindow::netBootPressed);
    connect(m_c.help, &QPushButton::clicked, this, &MainWindow::helpPressed);
    connect(m_c.log, &QPushButton::clicked, this, &MainWindow::logPressed);
    // clicked and, for the drop-downs, activated report only the operator's actions. Setting a
    // control from code does not emit them, so refreshControls cannot set off these handlers.
    connect(m_c.keepConfig, &QCheckBox::clicked, this, &MainWindow::keepConfigClicked);
    connect(m_c.useScript, &QCheckBox::clicked, this, &MainWindow::useScriptClicked);
    connect(m_c.scriptPicker, &QPushButton::clicked, this, &MainWindow::scriptPickerPressed);
    connect(m_c.applyDefault, &QCheckBox::clicked, this, &MainWindow::applyDefaultClicked);
    connect(m_c.keepBranding, &QCheckBox::clicked, this, &MainWindow::keepBrandingClicked);
    connect(m_c.sets, &QComboBox::activated, this, &MainWindow::setChosen);
    connect(m_c.baud, &QComboBox::activated, this, &MainWindow::baudChosen);
    m_packageView->setRowClickedHandler([this](int row) { packageRowClicked(row); });
    m_packageView->setKeyHandler([this](bool space) { packageKeyPressed(space); });
    m_targetView->setItemChangedHandler([this] { targetItemChanged(); });
}

std::string MainWindow::currentDirectory() const {
    char buffer[1024];
    // Fails when the path does not fit the buffer or the directory no longer exists; callers then
    // get an empty text.
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return std::string();
    }
    return buffer;
}

void MainWindow::pollServices() {
    m_poller->pollServices();
    if (m_unattended) {
        // No router starts unattended while the operator answers an install's question: the
        // one asked about is installed as answered, and the others then take its choices.
        m_unattended->tick(!m_install->asking());
    }
    publishStatus();
}

void MainWindow::publishStatus() {
    uint64_t now = m_clock.millis();
    if (!m_statusPublisher || !m_statusPublisher->due(now)) {
        return;
    }
    std::vector<StatusRow> rows;
    for (const Target* target : m_targets->rowTargets()) {
        rows.push_back(statusRowOf(*target));
    }
    m_statusPublisher->publish(rows, now);
}

Target* MainWindow::selectedTarget() {
    return m_targets ? m_targets->selected() : nullptr;
}

void MainWindow::refreshControls() {
    Target* t = selectedTarget();
    if (t != nullptr) {
        // The mac is kept rather than the pointer, which would dangle once the target left the
        // list.
        m_shownTarget = t->mac;
        m_c.sets->setEnabled(hasStatus(*t, TargetStatus::Ready));
        updateStatusLine(t);
        // Moving between targets with the same folder and architecture causes no rescan. After
        // one, the field shows the directory the catalogue reports.
        if (m_catalogue && (t->packageDir != m_catalogue->directory() ||
                            t->arch != m_catalogue->architectureFilter())) {
            m_catalogue->rescan(t->packageDir, t->arch);
            m_c.directory->setText(QString::fromStdString(m_catalogue->directory()));
            keepSettings();
        }
        m_choices.showTarget(*t);
    } else {
        m_shownTarget.reset();
        m_choices.showNoTarget();
    }
    m_choices.showButtons(t);
}

void MainWindow::refreshPackageMarks() {
    if (!m_catalogue) {
        return;
    }
    if (Target* t = selectedTarget()) {
        m_catalogue->applySelection(t->packages);
    } else {
        m_catalogue->showWithoutTarget();
    }
}

void MainWindow::updateStatusLine(Target* target) {
    m_choices.updateStatusLine(target);
}

// Overwrites the target with whatever the fields hold, so they must be showing this very target
// when it is called.
void MainWindow::readTargetEdits(Target& target) {
    target.ipAddress = addressFromText(m_c.address->text());
    target.prefixLength = prefixFromText(m_c.prefix->text());
    target.gateway = addressFromText(m_c.gateway->text());
}

void MainWindow::applyPackageSet(Target& target, const std::string& name) {
    m_sets.apply(target, name, currentDirectory());
}

void MainWindow::saveSettings() {
    QRect frame = m_placement->outerRect();
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    logFormat("l: %d, t: %d", frame.left(), frame.top());
    m_placement->write(key);
    if (m_catalogue) {
        key.setText(setting::kPackagePath.name, m_catalogue->directory());
    }
    writePreviousChoices(key, m_previous);
    writeNetBootSettings(key, {m_pxeEnabled, m_pxeClientAddress, m_pxeClientCount});
    m_sets.write(key);
    key.close();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    // Qt holds back a hidden widget's resize event until it is shown, and the window is first
    // shown after m_wideLayout has been made, which the layout below needs.
    QWidget::resizeEvent(event);
    layOutPackages();
}

void MainWindow::layOutPackages() {
    int w = width();
    int h = height();
    // The two lists share what the window has above the template's height.
    int routers = m_wideLayout->routersShare(h - m_minimumHeight);
    int x = m_units.x(2);
    int y = m_units.y(117) + routers;
    m_c.packagesGroup->setGeometry(x, y, w - 2 * x, h - kStatusBarRoom - y - x);
    x = m_units.x(7);
    y = m_units.y(163) + routers;
    m_c.packageList->setGeometry(x, y, w - 2 * x, h - kStatusBarRoom - y - x);
    m_wideLayout->apply(w - m_minimumWidth, routers);
    int barHeight = m_c.statusBar->height();
    m_c.statusBar->setGeometry(0, h - barHeight, w, barHeight);
}

void MainWindow::closeUnasked() {
    m_askBeforeClose = false;
    close();
}

bool MainWindow::mayClose() {
    auto running = [this] {
        std::vector<MacAddress> macs;
        for (const Target* t : m_targets->targets()) {
            if (hasStatus(*t, TargetStatus::Installing) ||
                hasStatus(*t, TargetStatus::WaitingReboot)) {
                macs.push_back(t->mac);
            }
        }
        return macs;
    };
    if (m_askBeforeClose) {
        // A router that waits for its reboot has all its files: only those still receiving
        // them would have to be installed again.
        size_t routers = 0;
        for (const MacAddress& mac : running()) {
            const Target* t = m_targets->find(mac);
            routers += t->isRouter && hasStatus(*t, TargetStatus::Installing) ? 1 : 0;
        }
        if (routers > 0) {
            QString question = routers == 1 ? QString("1 router is installing. ")
                                            : QString("%1 routers are installing. ").arg(routers);
            question += "Close anyway? They will have to be installed again.";
            if (!askWarningBox(this, question, WarningDefault::No)) {
                logLine("close: not closed, installs running");
                return false;
            }
        }
    }
    // The polling ran under the question: the installs still running now are the ones cut off.
    for (const MacAddress& mac : running()) {
        if (const Target* t = m_targets->find(mac)) {
            recordUnfinished(*t, "Window closed during the installation");
        }
    }
    return true;
}

void MainWindow::recordUnfinished(const Target& target, const std::string& why) {
    if (m_unattended) {
        m_unattended->recordUnfinished(target, why);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    logLine("wm_close");
    if (!mayClose()) {
        event->ignore();
        return;
    }
    saveSettings();
    m_timer.stop();
    m_driveTimer.stop();
    // A drive job and its programs end with the window, not half-way after it.
    m_services->endLocalJobs();
    event->accept();
    m_endProcess(0);
}

void MainWindow::offerReboot() {
    m_choices.offerReboot();
}

void MainWindow::installFailed(const Target& router) {
    m_statusLine->showText(failureAdvice(router));
}

void MainWindow::applyPreviousChoices(Target& r) {
    applyPackageSet(r, kPreviousInstallSet);
    r.keepConfig = m_previous.keepConfig;
    r.ipAddress = m_previous.address;
    r.prefixLength = m_previous.prefixLength;
    r.gateway = m_previous.gateway;
    r.baudRate = m_previous.baud;
    r.applyDefaultConfig = m_previous.defaultConfig;
    // A remembered "no" holds only for an unprotected router: with defaultConfig false,
    // notProtected true leaves it off and notProtected false turns it on. A remembered "yes" stays
    // for both.
    if (!r.applyDefaultConfig) {
        // A protected router can only take its default configuration.
        r.applyDefaultConfig = !r.notProtected;
    }
    r.useScript = m_previous.script;
    r.scriptPath = m_previous.scriptPath;
}

}  // namespace vantrell
