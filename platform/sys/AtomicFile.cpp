/*
 * Writes a file so that its path shows either the old content or the complete new one, and reads a
 * whole file up to an optional size limit. writeFileAtomically writes a hidden temporary file
 * beside the destination, flushes and closes it, renames it over the destination, then flushes the
 * folder. A failure up to the rename deletes the temporary file. Errors throw std::system_error
 * naming the step and the path.
 */
#include "platform/sys/AtomicFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <sys/stat.h>
#include <system_error>

#include "platform/sys/RandomBytes.hpp"
#include "platform/sys/WriteAll.hpp"

namespace platform::sys {

namespace {

[[noreturn]] void throwErrno(int error, std::string_view step, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), std::string(step) + " " + path.string());
}

/// A file descriptor closed on destruction.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }

    /// Closes now and reports the error close(2) gives (delayed write errors on
    /// some file systems show up only here).
    int close() {
        int result = ::close(fd_);
        // Cleared even when close fails, so the destructor never closes the same number a second
        // time.
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int fsyncRetrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::string randomSuffix() {
    std::array<std::byte, 6> bytes;
    fillRandomBytes(bytes);
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix;
    for (auto byte : bytes) {
        auto value = std::to_integer<unsigned>(byte);
        suffix.push_back(digits[value >> 4]);
        suffix.push_back(digits[value & 0x0F]);
    }
    return suffix;
}

/// Creates the temporary file next to the destination; a hidden name so folder
/// listings and watchers looking for the real name ignore it.
int createTemporaryFile(const std::filesystem::path& destination, mode_t mode,
                        std::filesystem::path& created) {
    const auto folder = destination.parent_path();
    // For "data.json" the temporary name is ".data.json.tmp-" plus the suffix. It is placed in the
    // same folder so the rename stays on one file system.
    const auto stem = "." + destination.filename().string() + ".tmp-";
    for (int attempt = 0;; ++attempt) {
        auto candidate = folder / (stem + randomSuffix());
        // O_EXCL makes open fail instead of reusing an existing file. mode, reduced by the umask,
        // becomes the destination's permissions after the rename.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            created = std::move(candidate);
            return fd;
        }
        // Name collisions are retried with a new suffix up to 100 times, and interruptions without
        // limit. Any other error throws.
        if (errno == EINTR || (errno == EEXIST && attempt < 100)) continue;
        throwErrno(errno, "cannot create a temporary file for", destination);
    }
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    if (path.empty() || !path.has_filename()) {
        throwErrno(EINVAL, "cannot write file without a name:", path);
    }
    std::filesystem::path temporary;
    FileDescriptor file(createTemporaryFile(path, mode, temporary));

    // Each step runs only if the previous one succeeded, and step records which one failed for the
    // message.
    int error = writeAll(file.get(), bytes);
    const char* step = "cannot write";
    if (error == 0) {
        error = fsyncRetrying(file.get());
        step = "cannot flush";
    }
    if (error == 0) {
        error = file.close();
        step = "cannot close";
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        step = "cannot rename a temporary file onto";
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        throwErrno(error, step, path);
    }

    // Make the rename itself durable.
    auto folder = path.parent_path();
    if (folder.empty()) folder = ".";
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) throwErrno(errno, "cannot open the folder of", path);
    error = fsyncRetrying(directory.get());
    // EINVAL and ENOTSUP are treated as success, since some file systems refuse fsync on a folder.
    // The new file is already in place at this point.
    if (error != 0 && error != EINVAL && error != ENOTSUP)
        throwErrno(error, "cannot flush the folder of", path);
}

std::string readFile(const std::filesystem::path& path, std::optional<size_t> maxBytes) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwErrno(errno, "cannot open", path);
    FileDescriptor file(fd);

    std::string content;
    struct stat status {};
    // The fstat size is used only for a regular file with a positive size, to reserve memory and
    // to reject a file already over maxBytes before reading. With maxBytes 100, a 150-byte file
    // fails here with EFBIG.
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        if (maxBytes && static_cast<uintmax_t>(status.st_size) > *maxBytes)
            throwErrno(EFBIG, "file too large", path);
        content.reserve(static_cast<size_t>(status.st_size));
    }
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "cannot read", path);
        }
        if (count == 0) break;
        // Checked again while reading, which covers files whose size fstat does not give and files
        // that grow after fstat.
        if (maxBytes && content.size() + static_cast<size_t>(count) > *maxBytes)
            throwErrno(EFBIG, "file too large", path);
        content.append(buffer.data(), static_cast<size_t>(count));
    }
    return content;
}

}  // namespace platform::sys
