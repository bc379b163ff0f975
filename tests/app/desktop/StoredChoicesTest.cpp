// What the operator changes in the window is in the settings store at once, while the window is
// still open: a program killed or cut off from its display now keeps all of it.
#include <arpa/inet.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include "ModalHandler.h"
#include "RouterRowFixture.h"
#include "app/ControlIds.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

class StoredChoicesTest : public RouterRowFixture {
public:
    // Opens a dialog with button, lets act work in it, and waits until it has closed.
    void inDialog(QWidget* button, const std::function<void(QWidget*)>& act) {
        ModalHandler handler(act);
        click(button);
        ASSERT_TRUE(waitWithEvents(
            [&] { return handler.handled() == 1 && QApplication::activeModalWidget() == nullptr; },
            30000));
    }
};

TEST_F(StoredChoicesTest, ChoicesSetsAndTheLastInstallAreStoredAsTheyChange) {
    addPackage("system.npk", "system", 20000);
    openWindow();
    pid_t routers = startRouters(1);
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000)) << diagnostics();
    selectRouter(1);
    tickPackage("system.npk");

    inDialog(c().saveSet, [](QWidget* dialog) {
        auto* name = dialog->findChild<QLineEdit*>();
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(typeInto(name, "bench set"));
        pressKeys("Return");
    });
    inDialog(c().netBoot, [](QWidget* dialog) {
        auto* enabled =
            dialog->findChild<QCheckBox*>(dialogControlName(kNetBootDialogName, kBootEnabledId));
        auto* address = dialog->findChild<QLineEdit*>(
            dialogControlName(kNetBootDialogName, kBootClientAddressId));
        ASSERT_TRUE(enabled != nullptr && address != nullptr);
        click(enabled);
        EXPECT_TRUE(waitWithEvents([&] { return enabled->isChecked(); }, 5000));
        EXPECT_TRUE(typeInto(address, "192.168.88.40"));
        pressKeys("Return");
    });

    ASSERT_TRUE(typeInto(c().address, "192.168.88.31"));
    ASSERT_TRUE(typeInto(c().prefix, "24"));
    click(c().install);
    ASSERT_TRUE(waitForStatus(1, "Waiting reboot", 20000)) << diagnostics();

    // The window is still open: this is what a killed program leaves in the store.
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    EXPECT_EQ(key.getNumber("Previous Address", 0), inet_addr("192.168.88.31"));
    EXPECT_EQ(key.getNumber("Previous Netmask", 0), 24u);
    EXPECT_EQ(key.getNumber("PXE Enabled", 0), 1u);
    EXPECT_EQ(key.getNumber("PXE Client Address", 0), inet_addr("192.168.88.40"));
    Registry sets;
    sets.openSubkey(key, kPackageSetsSubkey);
    const std::vector<std::string> selection{m_packages.path(), "system.npk"};
    EXPECT_EQ(sets.getTextList(kPreviousInstallSet, {}), selection);
    EXPECT_EQ(sets.getTextList("bench set", {}), selection);
    sets.close();
    key.close();
    kill(routers, SIGTERM);
}

}  // namespace
}  // namespace vantrell::test
