/*
 * Decodes the protocol-buffer wire format from a byte span, one field at a time. `next` reads a
 * key varint and splits it into a field number and a wire type. It then puts the value in
 * `Field.scalar`, or points `Field.payload` at the length-delimited bytes. `message` builds a
 * child reader over a payload and carries that payload's absolute offset and one more level of
 * depth, so errors raised at any depth report positions in the outermost message. The typed
 * accessors and the forEach helpers check the wire type, reinterpret the stored value and throw
 * ProtoFormatError on a mismatch.
 */
#include "platform/ml/package/ProtoReader.hpp"

#include <cstring>

#include "platform/ml/package/ProtoFormatError.hpp"

namespace platform::ml::package {

namespace {

// Names a wire type for error messages; the trailing return covers values outside the four
// enumerators.
const char* wireTypeName(ProtoReader::WireType type) {
    switch (type) {
        case ProtoReader::WireType::varint:
            return "varint";
        case ProtoReader::WireType::fixed64:
            return "fixed64";
        case ProtoReader::WireType::lengthDelimited:
            return "length-delimited";
        case ProtoReader::WireType::fixed32:
            return "fixed32";
    }
    return "unknown";
}

// Assembles `size` bytes with the first byte least significant: bytes 01 02 give 0x0201.
uint64_t littleEndian(const uint8_t* data, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(data[i]) << (8 * i);
    return value;
}

}  // namespace

// Top-level reader, whose offsets start at 0 and whose depth starts at 0.
ProtoReader::ProtoReader(std::span<const uint8_t> bytes, int maxDepth) : ProtoReader(bytes, 0, 0, maxDepth) {}

ProtoReader::ProtoReader(std::span<const uint8_t> bytes, uint64_t base, int depth, int maxDepth)
    : bytes_(bytes), base_(base), depth_(depth), maxDepth_(maxDepth) {}

// Reads a base-128 varint, seven bits per byte with the low group first, and advances `position`.
// `base` is only added to make error offsets absolute. The loop allows ten bytes, at shifts 0, 7,
// …, 63.
uint64_t ProtoReader::readVarint(std::span<const uint8_t> bytes, size_t& position, uint64_t base) const {
    uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (position >= bytes.size()) throw ProtoFormatError(base + position, "truncated varint");
        const uint8_t byte = bytes[position++];
        // At shift 63 only one payload bit still fits, so any of bits 1–6 set would overflow 64
        // bits. The offset points back at that byte, which has already been consumed.
        if (shift == 63 && (byte & 0x7E) != 0)
            throw ProtoFormatError(base + position - 1, "varint does not fit 64 bits");
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    // Reached when the tenth byte still has its continuation bit set.
    throw ProtoFormatError(base + position, "varint longer than ten bytes");
}

bool ProtoReader::next(Field& field) {
    // The end of a message is only detected between fields; a field cut short throws instead.
    if (position_ >= bytes_.size()) return false;
    // Reset so that no value from a previous call survives into this field.
    field = Field{};
    field.offset = base_ + position_;
    const uint64_t key = readVarint(bytes_, position_, base_);
    // The key packs the field number above three wire-type bits: key 0x0A is field 1 with wire
    // type 2.
    const uint64_t number = key >> 3;
    // Field numbers run from 1 to 2^29 - 1.
    if (number == 0 || number > 0x1FFFFFFF) throw ProtoFormatError(field.offset, "invalid field number");
    field.number = static_cast<uint32_t>(number);
    const uint64_t wire = key & 7;
    switch (wire) {
        case 0:
            field.wireType = WireType::varint;
            field.scalar = readVarint(bytes_, position_, base_);
            return true;
        case 1:
        case 5: {
            const size_t size = wire == 1 ? 8 : 4;
            field.wireType = wire == 1 ? WireType::fixed64 : WireType::fixed32;
            // Compares against the bytes that remain rather than computing position_ + size. Since
            // position_ never exceeds the span size, the subtraction cannot wrap.
            if (bytes_.size() - position_ < size)
                throw ProtoFormatError(base_ + position_, "truncated fixed-width field");
            field.scalar = littleEndian(bytes_.data() + position_, size);
            position_ += size;
            return true;
        }
        case 2: {
            field.wireType = WireType::lengthDelimited;
            const size_t lengthAt = position_;
            const uint64_t length = readVarint(bytes_, position_, base_);
            // Compares against the bytes that remain, so a huge length cannot overflow an
            // addition. The error points at the length varint, not at the key.
            if (length > bytes_.size() - position_)
                throw ProtoFormatError(base_ + lengthAt, "length " + std::to_string(length) +
                                                             " runs past the end of the message");
            field.payload = bytes_.subspan(position_, static_cast<size_t>(length));
            position_ += static_cast<size_t>(length);
            return true;
        }
        default:
            // Group wire types 3 and 4 and the unused types 6 and 7 land here.
            throw ProtoFormatError(field.offset, "unsupported wire type " + std::to_string(wire) +
                                                     " for field " + std::to_string(number));
    }
}

// The child reader sees only the payload and starts at its position 0.
ProtoReader ProtoReader::message(const Field& field) const {
    expectWireType(field, WireType::lengthDelimited);
    if (depth_ + 1 > maxDepth_) fail(field, "messages nested too deeply");
    // Absolute start of the payload: this reader's base plus the payload's distance into bytes_.
    // This requires `field` to have come from this reader.
    const uint64_t start = base_ + static_cast<uint64_t>(field.payload.data() - bytes_.data());
    return ProtoReader(field.payload, start, depth_ + 1, maxDepth_);
}

void ProtoReader::fail(const Field& field, const std::string& reason) const {
    throw ProtoFormatError(field.offset, "field " + std::to_string(field.number) + ": " + reason);
}

void ProtoReader::expectWireType(const Field& field, WireType type) const {
    if (field.wireType != type)
        fail(field,
             std::string("expected ") + wireTypeName(type) + ", found " + wireTypeName(field.wireType));
}

uint64_t ProtoReader::uint64Value(const Field& field) const {
    expectWireType(field, WireType::varint);
    return field.scalar;
}

int64_t ProtoReader::int64Value(const Field& field) const {
    return static_cast<int64_t>(uint64Value(field));
}

int32_t ProtoReader::int32Value(const Field& field) const {
    // Keeps the low 32 bits: a negative int32 is written as a ten-byte varint, so
    // 0xFFFFFFFFFFFFFFFF becomes -1.
    return static_cast<int32_t>(static_cast<uint32_t>(uint64Value(field)));
}

bool ProtoReader::boolValue(const Field& field) const {
    return uint64Value(field) != 0;
}

int64_t ProtoReader::sint64Value(const Field& field) const {
    const uint64_t raw = uint64Value(field);
    // Zigzag decoding: raw 3 gives 1 ^ -1 = -2, and raw 4 gives 2 ^ 0 = 2.
    return static_cast<int64_t>(raw >> 1) ^ -static_cast<int64_t>(raw & 1);
}

float ProtoReader::floatValue(const Field& field) const {
    expectWireType(field, WireType::fixed32);
    const auto bits = static_cast<uint32_t>(field.scalar);
    float value;
    // memcpy reinterprets the bits without breaking aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double ProtoReader::doubleValue(const Field& field) const {
    expectWireType(field, WireType::fixed64);
    double value;
    std::memcpy(&value, &field.scalar, sizeof value);
    return value;
}

std::string ProtoReader::stringValue(const Field& field) const {
    expectWireType(field, WireType::lengthDelimited);
    return std::string(reinterpret_cast<const char*>(field.payload.data()), field.payload.size());
}

std::span<const uint8_t> ProtoReader::bytesValue(const Field& field) const {
    expectWireType(field, WireType::lengthDelimited);
    return field.payload;
}

void ProtoReader::forEachVarint(const Field& field, const std::function<void(uint64_t)>& visit) const {
    // Unpacked form, one element per field; the caller gets the same callback either way.
    if (field.wireType == WireType::varint) {
        visit(field.scalar);
        return;
    }
    expectWireType(field, WireType::lengthDelimited);
    // Absolute offset of the packed payload, so a bad varint inside it reports its true position.
    const uint64_t start = base_ + static_cast<uint64_t>(field.payload.data() - bytes_.data());
    size_t position = 0;
    // An empty packed payload visits nothing.
    while (position < field.payload.size())
        visit(readVarint(field.payload, position, start));
}

void ProtoReader::forEachFixed32(const Field& field, const std::function<void(uint32_t)>& visit) const {
    if (field.wireType == WireType::fixed32) {
        visit(static_cast<uint32_t>(field.scalar));
        return;
    }
    expectWireType(field, WireType::lengthDelimited);
    // Packed fixed-width elements must fill the payload exactly.
    if (field.payload.size() % 4 != 0) fail(field, "packed fixed32 values of a length not a multiple of 4");
    for (size_t i = 0; i < field.payload.size(); i += 4)
        visit(static_cast<uint32_t>(littleEndian(field.payload.data() + i, 4)));
}

void ProtoReader::forEachFixed64(const Field& field, const std::function<void(uint64_t)>& visit) const {
    if (field.wireType == WireType::fixed64) {
        visit(field.scalar);
        return;
    }
    expectWireType(field, WireType::lengthDelimited);
    if (field.payload.size() % 8 != 0) fail(field, "packed fixed64 values of a length not a multiple of 8");
    for (size_t i = 0; i < field.payload.size(); i += 8)
        visit(littleEndian(field.payload.data() + i, 8));
}

}  // namespace platform::ml::package
