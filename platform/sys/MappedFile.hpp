#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

/// A read-only memory mapping of a whole file (model weights, vocabularies).
///
/// The mapping is private and read-only; the file descriptor is closed once the
/// mapping exists, and the mapping stays valid after the file is unlinked or
/// replaced by a rename (as `writeFileAtomically` does). Truncating the same file
/// in place while it is mapped makes later reads fault (SIGBUS): files that are
/// mapped must only ever be replaced, never rewritten in place.
///
/// An empty file gives an empty mapping (size 0, `data()` null) without calling
/// mmap. Files that report size 0 but produce content when read (/proc, /sys)
/// therefore map empty: read those with `readFile`. Move-only; a moved-from or default-constructed object is
/// empty.
namespace platform::sys {

class MappedFile {
public:
    MappedFile() noexcept = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    /// Maps the regular file at `path`. Throws `std::system_error` naming the path
    /// when it cannot be opened or mapped, or is not a regular file.
    static MappedFile open(const std::filesystem::path& path);

    const std::byte* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }
    std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

    /// Hints to the kernel about the coming access pattern (madvise); failures
    /// are ignored since they only cost speed.
    void adviseSequential() const noexcept;
    void adviseWillNeed() const noexcept;

private:
    MappedFile(const std::byte* data, size_t size) noexcept : data_(data), size_(size) {}
    void release() noexcept;

    const std::byte* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform::sys
