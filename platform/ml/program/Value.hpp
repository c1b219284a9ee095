#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/program/SourceLocation.hpp"
#include "platform/ml/program/Tensor.hpp"
#include "platform/ml/program/Type.hpp"

/// A literal of a program: a typed value written in the text (`int32(1)`,
/// `tensor<fp16, [2]>([0x1p0, 0x1p1])`, `BLOBFILE(...)` references, tuples,
/// lists, dictionaries).
///
/// Tensor literals hold their data in `tensor` (same type and shape as `type`).
/// A literal written `BLOBFILE(path = …, offset = …)` records the reference in
/// `blob`; its `tensor` is empty until the loader resolves it against the weight
/// file, after which it borrows the data from the file's mapping (no copy).
namespace platform::ml::program {

/// Where a weight-file literal's data lives: the path as written (usually
/// "@model_path/weights/weight.bin") and the offset of the blob's metadata record.
struct BlobReference {
    std::string path;
    uint64_t offset = 0;

    bool operator==(const BlobReference&) const = default;
};

struct Value {
    Type type;
    Tensor tensor;                      ///< tensor literals (after resolution for blob references)
    std::optional<BlobReference> blob;  ///< set for BLOBFILE literals
    /// tuple and list members in order; for a dictionary: key, value, key, value …
    std::vector<Value> elements;
    SourceLocation location;

    bool isTensor() const { return type.kind == Type::Kind::tensor; }
    /// A tensor literal whose data is available.
    bool hasData() const { return isTensor() && tensor.valid(); }
    /// The text of a scalar string literal.
    std::optional<std::string> stringValue() const;
};

}  // namespace platform::ml::program
