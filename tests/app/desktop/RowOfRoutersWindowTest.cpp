// A row of routers installed from the window without a click per router: the operator sets up
// the first router, ticks "next address for each router" and "Install every Ready router", and
// the rest goes by itself, with a line in the install record for each router.
#include <sys/stat.h>

#include <QCheckBox>
#include <QMessageBox>
#include <nlohmann/json.hpp>
#include <set>

#include "ModalHandler.h"
#include "RouterRowFixture.h"
#include "install/InstallRecord.h"
#include "runtime/Ipv4Text.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

using Json = nlohmann::json;

class RowOfRoutersWindowTest : public RouterRowFixture {
protected:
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

TEST_F(RowOfRoutersWindowTest, ThreeRoutersInstallThemselvesAtTheNextAddressEachAndAreRecorded) {
    const std::string recordPath = m_log.file("records/installs.jsonl");
    ::mkdir(m_log.file("records").c_str(), 0700);
    {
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
    ModalHandler handler(answerBoxes(questions, QMessageBox::No));
    click(nextAddress);
    ASSERT_TRUE(waitWithEvents([&] { return nextAddress->isChecked(); }, 5000));
    click(installEvery);
    ASSERT_TRUE(waitWithEvents([&] { return installEvery->isChecked(); }, 5000));

    // Nothing more to click: every router installs, two at most at once, and reboots.
    size_t most = 0;
    bool shot = false;
    bool done = waitWithEvents(
        [&] {
            size_t running = 0;
            for (int n = 1; n <= 3; ++n) {
                QString s = status(n);
                running += s.startsWith("Installing") || s.startsWith("Waiting reboot");
            }
            most = std::max(most, running);
            if (!shot && running == 2) {
                shot = saveScreen(VANTRELL_BINARY_DIR "/row-of-routers.png");
            }
            return status(1) == "OK" && status(2) == "OK" && status(3) == "OK";
        },
        60000);
    ASSERT_TRUE(done) << status(1).toStdString() << " " << status(2).toStdString() << " "
                      << status(3).toStdString() << "\n"
                      << diagnostics();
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
    std::set<std::string> recorded;
    for (const InstallRecordEntry& entry : reading.entries) {
        std::string mac = entry.mac.toString();
        SCOPED_TRACE(mac);
        recorded.insert(mac);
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
        EXPECT_EQ(entry.packages[0].name, (*router)["files"][0]["name"]);
        EXPECT_EQ(entry.packages[0].size, (*router)["files"][0]["size"].get<uint64_t>());
        EXPECT_EQ(entry.packages[0].sha256, (*router)["files"][0]["sha256"]);
    }
    EXPECT_EQ(recorded.size(), 3u);
    kill(routers, SIGTERM);
}

}  // namespace
}  // namespace vantrell::test
