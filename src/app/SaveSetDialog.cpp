/*
 * Builds a small fixed-size modal prompt with one text field and keeps the answer in members, so
 * that it can be read after the dialog has closed. OK stores the text and a flag; every other way
 * out leaves the flag false and the name empty.
 */
#include "app/SaveSetDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/ControlIds.h"
#include "app/DialogUnits.h"
#include "app/FitWidthValidator.h"
#include "app/TextFit.h"

namespace vantrell {

SaveSetDialog::SaveSetDialog(QWidget* owner, const QString& proposedName) : QDialog(owner) {
    // Set first, because the controls below build their own names from objectName().
    setObjectName(kSaveSetDialogName);
    setWindowTitle("Save set");
    DialogUnits units = useWindowFont(this);
    setFixedSize(units.x(200), units.y(61));

    auto* label = new QLabel("Save package set as:", this);
    label->setGeometry(units.rect(17, 15, 70, 8));

    m_field = new QLineEdit(this);
    m_field->setObjectName(dialogControlName(objectName(), kSetNameFieldId));
    m_field->setGeometry(units.rect(91, 13, 84, 12));
    FitWidthValidator::install(m_field);
    m_field->setText(proposedName);

    auto* okButton = new QPushButton("OK", this);
    okButton->setObjectName(dialogControlName(objectName(), kDialogOkId));
    okButton->setGeometry(units.rect(41, 37, 50, 13));
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &SaveSetDialog::accept);

    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(dialogControlName(objectName(), kDialogCancelId));
    cancel->setGeometry(units.rect(105, 37, 50, 13));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last since it measures the room up to each neighbour's final position: the label
    // starts at 17 and the field at 91, so it can grow from 70 to at most 74 units.
    fitClippedLabels(this);
}

// The text is taken as it stands, so an empty field gives ok with an empty name.
void SaveSetDialog::accept() {
    m_ok = true;
    m_name = m_field->text();
    QDialog::accept();
}

SaveSetDialog::Result SaveSetDialog::ask(QWidget* owner, const QString& proposedName) {
    SaveSetDialog dialog(owner, proposedName);
    dialog.exec();
    return {dialog.ok(), dialog.name()};
}

}  // namespace vantrell
