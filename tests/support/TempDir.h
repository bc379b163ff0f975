#pragma once

#include <string>

namespace vantrell::test {

// A fresh directory under $TMPDIR, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Writes bytes to a file, replacing it.
void writeFile(const std::string& path, const std::string& bytes);
// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace vantrell::test

// Network and disk tests need root: skipped without it, but failed under CI=true, where a
// missing privilege would hide a broken system.
#define VANTRELL_REQUIRE_ROOT()                    \
    do {                                           \
        if (!::vantrell::test::rootAvailable()) {  \
            if (::vantrell::test::underCi()) {     \
                FAIL() << "this test needs root";  \
            }                                      \
            GTEST_SKIP() << "this test needs root"; \
        }                                          \
    } while (0)

namespace vantrell::test {
bool rootAvailable();
bool underCi();
}  // namespace vantrell::test
