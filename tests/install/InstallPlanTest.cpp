/*
 * Checks what is settled about a job before it starts: whether findRefusal turns it down, which
 * warnings addressQuestions raises, and how completeJob fills in the size total and the package
 * order. A catalogue held in memory answers for the package files, so no file is needed. The first
 * two tests walk tables of cases in which the order of the checks matters as much as their result;
 * the last two look at the job after completion.
 */
#include "install/InstallPlan.h"

#include <gtest/gtest.h>

#include <map>

namespace vantrell {
namespace {

// Packages by file name: version and whether it is a base package, which must reach the
// board's lowest supported version.
struct FakePackage {
    Version version;
    bool base;
    uint32_t size;
};

class FakeCatalogue : public InstallCatalogue {
public:
    // A name that is not in this map plays a missing file: it fails the version check and has size
    // 0.
    std::map<std::string, FakePackage> packages;
    std::vector<std::string> order;  // what installOrder returns, when set

    bool meetsMinimumVersion(std::string_view name, Version minimum) const override {
        auto it = packages.find(std::string(name));
        // A package that is not a base package passes at any version, so extra-6.48.npk passes a
        // minimum of 7.1 while system-6.48.npk fails it. An unknown name fails even when the
        // minimum is 0.
        return it != packages.end() && (it->second.version >= minimum || !it->second.base);
    }
    uint32_t fileSize(std::string_view name) const override {
        auto it = packages.find(std::string(name));
        return it == packages.end() ? 0 : it->second.size;
    }
    std::vector<std::string> installOrder(const std::vector<std::string>& list) override {
        return order.empty() ? list : order;
    }
};

TEST(InstallPlanTest, RefusalsComeInTheCommandsOrderWithTheirTexts) {
    FakeCatalogue catalogue;
    catalogue.packages["system-6.48.npk"] = {parseVersion("6.48"), true, 10};
    catalogue.packages["extra-6.48.npk"] = {parseVersion("6.48"), false, 20};
    catalogue.packages["system-7.2.npk"] = {parseVersion("7.2"), true, 30};
    // A kind of nullopt means that the job is accepted; the text then serves only as the trace
    // label.
    struct Case {
        const char* installer;
        const char* minimum;
        std::vector<std::string> packages;
        std::optional<InstallMessage::Kind> kind;
        std::string text;
    };
    // In the third case the installer version is empty and the minimum is 7.1, yet the refusal is
    // about the package: an empty installer version does not count as too old.
    const Case cases[] = {
        {"6.49",
         "7.1",
         {"system-7.2.npk"},
         InstallMessage::Kind::InstallerTooOld,
         "vantrell version 6.49 is too old\nboard supports versions from 7.1"},
        // The installer check comes before an empty selection.
        {"6.49",
         "7.1",
         {},
         InstallMessage::Kind::InstallerTooOld,
         "vantrell version 6.49 is too old\nboard supports versions from 7.1"},
        {"",
         "7.1",
         {"system-6.48.npk"},
         InstallMessage::Kind::PackageBelowMinimum,
         "board supports versions from 7.1"},
        {"7.15", "7.1", {"extra-6.48.npk", "system-7.2.npk"}, std::nullopt, ""},
        // A missing file fails the version check; with minimum 0 the version text is empty.
        {"",
         "",
         {"missing.npk"},
         InstallMessage::Kind::PackageBelowMinimum,
         "board supports versions from "},
        {"7.15", "7.1", {}, InstallMessage::Kind::NothingSelected, "No packages selected"},
    };
    for (const Case& c : cases) {
        Target target;
        target.installerVersion = parseVersion(c.installer);
        target.minVersion = parseVersion(c.minimum);
        target.packages = c.packages;
        std::optional<InstallMessage> refusal = findRefusal(target, catalogue);
        SCOPED_TRACE(c.text);
        ASSERT_EQ(refusal.has_value(), c.kind.has_value());
        if (refusal) {
            EXPECT_EQ(refusal->kind, *c.kind);
            EXPECT_EQ(refusal->text, c.text);
            EXPECT_FALSE(refusal->question);
            // The empty selection alone has its own title, and it alone sets errorIcon; the
            // refusals titled "Error" leave it off.
            bool nothing = *c.kind == InstallMessage::Kind::NothingSelected;
            EXPECT_EQ(refusal->title, nothing ? "Cannot install" : "Error");
            EXPECT_EQ(refusal->errorIcon, nothing);
        }
    }
}

TEST(InstallPlanTest, AddressQuestionsAskedInOrder) {
    const std::string half =
        "No address will be set unless both address and netmask is specified. Proceed?";
    const std::string gateway = "No gateway will be set if address is invalid. Proceed?";
    struct Case {
        uint32_t address, prefix, gateway;
        std::vector<std::string> texts;
    };
    // Addresses hold their first octet in the lowest byte: 0x0258a8c0 is c0 a8 58 02, or
    // 192.168.88.2. Address and prefix both missing is consistent and raises no question by
    // itself; just one of them missing does. With a gateway but no complete address the gateway
    // question follows, after the other one when both apply.
    const Case cases[] = {
        {0x0258a8c0, 24, 0x0158a8c0, {}}, {0, 0, 0, {}},
        {0x0258a8c0, 0, 0, {half}},       {0, 24, 0, {half}},
        {0, 0, 0x0158a8c0, {gateway}},    {0x0258a8c0, 0, 0x0158a8c0, {half, gateway}},
    };
    for (const Case& c : cases) {
        Target target;
        target.ipAddress = c.address;
        target.prefixLength = c.prefix;
        target.gateway = c.gateway;
        std::vector<InstallMessage> questions = addressQuestions(target);
        // The sizes must agree before the loop, which indexes the expected texts by the position
        // of the question.
        ASSERT_EQ(questions.size(), c.texts.size());
        for (size_t i = 0; i < questions.size(); ++i) {
            EXPECT_EQ(questions[i].text, c.texts[i]);
            EXPECT_EQ(questions[i].title, "Warning");
            EXPECT_TRUE(questions[i].question);
        }
    }
}

TEST(InstallPlanTest, CompleteJobSumsSizesThenOrders) {
    FakeCatalogue catalogue;
    catalogue.packages["a.npk"] = {1, false, 1000};
    catalogue.packages["b.npk"] = {1, false, 234};
    catalogue.order = {"b.npk", "gone.npk", "a.npk"};
    Target target;
    // The missing package adds 0, so the total is 1000 + 0 + 234 = 1234. The list is then replaced
    // by what installOrder returns, with gone.npk still in it.
    target.packages = {"a.npk", "gone.npk", "b.npk"};
    completeJob(target, catalogue);
    EXPECT_EQ(target.progressTotal, 1234u);
    EXPECT_EQ(target.packages, catalogue.order);
}

// Packages of more than 4 GiB in all keep their total: it is summed in 64 bits.
TEST(InstallPlanTest, CompleteJobSumsPastFourGibibytes) {
    FakeCatalogue catalogue;
    // Each size fits 32 bits, but the sum 0x140000000 does not: it would wrap to 0x40000000.
    catalogue.packages["one.npk"] = {1, false, 0xA0000000u};
    catalogue.packages["two.npk"] = {1, false, 0xA0000000u};
    Target target;
    target.packages = {"one.npk", "two.npk"};
    completeJob(target, catalogue);
    EXPECT_EQ(target.progressTotal, UINT64_C(0x140000000));
    // One of the two equal packages sent is exactly half, so the percentage has to be worked out
    // in more than 32 bits as well.
    EXPECT_EQ(progressPercent(UINT64_C(0xA0000000), target.progressTotal), 50);
}

}  // namespace
}  // namespace vantrell
