#pragma once

#include <QString>
#include <QWidget>

namespace vantrell {

// The message boxes of the window, each modal and owned by parent (none for no owner).

// "Error" with OK only and no icon.
void showErrorBox(QWidget* parent, const QString& text);
// The same without an owner, shown beside the window that has the keyboard, which keeps it.
void showErrorBoxBeside(const QString& text);
// "Error" with OK only and the error icon: the fatal-error reporter's box.
void showFatalBox(QWidget* parent, const QString& text);
// "Cannot install" with the error icon and OK.
void showCannotInstallBox(QWidget* parent, const QString& text);
// Which answer Enter and Space give in a "Warning" box.
enum class WarningDefault { Yes, No };
// "Warning" with Yes and No and no icon; true only for Yes.
bool askWarningBox(QWidget* parent, const QString& text,
                   WarningDefault answer = WarningDefault::Yes);

// "Warning" with Yes, Yes to All and No, no icon, No the default (Escape too).
enum class ReuseAnswer { Yes, YesToAll, No };
ReuseAnswer askReuseBox(QWidget* parent, const QString& text);

}  // namespace vantrell
