#include <QFileDialog>
#include <QLabel>

#include "FileDialogs.h"
#include "WindowFixture.h"
#include "packages/Version.h"

namespace vantrell::test {
namespace {

class PickersTest : public WindowFixture {};

TEST_F(PickersTest, TheFolderPickerCountsPackagesAsTheSelectionMovesAndTakesTheChoice) {
    TempDir other;
    for (const char* name : {"a.npk", "b.npk", "c.dpk"}) {
        PackageFileWriter file;
        file.packagePart(name, parseVersion("7.1"));
        file.writeTo(other.file(name));
    }
    addPackage("system.npk", "system", parseVersion("7.1"));
    openWindow();
    Target& t = announceAndSelect(router(1));
    t.packages = {"system.npk"};
    t.packageSetName = "Lab";

    QString title;
    QString firstStatus;
    QString movedStatus;
    ModalHandler handler([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), m_packages.path());
        auto* status = dialog->findChild<QLabel*>("folderStatus");
        ASSERT_NE(status, nullptr);
        firstStatus = status->text();
        dialog->setDirectory(QString::fromStdString(other.path()));
        emit dialog->currentChanged(QString::fromStdString(other.path()));
        movedStatus = status->text();
        EXPECT_TRUE(chooseInFileDialog(dialog, other.path()));
    });
    c().browse->click();
    settle();
    EXPECT_EQ(title, "Select package directory:");
    EXPECT_TRUE(m_log.contains("init path: " + m_packages.path()));
    EXPECT_EQ(firstStatus, "There are 1 package(s) in this directory");
    EXPECT_EQ(movedStatus, "There are 3 package(s) in this directory");
    EXPECT_EQ(window().catalogue().directory(), other.path());
    EXPECT_EQ(c().directory->text().toStdString(), other.path());
    // A Ready target takes the directory and loses its selection and set.
    EXPECT_EQ(t.packageDir, other.path());
    EXPECT_TRUE(t.packages.empty());
    EXPECT_TRUE(t.packageSetName.empty());
    EXPECT_EQ(window().catalogue().packageCount(), 3);
}

TEST_F(PickersTest, ACancelledFolderPickerChangesNothing) {
    openWindow();
    ModalHandler handler([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    c().browse->click();
    // Shows that the picker did open; otherwise an unchanged directory would say nothing about
    // cancelling.
    EXPECT_EQ(handler.handled(), 1);
    EXPECT_EQ(window().catalogue().directory(), m_packages.path());
}

TEST_F(PickersTest, TheScriptPickerOffersScriptsFirstAndSetsTheTargetsPath) {
    test::writeFile(m_packages.file("setup.rsc"), "/system identity set name=lab\n");
    openWindow();
    Target& t = announceAndSelect(router(1));
    t.useScript = 1;
    window().refreshControls();
    ASSERT_TRUE(c().scriptPicker->isEnabled());
    QStringList filters;
    QString selectedFilter;
    QString title;
    ModalHandler handler([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        selectedFilter = dialog->selectedNameFilter();
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_TRUE(chooseInFileDialog(dialog, m_packages.file("setup.rsc")));
    });
    c().scriptPicker->click();
    settle();
    EXPECT_EQ(title, "Select script");
    EXPECT_EQ(filters, QStringList({"Script File (*.rsc)", "All Files (*.*)"}));
    EXPECT_EQ(selectedFilter, "Script File (*.rsc)");
    EXPECT_EQ(t.scriptPath, m_packages.file("setup.rsc"));
    EXPECT_EQ(c().scriptPath->text().toStdString(), m_packages.file("setup.rsc"));
    EXPECT_TRUE(m_log.contains("selected: " + m_packages.file("setup.rsc")));
}

}  // namespace
}  // namespace vantrell::test
