#include "support/DiskFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "bootimages/BootImageStore.h"
#include "support/WaitUntil.h"

namespace vantrell::test {

// Reads to the end of the output before pclose, so a long output cannot block the command on a
// full pipe. When popen fails, the status stays -1 and the output empty.
CommandResult runShell(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // The length goes along because the output may hold zero bytes: volumeFile fetches binary
        // files this way.
        result.output.append(buffer, got);
    }
    int status = ::pclose(pipe);
    // A command ended by a signal has no exit code and counts as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Each single quote closes the quoted part, stands escaped outside it and opens the next: it's
// becomes 'it'\''s'. An empty word becomes '', which is still one argument.
std::string shellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void writePatternFile(const std::string& path, size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte, because the low bits of such a generator repeat after a few steps:
        // the lowest one just alternates.
        bytes[i] = static_cast<char>(state >> 24);
    }
    writeFile(path, bytes);
}

std::set<std::string> volumeNames(const std::string& image, bool hidden) {
    CommandResult listing =
        runShell("MTOOLS_SKIP_CHECK=1 mdir -b " + std::string(hidden ? "-a " : "") + "-i " +
                 shellQuote(image) + " :: 2>/dev/null");
    std::set<std::string> names;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        // With -b an entry comes as a path, so ::/KERNEL gives KERNEL. Other lines are dropped,
        // and a listing that fails gives an empty set.
        if (line.rfind("::/", 0) == 0) {
            names.insert(line.substr(3));
        }
    }
    return names;
}

std::string volumeFile(const std::string& image, const std::string& name) {
    return runShell("MTOOLS_SKIP_CHECK=1 mcopy -i " + shellQuote(image) + " " +
                    shellQuote("::" + name) + " - 2>/dev/null")
        .output;
}

// Error messages go into the result, so a missing file gives text that can be compared too.
// sha256sum prints the path, so compare results for the same path only. Block devices need
// blockdev, as stat reports size 0 for them.
std::string digestAndSize(const std::string& path) {
    std::string quoted = shellQuote(path);
    return runShell("sha256sum " + quoted + " 2>&1; if [ -b " + quoted +
                    " ]; then blockdev --getsize64 " + quoted + "; else stat -c %s " + quoted +
                    "; fi 2>&1")
        .output;
}

pid_t waitForProcessId(const std::string& pidFile, uint32_t limitMs,
                       const std::function<void()>& betweenPolls) {
    waitUntil([&] { return !readFile(pidFile).empty(); }, static_cast<int>(limitMs), betweenPolls);
    // The leading 0 makes an empty file parse as 0 where stol would throw; 1234 becomes 01234,
    // still read in base ten.
    return static_cast<pid_t>(std::stol("0" + readFile(pidFile)));
}

bool processGone(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The state letter stands two places after the name's closing parenthesis. The name may hold
    // one itself, so the last counts: 12 (a) b) Z 1 gives Z.
    size_t state = stat.rfind(')');
    return stat.empty() || (state != std::string::npos && stat.substr(state + 2, 1) == "Z");
}

LoopDevice::LoopDevice(const std::string& image) {
    CommandResult attached = runShell("losetup -f --show " + shellQuote(image) + " 2>/dev/null");
    if (attached.status == 0 && !attached.output.empty()) {
        m_device = attached.output.substr(0, attached.output.find('\n'));
    }
}

LoopDevice::~LoopDevice() {
    // The unmount comes before the detach, since a mounted volume keeps the loop device in use.
    if (!m_mountPoint.empty() &&
        runShell("umount " + shellQuote(m_mountPoint) + " 2>/dev/null").status != 0) {
        // Something still looks at it: detach it now, the kernel lets go when it is done.
        runShell("umount -l " + shellQuote(m_mountPoint) + " 2>/dev/null");
    }
    if (!m_device.empty()) {
        runShell("losetup -d " + shellQuote(m_device) + " 2>/dev/null");
    }
}

bool LoopDevice::mount(const std::string& volume, const std::string& mountPoint) {
    if (runShell("mount -o ro " + shellQuote(volume) + " " + shellQuote(mountPoint) +
                 " 2>/dev/null")
            .status != 0) {
        return false;
    }
    // Set only after success, so the destructor does not unmount something this object never
    // mounted.
    m_mountPoint = mountPoint;
    return true;
}

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    // When one string is the start of the other, this ends at the shorter length: abc and abcd
    // differ from offset 3.
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    return ::testing::AssertionFailure() << "the bytes differ from offset " << at << " (sizes "
                                         << actual.size() << " and " << expected.size() << ")";
}

std::shared_ptr<BootImageStore> makeStore(const TempDir& dir, const StoreContents& contents,
                                          const std::vector<int>& leaveOut) {
    // A fresh directory each time, so no store has mapped its entries before.
    static int serial = 0;
    std::string store = dir.file("store-" + std::to_string(++serial));
    ::mkdir(store.c_str(), 0755);
    auto put = [&](int id, const std::string& bytes) {
        for (int absent : leaveOut) {
            if (absent == id) {
                return;
            }
        }
        writeFile(store + "/" + std::to_string(id), bytes);
    };
    put(120, contents.kernel);
    put(124, contents.bootConfig);
    put(132, contents.initrd);
    return std::make_shared<BootImageStore>(store);
}

std::function<void(const MacAddress&, const InstallProgress&)> ReportLog::hook() const {
    return [reports = m_reports](const MacAddress& mac, const InstallProgress& report) {
        // The lock lets a job post from its own thread while the test reads the list in
        // reportsFor.
        std::lock_guard<std::mutex> lock(reports->mutex);
        reports->list.emplace_back(mac, report);
    };
}

std::vector<InstallProgress> ReportLog::reportsFor(const MacAddress& mac) const {
    std::lock_guard<std::mutex> lock(m_reports->mutex);
    std::vector<InstallProgress> reports;
    for (const auto& [drive, report] : m_reports->list) {
        if (drive == mac) {
            reports.push_back(report);
        }
    }
    return reports;
}

InstallProgress runLocalJob(LocalJobRegistry& registry, const Target& target, uint32_t timeoutMs,
                            const std::optional<DiskIdentity>& chosen) {
    InstallProgress last;
    // A refused start returns a default report and leaves nothing to remove.
    if (!registry.startLocalJob(target, chosen)) {
        return last;
    }
    // The lambda writes to last, so the newest report survives the wait. After a timeout that is
    // an unfinished one, and the job is removed all the same.
    waitUntil(
        [&] {
            last = registry.queryLocalJob(target.mac);
            return last.status == TargetStatus::Done || last.status == TargetStatus::Failed;
        },
        static_cast<int>(timeoutMs), [] { ::usleep(20000); });
    registry.removeLocalJob(target.mac);
    return last;
}

void DiskImageTest::prepareImage(unsigned seed) {
    // Dropping the registry ends the life of what registry() returned, so fetch it again after
    // this or a use method.
    m_registry.reset();
    m_disks.images = makeStore(m_dir, m_contents);
    m_disks.tools = DiskTools{};
    m_disks.hooks = LocalJobHooks{};
    m_image = m_dir.file("disk.img");
    writePatternFile(m_image, 512, seed);
    // Read before truncate lengthens the file, so it holds just the 512 pattern bytes. The rest,
    // up to 64 << 20 = 67108864 bytes, reads as zeros.
    m_firstSector = readFile(m_image);
    ASSERT_EQ(::truncate(m_image.c_str(), 64 << 20), 0);
    m_packages = m_dir.file("packages");
    ::mkdir(m_packages.c_str(), 0755);
}

void DiskImageTest::useStore(std::shared_ptr<BootImageStore> store) {
    m_registry.reset();
    m_disks.images = std::move(store);
}

void DiskImageTest::useTools(const DiskTools& tools) {
    m_registry.reset();
    m_disks.tools = tools;
}

void DiskImageTest::useDriveSource(const DriveSource& source) {
    m_registry.reset();
    m_disks.drives = std::make_shared<DriveTable>(source);
}

void DiskImageTest::useHooks(const LocalJobHooks& hooks) {
    m_registry.reset();
    m_disks.hooks = hooks;
}

LocalJobRegistry& DiskImageTest::registry() {
    if (m_registry == nullptr) {
        m_registry = std::make_unique<LocalJobRegistry>(m_disks);
    }
    return *m_registry;
}

Target DiskImageTest::imageDrive() {
    // The image joins the table that is current now, so call useDriveSource first: it puts a new
    // table in place.
    std::optional<Target> target = m_disks.drives->addDevice(m_image);
    EXPECT_TRUE(target.has_value());
    target->packageDir = m_packages;
    return target.value_or(Target{});
}

}  // namespace vantrell::test
