#include <arpa/inet.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <filesystem>
#include <map>

#include "WindowFixture.h"
#include "app/HelpDialog.h"
#include "app/HelpText.h"
#include "app/ManualLink.h"
#include "app/NetBootDialog.h"
#include "app/SaveSetDialog.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

// Finds a dialog's control by number and reports a missing one under that number. The check is
// EXPECT because ASSERT returns without a value and cannot be used in a function that returns one;
// the test therefore runs on, with a null pointer in hand.
template <class T>
T* child(QWidget* dialog, DialogControlId id) {
    T* found = dialogControl<T>(dialog, id);
    EXPECT_NE(found, nullptr) << id;
    return found;
}

TEST(HelpText, HoldsBothAddressesAndEndsInTwoLineBreaks) {
    std::string text = helpText("https://manual.example/", "https://download.example/");
    EXPECT_EQ(text.rfind("\nUser guide: https://manual.example/\n\nOverview:\n", 0), 0u);
    // It speaks of this program on Linux, and of routers.
    for (const char* word : {"Windows", "driveletter", "drive letter", "NT4", "XP", "PC's BIOS",
                             "PC router", "telnet"}) {
        EXPECT_EQ(text.find(word), std::string::npos) << word;
    }
    EXPECT_NE(text.find("from a Linux computer."), std::string::npos);
    EXPECT_NE(text.find("\"disk\"\n  group"), std::string::npos);
    EXPECT_NE(text.find("\n  from https://download.example/ -- select only the packages you "
                        "need or download\n  the archive file \"all packages\")\n"),
              std::string::npos);
    EXPECT_NE(text.find("\"system\" is required \n"), std::string::npos);
    EXPECT_NE(text.find("- select install to begin.\n\nFor a row of routers:\n- tick "
                        "\"next address for each router\""),
              std::string::npos);
    EXPECT_NE(text.find("- tick \"Install every Ready router\""), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 38), "Drives are never installed this way.\n\n");
    // Lines end in a line feed alone.
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

class DialogsTest : public WindowFixture {};

// The dialogs are the window's children while they are open: a control found by its name from
// the window must be the window's own, never a dialog's button of the same number.
TEST_F(DialogsTest, NoControlOfAnOpenDialogSharesANameWithAnotherControl) {
    openWindow();
    // The three dialogs are only constructed, not run, so they can exist side by side. Being
    // children of the window, they are included in its findChildren search.
    HelpDialog help(&window(), "text");
    SaveSetDialog saveSet(&window(), "Router x");
    NetBootDialog netBoot(&window(), false, 0);
    std::map<QString, int> named;
    for (QWidget* widget : window().findChildren<QWidget*>()) {
        // Widgets without a name cannot be confused by name, and the "qt_" names belong to parts
        // that Qt makes inside its own widgets, which may well repeat.
        if (!widget->objectName().isEmpty() && !widget->objectName().startsWith("qt_")) {
            ++named[widget->objectName()];
        }
    }
    for (const auto& [name, count] : named) {
        EXPECT_EQ(count, 1) << name.toStdString();
    }
    for (QWidget* dialog : std::initializer_list<QWidget*>{&help, &saveSet, &netBoot}) {
        // The help dialog is the one without an OK button; the other two must have it.
        EXPECT_EQ(dialogControl<QPushButton>(dialog, kDialogOkId) != nullptr, dialog != &help);
    }
    // Comparing pointers shows that the search from the window ends at the window's own control
    // even while dialogs with buttons of their own exist.
    EXPECT_EQ(window().findChild<QPushButton*>(controlName(kCancelId)), c().cancel);
    EXPECT_EQ(window().findChild<QWidget*>(controlName(kBaudId)), c().baud);
}

TEST_F(DialogsTest, HelpOpensWithTheFocusOnCloseAndEscapeClosesIt) {
    openWindow();
    bool focusOnClose = false;
    QString shown;
    QString title;
    ModalHandler handler([&](QWidget* dialog) {
        title = dialog->windowTitle();
        // The dialog takes the focus once the platform has activated it, which may come a few
        // events after it shows; wait for that, within bounds.
        QPushButton* close = dialogControl<QPushButton>(dialog, kHelpCloseId);
        focusOnClose = QTest::qWaitFor(
            [&] { return QApplication::focusWidget() == close || close->hasFocus(); }, 2000);
        shown = child<QTextBrowser>(dialog, kHelpTextId)->toPlainText();
        EXPECT_TRUE(child<QTextBrowser>(dialog, kHelpTextId)->isReadOnly());
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    c().help->click();
    EXPECT_EQ(handler.handled(), 1);
    EXPECT_EQ(title, "Help");
    EXPECT_TRUE(focusOnClose);
    // By default the help names a README that is there: the installed one, or, run from the
    // build tree as here, the source tree's.
    EXPECT_TRUE(shown.startsWith("\nUser guide: file://")) << shown.toStdString();
    QString guide = shown.section('\n', 1, 1).mid(QString("User guide: file://").size());
    EXPECT_TRUE(guide.endsWith("/README.md")) << guide.toStdString();
    EXPECT_TRUE(std::filesystem::is_regular_file(guide.toStdString())) << guide.toStdString();
}

// The help's user guide link, clicked: the installed guide opens with the desktop's viewer; a
// guide that is not installed, or that no viewer opens, is named in a box.
TEST_F(DialogsTest, TheUserGuideLinkOpensTheInstalledGuideOrNamesItsPath) {
    writeFile(m_runtime.file("README.md"), "# Vantrell\n");
    const std::string installed = "file://" + m_runtime.file("README.md");
    const std::string missing = "file://" + m_runtime.file("gone/README.md");
    struct Case {
        std::string address;
        bool viewerOpens;
        bool opened;
        QString box;
    };
    // The cases differ in where they stop: the first reaches the viewer and shows no box, the
    // second never asks the viewer because the file is absent, and the third asks, is refused, and
    // names the path in a box.
    const Case cases[] = {
        {installed, true, true, ""},
        {missing, true, false,
         "The user guide is not installed at\n" +
             QString::fromStdString(m_runtime.file("gone/README.md"))},
        {installed, false, true,
         "No program could open the user guide. It is at\n" +
             QString::fromStdString(m_runtime.file("README.md"))},
    };
    for (const Case& k : cases) {
        {
            // The address is stored before the window opens, so window and help both start with
            // this case's value.
            Registry key;
            key.open(RootKey::CurrentUser, kSettingsKeyPath);
            key.setText("Manual Address", k.address);
            key.close();
        }
        openWindow();
        std::vector<QUrl> asked;
        // Replaces the desktop's viewer with a recorder that answers as the case says. It refers
        // to locals of this loop pass, so it has to be taken out again before they go.
        setUrlOpener([&](const QUrl& url) {
            asked.push_back(url);
            return k.viewerOpens;
        });
        std::vector<BoxSeen> boxes;
        ModalHandler help([&](QWidget* dialog) {
            auto* field = child<QTextBrowser>(dialog, kHelpTextId);
            // find returns a cursor that selects the match, or a null cursor when the address is
            // not in the text.
            QTextCursor link = field->document()->find(QString::fromStdString(k.address));
            // Inside a lambda this leaves only the lambda, not the test.
            ASSERT_FALSE(link.isNull());
            // Drops the selection and puts the cursor three characters into the link, so that the
            // point computed from it lies on the link and not at its edge.
            link.setPosition(link.selectionStart() + 3);
            QPoint at = field->cursorRect(link).center();
            // A second handler for the box that the click may bring up; it must be in place before
            // the click.
            ModalHandler box(answerBoxes(boxes, QMessageBox::Ok));
            QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, at);
            // Lets events run for a moment, so a box that appears shortly after the click is still
            // answered while its handler lives.
            QTest::qWait(100);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        c().help->click();
        EXPECT_EQ(help.handled(), 1);
        // An empty function takes the recorder out before asked and k go out of scope.
        setUrlOpener({});
        EXPECT_EQ(asked.size(), k.opened ? 1u : 0u) << k.address;
        if (k.opened && !asked.empty()) {
            EXPECT_EQ(asked[0].toString().toStdString(), k.address);
        }
        if (k.box.isEmpty()) {
            // boxes[0] is read only when the check fails, and then the list has at least one
            // entry.
            EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
        } else {
            ASSERT_EQ(boxes.size(), 1u) << k.address;
            EXPECT_EQ(boxes[0].text.toStdString(), k.box.toStdString());
        }
        // The next pass opens a new window, which starts with the next address.
        closeWindow();
    }
}

TEST_F(DialogsTest, SaveSetProposesRouterXCancelGivesNothingAndEmptyIsAName) {
    openWindow();
    QString proposed;
    {
        ModalHandler handler([&](QWidget* dialog) {
            proposed = child<QLineEdit>(dialog, kSetNameFieldId)->text();
            child<QPushButton>(dialog, kDialogCancelId)->click();
        });
        SaveSetDialog::Result result = SaveSetDialog::ask(&window(), "Router x");
        // The ok flag alone tells Cancel from OK. The name cannot serve for that, because the
        // second half shows that an empty name is a valid answer.
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(proposed, "Router x");
    }
    {
        ModalHandler handler([&](QWidget* dialog) {
            child<QLineEdit>(dialog, kSetNameFieldId)->clear();
            child<QPushButton>(dialog, kDialogOkId)->click();
        });
        SaveSetDialog::Result result = SaveSetDialog::ask(&window(), "Router x");
        EXPECT_TRUE(result.ok);
        EXPECT_TRUE(result.name.isEmpty());
    }
}

TEST_F(DialogsTest, NetBootingHandsItsValuesToTheBootServerOnlyOnOk) {
    openWindow();
    {
        // Unticked with 0.0.0.0: OK succeeds and hands over false and 0.
        ModalHandler handler([&](QWidget* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Network Booting Settings");
            EXPECT_EQ(child<QLineEdit>(dialog, kBootClientAddressId)->text(), "0.0.0.0");
            EXPECT_FALSE(child<QLineEdit>(dialog, kBootClientAddressId)->isEnabled());
            child<QPushButton>(dialog, kDialogOkId)->click();
        });
        c().netBoot->click();
    }
    ASSERT_EQ(m_services.bootSettings.size(), 1u);
    EXPECT_EQ(m_services.bootSettings[0], std::make_pair(false, 0u));
    {
        ModalHandler handler([&](QWidget* dialog) {
            auto* box = child<QCheckBox>(dialog, kBootEnabledId);
            auto* field = child<QLineEdit>(dialog, kBootClientAddressId);
            // Three clicks take the box on, off and on again. The field must follow each change,
            // and the odd count leaves booting enabled for OK.
            box->click();
            EXPECT_TRUE(field->isEnabled());
            box->click();
            EXPECT_FALSE(field->isEnabled());
            box->click();
            field->setText("192.168.88.7");
            child<QPushButton>(dialog, kDialogOkId)->click();
        });
        c().netBoot->click();
    }
    ASSERT_EQ(m_services.bootSettings.size(), 2u);
    // inet_addr gives the address in network byte order, the form in which the boot server is
    // handed it.
    EXPECT_EQ(m_services.bootSettings[1], std::make_pair(true, inet_addr("192.168.88.7")));
    EXPECT_TRUE(window().pxeEnabled());
    {
        ModalHandler handler([&](QWidget* dialog) {
            // The box starts ticked from the previous OK, so this click unticks it. Cancel must
            // drop that change: no third posting, and the window still has booting enabled.
            child<QCheckBox>(dialog, kBootEnabledId)->click();
            child<QPushButton>(dialog, kDialogCancelId)->click();
        });
        c().netBoot->click();
    }
    EXPECT_EQ(m_services.bootSettings.size(), 2u);
    EXPECT_TRUE(window().pxeEnabled());
}

// A rack of routers booting at once: the count of client addresses is typed into the dialog,
// goes to the boot server with the address, and is kept across a restart.
TEST_F(DialogsTest, TheClientCountGoesToTheBootServerAndIsKeptAcrossARestart) {
    openWindow();
    {
        ModalHandler handler([&](QWidget* dialog) {
            auto* count = child<QSpinBox>(dialog, kBootClientCountId);
            EXPECT_EQ(count->value(), 1);
            EXPECT_FALSE(count->isEnabled());
            child<QCheckBox>(dialog, kBootEnabledId)->click();
            EXPECT_TRUE(count->isEnabled());
            child<QLineEdit>(dialog, kBootClientAddressId)->setText("192.168.88.21");
            // Selects the 1 already in the field so that the typed 8 replaces it; without this the
            // digits would join into 18 or 81.
            QTest::keyClick(count, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(count, "8");
            child<QPushButton>(dialog, kDialogOkId)->click();
        });
        c().netBoot->click();
        ASSERT_EQ(handler.handled(), 1);
    }
    // Comparing whole lists also proves that there was exactly one posting.
    ASSERT_EQ(m_services.bootCounts, std::vector<uint32_t>{8});
    EXPECT_EQ(m_services.bootSettings.back(), std::make_pair(true, inet_addr("192.168.88.21")));
    EXPECT_EQ(window().pxeClientCount(), 8u);

    closeWindow();
    {
        // Read while no window is open, so the count must already be in the registry by the time
        // closeWindow returns. The default of 0 makes a missing value fail.
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        EXPECT_EQ(key.getNumber("PXE Client Count", 0), 8u);
        key.close();
    }
    openWindow();
    EXPECT_EQ(window().pxeClientCount(), 8u);
    // Starts at a value that the check below rejects, so a dialog that never opened cannot pass.
    int shown = 0;
    {
        ModalHandler handler([&](QWidget* dialog) {
            shown = child<QSpinBox>(dialog, kBootClientCountId)->value();
            child<QPushButton>(dialog, kDialogCancelId)->click();
        });
        c().netBoot->click();
    }
    EXPECT_EQ(shown, 8);
}

TEST_F(DialogsTest, BadClientAddressEmptiesTheFieldAndKeepsTheDialogOpen) {
    openWindow();
    // Octal parts, parts left out and text after the address are refused as well: the address
    // typed is either the one served or refused, never another.
    for (const char* bad :
         {"letters", "255.255.255.255", "010.0.0.1", "10.1", "1.2.3.4 junk", "0x0a.0.0.1"}) {
        std::vector<BoxSeen> boxes;
        bool stillOpen = false;
        bool emptied = false;
        ModalHandler handler([&](QWidget* dialog) {
            auto* field = child<QLineEdit>(dialog, kBootClientAddressId);
            field->setText(bad);
            {
                ModalHandler error(answerBoxes(boxes, QMessageBox::Ok));
                child<QPushButton>(dialog, kDialogOkId)->click();
            }
            stillOpen = dialog->isVisible();
            emptied = field->text().isEmpty();
            field->setText("10.1.2.3");
            child<QPushButton>(dialog, kDialogOkId)->click();
        });
        NetBootDialog::Result result = NetBootDialog::edit(&window(), false, 0);
        ASSERT_EQ(boxes.size(), 1u) << bad;
        EXPECT_EQ(boxes[0].title, "Error");
        EXPECT_EQ(boxes[0].text, "Bad client address");
        EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
        EXPECT_TRUE(stillOpen);
        EXPECT_TRUE(emptied);
        EXPECT_TRUE(result.ok);
        EXPECT_FALSE(result.enabled);
        EXPECT_EQ(result.clientAddress, inet_addr("10.1.2.3"));
    }
}

}  // namespace
}  // namespace vantrell::test
