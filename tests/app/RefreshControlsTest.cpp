/*
 * Checks how the window's controls follow the selected target. A table pairs each kind of target
 * with the control states it should give. One parameterised test opens the window, runs a case's
 * setUp to reach that state and compares control by control. Setups that change a target after it
 * was selected call refreshControls, since the comparison reads only the controls. The later tests
 * cover texts, progress and the baud list, and finally the opposite direction, where
 * readTargetEdits turns the typed fields into a target's numbers.
 */
#include <arpa/inet.h>

#include "WindowFixture.h"

namespace vantrell::test {
namespace {

// What refreshControls must show for one kind of selected target.
struct ControlStates {
    // The table fills these members by position, so inserting or moving one needs the same change
    // in each of its rows. This flag stands for the address, prefix and gateway fields together.
    bool addressEditable;
    bool keepConfigEnabled;
    bool keepConfigTicked;
    bool baudEnabled;
    bool brandingEnabled;
    bool brandingTicked;
    bool defaultEnabled;
    bool defaultTicked;
    bool scriptEnabled;
    bool installEnabled;
    const char* installText;
    bool cancelEnabled;
    // Covers both the select-all and the select-none button.
    bool selectEnabled;
    // Covers the list of sets and the save button, which agree here because no case shows a set.
    bool setsEnabled;
};

// setUp runs on an open window that already lists drive(0). Its result tells the test whether a
// target should now be selected.
struct StateCase {
    // Also becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // Puts the window into the state; nothing selected when it returns false.
    std::function<bool(WindowFixture&)> setUp;
    ControlStates expected;
};

// A case prints as its name, in test listings and failure messages alike.
void PrintTo(const StateCase& c, std::ostream* out) {
    *out << c.name;
}

void setStatus(WindowFixture& f, const MacAddress& mac, TargetStatus status, uint32_t total,
               uint32_t done, const char* text) {
    // The target must already be listed under this MAC address, so cases announce it first. The
    // refresh then brings the controls into line with the new status.
    f.window().targetList().setStatus(mac, {status, total, done, text});
    f.window().refreshControls();
}

// branding sets two fields at once: that the router has branding, and that it is to be kept.
Target readyRouter(bool keepConfig, bool branding, bool notProtected) {
    Target t = WindowFixture::router(1);
    t.keepConfig = keepConfig;
    t.hasBranding = branding;
    t.keepBranding = branding;
    t.notProtected = notProtected;
    return t;
}

// Returns true, setUp's sign that a target is selected, so that a simple case can be a single
// expression.
bool announce(WindowFixture& f, const Target& t) {
    f.announceAndSelect(t);
    return true;
}

// Each row reads as ten flags, the install button's text and three more flags, in the order of
// ControlStates. In the "None" row the one true value is the branding tick: the box is disabled
// but still ticked when nothing is selected.
const StateCase kCases[] = {
    {"None",
     [](WindowFixture&) { return false; },
     {false, false, false, false, false, true, false, false, false, false, "Install", false, false,
      false}},
    {"ReadyRouter",
     [](WindowFixture& f) { return announce(f, readyRouter(false, false, true)); },
     {true, true, false, true, false, false, true, false, true, true, "Install", true, true, true}},
    // Keeping the old configuration leaves only branding, which the router reports.
    {"ReadyRouterKeepConfig",
     [](WindowFixture& f) {
         Target& t = f.announceAndSelect(readyRouter(false, true, true));
         // Set on the listed target after the announcement, because an announced router takes on
         // the stored previous choices.
         t.keepConfig = 1;
         f.window().refreshControls();
         return true;
     },
     {false, true, true, false, true, true, false, false, false, true, "Install", true, true,
      true}},
    // A protected router comes in with its default configuration, which it cannot leave.
    {"ProtectedRouter",
     [](WindowFixture& f) { return announce(f, readyRouter(false, false, false)); },
     {false, true, false, false, false, false, false, true, false, true, "Install", true, true,
      true}},
    {"ReadyDrive",
     [](WindowFixture& f) {
         // The test has listed this drive before opening the window, so selecting it is enough.
         // For a drive the address fields are read-only and keepConfig is off, while baud rate,
         // default configuration and script stay available.
         f.select(WindowFixture::drive(0).mac);
         return true;
     },
     {false, false, false, true, false, false, true, false, true, true, "Install", true, true,
      true}},
    {"Installing",
     [](WindowFixture& f) {
         Target t = readyRouter(false, false, true);
         announce(f, t);
         // While an install runs, cancel is the only one of these controls left enabled.
         setStatus(f, t.mac, TargetStatus::Installing, 40'000'000, 20'000'000, "sending a.npk");
         return true;
     },
     {false, false, false, false, false, false, false, false, false, false, "Install", true, false,
      false}},
    {"WaitingReboot",
     [](WindowFixture& f) {
         Target t = readyRouter(false, false, true);
         announce(f, t);
         // Differs from Installing in one control: the install button is enabled again and reads
         // "Reboot".
         setStatus(f, t.mac, TargetStatus::WaitingReboot, 10, 10, "waiting for reboot");
         return true;
     },
     {false, false, false, false, false, false, false, false, false, true, "Reboot", true, false,
      false}},
};

// Deriving from WindowFixture as well lets the test hand itself to a case's setUp.
class RefreshControlsStates : public WindowFixture,
                              public ::testing::WithParamInterface<StateCase> {};

TEST_P(RefreshControlsStates, EnabledReadOnlyTickedAndTexts) {
    // Listed in each case, before the window opens: ReadyDrive needs it, and in "None" it is a row
    // that exists without being selected.
    m_services.drives = {drive(0)};
    openWindow();
    const StateCase& param = GetParam();
    bool selected = param.setUp(*this);
    // Catches a setUp that failed to select its target before the states are compared.
    EXPECT_EQ(selected, window().selectedTarget() != nullptr);
    const ControlStates& e = param.expected;
    // The address fields are made read-only and not disabled, hence the negation.
    EXPECT_EQ(!c().address->isReadOnly(), e.addressEditable);
    EXPECT_EQ(!c().prefix->isReadOnly(), e.addressEditable);
    EXPECT_EQ(!c().gateway->isReadOnly(), e.addressEditable);
    EXPECT_EQ(c().keepConfig->isEnabled(), e.keepConfigEnabled);
    EXPECT_EQ(c().keepConfig->isChecked(), e.keepConfigTicked);
    EXPECT_EQ(c().baud->isEnabled(), e.baudEnabled);
    EXPECT_EQ(c().keepBranding->isEnabled(), e.brandingEnabled);
    EXPECT_EQ(c().keepBranding->isChecked(), e.brandingTicked);
    EXPECT_EQ(c().applyDefault->isEnabled(), e.defaultEnabled);
    EXPECT_EQ(c().applyDefault->isChecked(), e.defaultTicked);
    EXPECT_EQ(c().useScript->isEnabled(), e.scriptEnabled);
    EXPECT_FALSE(c().scriptPicker->isEnabled());  // no script chosen in any case
    EXPECT_TRUE(c().scriptPath->isReadOnly());
    EXPECT_EQ(c().install->isEnabled(), e.installEnabled);
    EXPECT_EQ(c().install->text(), e.installText);
    EXPECT_EQ(c().cancel->isEnabled(), e.cancelEnabled);
    EXPECT_EQ(c().selectAll->isEnabled(), e.selectEnabled);
    EXPECT_EQ(c().selectNone->isEnabled(), e.selectEnabled);
    EXPECT_EQ(c().sets->isEnabled(), e.setsEnabled);
    EXPECT_EQ(c().saveSet->isEnabled(), e.setsEnabled);  // no set shown
    EXPECT_FALSE(c().deleteSet->isEnabled());
    if (!selected) {
        EXPECT_EQ(c().baud->currentIndex(), -1);
        EXPECT_TRUE(c().address->text().isEmpty());
        EXPECT_TRUE(c().statusLabel->text().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, RefreshControlsStates, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StateCase>& p) {
                             return std::string(p.param.name);
                         });

class RefreshControlsTexts : public WindowFixture {};

TEST_F(RefreshControlsTexts, InstallingShowsStatusTextAndHalfwayProgress) {
    openWindow();
    Target t = router(1);
    announceAndSelect(t);
    // A Ready target shows its package count here; during an install the status text takes this
    // place.
    EXPECT_EQ(c().statusLabel->text(), "Selected 0 package(s)");
    window().targetList().setStatus(
        t.mac, {TargetStatus::Installing, 40'000'000, 20'000'000, "sending system.npk"});
    window().refreshControls();
    EXPECT_EQ(c().statusLabel->text(), "sending system.npk");
    // 20,000,000 of 40,000,000 is 50 percent.
    EXPECT_EQ(c().progress->value(), 50);
}

TEST_F(RefreshControlsTexts, AddressFieldsShowTheTargetOrNothingForZero) {
    openWindow();
    Target t = router(1);
    t.ipAddress = inet_addr("192.168.88.2");
    t.prefixLength = 24;
    Target& listed = announceAndSelect(t);
    // The polling gives a router the previous choices, which are empty here.
    EXPECT_TRUE(c().address->text().isEmpty());
    listed.ipAddress = inet_addr("192.168.88.2");
    listed.prefixLength = 24;
    listed.gateway = 0;
    window().refreshControls();
    EXPECT_EQ(c().address->text(), "192.168.88.2");
    EXPECT_EQ(c().prefix->text(), "24");
    EXPECT_TRUE(c().gateway->text().isEmpty());
}

TEST_F(RefreshControlsTexts, BaudZeroSelectsNoEntryEvenAfterChoosingDontSet) {
    openWindow();
    Target& t = announceAndSelect(router(1));
    t.baudRate = 9600;
    window().refreshControls();
    EXPECT_EQ(c().baud->currentText(), "9600");
    // The operator chooses "don't set": the target gets 0 and the next refresh selects nothing.
    c().baud->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the test
    // sends it.
    emit c().baud->activated(0);
    EXPECT_EQ(t.baudRate, 0u);
    EXPECT_TRUE(m_log.contains("baud: 0"));
    window().refreshControls();
    EXPECT_EQ(c().baud->currentIndex(), -1);
}

TEST_F(RefreshControlsTexts, ReadTargetEditsConversions) {
    openWindow();
    struct Case {
        const char* address;
        const char* prefix;
        const char* gateway;
        uint32_t wantAddress;
        uint32_t wantPrefix;
        uint32_t wantGateway;
    };
    // Text that is no address or number gives 0. Leading digits count, so "8x" gives 8. A prefix
    // outside the range ends at 32, and that holds for "-1" as well as for "40".
    const Case cases[] = {
        {"192.168.88.2", "24", "192.168.88.1", inet_addr("192.168.88.2"), 24,
         inet_addr("192.168.88.1")},
        // The all-ones address is the conversion's own error value.
        {"255.255.255.255", "", "255.255.255.255", 0, 0, 0},
        {"router", "abc", "gateway", 0, 0, 0},
        {"10.0.0.1", "40", "", inet_addr("10.0.0.1"), 32, 0},
        {"10.0.0.1", "-1", "", inet_addr("10.0.0.1"), 32, 0},
        {"10.0.0.1", "8x", "", inet_addr("10.0.0.1"), 8, 0},
        {"", "32", "", 0, 32, 0},
    };
    for (const Case& k : cases) {
        // With nothing selected these fields are read-only for the user, but setText fills them
        // all the same.
        c().address->setText(k.address);
        c().prefix->setText(k.prefix);
        c().gateway->setText(k.gateway);
        // A new target for each case, so no value from the case before can make a check pass.
        Target t;
        window().readTargetEdits(t);
        EXPECT_EQ(t.ipAddress, k.wantAddress) << k.address;
        EXPECT_EQ(t.prefixLength, k.wantPrefix) << k.prefix;
        EXPECT_EQ(t.gateway, k.wantGateway) << k.gateway;
    }
}

}  // namespace
}  // namespace vantrell::test
