// Writes the fuzzer's seed corpus: package files of the shapes the catalogue meets, each
// preceded by the byte that picks the architecture filter.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/PackageFileWriter.h"

using vantrell::test::PackageFileWriter;

namespace {

// The filter is a char so that << writes it as one raw byte, which the fuzz target reads as
// data[0]; an int would be written as decimal digits.
void seed(const std::string& dir, const std::string& name, char filter,
          const PackageFileWriter& file) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << filter << file.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    // DIR must already exist, since an ofstream creates files but not directories.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    const uint32_t v = 0x07016600;
    seed(dir, "empty", 0, PackageFileWriter());
    seed(dir, "alternate", 0, PackageFileWriter(PackageFileWriter::kAlternateMagic));
    seed(dir, "full", 6,
         PackageFileWriter()
             .packagePart("system", v)
             .description("Main package\r\nline two")
             .architecture("arm")
             .dependencies({{"routing", v, 0}, {"security", 1, 2}})
             .conflicts({{"old", 0, 0}})
             .part(5, std::string(300, 'z'))
             .packagePart("routing", v));
    seed(dir, "identity", 2,
         PackageFileWriter()
             .packagePart("a", v)
             .identity("bundle", v)
             .dependencies({{"skipped", 0, 0}})
             .architecture("mipsel"));
    // Only the two bytes "ab" follow a part header given 4000, so the input ends early.
    seed(dir, "cut", 0, PackageFileWriter().packagePart("x", v).partHeader(2, 4000).raw("ab"));
    seed(dir, "baddeps", 0, PackageFileWriter().packagePart("x", v).part(3, "\x01"));
    seed(dir, "arch-cut", 4, PackageFileWriter().partHeader(16, 9).raw("mip"));
    seed(dir, "version", 0, PackageFileWriter().raw("6.41.3beta2"));
    // Written without seed(), so no filter byte comes before the text and the version parser sees
    // it from its first character. The package reader takes '7' (55) as the filter, 55 % 12 = 7,
    // and the other eight characters as the package.
    std::ofstream(dir + "/version-text", std::ios::binary) << "7.1.2beta";
    return 0;
}
