// vantrell-cli netboot, run as a program: the command lines it refuses before it serves.
#include <gtest/gtest.h>

#include <string>

#include "support/Netns.h"

namespace vantrell {
namespace {

TEST(NetbootCommandTest, RefusesABadCommandLine) {
    const std::string cli = VANTRELL_BINARY_DIR "/src/cli/vantrell-cli netboot";
    for (const std::string args :
         {"", "--client-address", "--client-address 192.168.88", "--client-address 0.0.0.0",
          "--client-address 192.168.88.20 --kernel /no/such/file", "--bogus",
          "--client-range 192.168.88.30-192.168.88.20", "--client-range 10.0.0.1-10.0.1.1",
          "--client-range 192.168.88.20-", "--client-range 0.0.0.0-0.0.0.3",
          "--client-address 192.168.88.20 --client-range 192.168.88.21-192.168.88.22",
          "--client-address '' --client-range ''",
          // No such interface; one whose subnet does not hold the routers' addresses.
          "--client-address 192.168.88.20 --interface vt-no-such0",
          "--client-address 10.9.9.9 --interface lo", "--client-range 127.0.0.2-10.0.0.2",
          "--client-address 192.168.88.20 --interface"}) {
        EXPECT_EQ(test::runCommand(cli + " " + args + " 2>&1").exitStatus, 2) << args;
    }
}

}  // namespace
}  // namespace vantrell
