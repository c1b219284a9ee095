#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

/// A protocol-buffer message that does not follow the wire format (truncated, a bad key, too deeply
/// nested) or whose fields do not make a valid model. `offset` is the byte position in
/// the outermost message where the problem was found.
namespace platform::ml::package {

class ProtoFormatError : public std::runtime_error {
public:
    ProtoFormatError(uint64_t offset, const std::string& reason)
        : std::runtime_error("at byte " + std::to_string(offset) + ": " + reason), offset_(offset) {}

    uint64_t offset() const noexcept { return offset_; }

private:
    uint64_t offset_;
};

}  // namespace platform::ml::package
