/*
 * Maps whole files read-only. open checks the file with fstat and returns an empty object for
 * zero-length files. Other regular files are mapped privately, and the descriptor is closed at
 * once, so a MappedFile owns only an address and a length. Moves hand that pair over and clear the
 * source. release unmaps the file and runs from the destructor and from move assignment.
 */
#include "platform/sys/MappedFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace platform::sys {

namespace {

[[noreturn]] void throwError(int error, std::string_view step, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), std::string(step) + " " + path.string());
}

}  // namespace

MappedFile::~MappedFile() {
    release();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this check a self-move would unmap the mapping and then keep the dangling pointer.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void MappedFile::release() noexcept {
    // A null data_ means nothing is mapped. The const_cast is needed because munmap takes a
    // non-const pointer.
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

MappedFile MappedFile::open(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwError(errno, "cannot open", path);

    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // errno is saved before close, which may overwrite it.
        int error = errno;
        ::close(fd);
        throwError(error, "cannot inspect", path);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        throwError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, "cannot map (not a regular file)", path);
    }
    if (status.st_size == 0) {
        ::close(fd);
        // mmap rejects a length of 0, so empty files return an empty object instead of being
        // mapped.
        return MappedFile();
    }
    // A file larger than size_t can express cannot be mapped as one region.
    if (static_cast<uintmax_t>(status.st_size) > SIZE_MAX) {
        ::close(fd);
        throwError(EFBIG, "cannot map", path);
    }

    const auto size = static_cast<size_t>(status.st_size);
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // errno is captured before close; closing the descriptor leaves an existing mapping in place.
    int error = errno;
    ::close(fd);
    if (address == MAP_FAILED) throwError(error, "cannot map", path);
    return MappedFile(static_cast<const std::byte*>(address), size);
}

void MappedFile::adviseSequential() const noexcept {
    if (data_ != nullptr) ::madvise(const_cast<std::byte*>(data_), size_, MADV_SEQUENTIAL);
}

void MappedFile::adviseWillNeed() const noexcept {
    if (data_ != nullptr) ::madvise(const_cast<std::byte*>(data_), size_, MADV_WILLNEED);
}

}  // namespace platform::sys
