#include "platform/ml/program/LargeStorage.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace platform::ml::program {

namespace {

constexpr std::align_val_t kSmallStorageAlignment{64};

}  // namespace

std::shared_ptr<std::byte> allocateLargeStorage(size_t bytes) {
    bytes = std::max<size_t>(bytes, 1);
    if (bytes < kLargeStorageBytes)
        return std::shared_ptr<std::byte>(new (kSmallStorageAlignment) std::byte[bytes], [](std::byte* data) {
            ::operator delete[](data, kSmallStorageAlignment);
        });
    return mapHugePageStorage(bytes);
}

std::shared_ptr<std::byte> mapHugePageStorage(size_t bytes) {
    bytes = std::max<size_t>(bytes, 1);
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
    // A huge page more than asked for, so that the storage can start on a huge-page boundary; the
    // pages of the slack before and after it are never touched.
    const size_t length = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes + kHugePageBytes;
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto address = reinterpret_cast<uintptr_t>(mapped);
    auto* start =
        reinterpret_cast<std::byte*>((address + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes);
    ::madvise(start, (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes,
              MADV_HUGEPAGE);  // refused: only slower
    return std::shared_ptr<std::byte>(start, [mapped, length](std::byte*) { ::munmap(mapped, length); });
}

}  // namespace platform::ml::program
