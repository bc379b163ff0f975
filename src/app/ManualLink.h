#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace vantrell {

// Opens the user guide at address (a file URL of the installed guide, or any other URL the
// settings name) with the desktop's viewer. A file that is not there, or a viewer that cannot
// be started, is told in a box that names the path, so the operator can open it by other means.
void openUserGuide(QWidget* owner, const QString& address);

// How a URL is handed to the desktop; tests put a recorder here. Returns whether it opened.
using UrlOpener = std::function<bool(const QUrl&)>;
void setUrlOpener(UrlOpener opener);

}  // namespace vantrell
