#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace vantrell {

// The network booting settings: the boot server switch, the client address and how many
// addresses from it up the booting routers get (1: every router gets the one address).
class NetBootDialog : public QDialog {
public:
    NetBootDialog(QWidget* owner, bool enabled, uint32_t clientAddress, uint32_t clientCount = 1);

    bool ok() const { return m_ok; }
    bool enabled() const { return m_enabled; }
    uint32_t clientAddress() const { return m_clientAddress; }
    uint32_t clientCount() const { return m_clientCount; }

    struct Result {
        bool ok = false;
        bool enabled = false;
        uint32_t clientAddress = 0;  // network byte order
        uint32_t clientCount = 1;
    };
    // Runs the dialog modally; the values count only when ok is true.
    static Result edit(QWidget* owner, bool enabled, uint32_t clientAddress,
                       uint32_t clientCount = 1);

private:
    void accept() override;

    QCheckBox* m_box;
    QLineEdit* m_field;
    QSpinBox* m_count;
    bool m_ok = false;
    bool m_enabled;
    uint32_t m_clientAddress;
    uint32_t m_clientCount;
};

}  // namespace vantrell
