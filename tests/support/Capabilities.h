#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace vantrell::test {

// Runs body on a thread of its own that has given up one capability (CAP_NET_RAW, say) from its
// effective set. Capabilities belong to each thread, so the test goes on with all of its own.
inline void withoutCapability(int capability, const std::function<void()>& body) {
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
        data[capability / 32].effective &= ~(1u << (capability % 32));
        ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
        body();
    });
    worker.join();
}

}  // namespace vantrell::test
