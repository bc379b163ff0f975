#include "app/NetBootDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/AddressText.h"
#include "app/DialogUnits.h"
#include "app/MessageBoxes.h"
#include "app/TextFit.h"

namespace vantrell {

NetBootDialog::NetBootDialog(QWidget* owner, bool enabled, uint32_t clientAddress)
    : QDialog(owner), m_enabled(enabled), m_clientAddress(clientAddress) {
    setWindowTitle("Network Booting Settings");
    DialogUnits units = useWindowFont(this);
    setFixedSize(units.x(270), units.y(91));

    auto* about = new QLabel(
        "There you can set parameters for PXE (Pre-boot eXecution Environment) and Etherboot "
        "server that can boot your router over network",
        this);
    about->setGeometry(units.rect(20, 7, 228, 25));
    about->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    about->setWordWrap(true);

    m_box = new QCheckBox("Boot Server enabled", this);
    m_box->setObjectName("1032");
    m_box->setGeometry(units.rect(90, 35, 140, 10));
    m_box->setChecked(enabled);
    m_box->setStyle(checkBoxStyle());

    auto* label = new QLabel("Client IP address:", this);
    label->setGeometry(units.rect(73, 50, 70, 8));

    m_field = new QLineEdit(this);
    m_field->setObjectName("1033");
    m_field->setGeometry(units.rect(131, 48, 60, 12));
    m_field->setText(addressToText(clientAddress, false));
    m_field->setEnabled(enabled);

    connect(m_box, &QCheckBox::toggled, this, [this](bool checked) {
        m_enabled = checked;
        m_field->setEnabled(checked);
    });

    auto* okButton = new QPushButton("OK", this);
    okButton->setObjectName("1001");
    okButton->setGeometry(units.rect(49, 70, 55, 13));
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &NetBootDialog::accept);

    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("1024");
    cancel->setGeometry(units.rect(164, 70, 55, 13));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    fitClippedLabels(this);
}

void NetBootDialog::accept() {
    // The address is checked whether or not the box is ticked.
    std::optional<uint32_t> address = parseAddressText(m_field->text());
    if (!address) {
        showErrorBox(this, "Bad client address");
        m_field->clear();
        m_field->setFocus();
        return;
    }
    m_clientAddress = *address;
    m_ok = true;
    QDialog::accept();
}

NetBootDialog::Result NetBootDialog::edit(QWidget* owner, bool enabled, uint32_t clientAddress) {
    NetBootDialog dialog(owner, enabled, clientAddress);
    dialog.exec();
    return {dialog.ok(), dialog.enabled(), dialog.clientAddress()};
}

}  // namespace vantrell
