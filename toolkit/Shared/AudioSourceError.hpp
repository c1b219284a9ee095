#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The failure of making a disk-backed sample source.
class AudioSourceError : public Error {
public:
    enum class Kind { processingFailed };

    /// "Processing failed: " + message.
    static AudioSourceError processingFailed(std::string message);

    /// processingFailed with "Failed to allocate <kind, lower case> buffer (<frames> frames)".
    static AudioSourceError failedToAllocateBuffer(std::string_view bufferKind, int64_t requestedFrames);

    Kind kind() const { return Kind::processingFailed; }
    const std::string& detail() const { return detail_; }

private:
    explicit AudioSourceError(std::string detail);
    std::string detail_;
};

}  // namespace tessaphone
