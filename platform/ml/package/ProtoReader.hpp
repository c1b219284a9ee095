#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

/// A reader of the protocol-buffer wire format, for model files in packages (`model.mlmodel`).
///
/// The input is untrusted: every length is checked against the bytes that remain, varints longer than ten
/// bytes, field number 0, the group wire types (3, 4) and the unused ones (6, 7) are refused, and nested
/// messages deeper than `maxDepth` are refused, so a reader never reads out of bounds nor recurses without
/// bound. Errors throw ProtoFormatError with the byte offset (from the start of the outermost message).
///
/// A reader walks the fields of one message in order with `next`; the caller switches on the field
/// number and converts the field with the accessors, which check the wire type. Unknown fields are
/// simply not looked at (their bytes were already skipped by `next`). Repeated scalars are read with
/// `forEachVarint`/`forEachFixed32`/`forEachFixed64`, which accept both the packed form (one
/// length-delimited field) and the unpacked form (one field per element).
namespace platform::ml::package {

class ProtoReader {
public:
    enum class WireType : uint8_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

    struct Field {
        uint32_t number = 0;
        WireType wireType = WireType::varint;
        uint64_t scalar = 0;               ///< varint, fixed32 and fixed64 values
        std::span<const uint8_t> payload;  ///< length-delimited contents
        uint64_t offset = 0;               ///< where the field's key starts
    };

    static constexpr int kDefaultMaxDepth = 100;

    explicit ProtoReader(std::span<const uint8_t> bytes, int maxDepth = kDefaultMaxDepth);

    /// Reads the next field; false at the end of the message.
    bool next(Field& field);

    /// A reader of the embedded message of a length-delimited field, one level deeper.
    ProtoReader message(const Field& field) const;

    int depth() const noexcept { return depth_; }

    // Conversions of a field (each checks the wire type).
    uint64_t uint64Value(const Field& field) const;
    int64_t int64Value(const Field& field) const;  ///< two's complement of the 64-bit varint
    int32_t int32Value(const Field& field) const;  ///< truncated to 32 bits, as the format specifies
    bool boolValue(const Field& field) const;
    int64_t sint64Value(const Field& field) const;  ///< zigzag
    float floatValue(const Field& field) const;     ///< fixed32
    double doubleValue(const Field& field) const;   ///< fixed64
    std::string stringValue(const Field& field) const;
    std::span<const uint8_t> bytesValue(const Field& field) const;

    /// Repeated scalars, packed or not: calls `visit` for each element of this field.
    void forEachVarint(const Field& field, const std::function<void(uint64_t)>& visit) const;
    void forEachFixed32(const Field& field, const std::function<void(uint32_t)>& visit) const;
    void forEachFixed64(const Field& field, const std::function<void(uint64_t)>& visit) const;

    /// Throws ProtoFormatError at the field's offset.
    [[noreturn]] void fail(const Field& field, const std::string& reason) const;

private:
    ProtoReader(std::span<const uint8_t> bytes, uint64_t base, int depth, int maxDepth);

    uint64_t readVarint(std::span<const uint8_t> bytes, size_t& position, uint64_t base) const;
    void expectWireType(const Field& field, WireType type) const;

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    uint64_t base_ = 0;  ///< offset of bytes_ within the outermost message
    int depth_ = 0;
    int maxDepth_ = kDefaultMaxDepth;
};

}  // namespace platform::ml::package
