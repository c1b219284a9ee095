#pragma once

#include <cstddef>
#include <memory>

/// Storage for the interpreter's large buffers (a run's activation arena, a large tensor), 64-byte
/// aligned, contents unspecified.
///
/// From kLargeStorageBytes on (the size from which the C library's allocator maps every block on
/// its own anyway, its largest mapping threshold, so such storage never came from reused heap
/// memory) it is a mapping of its own that asks for huge pages, aligned to their 2 MiB: the first
/// run of a large model writes hundreds of megabytes of fresh activations, and faulting them in by
/// the 4 KiB page (a fault, a zeroed page and, in a virtual machine, an exit per page) cost that run
/// several times what its arithmetic did. By the 2 MiB page the same memory faults in a few hundred
/// times instead. Where huge pages are off the request is refused and the storage is only slower to
/// fault in. It is given back to the system when released, as such blocks from the allocator were.
/// Smaller sizes come from the allocator.
namespace platform::ml::program {

inline constexpr size_t kLargeStorageBytes = size_t{32} << 20;
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

/// `bytes` (at least 1) of storage as above. Throws std::bad_alloc when none is to be had.
std::shared_ptr<std::byte> allocateLargeStorage(size_t bytes);

/// `bytes` (at least 1) of fresh storage whatever the size: a mapping of its own, aligned to
/// kHugePageBytes, that asks for huge pages and reads as zeros until written. Throws std::bad_alloc
/// when none is to be had.
std::shared_ptr<std::byte> mapHugePageStorage(size_t bytes);

}  // namespace platform::ml::program
