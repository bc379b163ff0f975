// The status bar tells whether net booting is on, on which interface and for which clients, as
// the operator switches it in the "Net booting" dialog.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <iterator>
#include <vector>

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

// The client address is four decimal parts and nothing more: a text that some reader would take
// for another address (010 as 8) or fill in (10.1 as 10.0.0.1) is refused as the operator types
// it, and booting serves only the address finally given.
TEST_F(NetBootStatusTest, AClientAddressThatIsNoDottedAddressIsRefusedWhereItIsTyped) {
    openWindow();
    const char* const refused[] = {"010.0.0.1", "192.168.1", "192.168.88.20 junk"};
    std::vector<BoxSeen> boxes;
    std::vector<bool> emptied;
    ModalHandler handler([&](QWidget* dialog) {
        auto* enabled =
            dialog->findChild<QCheckBox*>(dialogControlName(kNetBootDialogName, kBootEnabledId));
        auto* field = dialog->findChild<QLineEdit*>(
            dialogControlName(kNetBootDialogName, kBootClientAddressId));
        ASSERT_TRUE(enabled != nullptr && field != nullptr);
        click(enabled);
        EXPECT_TRUE(waitWithEvents([&] { return enabled->isChecked(); }, 5000));
        for (const char* text : refused) {
            ModalHandler box([&](QWidget* modal) {
                if (boxes.empty()) {
                    // The picture once the box has painted its text.
                    waitWithEvents([&] { return modal->isVisible(); }, 5000);
                    runEvents(300);
                    EXPECT_TRUE(saveScreen(VANTRELL_BINARY_DIR "/bad-client-address.png"));
                }
                auto* shown = qobject_cast<QMessageBox*>(modal);
                ASSERT_TRUE(shown != nullptr);
                boxes.push_back(
                    {shown->windowTitle(), shown->text(), shown->icon(), shown->standardButtons()});
                EXPECT_TRUE(pressKeysIn(modal, "Return"));
            });
            EXPECT_TRUE(typeInto(field, text)) << text;
            EXPECT_TRUE(pressKeysIn(dialog, "Return"));
            EXPECT_TRUE(waitWithEvents(
                [&] { return box.handled() == 1 && QApplication::activeModalWidget() == dialog; },
                30000))
                << text;
            emptied.push_back(field->text().isEmpty());
        }
        EXPECT_TRUE(typeInto(field, "192.168.88.20"));
        EXPECT_TRUE(pressKeysIn(dialog, "Return"));
    });
    click(c().netBoot);
    ASSERT_TRUE(waitWithEvents(
        [&] { return handler.handled() == 1 && QApplication::activeModalWidget() == nullptr; },
        60000));
    ASSERT_EQ(boxes.size(), std::size(refused));
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(refused[i]);
        EXPECT_EQ(boxes[i].title, "Error");
        EXPECT_EQ(boxes[i].text, "Bad client address");
        EXPECT_TRUE(emptied[i]);
    }
    QString on = QString("Net booting on: %1, client 192.168.88.20")
                     .arg(QString::fromStdString(m_pair->serverInterface()));
    EXPECT_TRUE(waitForShown(on)) << shown().toStdString();
}

}  // namespace
}  // namespace vantrell::test
