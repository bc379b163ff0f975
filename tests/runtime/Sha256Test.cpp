#include "runtime/Sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

std::string hexOf(std::string_view bytes) {
    Sha256 hash;
    hash.add(bytes);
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
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(hexOf(c.input), c.hex);
    }
}

TEST(Sha256Test, PiecesAndFilesAgreeWithSha256sum) {
    // Lengths around the block and padding boundaries, fed in uneven pieces, and read back
    // from a file, against coreutils' sha256sum.
    TempDir dir;
    std::mt19937 random(7);
    for (size_t size : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 100003u}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        std::string path = dir.file("data-" + std::to_string(size));
        writeFile(path, bytes);
        CommandResult reference = runCommand("sha256sum " + path + " | cut -c1-64");
        ASSERT_EQ(reference.exitStatus, 0) << reference.output;

        Sha256 pieces;
        for (size_t at = 0, piece = 1; at < size; at += piece, piece = piece * 3 % 97 + 1) {
            pieces.add(bytes.data() + at, std::min(piece, size - at));
        }
        EXPECT_EQ(pieces.hex() + "\n", reference.output);
        FileDigest file;
        ASSERT_TRUE(digestFile(path, file));
        EXPECT_EQ(file.size, size);
        EXPECT_EQ(file.sha256 + "\n", reference.output);
    }
    FileDigest missing;
    EXPECT_FALSE(digestFile(dir.file("missing"), missing));
}

}  // namespace
}  // namespace vantrell::test
