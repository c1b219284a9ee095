/*
 * Builds protobuf model specifications for tests, along with the package folder around them. Small
 * helpers each return a ProtoWriter for one message. Tensor types, immediate values and arguments
 * nest inside Operation::encode, operations inside block, blocks inside mlFunction, and functions
 * inside mlProgram. modelFile wraps a description and a program into the model file's bytes,
 * packageManifest renders the JSON manifest, and MlPackage::write lays the model, manifest and
 * weights out on disk.
 */
#include "tests/support/MlPackageProto.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

namespace tessaphone::testing {

namespace fs = std::filesystem;

ProtoWriter tensorType(int dataType, const std::vector<int64_t>& dimensions) {
    ProtoWriter type;
    // Field 1 holds the data type, field 2 the rank, and each field 3 one dimension.
    type.varint(1, static_cast<uint64_t>(dataType)).int64(2, static_cast<int64_t>(dimensions.size()));
    for (int64_t size : dimensions) {
        ProtoWriter dimension;
        // A negative size becomes an empty message under field 2 instead of a size under field 1.
        // For example, {1, -1} gives rank 2, one dimension of size 1 and one with no size.
        if (size < 0) {
            dimension.message(2, ProtoWriter());
        } else {
            dimension.message(1, ProtoWriter().varint(1, static_cast<uint64_t>(size)));
        }
        type.message(3, dimension);
    }
    return type;
}

ProtoWriter valueType(int dataType, const std::vector<int64_t>& dimensions) {
    return ProtoWriter().message(1, tensorType(dataType, dimensions));
}

ProtoWriter named(const std::string& name, const ProtoWriter& type) {
    return ProtoWriter().bytes(1, name).message(2, type);
}

// A map entry, with the key in field 1 and the value in field 2; parameters, attributes, blocks
// and functions are all stored this way.
ProtoWriter entry(const std::string& key, const ProtoWriter& value) {
    return ProtoWriter().bytes(1, key).message(2, value);
}

ProtoWriter immediateValue(int dataType, const std::vector<int64_t>& shape, uint32_t field,
                           const ProtoWriter& values) {
    // An immediate value: its type goes under field 2, and the payload goes under field 3, then 1,
    // in the field chosen for the data type.
    return ProtoWriter()
        .message(2, valueType(dataType, shape))
        .message(3, ProtoWriter().message(1, ProtoWriter().message(field, values)));
}

ProtoWriter stringValue(const std::string& text) {
    // Scalars have an empty shape, so their tensor type has rank 0 and no dimension fields.
    // Strings go in field 4 of the inner message, bools in 3, int32 in 2, int64 in 5 and floats in
    // 1.
    return immediateValue(kString, {}, 4, ProtoWriter().bytes(1, text));
}

ProtoWriter boolValue(bool value) {
    // The bool is written as a packed list of one varint, either 1 or 0.
    return immediateValue(kBool, {}, 3, ProtoWriter().packedVarints(1, {value ? 1 : 0}));
}

ProtoWriter int32Value(const std::vector<int64_t>& shape, std::initializer_list<int64_t> values) {
    return immediateValue(kInt32, shape, 2, ProtoWriter().packedVarints(1, values));
}

ProtoWriter int64Value(const std::vector<int64_t>& shape, std::initializer_list<int64_t> values) {
    return immediateValue(kInt64, shape, 5, ProtoWriter().packedVarints(1, values));
}

ProtoWriter float32Value(const std::vector<int64_t>& shape, std::initializer_list<float> values) {
    return immediateValue(kFp32, shape, 1, ProtoWriter().packedFloats(1, values));
}

ProtoWriter argument(const std::vector<Binding>& bindings) {
    ProtoWriter result;
    // Each binding becomes one field-1 message: its value under field 2 when it has one, otherwise
    // the referenced name under field 1.
    for (const auto& binding : bindings)
        result.message(1, binding.value ? ProtoWriter().message(2, *binding.value)
                                        : ProtoWriter().bytes(1, binding.name));
    return result;
}

Operation::Operation(std::string type, std::vector<std::pair<std::string, std::vector<Binding>>> inputs,
                     std::vector<ProtoWriter> outputs, std::string name, std::optional<ProtoWriter> constant,
                     std::vector<ProtoWriter> blocks)
    : type(std::move(type)),
      inputs(std::move(inputs)),
      outputs(std::move(outputs)),
      name(std::move(name)),
      constant(std::move(constant)),
      blocks(std::move(blocks)) {}

ProtoWriter Operation::encode() const {
    ProtoWriter op;
    // Field 1 holds the op type, 2 the input map, 3 the outputs, 4 the nested blocks and 5 the
    // attributes.
    op.bytes(1, type);
    for (const auto& [parameter, bindings] : inputs)
        op.message(2, entry(parameter, argument(bindings)));
    for (const auto& output : outputs)
        op.message(3, output);
    for (const auto& nested : blocks)
        op.message(4, nested);
    // The "name" attribute is always written; "val" is written only when a constant is given.
    op.message(5, entry("name", stringValue(name)));
    if (constant) op.message(5, entry("val", *constant));
    return op;
}

ProtoWriter block(const std::vector<ProtoWriter>& inputs, const std::vector<Operation>& operations,
                  const std::vector<std::string>& outputs) {
    ProtoWriter result;
    // Block inputs go in field 1, output names in field 2 and encoded operations in field 3.
    for (const auto& input : inputs)
        result.message(1, input);
    for (const auto& output : outputs)
        result.bytes(2, output);
    for (const auto& operation : operations)
        result.message(3, operation.encode());
    return result;
}

ProtoWriter mlFunction(const std::vector<ProtoWriter>& inputs, const std::string& opset,
                       const ProtoWriter& body) {
    ProtoWriter function;
    for (const auto& input : inputs)
        function.message(1, input);
    // The opset name is written both as field 2 and as the key of the single block entry under
    // field 3, so the function holds exactly one block.
    return function.bytes(2, opset).message(3, entry(opset, body));
}

ProtoWriter mlProgram(const std::vector<std::pair<std::string, ProtoWriter>>& functions) {
    ProtoWriter program;
    // Sets field 1 to 1, then writes each function as a name-keyed entry under field 2.
    program.varint(1, 1);
    for (const auto& [name, function] : functions)
        program.message(2, entry(name, function));
    return program;
}

ProtoWriter arrayFeature(const std::string& name, std::initializer_list<int64_t> shape) {
    ProtoWriter array;
    // An empty shape writes no shape field at all. The data type is always float32, and the array
    // type sits under field 5 of the feature type at field 3.
    if (shape.size() > 0) array.packedVarints(1, shape);
    array.int64(2, kArrayFloat32);
    return ProtoWriter().bytes(1, name).message(3, ProtoWriter().message(5, array));
}

std::string modelFile(int64_t specificationVersion, const ProtoWriter& description,
                      const ProtoWriter& program) {
    // Writes the specification version at field 1, the description at 2 and the program at 502,
    // and returns the serialized bytes.
    return ProtoWriter().int64(1, specificationVersion).message(2, description).message(502, program).data();
}

std::string packageManifest(const std::string& rootIdentifier, const std::string& rootPath,
                            const std::string& version) {
    // nlohmann::json sorts object keys when it dumps them, so the manifest's keys come out
    // alphabetically, not in the order written. rootModelIdentifier is used as given and is not
    // checked against the two item entries.
    const nlohmann::json json = {{"fileFormatVersion", version},
                                 {"itemInfoEntries",
                                  {{kRootModelIdentifier,
                                    {{"author", "com.apple.CoreML"},
                                     {"description", "The model program"},
                                     {"name", "model.mlmodel"},
                                     {"path", rootPath}}},
                                   {"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9",
                                    {{"author", "com.apple.CoreML"},
                                     {"description", "CoreML Model Weights"},
                                     {"name", "weights"},
                                     {"path", "com.apple.CoreML/weights"}}}}},
                                 {"rootModelIdentifier", rootIdentifier}};
    return json.dump(2);
}

void writeFile(const fs::path& file, std::string_view contents) {
    // Creates the parent folders, then writes the contents in binary mode.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

fs::path MlPackage::write(const fs::path& path) const {
    fs::create_directories(path);
    // The manifest and the weights are optional; the model file is always written, under
    // Data/com.apple.CoreML.
    if (writeManifest) writeFile(path / "Manifest.json", manifestText);
    writeFile(path / "Data/com.apple.CoreML/model.mlmodel", model);
    if (writeWeights)
        writeFile(path / "Data/com.apple.CoreML/weights/weight.bin",
                  std::string_view(reinterpret_cast<const char*>(weights.data()), weights.size()));
    return path;
}

}  // namespace tessaphone::testing
