#include "runtime/Sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

std::string hexOf(std::string_view bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.hex();
}

// The bytes added in pieces whose sizes repeat the pattern, so pieces start and end at every
// offset in a block.
std::string hexInPieces(std::string_view bytes, const std::vector<size_t>& pattern) {
    Sha256 hash;
    for (size_t at = 0, next = 0; at < bytes.size(); next = (next + 1) % pattern.size()) {
        size_t piece = std::min(pattern[next], bytes.size() - at);
        hash.add(bytes.data() + at, piece);
        at += piece;
    }
    return hash.hex();
}

TEST(Sha256Test, PublishedDigests) {
    struct Case {
        std::string input;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 896 bits: two blocks of message, the padding in a third.
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "m"
         "nopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(hexOf(c.input), c.hex);
    }
}

TEST(Sha256Test, AgreesWithSha256sumAroundBlockBoundaries) {
    // Every length up to three blocks and more, and a few large ones (one across the file
    // reader's 64 KiB buffer), in random bytes: whole and in uneven pieces, and the file reader,
    // against coreutils' sha256sum.
    std::vector<size_t> sizes;
    for (size_t size = 0; size <= 200; ++size) {
        sizes.push_back(size);
    }
    for (size_t size : {1000u, 4097u, 3u * 65536u + 1u, (1u << 20) + 13u}) {
        sizes.push_back(size);
    }
    const std::vector<std::vector<size_t>> piecePatterns = {
        {1}, {63, 1, 64, 65, 2}, {7, 120, 13, 57, 200, 3}, {55, 9, 127, 129}};

    TempDir dir;
    std::mt19937 random(7);
    std::vector<std::string> contents;
    std::string paths;
    for (size_t size : sizes) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        std::string path = dir.file("data-" + std::to_string(size));
        writeFile(path, bytes);
        contents.push_back(std::move(bytes));
        paths += " " + path;
    }
    CommandResult reference = runCommand("sha256sum" + paths + " | cut -c1-64");
    ASSERT_EQ(reference.exitStatus, 0) << reference.output;
    std::istringstream referenceLines(reference.output);
    std::vector<std::string> expected;
    for (std::string line; std::getline(referenceLines, line);) {
        expected.push_back(line);
    }
    ASSERT_EQ(expected.size(), sizes.size()) << reference.output;

    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        const std::string& bytes = contents[i];
        EXPECT_EQ(hexOf(bytes), expected[i]);
        for (const std::vector<size_t>& pattern : piecePatterns) {
            SCOPED_TRACE("pieces of " + std::to_string(pattern.front()) + "...");
            EXPECT_EQ(hexInPieces(bytes, pattern), expected[i]);
        }
        FileDigest file;
        ASSERT_TRUE(digestFile(dir.file("data-" + std::to_string(sizes[i])), file));
        EXPECT_EQ(file.size, sizes[i]);
        EXPECT_EQ(file.sha256, expected[i]);
    }
    FileDigest missing;
    EXPECT_FALSE(digestFile(dir.file("missing"), missing));
}

}  // namespace
}  // namespace vantrell::test
