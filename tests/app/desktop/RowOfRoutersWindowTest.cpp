// A row of routers installed from the window without a click per router: the operator sets up
// the first router, ticks "next address for each router" and "Install every Ready router", and
// the rest goes by itself, with a line in the install record for each router.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "ModalHandler.h"
#include "RouterRowFixture.h"
#include "app/UnattendedInstaller.h"
#include "install/InstallRecord.h"
#include "runtime/Ipv4Text.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

using Json = nlohmann::json;

class RowOfRoutersWindowTest : public RouterRowFixture {
protected:
    // Controls are found by their numeric id, written in decimal as the Qt object name. The result
    // is null when no such box exists.
    QCheckBox* box(int id) const { return m_window->findChild<QCheckBox*>(QString::number(id)); }
};

std::string scriptAddress(const std::string& script) {
    const std::string key = "/ip address add address=";
    size_t at = script.find(key);
    if (at == std::string::npos) {
        return "";
    }
    at += key.size();
    return script.substr(at, script.find(' ', at) - at);
}

// Three routers share two places, so one has to wait for its turn. The run is then checked from
// both ends: what the window recorded against what the simulator says it received.
TEST_F(RowOfRoutersWindowTest, ThreeRoutersInstallThemselvesAtTheNextAddressEachAndAreRecorded) {
    const std::string recordPath = m_log.file("records/installs.jsonl");
    ::mkdir(m_log.file("records").c_str(), 0700);
    {
        // Written before openWindow, so that the window starts with the record path and the limit.
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setText("Install Record", recordPath);
        key.setNumber("Max Routers", 2);
        key.close();
    }
    addPackage("system.npk", "system", 200000);
    openWindow();
    QCheckBox* nextAddress = box(1040);
    QCheckBox* installEvery = box(1041);
    ASSERT_NE(nextAddress, nullptr);
    ASSERT_NE(installEvery, nullptr);
    EXPECT_EQ(nextAddress->text(), "next address for each router");
    EXPECT_EQ(installEvery->text(), "Install every Ready router");

    pid_t routers = startRouters(3, 1500);
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000) && waitForStatus(2, "Ready", 5000) &&
                waitForStatus(3, "Ready", 5000))
        << diagnostics();

    // The first router as the operator sets it up; then the two boxes.
    selectRouter(1);
    tickPackage("system.npk");
    ASSERT_TRUE(typeInto(c().address, "192.168.88.10"));
    ASSERT_TRUE(typeInto(c().prefix, "24"));
    ASSERT_TRUE(typeInto(c().gateway, "192.168.88.1"));
    std::vector<BoxSeen> questions;
    // Stays in place for the whole run: an unexpected question is answered No and kept for the
    // check below, instead of holding up the test in its modal loop.
    ModalHandler handler(answerBoxes(questions, QMessageBox::No));
    // The address box is ticked before the install box, so the plan is already on when the first
    // router starts by itself.
    click(nextAddress);
    ASSERT_TRUE(waitWithEvents([&] { return nextAddress->isChecked(); }, 5000));
    click(installEvery);
    ASSERT_TRUE(waitWithEvents([&] { return installEvery->isChecked(); }, 5000));

    // Nothing more to click: every router installs, two at most at once, and reboots.
    size_t most = 0;
    bool shot = false;
    bool done = waitWithEvents(
        [&] {
            // Counted anew at each look. A router waiting for its reboot still occupies a place,
            // so it counts as running; each true comparison adds one.
            size_t running = 0;
            for (int n = 1; n <= 3; ++n) {
                QString s = status(n);
                running += s.startsWith("Installing") || s.startsWith("Waiting reboot");
            }
            most = std::max(most, running);
            // Taken when both places are in use. If saving fails, shot stays false and the next
            // look with two running tries again.
            if (!shot && running == 2) {
                shot = saveScreen(VANTRELL_BINARY_DIR "/row-of-routers.png");
            }
            return status(1) == "OK" && status(2) == "OK" && status(3) == "OK";
        },
        60000);
    ASSERT_TRUE(done) << status(1).toStdString() << " " << status(2).toStdString() << " "
                      << status(3).toStdString() << "\n"
                      << diagnostics();
    // The message is built only when the expectation fails, so questions[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(questions.empty()) << questions[0].text.toStdString();
    EXPECT_LE(most, 2u);

    // Router 1 has what was typed; the others the next addresses, in the order they started.
    EXPECT_EQ(scriptAddress(readFile(routerFile(1, "autorun.scr"))), "192.168.88.10/24");
    std::set<std::string> others{scriptAddress(readFile(routerFile(2, "autorun.scr"))),
                                 scriptAddress(readFile(routerFile(3, "autorun.scr")))};
    EXPECT_EQ(others, (std::set<std::string>{"192.168.88.11/24", "192.168.88.12/24"}));
    for (int n = 1; n <= 3; ++n) {
        EXPECT_NE(readFile(routerFile(n, "autorun.scr")).find("/ip route add gateway=192.168.88.1"),
                  std::string::npos);
    }

    // The simulator's summary, once every router has rebooted, against the record.
    ASSERT_TRUE(
        waitWithEvents([&] { return !readFile(m_log.file("summary.json")).empty(); }, 10000));
    Json summary = Json::parse(readFile(m_log.file("summary.json")));
    InstallRecordFile record(recordPath);
    InstallRecordFile::Reading reading;
    std::string error;
    ASSERT_TRUE(record.read(reading, error)) << error;
    ASSERT_EQ(reading.entries.size(), 3u);
    // Three entries could still name one router twice; collecting the addresses in a set lets the
    // size check at the end rule that out.
    std::set<std::string> recorded;
    for (const InstallRecordEntry& entry : reading.entries) {
        std::string mac = entry.mac.toString();
        SCOPED_TRACE(mac);
        recorded.insert(mac);
        // Points into summary, which must stay unchanged while the pointer is used. It remains
        // null if the simulator knows no router with this address.
        const Json* router = nullptr;
        for (const Json& r : summary["routers"]) {
            router = r["mac"] == mac ? &r : router;
        }
        ASSERT_NE(router, nullptr);
        EXPECT_EQ((*router)["outcome"], "rebooted");
        EXPECT_EQ(entry.status, static_cast<uint32_t>(TargetStatus::Done));
        EXPECT_EQ(entry.statusText, "Installation finished successfully");
        EXPECT_EQ(dottedQuad(entry.ipAddress) + "/" + std::to_string(entry.prefixLength),
                  scriptAddress(readFile((*router)["files"][1]["savedAs"])));
        ASSERT_EQ(entry.packages.size(), 1u);
        // Name, size and hash come from the receiving side, so a match shows that the record
        // describes the bytes that arrived.
        EXPECT_EQ(entry.packages[0].name, (*router)["files"][0]["name"]);
        EXPECT_EQ(entry.packages[0].size, (*router)["files"][0]["size"].get<uint64_t>());
        EXPECT_EQ(entry.packages[0].sha256, (*router)["files"][0]["sha256"]);
    }
    EXPECT_EQ(recorded.size(), 3u);
    kill(routers, SIGTERM);
}

// The gateway of an autorun.scr.
std::string scriptGateway(const std::string& script) {
    const std::string key = "/ip route add gateway=";
    size_t at = script.find(key);
    if (at == std::string::npos) {
        return "";
    }
    at += key.size();
    return script.substr(at, script.find_first_of(" \n", at) - at);
}

// The boxes are ticked in the opposite order to the test above, and after router 1 has been
// started by hand. The limit of one is what makes this work: router 1 holds the only place, so the
// others are still Ready when the plan is switched on and can take its addresses.
TEST_F(RowOfRoutersWindowTest,
       ThePlanTickedAfterTheRowStartedGoesOnAfterTheFirstAddressAndTheRunReadsAtAGlance) {
    const std::string recordPath = m_log.file("installs.jsonl");
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setText("Install Record", recordPath);
        key.close();
    }
    addPackage("system.npk", "system", 200000);
    openWindow();
    auto* maxRouters = m_window->findChild<QSpinBox*>(QString::number(kMaxRoutersId));
    auto* counts = m_window->findChild<QLabel*>(QString::number(kRowCountsId));
    ASSERT_NE(maxRouters, nullptr);
    ASSERT_NE(counts, nullptr);
    // This test writes no "Max Routers" setting, so the control shows its default.
    EXPECT_EQ(maxRouters->value(), 256);
    pid_t routers = startRouters(4, 1500, "lab-{n}");
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(waitForStatus(n, "Ready", 10000)) << diagnostics();
    }
    EXPECT_TRUE(waitWithEvents(
        [&] { return counts->text() == "Ready 4, Installing 0, OK 0, Failed 0"; }, 2000))
        << counts->text().toStdString();

    // One router at a time, typed into the control beside "Install every Ready router".
    ASSERT_TRUE(typeInto(maxRouters, "1"));
    ASSERT_TRUE(waitWithEvents([&] { return maxRouters->value() == 1; }, 5000));

    // The first router by hand, then "Install every Ready router", and only then the plan.
    selectRouter(1);
    tickPackage("system.npk");
    ASSERT_TRUE(typeInto(c().address, "10.1.0.1"));
    ASSERT_TRUE(typeInto(c().prefix, "24"));
    ASSERT_TRUE(typeInto(c().gateway, "10.1.0.254"));
    std::vector<BoxSeen> questions;
    ModalHandler handler(answerBoxes(questions, QMessageBox::No));
    handler.repeat();
    click(c().install);
    ASSERT_TRUE(waitForStatus(1, "Installing", 10000)) << diagnostics();
    click(box(kInstallEveryReadyId));
    ASSERT_TRUE(waitWithEvents([&] { return box(kInstallEveryReadyId)->isChecked(); }, 5000));
    click(box(kNextAddressId));
    ASSERT_TRUE(waitWithEvents([&] { return box(kNextAddressId)->isChecked(); }, 5000));
    // Each Ready row shows the address it is to get.
    auto addressColumn = [&](int n) {
        // The row is looked up at each call, and a router without a row gives an empty text, so
        // the lambda can be polled.
        int row = rowOf(n);
        return row < 0 ? QString() : c().targetList->topLevelItem(row)->text(3);
    };
    EXPECT_TRUE(waitWithEvents([&] { return addressColumn(4) == "10.1.0.4/24"; }, 5000))
        << addressColumn(4).toStdString();
    EXPECT_EQ(addressColumn(1), "10.1.0.1/24");

    size_t most = 0;
    bool shot = false;
    bool done = waitWithEvents(
        [&] {
            // "Waiting reboot" counts here too, so the limit of one means that the next router
            // starts only after the one before it has come back.
            size_t running = 0;
            for (int n = 1; n <= 4; ++n) {
                QString s = status(n);
                running += s.startsWith("Installing") || s.startsWith("Waiting reboot");
            }
            most = std::max(most, running);
            // Router 2 is the first that can start without a click, so the picture shows the run
            // going on by itself.
            if (!shot && status(2).startsWith("Installing")) {
                shot = saveScreen(VANTRELL_BINARY_DIR "/run-of-routers.png");
            }
            return status(1) == "OK" && status(2) == "OK" && status(3) == "OK" && status(4) == "OK";
        },
        90000);
    ASSERT_TRUE(done) << diagnostics();
    std::string recordError;
    InstallRecordFile::Reading reading;
    ASSERT_TRUE(InstallRecordFile(recordPath).read(reading, recordError)) << recordError;
    EXPECT_EQ(reading.entries.size(), 4u);
    EXPECT_TRUE(questions.empty()) << questions[0].text.toStdString();
    EXPECT_LE(most, 1u);

    // Four addresses, none twice, each router with the gateway the plan started with.
    std::set<std::string> addresses;
    // Only the set of addresses is checked, not which router has which; four different values are
    // needed to match, so a repeated address fails.
    for (int n = 1; n <= 4; ++n) {
        std::string script = readFile(routerFile(n, "autorun.scr"));
        addresses.insert(scriptAddress(script));
        EXPECT_EQ(scriptGateway(script), "10.1.0.254") << n;
    }
    EXPECT_EQ(addresses,
              (std::set<std::string>{"10.1.0.1/24", "10.1.0.2/24", "10.1.0.3/24", "10.1.0.4/24"}));
    EXPECT_TRUE(waitWithEvents(
        [&] { return counts->text() == "Ready 0, Installing 0, OK 4, Failed 0"; }, 5000))
        << counts->text().toStdString();
    // Read once without a wait of its own; the wait for the counts above has let the window catch
    // up. The addresses are shown as one range because the four follow each other without a gap.
    EXPECT_EQ(c().statusText->text().toStdString(),
              "Run finished: 4 OK, 0 failed; addresses handed out: 10.1.0.1-10.1.0.4; install "
              "record: " +
                  recordPath);
    kill(routers, SIGTERM);
}

// One address is given to three routers on purpose. Router 2 is first held back by No and then let
// through by "Yes to All"; router 3 is stopped by its gateway alone, and installs once that is
// corrected.
TEST_F(RowOfRoutersWindowTest, AnAddressGivenAlreadyIsAskedAboutAndAFarGatewayRefused) {
    addPackage("system.npk", "system", 20000);
    openWindow();
    pid_t routers = startRouters(3, 100, "bay-{n}");
    // Started: no longer Ready (a small install may be past "Installing" at the next look).
    auto started = [&](int n) {
        return waitWithEvents([&] { return !status(n).isEmpty() && status(n) != "Ready"; }, 10000);
    };
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(waitForStatus(n, "Ready", 10000)) << diagnostics();
    }
    selectRouter(1);
    tickPackage("system.npk");
    ASSERT_TRUE(typeInto(c().address, "10.2.0.50"));
    ASSERT_TRUE(typeInto(c().prefix, "16"));
    ASSERT_TRUE(typeInto(c().gateway, "10.2.0.1"));
    click(c().install);
    ASSERT_TRUE(started(1)) << diagnostics();

    // Router 2 set up with the same address: the question comes, and Return answers No.
    auto setUp = [&](int n, const char* gateway) {
        selectRouter(n);
        tickPackage("system.npk");
        ASSERT_TRUE(typeInto(c().address, "10.2.0.50"));
        ASSERT_TRUE(typeInto(c().prefix, "16"));
        ASSERT_TRUE(typeInto(c().gateway, gateway));
    };
    setUp(2, "10.2.0.1");
    // Presses Install and answers the box it opens as the operator does, from inside the box's
    // own event loop; what the box showed.
    auto installAnswering = [&](std::function<void(QMessageBox*)> answer) {
        // The box is copied into seen before it is answered, since it may be gone afterwards. The
        // lambda returns a value, so it uses EXPECT; ASSERT needs a function returning void. Each
        // call has a handler of its own, whose count starts at zero.
        BoxSeen seen;
        ModalHandler handler([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // Another kind of modal window is left unanswered, so the wait below runs out and
            // reports it.
            if (box == nullptr) {
                return;
            }
            seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
            EXPECT_TRUE(waitForInput(box));
            answer(box);
        });
        click(c().install);
        // Waits until the box has closed as well as been answered; a modal window still open would
        // block the next click on the main window.
        EXPECT_TRUE(waitWithEvents(
            [&] { return handler.handled() == 1 && QApplication::activeModalWidget() == nullptr; },
            30000));
        return seen;
    };
    auto pressReturn = [](QMessageBox* box) { EXPECT_TRUE(pressKeysIn(box, "Return")); };
    BoxSeen question = installAnswering(pressReturn);
    EXPECT_EQ(question.title, "Warning");
    // The time between the two checked parts changes from run to run, so only the beginning and
    // the end are compared.
    EXPECT_TRUE(question.text.startsWith("10.2.0.50 was given to bay-1 (" +
                                         QString::fromStdString(routerMac(1)) + ") at "))
        << question.text.toStdString();
    EXPECT_TRUE(question.text.endsWith(". Give it to this router too?"));
    // Leaves time for an install that should not happen to show itself; without the pause, "Ready"
    // could be read too early to mean anything.
    runEvents(300);
    EXPECT_EQ(status(2), "Ready");

    // "Yes to All": router 2 takes it, and router 3 after it without a question.
    question = installAnswering(
        [](QMessageBox* box) { EXPECT_TRUE(click(box->button(QMessageBox::YesToAll))); });
    EXPECT_EQ(question.title, "Warning");
    ASSERT_TRUE(started(2)) << diagnostics();

    // A gateway outside router 3's subnet is refused with a box that says why.
    setUp(3, "192.168.88.1");
    BoxSeen refusal = installAnswering(pressReturn);
    EXPECT_EQ(refusal.title, "Error");
    EXPECT_EQ(refusal.text,
              "The gateway 192.168.88.1 is outside the router's subnet 10.2.0.0/16 (address "
              "10.2.0.50/16): the router could not reach it");
    EXPECT_EQ(status(3), "Ready");
    // Only the gateway is typed again; the address, the prefix and the ticked package stay as
    // setUp left them.
    ASSERT_TRUE(typeInto(c().gateway, "10.2.0.1"));
    std::vector<BoxSeen> more;
    {
        // Should the question about the address come back, it would be answered No, router 3 would
        // stay Ready and the wait for its start would fail.
        ModalHandler handler(answerBoxes(more, QMessageBox::No));
        click(c().install);
        ASSERT_TRUE(started(3)) << diagnostics();
    }
    EXPECT_TRUE(more.empty()) << more[0].text.toStdString();
    // Every router has its files, the script with the address given three times as asked.
    for (int n = 1; n <= 3; ++n) {
        // Either status will do, because a router may have rebooted already by the time its turn
        // comes in this loop. In both cases its script has been saved and can be read.
        ASSERT_TRUE(waitWithEvents(
            [&] { return status(n).startsWith("Waiting reboot") || status(n) == "OK"; }, 30000))
            << diagnostics();
        EXPECT_EQ(scriptAddress(readFile(routerFile(n, "autorun.scr"))), "10.2.0.50/16");
    }
    kill(routers, SIGTERM);
}

}  // namespace
}  // namespace vantrell::test
