#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLineEdit;

namespace vantrell {

// The network booting settings: the boot server switch and the client address.
class NetBootDialog : public QDialog {
public:
    NetBootDialog(QWidget* owner, bool enabled, uint32_t clientAddress);

    bool ok() const { return m_ok; }
    bool enabled() const { return m_enabled; }
    uint32_t clientAddress() const { return m_clientAddress; }

    struct Result {
        bool ok = false;
        bool enabled = false;
        uint32_t clientAddress = 0;  // network byte order
    };
    // Runs the dialog modally; the values count only when ok is true.
    static Result edit(QWidget* owner, bool enabled, uint32_t clientAddress);

private:
    void accept() override;

    QCheckBox* m_box;
    QLineEdit* m_field;
    bool m_ok = false;
    bool m_enabled;
    uint32_t m_clientAddress;
};

}  // namespace vantrell
