#include "localdisk/FatVolume.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "localdisk/DiskTools.h"
#include "runtime/Log.h"
#include "runtime/Sha256.h"

namespace vantrell {
namespace {

constexpr uint32_t kReadSliceMs = 20;
constexpr uint32_t kProgressSliceMs = 200;

void logCopierOutput(const ChildProcess& child) {
    if (!child.output().empty()) {
        logLine(child.output());
    }
}

// How far a child has read a file it has open: the offset of its descriptor on that file, which
// /proc shows to the child's own user.
class SourcePosition {
public:
    SourcePosition(pid_t pid, const std::string& path) : m_pid(std::to_string(pid)) {
        std::error_code error;
        m_path = std::filesystem::canonical(path, error).string();
    }

    std::optional<uint64_t> now() {
        if (m_fd.empty() && !find()) {
            return std::nullopt;
        }
        std::ifstream info("/proc/" + m_pid + "/fdinfo/" + m_fd);
        std::string key;
        uint64_t value = 0;
        while (info >> key >> value) {
            if (key == "pos:") {
                return value;
            }
        }
        return std::nullopt;
    }

private:
    bool find() {
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + m_pid + "/fd", error)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(entry.path(), linkError) == m_path) {
                m_fd = entry.path().filename().string();
                return true;
            }
        }
        return false;
    }

    std::string m_pid;
    std::string m_path;
    std::string m_fd;
};

}  // namespace

FatVolume::FatVolume(std::string device, const DiskTools& tools, Event* cancel, Guard guard)
    : m_device(std::move(device)),
      m_copier(tools.copier),
      m_cancel(cancel),
      m_guard(std::move(guard)) {}

bool FatVolume::validName(const std::string& name) {
    // The name goes straight behind "::" in the copier's argument, where a slash would lead out of
    // the root directory.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

std::optional<FatVolume::NewFile> FatVolume::createFile(const std::string& name) const {
    if (!validName(name)) {
        logLine("Cannot create file");
        return std::nullopt;
    }
    if (!guardAllows()) {
        return std::nullopt;
    }
    // "-D s": a name that exists is skipped, and mcopy then fails, which leaves the old file.
    std::vector<std::string> argv = {resolveProgram(m_copier), "-D", "s",        "-i",
                                     toolPath(m_device),       "-",  "::" + name};
    std::string error;
    std::optional<ChildProcess> child =
        ChildProcess::start(argv, ChildProcess::Input::Pipe, &error, mtoolsEnvironment());
    if (!child) {
        logLine("Cannot create file");
        logLine(argv[0] + ": " + error);
        return std::nullopt;
    }
    return NewFile(std::move(*child), m_cancel);
}

// One failure is final: later calls send nothing, as bytes after a lost piece would leave a gap in
// the file.
bool FatVolume::NewFile::write(const void* data, size_t size) {
    if (!m_failed && !m_child.writeInput(data, size)) {
        m_failed = true;
    }
    return !m_failed;
}

bool FatVolume::NewFile::finish() {
    // The copier reads its input to the end, so without this close it would keep waiting for data,
    // and the wait below has no time limit.
    m_child.closeInput();
    if (m_child.waitFor(kInfinite, m_cancel) != ChildProcess::Outcome::Exited) {
        m_child.kill();
        return false;
    }
    if (m_child.exitStatus() != 0) {
        logLine("Cannot create file");
        logCopierOutput(m_child);
        return false;
    }
    // A copier whose input broke off can still exit with 0, having stored a shortened file, so an
    // earlier failed write counts here.
    return !m_failed;
}

bool FatVolume::copyFile(const std::string& source, const std::string& name,
                         const Progress& progress) const {
    if (!validName(name)) {
        logLine("invalid file name: " + name);
        return false;
    }
    if (!guardAllows()) {
        return false;
    }
    std::vector<std::string> argv = {
        resolveProgram(m_copier), "-D",       "o", "-i", toolPath(m_device),
        toolPath(source),         "::" + name};
    std::string error;
    std::optional<ChildProcess> child =
        ChildProcess::start(argv, ChildProcess::Input::Null, &error, mtoolsEnvironment());
    if (!child) {
        logLine(argv[0] + ": " + error);
        return false;
    }
    SourcePosition position(child->pid(), source);
    for (;;) {
        ChildProcess::Outcome outcome =
            child->waitFor(progress ? kProgressSliceMs : kInfinite, m_cancel);
        if (outcome == ChildProcess::Outcome::Exited) {
            break;
        }
        if (outcome == ChildProcess::Outcome::Cancelled) {
            child->kill();
            return false;
        }
        if (std::optional<uint64_t> read = position.now()) {
            progress(*read);
        }
    }
    if (child->exitStatus() != 0) {
        logCopierOutput(*child);
        return false;
    }
    return true;
}

std::optional<std::string> FatVolume::digestOf(const std::string& name,
                                               const Pieces& pieces) const {
    if (!validName(name) || !guardAllows()) {
        return std::nullopt;
    }
    std::vector<std::string> argv = {resolveProgram(m_copier), "-i", toolPath(m_device),
                                     "::" + name, "-"};
    std::string error;
    std::optional<ChildProcess> child =
        ChildProcess::start(argv, ChildProcess::Input::Null, &error, mtoolsEnvironment(), true);
    if (!child) {
        logLine(argv[0] + ": " + error);
        return std::nullopt;
    }
    // The output is the file alone (the copier warns about a device's geometry on its error
    // stream), hashed as each piece arrives: a file of any size needs little memory, and the
    // pieces stay as small as the pipe, so they are still in the cache when they are hashed.
    Sha256 digest;
    for (;;) {
        bool ended = child->waitOutput(kReadSliceMs);
        digest.add(child->output().data(), child->output().size());
        if (pieces && !child->output().empty()) {
            pieces(child->output().data(), child->output().size());
        }
        child->clearOutput();
        if (ended) {
            break;
        }
        if (m_cancel != nullptr && m_cancel->isSet()) {
            child->kill();
            return std::nullopt;
        }
    }
    if (child->exitStatus() != 0) {
        return std::nullopt;
    }
    return digest.hex();
}

bool writeImageFile(const FatVolume& volume, const std::string& name, BootImageStore& images,
                    ImageId id) {
    // Looked up before the copier starts, so an absent entry leaves no empty file behind.
    std::optional<ImageView> image = images.lookup(id);
    if (!image) {
        return false;
    }
    return writeBufferFile(volume, name, image->data, image->size);
}

bool writeBufferFile(const FatVolume& volume, const std::string& name, const void* bytes,
                     size_t count) {
    std::optional<FatVolume::NewFile> file = volume.createFile(name);
    if (!file) {
        return false;
    }
    bool written = file->write(bytes, count);
    // finish() stands first because && would skip it after a failed write, leaving the copier's
    // input open and its end not waited for.
    return file->finish() && written;
}

}  // namespace vantrell
