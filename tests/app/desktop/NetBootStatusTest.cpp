// The status bar tells whether net booting is on, on which interface and for which clients, as
// the operator switches it in the "Net booting" dialog.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "ModalHandler.h"
#include "RouterRowFixture.h"
#include "app/ControlIds.h"

namespace vantrell::test {
namespace {

class NetBootStatusTest : public RouterRowFixture {
public:
    QString shown() const { return m_window->netBootStatus().label()->text(); }
    bool waitForShown(const QString& text) {
        return waitWithEvents([&] { return shown() == text; }, 5000);
    }
    // The operator opens "Net booting", ticks the switch and sets how many clients, then OK.
    void switchBooting(int clientCount) {
        ModalHandler handler([&](QWidget* dialog) {
            auto* enabled = dialog->findChild<QCheckBox*>(
                dialogControlName(kNetBootDialogName, kBootEnabledId));
            auto* count = dialog->findChild<QSpinBox*>(
                dialogControlName(kNetBootDialogName, kBootClientCountId));
            ASSERT_TRUE(enabled != nullptr && count != nullptr);
            bool was = enabled->isChecked();
            click(enabled);
            EXPECT_TRUE(waitWithEvents([&] { return enabled->isChecked() != was; }, 5000));
            if (count->isEnabled()) {
                EXPECT_TRUE(typeInto(count, std::to_string(clientCount)));
            }
            pressKeys("Return");
        });
        click(c().netBoot);
        ASSERT_TRUE(waitWithEvents(
            [&] { return handler.handled() == 1 && QApplication::activeModalWidget() == nullptr; },
            30000));
    }
};

TEST_F(NetBootStatusTest, TheStatusBarShowsWhetherBootingIsOnWhereAndForWhom) {
    openWindow();
    EXPECT_TRUE(waitForShown("Net booting off")) << shown().toStdString();

    switchBooting(3);
    QString on = QString("Net booting on: %1, clients 192.168.88.20-192.168.88.22")
                     .arg(QString::fromStdString(m_pair->serverInterface()));
    EXPECT_TRUE(waitForShown(on)) << shown().toStdString();

    switchBooting(1);
    EXPECT_TRUE(waitForShown("Net booting off")) << shown().toStdString();
}

}  // namespace
}  // namespace vantrell::test
