/*
 * Lays out the help window in dialog units, fills its field with plain text and then formats the
 * user guide's address as a link. Clicks on the link go to openUserGuide, so the field keeps
 * showing the help.
 */
#include "app/HelpDialog.h"

#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include "app/ControlIds.h"
#include "app/DialogUnits.h"
#include "app/HelpText.h"
#include "app/ManualLink.h"

namespace vantrell {
namespace {

// Turns the manual's address on the help's first line into a link to it.
void linkManual(QTextBrowser* field, const QString& address) {
    // The prefix is searched for together with the address, so the same address elsewhere in the
    // text is not taken instead.
    QTextCursor found = field->document()->find(QString(kManualPrefix) + address);
    if (found.isNull()) {
        return;
    }
    // The match covers the prefix too, so the cursor is set to the address's start and then
    // extended over it. With a match at position 1, a prefix of 12 characters and an address of
    // 20, the match ends at 33 and the link spans 13 to 33.
    found.setPosition(found.selectionEnd() - static_cast<int>(address.size()));
    found.setPosition(found.position() + static_cast<int>(address.size()), QTextCursor::KeepAnchor);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(address);
    link.setFontUnderline(true);
    link.setForeground(field->palette().link());
    found.mergeCharFormat(link);
}

}  // namespace

HelpDialog::HelpDialog(QWidget* owner, const QString& text, const QString& manualAddress)
    : QDialog(owner) {
    setObjectName(kHelpDialogName);
    setWindowTitle("Help");
    DialogUnits units = useWindowFont(this);
    setFixedSize(units.x(294), units.y(181));

    auto* field = new QTextBrowser(this);
    field->setObjectName(dialogControlName(objectName(), kHelpTextId));
    field->setGeometry(units.rect(4, 3, 286, 154));
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Otherwise the browser would try to load the address into this field in place of the help.
    field->setOpenLinks(false);
    // The text keeps its line breaks as carriage return and line feed; the field wants one.
    QString lines = text;
    lines.replace("\r\n", "\n");
    field->setPlainText(lines);
    // Done after the text is set, because setting plain text replaces the document and its
    // formats.
    if (!manualAddress.isEmpty()) {
        linkManual(field, manualAddress);
    }
    connect(field, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { openUserGuide(this, url.toString()); });

    auto* close = new QPushButton("Close", this);
    close->setObjectName(dialogControlName(objectName(), kHelpCloseId));
    close->setGeometry(units.rect(237, 161, 50, 14));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    close->setFocus();
}

void HelpDialog::show(QWidget* owner, const QString& text, const QString& manualAddress) {
    HelpDialog dialog(owner, text, manualAddress);
    dialog.exec();
}

}  // namespace vantrell
