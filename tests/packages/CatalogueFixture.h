#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "packages/MemoryViews.h"
#include "packages/PackageCatalogue.h"
#include "support/LogCapture.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"

namespace vantrell::test {

// A package directory written by the test, and a catalogue over in-memory views of it.
class CatalogueFixture : public ::testing::Test {
protected:
    using Constraint = PackageFileWriter::Constraint;

    // A package file with one package part and the given dependencies.
    void addPackage(const std::string& fileName, const std::string& name, Version version,
                    const std::vector<Constraint>& dependencies = {}) {
        PackageFileWriter file;
        file.packagePart(name, version);
        if (!dependencies.empty()) {
            file.dependencies(dependencies);
        }
        file.writeTo(m_dir.file(fileName));
    }
    void addFile(const std::string& fileName, const PackageFileWriter& file) {
        file.writeTo(m_dir.file(fileName));
    }
    // Removes every file of the package directory, for the next case of a table.
    void clearDirectory() {
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            std::filesystem::remove(entry.path());
        }
    }

    PackageCatalogue& load(Architecture filter = 0) {
        m_catalogue =
            std::make_unique<PackageCatalogue>(m_picker, m_list, m_status, m_dir.path(), filter);
        return *m_catalogue;
    }
    PackageCatalogue& catalogue() { return *m_catalogue; }

    int index(const std::string& fileName) { return m_catalogue->findByFileName(fileName); }
    RowImage image(const std::string& fileName) { return m_list.image(index(fileName)); }
    bool selected(const std::string& fileName) {
        return m_catalogue->package(index(fileName)).selected;
    }
    // The file names in index order.
    std::vector<std::string> fileNames() {
        std::vector<std::string> names;
        for (const Package& p : m_catalogue->packages()) {
            names.push_back(p.fileName);
        }
        return names;
    }
    // The lines that conflict linking logged, in order.
    std::vector<std::string> linkLog() {
        std::vector<std::string> lines;
        for (const std::string& line : m_log.lines()) {
            if (line.rfind("add con for ", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // What the window does on a click: nothing on a Missing row, else changeState.
    void click(const std::string& fileName, PackageCatalogue::Selection& selection) {
        int row = index(fileName);
        ASSERT_GE(row, 0) << fileName;
        if (m_catalogue->rowImage(row) != RowImage::Missing) {
            m_catalogue->changeState(row, selection);
        }
    }

    TempDir m_dir;
    LogCapture m_log;
    MemoryPackageListView m_list;
    MemoryStatusLine m_status;
    ScriptedFolderPicker m_picker;
    std::unique_ptr<PackageCatalogue> m_catalogue;
};

}  // namespace vantrell::test
