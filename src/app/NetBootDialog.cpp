#include "app/NetBootDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "app/AddressText.h"
#include "app/ControlIds.h"
#include "app/DialogUnits.h"
#include "app/MessageBoxes.h"
#include "app/TextFit.h"
#include "netboot/ClientRange.h"

namespace vantrell {

NetBootDialog::NetBootDialog(QWidget* owner, bool enabled, uint32_t clientAddress,
                             uint32_t clientCount)
    : QDialog(owner),
      m_enabled(enabled),
      m_clientAddress(clientAddress),
      m_clientCount(clientCountFor(clientAddress, clientCount)) {
    setObjectName(kNetBootDialogName);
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
    m_box->setObjectName(dialogControlName(objectName(), kBootEnabledId));
    m_box->setGeometry(units.rect(90, 35, 140, 10));
    m_box->setChecked(enabled);
    m_box->setStyle(checkBoxStyle());

    auto* label = new QLabel("Client IP address:", this);
    label->setGeometry(units.rect(73, 50, 70, 8));

    m_field = new QLineEdit(this);
    m_field->setObjectName(dialogControlName(objectName(), kBootClientAddressId));
    m_field->setGeometry(units.rect(131, 48, 60, 12));
    m_field->setText(addressToText(clientAddress, false));
    m_field->setEnabled(enabled);

    // Routers booting at once each get an address of their own from the client address up.
    auto* countLabel = new QLabel("Count:", this);
    countLabel->setGeometry(units.rect(195, 50, 26, 8));
    m_count = new QSpinBox(this);
    m_count->setObjectName(dialogControlName(objectName(), kBootClientCountId));
    m_count->setGeometry(units.rect(222, 48, 34, 12));
    m_count->setRange(1, static_cast<int>(ClientRange::kMaxCount));
    m_count->setValue(static_cast<int>(m_clientCount));
    m_count->setEnabled(enabled);
    m_count->setToolTip("How many addresses, from the client address up, booting routers get");
    auto* countHelp = new QLabel(
        "Count: how many routers may boot at once; each gets the next address up.", this);
    countHelp->setObjectName(dialogControlName(objectName(), kBootClientCountId) + "Help");
    countHelp->setGeometry(units.rect(20, 61, 236, 8));
    countHelp->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    connect(m_box, &QCheckBox::toggled, this, [this](bool checked) {
        m_enabled = checked;
        m_field->setEnabled(checked);
        m_count->setEnabled(checked);
    });

    auto* okButton = new QPushButton("OK", this);
    okButton->setObjectName(dialogControlName(objectName(), kDialogOkId));
    okButton->setGeometry(units.rect(49, 70, 55, 13));
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &NetBootDialog::accept);

    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(dialogControlName(objectName(), kDialogCancelId));
    cancel->setGeometry(units.rect(164, 70, 55, 13));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    fitClippedLabels(this);
}

void NetBootDialog::accept() {
    // The address is checked whether or not the box is ticked.
    std::optional<uint32_t> address = parseAddressText(m_field->text());
    if (!address) {
        // A bad address keeps the dialog open with m_ok still false, and the address and count
        // members keep their earlier values.
        showErrorBox(this, "Bad client address");
        m_field->clear();
        m_field->setFocus();
        return;
    }
    m_clientAddress = *address;
    // The count is fitted again because the address it was fitted to in the constructor may have
    // changed. The spin box starts at 1, so the cast never sees a negative value.
    m_clientCount = clientCountFor(*address, static_cast<uint32_t>(m_count->value()));
    m_ok = true;
    QDialog::accept();
}

NetBootDialog::Result NetBootDialog::edit(QWidget* owner, bool enabled, uint32_t clientAddress,
                                          uint32_t clientCount) {
    NetBootDialog dialog(owner, enabled, clientAddress, clientCount);
    dialog.exec();
    // Closing by Cancel skips accept(), so ok stays at its initial false.
    return {dialog.ok(), dialog.enabled(), dialog.clientAddress(), dialog.clientCount()};
}

}  // namespace vantrell
