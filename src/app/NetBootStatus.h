#pragma once

#include <QString>
#include <string>

#include "netboot/BootServer.h"

class QLabel;
class QStatusBar;
class QWidget;

namespace vantrell {

class WindowServices;

// Whether net booting is on, on which interface and for which client addresses: a part of its
// own at the right of the status bar, following the boot server's state. A port the server could
// not bind switches net booting off for this run only (the stored setting stays) and shows what
// to do in an "Error" box; the rest of the program goes on.
class NetBootStatus {
public:
    NetBootStatus(QWidget* owner, QStatusBar* bar, WindowServices& services);

    // Reads the boot server's state and shows it; a new refusal shows its box.
    void poll();
    // True after a refusal, until the operator gives the boot server settings again.
    bool switchedOff() const { return m_switchedOff; }
    // The operator gave the boot server new settings: it tries the ports again if booting is on.
    void settingsPosted() { m_switchedOff = false; }

    const QLabel* label() const { return m_label; }

private:
    QWidget* m_owner;
    WindowServices& m_services;
    QLabel* m_label;
    unsigned m_refusalsSeen = 0;
    bool m_switchedOff = false;
    BootServerState m_refused;
};

// The status bar's text for a state: "Net booting on: eth1, client 192.168.88.20", "Net booting
// off", or why it is off.
QString netBootStatusText(const BootServerState& state, bool switchedOff);

// What the box after a refusal says: the refusal, and for a missing privilege the command that
// grants it to program.
QString netBootRefusalText(const BootServerState& state, const std::string& program);

}  // namespace vantrell
