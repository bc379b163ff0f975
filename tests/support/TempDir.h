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

// A directory of a chosen name under $TMPDIR, made fresh (what an earlier run left there goes)
// and removed with everything in it when the object goes: for a folder a picture shows.
class NamedTempDir {
public:
    explicit NamedTempDir(const std::string& name);
    ~NamedTempDir();
    NamedTempDir(const NamedTempDir&) = delete;
    NamedTempDir& operator=(const NamedTempDir&) = delete;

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

// Set per test program from what its tests need (tests/CMakeLists.txt, NEEDS root).
#ifndef VANTRELL_TEST_NEEDS_ROOT
#define VANTRELL_TEST_NEEDS_ROOT 1
#endif

// Network and disk tests need root: skipped without it, but failed under CI=true, where a
// missing privilege would hide a broken system. Only a program labelled root may hold them.
#define VANTRELL_REQUIRE_ROOT()                                                            \
    do {                                                                                   \
        static_assert(VANTRELL_TEST_NEEDS_ROOT,                                            \
                      "a test that needs root belongs in a test program that NEEDS root"); \
        if (!::vantrell::test::rootAvailable()) {                                          \
            VANTRELL_CANNOT_RUN("this test needs root");                                   \
        }                                                                                  \
    } while (0)

// A test that cannot run on this machine: skipped, but failed under CI=true, where the machine
// is set up for every test and a skip would hide a fault.
#define VANTRELL_CANNOT_RUN(why)           \
    do {                                   \
        if (::vantrell::test::underCi()) { \
            FAIL() << why;                 \
        }                                  \
        GTEST_SKIP() << why;               \
    } while (0)

namespace vantrell::test {
bool rootAvailable();
bool underCi();
}  // namespace vantrell::test
