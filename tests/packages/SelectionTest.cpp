#include <algorithm>
#include <cstdio>

#include "CatalogueFixture.h"

namespace vantrell {
namespace {

using test::PackageFileWriter;
using Selection = PackageCatalogue::Selection;

const Version v10 = 0x01006600;
const Version v20 = 0x02006600;
const Version v641 = 0x06296600;

class SelectionTest : public test::CatalogueFixture {
protected:
    // The window's start for a ready target with an empty selection.
    void startTarget(Selection& selection) { catalogue().applySelection(selection); }

    // Found by a random search. f needs d twice over; d needs f (as b and as f) and e; f
    // conflicts with e. Each selection undoes the one that asked for it, so the plain rules
    // would select and deselect f and d without end and overflow the stack. A click on
    // f103.npk starts it.
    void addContradictoryFiles() {
        const Version v1 = 0x01006600, v2 = 0x02006600, v3 = 0x03006600;
        addFile("f100.npk", PackageFileWriter()
                                .conflicts({{"f", v1, v2}})
                                .conflicts({{"f", 0, v2}})
                                .dependencies({{"d", 0, 0}, {"e", v3, v3}, {"c", v2, 0}})
                                .dependencies({{"e", v1, v1}, {"b", 0, 0}, {"a", v1, 0}}));
        addFile("f101.npk", PackageFileWriter().conflicts({{"e", 0, 0}}).packagePart("e", v1));
        addFile("f102.npk", PackageFileWriter()
                                .packagePart("d", v3)
                                .dependencies({{"f", 0, v2}, {"c", v2, 0}, {"d", 0, v2}})
                                .dependencies({{"b", v1, 0}, {"e", 0, 0}, {"c", 0, v3}})
                                .dependencies({{"e", v2, v3}, {"d", v1, 0}, {"f", v3, v3}}));
        addFile("f103.npk", PackageFileWriter()
                                .packagePart("b", v3)
                                .conflicts({{"e", 0, v3}})
                                .packagePart("f", v2)
                                .dependencies({{"d", v2, 0}, {"a", 0, 0}, {"d", v1, 0}}));
    }
};

TEST_F(SelectionTest, RowImageDrivesTheSelectedFlag) {
    addPackage("a.npk", "a", v641);
    load();
    struct Case {
        RowImage image;
        bool selected;
    };
    const Case cases[] = {{RowImage::Selected, true},       {RowImage::NotSelected, false},
                          {RowImage::SelectedLocked, true}, {RowImage::NotSelectedLocked, false},
                          {RowImage::Missing, false},       {RowImage::NoTarget, false}};
    for (const Case& c : cases) {
        catalogue().setRowImage(0, c.image);
        EXPECT_EQ(catalogue().rowImage(0), c.image);
        EXPECT_EQ(catalogue().package(0).selected, c.selected) << static_cast<int>(c.image);
    }
}

TEST_F(SelectionTest, SameNameInTwoFilesExcludeEachOther) {
    addPackage("a.npk", "tool", v10);
    addPackage("b.npk", "tool", v20);
    load();
    Selection selection;
    startTarget(selection);
    click("a.npk", selection);
    EXPECT_EQ(selection, Selection{"a.npk"});
    click("b.npk", selection);
    EXPECT_EQ(selection, Selection{"b.npk"});
    EXPECT_EQ(image("a.npk"), RowImage::NotSelected);
    EXPECT_TRUE(m_log.contains("change state 1"));
    EXPECT_TRUE(m_log.contains("select tool 1"));
    EXPECT_TRUE(m_log.contains("select tool 0"));
}

TEST_F(SelectionTest, HighestIndexProviderWinsUnlessOneIsSelected) {
    addPackage("lib1.npk", "lib", v10);
    addPackage("lib2.npk", "libx", v10);  // provides "libx" only: not a candidate
    addFile("lib3.npk", PackageFileWriter().identity("bundle", v10).packagePart("lib", v10));
    addFile("lib4.npk", PackageFileWriter().packagePart("lib", v20));
    addPackage("user.npk", "user", v641, {{"lib", v10, v10}});
    load();
    Selection selection;
    startTarget(selection);
    click("user.npk", selection);
    // lib4 is out of range; of lib1 and lib3, the later one wins.
    EXPECT_EQ(selection, (Selection{"lib3.npk", "user.npk"}));

    catalogue().applySelection({"lib1.npk"});
    click("user.npk", selection);
    EXPECT_EQ(selection, (Selection{"lib1.npk", "user.npk"}));
}

TEST_F(SelectionTest, ExcludedProviderIsNeverSelectedNorCounted) {
    addPackage("a-lib.npk", "lib", v10);
    addPackage("b-lib.npk", "lib", v20);
    addFile("user.npk", PackageFileWriter()
                            .packagePart("user", v641)
                            .dependencies({{"lib", 0, 0}})
                            .conflicts({{"lib", v20, v20}}));
    load();
    Selection selection;
    startTarget(selection);
    // b-lib is selected but excluded for user: it does not satisfy the dependency, a-lib is
    // chosen, and user's conflict then deselects b-lib.
    click("b-lib.npk", selection);
    click("user.npk", selection);
    EXPECT_EQ(selection, (Selection{"a-lib.npk", "user.npk"}));
}

TEST_F(SelectionTest, DeselectCascadesUnlessAnotherProviderRemains) {
    addPackage("a.npk", "base", v10);
    addPackage("b.npk", "mid", v10, {{"base", 0, 0}});
    addPackage("c.npk", "top", v10, {{"mid", 0, 0}});
    addFile("d.npk", PackageFileWriter().identity("base2", v10).packagePart("base", v10));
    load();
    Selection selection;
    startTarget(selection);
    click("c.npk", selection);
    // Selecting top picks mid, which picks the last provider of base: d.
    EXPECT_EQ(selection, (Selection{"b.npk", "c.npk", "d.npk"}));
    // Two providers of one name exclude each other under the rules; a restored package set
    // can still hold both.
    selection = {"a.npk", "b.npk", "c.npk", "d.npk"};
    catalogue().applySelection(selection);
    // With a still selected, mid keeps its selection when d goes.
    click("d.npk", selection);
    EXPECT_EQ(selection, (Selection{"a.npk", "b.npk", "c.npk"}));
    EXPECT_TRUE(m_log.contains("try desel mid"));
    // Now a was the only provider: the cascade takes mid, then top.
    click("a.npk", selection);
    EXPECT_EQ(selection, Selection{});
    EXPECT_EQ(image("c.npk"), RowImage::NotSelected);
}

TEST_F(SelectionTest, CascadeCanSelectAMissingRow) {
    addPackage("lib.npk", "lib", v10, {{"nowhere", 0, 0}});
    addPackage("user.npk", "user", v10, {{"lib", 0, 0}});
    load();
    ASSERT_EQ(image("lib.npk"), RowImage::Missing);
    // Before a target's selection is applied, a click on the missing row does nothing.
    Selection selection;
    click("lib.npk", selection);
    EXPECT_FALSE(selected("lib.npk"));

    catalogue().setRowImage(index("user.npk"), RowImage::NotSelected);
    catalogue().setSelected(index("user.npk"), true);
    EXPECT_EQ(image("lib.npk"), RowImage::Selected);
    EXPECT_EQ(m_list.text(index("lib.npk"), kDescriptionColumn), "Missing: nowhere");
}

TEST_F(SelectionTest, ApplySelectionReplacesEveryImageAndKeepsUnknownNames) {
    addPackage("a.npk", "a", v10, {{"nowhere", 0, 0}});
    addPackage("b.npk", "b", v10);
    addPackage("c.npk", "c", v10);
    load();
    Selection selection{"gone.npk", "b.npk"};
    catalogue().applySelection(selection);
    EXPECT_EQ(image("a.npk"), RowImage::NotSelected);
    EXPECT_EQ(image("b.npk"), RowImage::Selected);
    EXPECT_EQ(image("c.npk"), RowImage::NotSelected);
    EXPECT_EQ(selection, (Selection{"gone.npk", "b.npk"}));
    click("c.npk", selection);
    EXPECT_EQ(selection, (Selection{"b.npk", "c.npk"}));
}

TEST_F(SelectionTest, WithoutTargetMissingRowsKeepTheirImage) {
    addPackage("a.npk", "a", v10, {{"nowhere", 0, 0}});
    addPackage("b.npk", "b", v10);
    load();
    catalogue().applySelection({"b.npk"});
    catalogue().setRowImage(0, RowImage::Missing);
    catalogue().showWithoutTarget();
    EXPECT_EQ(image("a.npk"), RowImage::Missing);
    EXPECT_EQ(image("b.npk"), RowImage::NoTarget);
    EXPECT_FALSE(selected("b.npk"));
}

TEST_F(SelectionTest, SelectAllOverTwoFilesOfOnePackageKeepsTheLater) {
    addPackage("a.npk", "tool", v10);
    addPackage("b.npk", "tool", v20);
    addPackage("c.npk", "other", v10);
    load();
    Selection selection;
    startTarget(selection);
    // "Select all": changeState on every row that shows NotSelected when reached.
    for (int row = 0; row < catalogue().packageCount(); ++row) {
        if (catalogue().rowImage(row) == RowImage::NotSelected) {
            catalogue().changeState(row, selection);
        }
    }
    EXPECT_EQ(selection, (Selection{"b.npk", "c.npk"}));
    // "Select none" over the rows showing Selected.
    for (int row = 0; row < catalogue().packageCount(); ++row) {
        if (catalogue().rowImage(row) == RowImage::Selected) {
            catalogue().changeState(row, selection);
        }
    }
    EXPECT_EQ(selection, Selection{});
}

TEST_F(SelectionTest, InstallOrderPutsSelectedProvidersFirst) {
    addPackage("a.npk", "a", v10);
    addPackage("b.npk", "b", v10, {{"a", 0, 0}});
    addPackage("c.npk", "c", v10);
    load();
    catalogue().applySelection({"b.npk", "a.npk", "c.npk"});
    EXPECT_EQ(catalogue().installOrder({"c.npk", "b.npk", "a.npk"}),
              (Selection{"c.npk", "a.npk", "b.npk"}));
    // An unselected provider is not pulled in.
    catalogue().applySelection({"b.npk"});
    EXPECT_EQ(catalogue().installOrder({"b.npk"}), Selection{"b.npk"});
}

TEST_F(SelectionTest, InstallOrderBreaksCycles) {
    addPackage("a.npk", "a", v10, {{"b", 0, 0}});
    addPackage("b.npk", "b", v10, {{"a", 0, 0}});
    load();
    Selection selection;
    startTarget(selection);
    click("a.npk", selection);
    EXPECT_EQ(selection, (Selection{"a.npk", "b.npk"}));
    EXPECT_EQ(catalogue().installOrder({"b.npk", "a.npk"}), (Selection{"a.npk", "b.npk"}));
    EXPECT_EQ(catalogue().installOrder({"a.npk", "b.npk"}), (Selection{"b.npk", "a.npk"}));
}

TEST_F(SelectionTest, ChangeStateOnSelectedPackageDropsItAndItsDependents) {
    addPackage("a.npk", "a", v10);
    addPackage("b.npk", "b", v10, {{"a", 0, 0}});
    addPackage("c.npk", "c", v10);
    load();
    Selection selection;
    startTarget(selection);
    click("b.npk", selection);
    click("c.npk", selection);
    EXPECT_EQ(selection, (Selection{"a.npk", "b.npk", "c.npk"}));
    click("a.npk", selection);
    EXPECT_EQ(selection, Selection{"c.npk"});
}

TEST_F(SelectionTest, ContradictoryPackagesStopInsteadOfLoopingForever) {
    addContradictoryFiles();
    load();
    Selection selection;
    startTarget(selection);
    click("f103.npk", selection);
    EXPECT_TRUE(m_log.containsPrefix("selection loop, stopped at "));
    // Whatever the rules reached, the list, the flags and the images agree.
    Selection expected;
    for (int i = 0; i < catalogue().packageCount(); ++i) {
        EXPECT_EQ(catalogue().package(i).selected, catalogue().rowImage(i) == RowImage::Selected);
        if (catalogue().package(i).selected) {
            expected.push_back(catalogue().package(i).fileName);
        }
    }
    EXPECT_EQ(selection, expected);
    // The guard is reset for the next click.
    m_log.clear();
    click("f101.npk", selection);
    EXPECT_FALSE(m_log.containsPrefix("selection loop"));
}

TEST_F(SelectionTest, ContradictionIsToldInTheStatusLineOnce) {
    addContradictoryFiles();
    addPackage("plain.npk", "plain", v10);
    load();
    Selection selection;
    startTarget(selection);
    m_status.clear();
    click("f103.npk", selection);
    std::vector<std::string> lines = m_log.lines();
    auto stop = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("selection loop, stopped at ", 0) == 0;
    });
    ASSERT_NE(stop, lines.end());
    std::string name = stop->substr(std::string("selection loop, stopped at ").size());
    EXPECT_EQ(m_status.texts(),
              std::vector<std::string>{"Selection stopped at " + name +
                                       ": the dependencies and conflicts of the packages "
                                       "contradict each other"});
    // A click that the rules complete tells nothing.
    m_status.clear();
    click("plain.npk", selection);
    EXPECT_TRUE(m_status.texts().empty());
}

TEST_F(SelectionTest, ChainsOfAnyLengthAreSelectedAndDeselectedWhole) {
    // p00000 needs p00001, which needs p00002, and so on to the end of the chain: each
    // selection and each deselection nests one level deeper than the one before.
    struct Case {
        int length;
        bool deselectFromTheEnd;  // the deselect walk logs a line per selected package and level
    };
    const Case cases[] = {{600, true}, {1000, false}, {1025, true}, {5000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        clearDirectory();
        auto name = [](int i) {
            char text[16];
            std::snprintf(text, sizeof text, "p%05d", i);
            return std::string(text);
        };
        for (int i = 0; i < c.length; ++i) {
            std::vector<Constraint> needs;
            if (i + 1 < c.length) {
                needs.push_back({name(i + 1), 0, 0});
            }
            addPackage(name(i) + ".npk", name(i), v10, needs);
        }
        load();
        Selection selection;
        startTarget(selection);
        m_log.clear();
        click(name(0) + ".npk", selection);
        EXPECT_EQ(selection.size(), static_cast<size_t>(c.length));
        EXPECT_FALSE(m_log.containsPrefix("selection loop"));
        if (c.deselectFromTheEnd) {
            click(name(c.length - 1) + ".npk", selection);
            EXPECT_EQ(selection, Selection{});
            EXPECT_FALSE(m_log.containsPrefix("selection loop"));
        }
    }
}

}  // namespace
}  // namespace vantrell
