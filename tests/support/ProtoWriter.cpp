/*
 * Encodes protocol-buffer fields into a growing byte string. Each writer appends a key, which is
 * the field number shifted left by three and or'd with the wire type, and then the payload. Fixed
 * widths are written little-endian, and bytes or packed lists carry a varint length prefix.
 */
#include "tests/support/ProtoWriter.hpp"

#include <cstring>

namespace tessaphone::testing {

// Base-128 varint, low seven bits first, with the high bit marking that more bytes follow. For
// example, 300 gives 0xAC (44 plus the continuation bit), then 0x02. The do-while makes 0 encode
// as the single byte 0x00.
std::string ProtoWriter::encodeVarint(uint64_t value) {
    std::string out;
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
    return out;
}

void ProtoWriter::key(uint32_t field, uint32_t wireType) {
    // Example: field 1 with wire type 2 gives key 0x0A.
    data_ += encodeVarint((static_cast<uint64_t>(field) << 3) | wireType);
}

ProtoWriter& ProtoWriter::varint(uint32_t field, uint64_t value) {
    key(field, 0);
    data_ += encodeVarint(value);
    return *this;
}

ProtoWriter& ProtoWriter::fixed32(uint32_t field, uint32_t value) {
    key(field, 5);
    for (int i = 0; i < 4; ++i)
        data_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
}

ProtoWriter& ProtoWriter::fixed64(uint32_t field, uint64_t value) {
    key(field, 1);
    for (int i = 0; i < 8; ++i)
        data_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
}

ProtoWriter& ProtoWriter::floatValue(uint32_t field, float value) {
    uint32_t bits;
    // memcpy copies the IEEE bit pattern unchanged, without a numeric conversion.
    std::memcpy(&bits, &value, sizeof bits);
    return fixed32(field, bits);
}

ProtoWriter& ProtoWriter::doubleValue(uint32_t field, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return fixed64(field, bits);
}

ProtoWriter& ProtoWriter::bytes(uint32_t field, std::string_view value) {
    key(field, 2);
    // The length prefix counts bytes, not elements.
    data_ += encodeVarint(value.size());
    data_ += value;
    return *this;
}

ProtoWriter& ProtoWriter::packedVarints(uint32_t field, std::initializer_list<int64_t> values) {
    std::string packed;
    for (int64_t value : values)
        packed += encodeVarint(static_cast<uint64_t>(value));
    // The whole list goes out as one length-delimited field; an empty list still writes the key
    // and a zero length.
    return bytes(field, packed);
}

ProtoWriter& ProtoWriter::packedFloats(uint32_t field, std::initializer_list<float> values) {
    std::string packed;
    for (float value : values) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 4; ++i)
            packed.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    return bytes(field, packed);
}

// Neither a key nor a length is added.
ProtoWriter& ProtoWriter::raw(std::string_view bytes) {
    data_ += bytes;
    return *this;
}

}  // namespace tessaphone::testing
