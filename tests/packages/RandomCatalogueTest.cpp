// Random catalogues: the indexed conflict linking and the selection cascade against the plain
// rules, and long runs of clicks that must keep the selection consistent.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "CatalogueFixture.h"
#include "PlainSelectionRules.h"
#include "packages/LoadPackage.h"

namespace vantrell {
namespace {

using test::PackageFileWriter;

class RandomCatalogueTest : public test::CatalogueFixture {
protected:
    // Writes count package files with names, versions and constraints drawn from small sets,
    // so that providers, conflicts and cycles are common. Up to maxParts parts per file. The
    // file names in index order.
    std::vector<std::string> writeRandomDirectory(std::mt19937& random, int count,
                                                  int maxParts = 4) {
        const char* names[] = {"a", "b", "c", "d"};
        const Version versions[] = {0x01006600, 0x02006600, 0x03006600};
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        std::vector<std::string> files;
        auto constraint = [&]() {
            Version low = pick(2) ? 0 : versions[pick(3)];
            Version high = pick(2) ? 0 : std::max(low, versions[pick(3)]);
            return Constraint{names[pick(4)], low, high};
        };
        for (int f = 0; f < count; ++f) {
            PackageFileWriter file;
            for (int part = pick(maxParts); part >= 0; --part) {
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
            files.push_back("f" + std::to_string(f) + ".npk");
            addFile(files.back(), file);
        }
        return files;
    }

    // Files of one name in a few versions, some repeated, some providing the name beside one
    // of their own, some with ranged conflicts. The file names in index order.
    std::vector<std::string> writeOneNameDirectory(std::mt19937& random, int count) {
        const Version versions[] = {0x01006600, 0x02006600, 0x03006600, 0x04006600};
        std::vector<std::string> files;
        for (int f = 0; f < count; ++f) {
            PackageFileWriter file;
            Version version = versions[random() % 4];
            switch (random() % 4) {
                case 0:
                    file.identity("own" + std::to_string(f % 7), version)
                        .packagePart("tool", version);
                    break;
                case 1:
                    file.packagePart("tool", version)
                        .conflicts({{"tool", versions[1], versions[2]}});
                    break;
                default:
                    file.packagePart("tool", version);
                    break;
            }
            files.push_back("f" + std::to_string(100 + f) + ".npk");
            addFile(files.back(), file);
        }
        return files;
    }

    // The log lines of the selection rules, in order.
    std::vector<std::string> selectionLog() {
        std::vector<std::string> lines;
        for (const std::string& line : m_log.lines()) {
            for (const char* prefix :
                 {"change state ", "select ", "try desel ", "selection loop, stopped at "}) {
                if (line.rfind(prefix, 0) == 0) {
                    lines.push_back(line);
                    break;
                }
            }
        }
        return lines;
    }
    std::vector<bool> flags() {
        std::vector<bool> flags;
        for (const Package& p : catalogue().packages()) {
            flags.push_back(p.selected);
        }
        return flags;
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

// Each directory's files read one by one and linked by the plain rule log the same lines and
// end with the same conflicts as the catalogue. In the directories of one name, the exact
// entries that linking adds are found again by later packages, and duplicates are left out.
TEST_F(RandomCatalogueTest, LinkingMatchesThePlainRule) {
    struct Case {
        const char* what;
        unsigned seed;
        int directories;
        // Writes one directory; its file names in index order.
        std::function<std::vector<std::string>(std::mt19937&)> write;
    };
    const Case cases[] = {
        {"small random directories", 12345, 200,
         [&](std::mt19937& random) { return writeRandomDirectory(random, 6); }},
        {"many files of one name", 99, 1,
         [&](std::mt19937& random) { return writeOneNameDirectory(random, 60); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(c.seed);
        for (int trial = 0; trial < c.directories; ++trial) {
            SCOPED_TRACE(trial);
            clearDirectory();
            std::vector<std::string> files = c.write(random);
            std::vector<Package> plain;
            for (const std::string& file : files) {
                auto loaded = loadPackage(m_dir.path(), file, 0);
                ASSERT_TRUE(loaded) << file;
                plain.push_back(loaded->package);
            }
            std::vector<std::string> expectedLog = linkPlainly(plain);
            m_log.clear();
            load();
            EXPECT_EQ(linkLog(), expectedLog);
            ASSERT_EQ(catalogue().packageCount(), static_cast<int>(files.size()));
            for (size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(catalogue().package(static_cast<int>(i)).conflicts, plain[i].conflicts)
                    << i;
            }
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

TEST_F(RandomCatalogueTest, ClicksFollowThePlainRulesStepByStep) {
    // Small catalogues of files with many parts, full of conflicts and cycles: every click must log
    // the same steps and leave the same flags as the plain rules, contradictions included, which
    // must stop where the plain rules find the first repeated state.
    std::mt19937 random(4242);
    int stopped = 0;
    for (int trial = 0; trial < 1000; ++trial) {
        SCOPED_TRACE(trial);
        clearDirectory();
        writeRandomDirectory(random, 6, 8);
        load();
        PackageCatalogue::Selection selection;
        catalogue().applySelection(selection);
        test::PlainSelectionRules plain(catalogue().packages());
        for (int click = 0; click < 20; ++click) {
            int row =
                static_cast<int>(random() % static_cast<unsigned>(catalogue().packageCount()));
            m_log.clear();
            plain.clearLog();
            bool completed = plain.toggle(row);
            catalogue().changeState(row, selection);
            stopped += completed ? 0 : 1;
            ASSERT_EQ(selectionLog(), plain.log()) << "click " << click << " on row " << row;
            ASSERT_EQ(flags(), plain.flags());
        }
    }
    // The random sets hold contradictions often enough for the comparison to cover them.
    EXPECT_GT(stopped, 10);
}

TEST_F(RandomCatalogueTest, DeepRandomGraphSelectsWhatThePlainRulesSelect) {
    // 3,000 packages, each needing three picks among the three packages after it: one click on the
    // first selects a few thousand packages through a cascade thousands of levels deep.
    const int count = 3000;
    std::mt19937 random(2838);
    auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "n%04d", i);
        return std::string(text);
    };
    for (int i = 0; i < count; ++i) {
        std::vector<Constraint> needs;
        for (int d = 0; d < 3 && i + 1 < count; ++d) {
            int ahead = std::min(3, count - i - 1);
            int target = i + 1 + static_cast<int>(random() % static_cast<unsigned>(ahead));
            needs.push_back({name(target), 0, 0});
        }
        addPackage(name(i) + ".npk", name(i), 0x01006600, needs);
    }
    load();
    PackageCatalogue::Selection selection;
    catalogue().applySelection(selection);
    test::PlainSelectionRules plain(catalogue().packages());
    ASSERT_TRUE(plain.toggle(0));
    catalogue().changeState(0, selection);
    EXPECT_EQ(flags(), plain.flags());
    EXPECT_EQ(selectionLog(), plain.log());
    std::vector<bool> plainFlags = plain.flags();
    size_t expected = static_cast<size_t>(std::count(plainFlags.begin(), plainFlags.end(), true));
    EXPECT_GT(expected, 2000u);
    EXPECT_EQ(selection.size(), expected);
}

}  // namespace
}  // namespace vantrell
