/*
 * Turns the boot server's state into a status bar label and, when a port is refused, into a log
 * line and an error box. poll() does the work: it compares the server's failure count with the
 * last one seen, keeps a copy of the refused state, refreshes the label and opens the box last.
 * The two free functions build the texts from a state alone and touch no member. settingsPosted()
 * ends the switched-off display, so the next poll shows the live state again.
 */
#include "app/NetBootStatus.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>
#include <cerrno>
#include <cstring>

#include "app/MessageBoxes.h"
#include "app/WindowServices.h"
#include "netboot/ClientRange.h"
#include "runtime/Log.h"

namespace vantrell {

NetBootStatus::NetBootStatus(QWidget* owner, QStatusBar* bar, WindowServices& services)
    : m_owner(owner), m_services(services), m_label(new QLabel(bar)) {
    m_label->setObjectName("netBootStatus");
    // Clear of the window's right edge.
    m_label->setContentsMargins(0, 0, 6, 0);
    // The status bar becomes the label's parent and deletes it; m_label only points to it.
    bar->addPermanentWidget(m_label);
    m_label->setText(netBootStatusText({}, false));
}

void NetBootStatus::poll() {
    BootServerState state = m_services.bootServerState();
    // Compares counts rather than a flag, so a second refusal with the same error is still
    // noticed. If the count goes from 0 to 2 between two polls, one box opens, for the latest
    // state.
    bool refused = state.bindFailures != m_refusalsSeen;
    if (refused) {
        // Seen before the box opens: the polls go on while it is shown.
        m_refusalsSeen = state.bindFailures;
        m_switchedOff = true;
        m_refused = state;
    }
    // After a refusal the kept copy supplies error and port, whatever later states hold, until new
    // settings are posted. A server that is serving again is shown live at once.
    const BootServerState& shown = m_switchedOff && !state.serving ? m_refused : state;
    QString text = netBootStatusText(shown, m_switchedOff && !state.serving);
    // Most polls change nothing, and the label is then left alone.
    if (m_label->text() != text) {
        m_label->setText(text);
        m_label->setToolTip(m_switchedOff ? QString::fromStdString(m_refused.bindFailure) : text);
    }
    // The box comes after the label update, so the bar already gives the reason while the box is
    // open.
    if (refused) {
        logLine("net booting is off for this run: " + state.bindFailure);
        showErrorBox(m_owner, netBootRefusalText(
                                  state, QCoreApplication::applicationFilePath().toStdString()));
    }
}

QString netBootStatusText(const BootServerState& state, bool switchedOff) {
    if (switchedOff) {
        QString why;
        switch (state.bindError) {
            case EACCES:
                why = "no privilege for port %1";
                break;
            case EADDRINUSE:
                why = "port %1 in use";
                break;
            default:
                why = "port %1 refused";
                break;
        }
        // With EADDRINUSE and port 69 this gives "Net booting off: port 69 in use".
        return "Net booting off: " + why.arg(state.bindPort);
    }
    if (!state.serving) {
        return "Net booting off";
    }
    ClientRange range{state.clientAddress, state.clientCount};
    // One arg() call fills all three places in a single pass, so a percent sign in an interface
    // name is not taken for a place marker.
    return QString("Net booting on: %1, %2 %3")
        .arg(QString::fromStdString(state.interfaceName.empty() ? "all interfaces"
                                                                : state.interfaceName),
             range.count > 1 ? "clients" : "client",
             QString::fromStdString(clientRangeText(range)));
}

QString netBootRefusalText(const BootServerState& state, const std::string& program) {
    QString text = QString("Net booting is switched off for this run: %1.\n\n")
                       .arg(QString::fromStdString(state.bindFailure));
    if (state.bindError == EACCES || state.bindError == EPERM) {
        // arg() works on this piece before it is appended, so text from the bind failure above
        // cannot take up the program path.
        text += QString(
                    "Serving BOOTP (port 67) and TFTP (port 69) needs the privilege to use ports "
                    "below 1024. Grant it to this program once, then start it again:\n\n"
                    "sudo setcap cap_net_bind_service=+ep %1")
                    .arg(QString::fromStdString(program));
    } else if (state.bindError == EADDRINUSE) {
        text += QString(
                    "Another program serves port %1 on this computer. Stop it, then switch "
                    "net booting on again under \"Net booting\".")
                    .arg(state.bindPort);
    } else {
        text += "Switch net booting on again under \"Net booting\" to try once more.";
    }
    return text + "\n\nEverything else works as before.";
}

}  // namespace vantrell
