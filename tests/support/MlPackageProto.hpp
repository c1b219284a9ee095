#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/ProtoWriter.hpp"

/// Pieces of a model package for tests: the messages of a `model.mlmodel` file that holds an ML program
/// (types, immediate values, operations, blocks, functions, feature descriptions), built on ProtoWriter,
/// and the package folder around it (Manifest.json, model file, weight file). Tests assemble their own
/// models from these pieces; anything a single test needs (flexible shapes, classifier outputs) stays in
/// that test.
namespace tessaphone::testing {

/// Data type codes of tensor types in the program messages.
inline constexpr int kBool = 1;
inline constexpr int kString = 2;
inline constexpr int kFp32 = 11;
inline constexpr int kFp64 = 12;
inline constexpr int kInt32 = 23;
inline constexpr int kInt64 = 24;

/// The data type code of a float32 multi-array feature in a model description.
inline constexpr int64_t kArrayFloat32 = 65568;

// ---- Types and values ----

/// A tensor type; a negative size is an unknown dimension.
ProtoWriter tensorType(int dataType, const std::vector<int64_t>& dimensions);

/// A value type holding tensorType(dataType, dimensions); an empty shape is a scalar.
ProtoWriter valueType(int dataType, const std::vector<int64_t>& dimensions);

/// A named value type (a function input, an operation output or a block input).
ProtoWriter named(const std::string& name, const ProtoWriter& type);

/// One entry of a map field.
ProtoWriter entry(const std::string& key, const ProtoWriter& value);

/// A value holding an immediate tensor whose elements are the message `values` in the tensor value's
/// `field` (1 floats, 2 ints, 3 bools, 4 strings, 5 long ints).
ProtoWriter immediateValue(int dataType, const std::vector<int64_t>& shape, uint32_t field,
                           const ProtoWriter& values);

/// A scalar string value.
ProtoWriter stringValue(const std::string& text);

/// A scalar bool value.
ProtoWriter boolValue(bool value);

ProtoWriter int32Value(const std::vector<int64_t>& shape, std::initializer_list<int64_t> values);
ProtoWriter int64Value(const std::vector<int64_t>& shape, std::initializer_list<int64_t> values);
ProtoWriter float32Value(const std::vector<int64_t>& shape, std::initializer_list<float> values);

// ---- Operations and functions ----

/// One binding of an operation argument: a variable (by name) or a literal value.
struct Binding {
    Binding(const char* variable) : name(variable) {}  // NOLINT: bindings read like the text form
    Binding(const ProtoWriter& literal) : value(literal) {}

    std::string name;
    std::optional<ProtoWriter> value;
};

/// An argument bound to variables and literals, in order.
ProtoWriter argument(const std::vector<Binding>& bindings);

/// An operation: its inputs (parameter name and bindings), outputs (named value types), nested blocks and
/// the attributes `name` and, for constants, `val`.
struct Operation {
    Operation(std::string type, std::vector<std::pair<std::string, std::vector<Binding>>> inputs,
              std::vector<ProtoWriter> outputs, std::string name,
              std::optional<ProtoWriter> constant = std::nullopt, std::vector<ProtoWriter> blocks = {});

    std::string type;
    std::vector<std::pair<std::string, std::vector<Binding>>> inputs;
    std::vector<ProtoWriter> outputs;
    std::string name;
    std::optional<ProtoWriter> constant;
    std::vector<ProtoWriter> blocks;

    ProtoWriter encode() const;
};

/// A block: its inputs (named value types), output names, then its operations.
ProtoWriter block(const std::vector<ProtoWriter>& inputs, const std::vector<Operation>& operations,
                  const std::vector<std::string>& outputs);

/// A function with its inputs and one block for `opset`, which is also its opset.
ProtoWriter mlFunction(const std::vector<ProtoWriter>& inputs, const std::string& opset,
                       const ProtoWriter& body);

/// A program (version 1) with the functions, by name.
ProtoWriter mlProgram(const std::vector<std::pair<std::string, ProtoWriter>>& functions);

/// The description of a float32 multi-array feature with a fixed shape (none when empty).
ProtoWriter arrayFeature(const std::string& name, std::initializer_list<int64_t> shape);

/// A whole model file: its format version, its description and its ML program.
std::string modelFile(int64_t specificationVersion, const ProtoWriter& description,
                      const ProtoWriter& program);

// ---- The package folder ----

/// The root item identifier of packageManifest() by default.
inline constexpr const char* kRootModelIdentifier = "8C2F1A52-0D4E-4B7A-9B1E-3A5F6C7D8E9F";

/// A package manifest with two items, the model file (`rootPath`, under the identifier
/// kRootModelIdentifier) and the weights folder, and `rootIdentifier` as the root model.
std::string packageManifest(const std::string& rootIdentifier = kRootModelIdentifier,
                            const std::string& rootPath = "com.apple.CoreML/model.mlmodel",
                            const std::string& version = "1.0.0");

/// Writes `contents` to `file`, creating its folders.
void writeFile(const std::filesystem::path& file, std::string_view contents);

/// The files of a package folder; each may be left out or damaged by a test.
struct MlPackage {
    std::string manifestText = packageManifest();
    std::string model = {};
    std::vector<std::byte> weights = {};
    bool writeManifest = true;
    bool writeWeights = true;

    /// Writes Manifest.json, Data/com.apple.CoreML/model.mlmodel and .../weights/weight.bin under `path`
    /// and returns `path`.
    std::filesystem::path write(const std::filesystem::path& path) const;
};

}  // namespace tessaphone::testing
