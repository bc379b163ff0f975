// Random small catalogues: the indexed conflict linking against the plain rule, and long runs
// of clicks that must keep the selection consistent.
#include <algorithm>
#include <filesystem>
#include <random>

#include "CatalogueFixture.h"
#include "packages/LoadPackage.h"

namespace vantrell {
namespace {

using test::PackageFileWriter;

class RandomCatalogueTest : public test::CatalogueFixture {
protected:
    void clearDirectory() {
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            std::filesystem::remove(entry.path());
        }
    }

    // Writes count package files with names, versions and constraints drawn from small sets,
    // so that providers, conflicts and cycles are common.
    void writeRandomDirectory(std::mt19937& random, int count) {
        const char* names[] = {"a", "b", "c", "d"};
        const Version versions[] = {0x01006600, 0x02006600, 0x03006600};
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        auto constraint = [&]() {
            Version low = pick(2) ? 0 : versions[pick(3)];
            Version high = pick(2) ? 0 : std::max(low, versions[pick(3)]);
            return Constraint{names[pick(4)], low, high};
        };
        for (int f = 0; f < count; ++f) {
            PackageFileWriter file;
            for (int part = pick(4); part >= 0; --part) {
                switch (pick(5)) {
                    case 0:
                        file.identity(names[pick(4)], versions[pick(3)]);
                        break;
                    case 1:
                    case 2:
                        file.packagePart(names[pick(4)], versions[pick(3)]);
                        break;
                    case 3:
                        file.dependencies({constraint(), constraint()});
                        break;
                    default:
                        file.conflicts({constraint()});
                        break;
                }
            }
            addFile("f" + std::to_string(f) + ".npk", file);
        }
    }
};

// The linking rule as written: every other package in index order, its conflicts in order, the
// first one this package matches with its version in range adds one exact entry each way.
std::vector<std::string> linkPlainly(std::vector<Package>& packages) {
    std::vector<std::string> log;
    auto add = [&](Package& owner, const PackageConstraint& entry) {
        for (const PackageConstraint& c : owner.conflicts) {
            if (c == entry) {
                return;
            }
        }
        owner.conflicts.push_back(entry);
        log.push_back("add con for " + owner.name + ": " + entry.name);
    };
    for (size_t i = 0; i < packages.size(); ++i) {
        for (size_t j = 0; j < packages.size(); ++j) {
            if (i == j) {
                continue;
            }
            for (size_t k = 0; k < packages[j].conflicts.size(); ++k) {
                const PackageConstraint& c = packages[j].conflicts[k];
                if (packages[i].matches(c) && c.contains(packages[i].version)) {
                    PackageConstraint jExact{packages[j].name, packages[j].version,
                                             packages[j].version};
                    PackageConstraint iExact{packages[i].name, packages[i].version,
                                             packages[i].version};
                    add(packages[i], jExact);
                    add(packages[j], iExact);
                    break;
                }
            }
        }
    }
    return log;
}

TEST_F(RandomCatalogueTest, LinkingMatchesThePlainRule) {
    std::mt19937 random(12345);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        clearDirectory();
        writeRandomDirectory(random, 6);
        std::vector<Package> plain;
        for (int f = 0; f < 6; ++f) {
            auto loaded = loadPackage(m_dir.path(), "f" + std::to_string(f) + ".npk", 0);
            ASSERT_TRUE(loaded);
            plain.push_back(loaded->package);
        }
        std::vector<std::string> expectedLog = linkPlainly(plain);
        m_log.clear();
        load();
        std::vector<std::string> linkLog;
        for (const std::string& line : m_log.lines()) {
            if (line.rfind("add con for ", 0) == 0) {
                linkLog.push_back(line);
            }
        }
        EXPECT_EQ(linkLog, expectedLog);
        ASSERT_EQ(catalogue().packageCount(), 6);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(catalogue().package(i).conflicts, plain[static_cast<size_t>(i)].conflicts);
        }
    }
}

TEST_F(RandomCatalogueTest, ClicksKeepImagesFlagsAndListInStep) {
    std::mt19937 random(777);
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE(trial);
        clearDirectory();
        writeRandomDirectory(random, 8);
        load();
        PackageCatalogue::Selection selection;
        catalogue().applySelection(selection);
        for (int click = 0; click < 30; ++click) {
            catalogue().changeState(static_cast<int>(random() % 8), selection);
            PackageCatalogue::Selection expected;
            for (int i = 0; i < 8; ++i) {
                const Package& p = catalogue().package(i);
                RowImage shown = catalogue().rowImage(i);
                ASSERT_EQ(p.selected, shown == RowImage::Selected);
                ASSERT_TRUE(shown == RowImage::Selected || shown == RowImage::NotSelected);
                if (p.selected) {
                    expected.push_back(p.fileName);
                }
            }
            ASSERT_EQ(selection, expected);
            PackageCatalogue::Selection order = catalogue().installOrder(selection);
            std::sort(order.begin(), order.end());
            // Every selected file once; no unselected provider is pulled in.
            ASSERT_EQ(order, expected);
        }
    }
}

}  // namespace
}  // namespace vantrell
