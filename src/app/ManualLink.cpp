/*
 * Checks that a local guide exists before handing its URL to one process-wide opener, and reports
 * either failure in the log and in a modal box.
 */
#include "app/ManualLink.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>

#include "runtime/Log.h"

namespace vantrell {
namespace {

UrlOpener& opener() {
    static UrlOpener open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return open;
}

void tell(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Information, "Help", text, QMessageBox::Ok, owner);
    box.exec();
}

}  // namespace

void setUrlOpener(UrlOpener open) {
    // An empty function brings the desktop's opener back, so openUserGuide never calls an empty
    // std::function, which would throw.
    opener() =
        open ? std::move(open) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void openUserGuide(QWidget* owner, const QString& address) {
    QUrl url(address);
    QString shown = url.isLocalFile() ? url.toLocalFile() : address;
    // Only file URLs can be checked beforehand; a folder at that path counts as missing too.
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile()) {
        logLine("user guide missing: " + shown.toStdString());
        tell(owner, "The user guide is not installed at\n" + shown);
        return;
    }
    if (!opener()(url)) {
        logLine("user guide not opened: " + shown.toStdString());
        tell(owner, "No program could open the user guide. It is at\n" + shown);
    }
}

}  // namespace vantrell
