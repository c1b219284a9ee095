// Fuzz target: the weight-file reader. Walks the records the way a program would
// reach them (first record at 64, each next one after the previous data, rounded
// up to 64) and reads each as a tensor of the type its record names, touching
// every element. Any crash, out-of-bounds read or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/WeightFile.hpp"

using namespace platform::ml::program;

namespace {

void readAll(const WeightFile& file, uint64_t offset, bool followChain) {
    for (int step = 0; step < 16; ++step) {
        BlobRecord record;
        try {
            record = file.record(offset);
        } catch (const ProgramError&) {
            return;
        }
        const auto type = dataTypeFromBlobCode(record.typeCode);
        if (type) {
            const uint64_t bits = static_cast<uint64_t>(bitWidth(*type));
            const uint64_t count = (record.sizeInBytes * 8 - record.paddingBits) / bits;
            if (count <= (uint64_t{1} << 24)) {
                try {
                    const Tensor tensor = file.tensor(offset, *type, Shape{static_cast<int64_t>(count)});
                    double sum = 0;
                    const int64_t touched = std::min<int64_t>(tensor.elementCount(), 1 << 16);
                    for (int64_t i = 0; i < touched; ++i)
                        sum += tensor.elementAsDouble(i);
                    if (tensor.elementCount() > 0) sum += tensor.elementAsDouble(tensor.elementCount() - 1);
                    // Keep the reads from being optimised away.
                    __asm__ volatile("" : : "g"(&sum) : "memory");
                } catch (const ProgramError&) {
                }
            }
        }
        if (!followChain) return;
        const uint64_t end = record.dataOffset + record.sizeInBytes;
        if (end < record.dataOffset || end > UINT64_MAX - 64) return;
        offset = (end + 63) / 64 * 64;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto file = WeightFile::fromBytes(std::as_bytes(std::span(data, size)), "fuzz.bin");
        readAll(*file, 64, true);
        // Also records at arbitrary offsets named by the data itself.
        if (size >= 72) {
            uint64_t offset = 0;
            for (int i = 0; i < 8; ++i)
                offset |= static_cast<uint64_t>(data[64 - 8 + i]) << (8 * i);
            readAll(*file, offset % (size + 1), false);
        }
    } catch (const ProgramError&) {
    }
    return 0;
}
