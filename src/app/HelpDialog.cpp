#include "app/HelpDialog.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "app/ControlIds.h"
#include "app/DialogUnits.h"

namespace vantrell {

HelpDialog::HelpDialog(QWidget* owner, const QString& text) : QDialog(owner) {
    setObjectName(kHelpDialogName);
    setWindowTitle("Help");
    DialogUnits units = useWindowFont(this);
    setFixedSize(units.x(294), units.y(181));

    auto* field = new QPlainTextEdit(this);
    field->setObjectName(dialogControlName(objectName(), kHelpTextId));
    field->setGeometry(units.rect(4, 3, 286, 154));
    field->setReadOnly(true);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The text keeps its line breaks as carriage return and line feed; the field wants one.
    QString lines = text;
    lines.replace("\r\n", "\n");
    field->setPlainText(lines);

    auto* close = new QPushButton("Close", this);
    close->setObjectName(dialogControlName(objectName(), kHelpCloseId));
    close->setGeometry(units.rect(237, 161, 50, 14));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    close->setFocus();
}

void HelpDialog::show(QWidget* owner, const QString& text) {
    HelpDialog dialog(owner, text);
    dialog.exec();
}

}  // namespace vantrell
