#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tessaphone::testing {

/// A tiny protocol-buffer encoder for tests: builds messages field by field (varints, fixed-width
/// numbers, length-delimited strings and nested messages, packed repeated scalars), so tests can write
/// model files without any schema library.
class ProtoWriter {
public:
    ProtoWriter& varint(uint32_t field, uint64_t value);
    ProtoWriter& int64(uint32_t field, int64_t value) { return varint(field, static_cast<uint64_t>(value)); }
    ProtoWriter& fixed32(uint32_t field, uint32_t value);
    ProtoWriter& fixed64(uint32_t field, uint64_t value);
    ProtoWriter& floatValue(uint32_t field, float value);
    ProtoWriter& doubleValue(uint32_t field, double value);
    ProtoWriter& bytes(uint32_t field, std::string_view value);
    ProtoWriter& message(uint32_t field, const ProtoWriter& message) { return bytes(field, message.data()); }
    ProtoWriter& packedVarints(uint32_t field, std::initializer_list<int64_t> values);
    ProtoWriter& packedFloats(uint32_t field, std::initializer_list<float> values);
    /// Raw bytes appended as they are (for malformed input).
    ProtoWriter& raw(std::string_view bytes);

    const std::string& data() const { return data_; }

    static std::string encodeVarint(uint64_t value);

private:
    void key(uint32_t field, uint32_t wireType);

    std::string data_;
};

}  // namespace tessaphone::testing
