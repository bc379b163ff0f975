#include <algorithm>

#include "WindowFixture.h"
#include "app/PackageSets.h"
#include "packages/Version.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

class PackageSetsTest : public WindowFixture {
public:
    void SetUp() override {
        addPackage("system.npk", "system", parseVersion("7.1"));
        addPackage("ntp.npk", "ntp", parseVersion("7.1"));
    }
    Target& readyRouterWith(std::vector<std::string> packages) {
        Target& t = announceAndSelect(router(1));
        t.packageDir = m_packages.path();
        t.packages = std::move(packages);
        window().refreshControls();
        return t;
    }
    // Presses "Save set" and answers the dialog with the names in turn (Cancel after them),
    // and every message box with OK.
    std::vector<QString> save(std::vector<QString> names, std::vector<BoxSeen>& boxes) {
        std::vector<QString> proposed;
        size_t next = 0;
        ModalHandler handler([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                answerBoxes(boxes, QMessageBox::Ok)(box);
                return;
            }
            auto* field = dialogControl<QLineEdit>(modal, kSetNameFieldId);
            ASSERT_NE(field, nullptr);
            proposed.push_back(field->text());
            if (next < names.size()) {
                field->setText(names[next++]);
                dialogControl<QPushButton>(modal, kDialogOkId)->click();
            } else {
                dialogControl<QPushButton>(modal, kDialogCancelId)->click();
            }
        });
        handler.repeat();
        c().saveSet->click();
        settle();
        return proposed;
    }
    std::vector<std::string> storedSetNames() {
        Registry key;
        key.open(RootKey::CurrentUser, std::string(kSettingsKeyPath) + "\\" + kPackageSetsSubkey);
        std::vector<std::string> names;
        std::string name;
        uint32_t type = 0;
        for (uint32_t i = 0; key.enumValue(i, name, type); ++i) {
            names.push_back(name);
        }
        key.close();
        return names;
    }
};

TEST_F(PackageSetsTest, AnEmptySelectionCannotBeSaved) {
    openWindow();
    readyRouterWith({});
    std::vector<BoxSeen> boxes;
    std::vector<QString> proposed = save({"x"}, boxes);
    EXPECT_TRUE(proposed.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "Cannot create empty package set");
}

TEST_F(PackageSetsTest, ATakenNameIsRefusedAndProposedAgain) {
    openWindow();
    readyRouterWith({"system.npk"});
    std::vector<BoxSeen> boxes;
    EXPECT_EQ(save({"Office"}, boxes), std::vector<QString>{"Router x"});
    EXPECT_TRUE(c().deleteSet->isEnabled());
    EXPECT_FALSE(c().saveSet->isEnabled());
    EXPECT_EQ(c().sets->currentText(), "Office");

    c().sets->setCurrentIndex(-1);
    window().refreshControls();
    window().refreshControls();
    // Office again is refused and proposed back, and so is "office": the store matches names
    // without regard to case and would keep only one of the two.
    std::vector<QString> proposed = save({"Office", "office", "Home"}, boxes);
    EXPECT_EQ(proposed, (std::vector<QString>{"Router x", "Office", "office"}));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Package set with this name already exists");
    EXPECT_EQ(boxes[1].text, "Package set with this name already exists");
    EXPECT_EQ(window().packageSets().sets().size(), 2u);
    // Each saved set is in the store at once, and stays there when the window closes.
    auto sortedStoredNames = [this] {
        std::vector<std::string> stored = storedSetNames();
        std::sort(stored.begin(), stored.end());
        return stored;
    };
    EXPECT_EQ(sortedStoredNames(), (std::vector<std::string>{"Home", "Office"}));
    closeWindow();
    EXPECT_EQ(sortedStoredNames(), (std::vector<std::string>{"Home", "Office"}));
}

TEST_F(PackageSetsTest, AnEmptyNameIsASetName) {
    openWindow();
    readyRouterWith({"system.npk"});
    std::vector<BoxSeen> boxes;
    save({""}, boxes);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(window().packageSets().sets().count(""), 1u);
    closeWindow();
    EXPECT_EQ(storedSetNames(), std::vector<std::string>{""});
}

TEST_F(PackageSetsTest, DeletingRemovesTheSetFromTheStoreAtOnce) {
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        Registry sets;
        sets.openSubkey(key, kPackageSetsSubkey);
        sets.setTextList("Lab", {m_packages.path(), "ntp.npk"});
        sets.setTextList("Spare", {m_packages.path(), "system.npk"});
        sets.close();
        key.close();
    }
    openWindow();
    Target& t = readyRouterWith({});
    int lab = c().sets->findText("Lab");
    c().sets->setCurrentIndex(lab);
    emit c().sets->activated(lab);
    settle();
    EXPECT_EQ(t.packageSetName, "Lab");
    EXPECT_EQ(t.packages, std::vector<std::string>{"ntp.npk"});
    // The set's packages are ticked, the others not.
    PackageCatalogue& catalogue = window().catalogue();
    EXPECT_EQ(catalogue.rowImage(catalogue.findByFileName("ntp.npk")), RowImage::Selected);
    EXPECT_EQ(catalogue.rowImage(catalogue.findByFileName("system.npk")), RowImage::NotSelected);
    EXPECT_TRUE(c().deleteSet->isEnabled());
    c().deleteSet->click();
    EXPECT_EQ(storedSetNames(), std::vector<std::string>{"Spare"});
    EXPECT_EQ(c().sets->findText("Lab"), -1);
    EXPECT_TRUE(c().saveSet->isEnabled());
    EXPECT_FALSE(c().deleteSet->isEnabled());
    // The target keeps the name; the box just has no entry for it.
    EXPECT_EQ(t.packageSetName, "Lab");
}

TEST_F(PackageSetsTest, ValuesOfAnotherTypeAreSkippedAndSetsAfterThemLoad) {
    TempDir other;
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        Registry sets;
        sets.openSubkey(key, kPackageSetsSubkey);
        sets.setText("Single text", "not a list");
        sets.setTextList("Elsewhere", {other.path(), "gone.npk"});
        sets.close();
        key.close();
    }
    openWindow();
    EXPECT_EQ(c().sets->count(), 1);
    EXPECT_EQ(window().packageSets().sets().count("Single text"), 0u);

    // A set naming a file that is not there can be chosen; the list reloads for its directory,
    // and the install is refused.
    Target& t = readyRouterWith({});
    t.minVersion = parseVersion("7.1");
    emit c().sets->activated(0);
    settle();
    EXPECT_EQ(window().catalogue().directory(), other.path());
    EXPECT_EQ(c().directory->text().toStdString(), other.path());
    std::vector<BoxSeen> boxes;
    EXPECT_TRUE(c().install->isEnabled());
    EXPECT_EQ(t.packages, std::vector<std::string>{"gone.npk"});
    {
        ModalHandler handler(answerBoxes(boxes, QMessageBox::Ok));
        c().install->click();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "board supports versions from 7.1");
    EXPECT_TRUE(m_services.startedInstalls.empty());
}

TEST_F(PackageSetsTest, TheAutomaticSetTakesNoUserSetWithItsNameInAnotherCase) {
    // Before any install, "previous install" is still refused: it is the automatic set's name
    // as the store matches names, and both would end in one row.
    openWindow();
    readyRouterWith({"ntp.npk"});
    std::vector<BoxSeen> boxes;
    EXPECT_EQ(save({"previous install", "Lab"}, boxes),
              (std::vector<QString>{"Router x", "previous install"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Package set with this name already exists");
    closeWindow();

    // A store written before that rule holds such a set: it is the automatic set's row, and the
    // next install replaces it there instead of leaving two sets for one row.
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        Registry sets;
        sets.openSubkey(key, kPackageSetsSubkey);
        sets.setTextList("previous install", {m_packages.path(), "ntp.npk"});
        sets.close();
        key.close();
    }
    openWindow();
    Target record = router(1);
    record.minVersion = parseVersion("7.1");
    record.installerVersion = parseVersion("7.15");
    record.arch = 0;
    Target& t = announceAndSelect(record);
    t.packageDir = m_packages.path();
    t.packages = {"system.npk"};
    window().refreshControls();
    window().refreshPackageMarks();
    c().address->setText("192.168.88.2");
    c().prefix->setText("24");
    {
        ModalHandler handler(answerBoxes(boxes, QMessageBox::Yes));
        handler.repeat();
        c().install->click();
        settle();
    }
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
    EXPECT_EQ(c().sets->count(), 2);  // Lab and the automatic set, once
    closeWindow();
    std::vector<std::string> stored = storedSetNames();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"Lab", "Previous Install"}));

    // The next run's routers start with the installed list.
    openWindow();
    announceAndSelect(router(2));
    Target* next = window().targetList().find(router(2).mac);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->packageSetName, "Previous Install");
    EXPECT_EQ(next->packages, std::vector<std::string>{"system.npk"});
}

TEST_F(PackageSetsTest, LongSetsComeBackAndOnesPastTheStoresLimitAreRefusedAtSave) {
    openWindow();
    // 200 packages need about 4,500 bytes in the store.
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i) {
        many.push_back("package-" + std::to_string(1000 + i) + "-7.15.npk");
    }
    readyRouterWith(many);
    std::vector<BoxSeen> boxes;
    save({"Big"}, boxes);
    EXPECT_TRUE(boxes.empty());

    // A set past the limit: the box tells so before any name is asked for, and nothing is
    // entered.
    c().sets->setCurrentIndex(-1);
    window().refreshControls();
    Target& t = *window().targetList().find(router(1).mac);
    t.packages.assign(50'000, std::string(24, 'p') + ".npk");
    std::vector<QString> proposed = save({"Huge"}, boxes);
    EXPECT_TRUE(proposed.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text,
              QString("Package set too large to keep: it needs %1 bytes, the store keeps at most "
                      "1048576")
                  .arg(m_packages.path().size() + 1 + 50'000 * 29 + 1));
    EXPECT_EQ(window().packageSets().sets().count("Huge"), 0u);
    closeWindow();

    openWindow();
    ASSERT_EQ(window().packageSets().sets().count("Big"), 1u);
    std::vector<std::string> expected{m_packages.path()};
    expected.insert(expected.end(), many.begin(), many.end());
    EXPECT_EQ(window().packageSets().sets().at("Big"), expected);
}

TEST(PackageSetOrder, SignedBytesAndPrefixesFirst) {
    SignedByteLess less;
    EXPECT_TRUE(less("Router", "Router x"));
    EXPECT_TRUE(less("B", "a"));
    EXPECT_TRUE(less("\xC3\xA9t\xC3\xA9", "A"));  // bytes from 0x80 count as negative
    EXPECT_FALSE(less("a", "a"));
}

}  // namespace
}  // namespace vantrell::test
