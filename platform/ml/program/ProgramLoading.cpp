/*
 * Maps the bundle's program text, then parses, validates and binds each weight-file reference in
 * every literal to a tensor read from that file. WeightResolver keeps one opened WeightFile per
 * normalised path for the whole walk, so literals naming the same file share it. resolveWeightPath
 * turns a reference into a path relative to the bundle root and refuses any that would leave it.
 */
#include "platform/ml/program/ProgramLoading.hpp"

#include <map>
#include <memory>
#include <system_error>

#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/ProgramValidator.hpp"
#include "platform/ml/program/WeightFile.hpp"
#include "platform/sys/MappedFile.hpp"

namespace platform::ml::program {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModelPath = "@model_path";

class WeightResolver {
public:
    explicit WeightResolver(fs::path root) : root_(std::move(root)) {}

    // Nested elements are resolved first, so tuples and lists of weight literals are covered; a
    // value with no blob, or whose tensor is already valid, is skipped.
    void resolve(Value& value) {
        for (auto& element : value.elements)
            resolve(element);
        if (!value.blob || value.tensor.valid()) return;
        const auto path = resolveWeightPath(root_, value.blob->path);
        // Entries are keyed by the normalised path, so "@model_path/w.bin" and "w.bin" open the
        // file only once; that relative path is also the name passed for messages.
        auto& file = files_[path];
        if (!file) file = WeightFile::open(root_ / path, path.generic_string());
        value.tensor = file->tensor(value.blob->offset, value.type.dataType, value.type.shape);
    }

    // Covers argument literals, operation attributes and nested blocks at any depth; variable
    // bindings carry no data to resolve.
    void resolve(Block& block) {
        for (auto& operation : block.operations) {
            for (auto& argument : operation.arguments)
                for (auto& binding : argument.bindings)
                    if (binding.literal) resolve(*binding.literal);
            for (auto& attribute : operation.attributes)
                resolve(attribute.value);
            for (auto& nested : operation.blocks)
                resolve(nested);
        }
    }

private:
    fs::path root_;
    std::map<fs::path, std::shared_ptr<const WeightFile>> files_;
};

}  // namespace

fs::path resolveWeightPath(const fs::path& bundleRoot, std::string_view path) {
    (void)bundleRoot;
    std::string_view relative = path;
    // The prefix must end the string or be followed by a slash: "@model_path/weights/w.bin"
    // becomes "weights/w.bin", while "@model_pathx" is refused.
    if (relative.substr(0, kModelPath.size()) == kModelPath) {
        relative.remove_prefix(kModelPath.size());
        if (!relative.empty() && relative.front() != '/')
            throw ProgramError::invalidProgram(
                "", "weight path " + std::string(path) + " is not inside the bundle");
        while (!relative.empty() && relative.front() == '/')
            relative.remove_prefix(1);
    }
    const fs::path candidate(relative);
    const fs::path normal = candidate.lexically_normal();
    // Normalisation folds "a/../b" to "b"; "a/../../b" becomes "../b" and "a/.." becomes ".", and
    // both are refused, as are empty, absolute or root-named paths and any holding a NUL byte.
    if (relative.empty() || candidate.is_absolute() || candidate.has_root_name() || normal.empty() ||
        *normal.begin() == ".." || normal == "." || relative.find('\0') != std::string_view::npos)
        throw ProgramError::invalidProgram("",
                                           "weight path " + std::string(path) + " is not inside the bundle");
    return normal;
}

void resolveWeights(Program& program, const fs::path& bundleRoot) {
    WeightResolver resolver(bundleRoot);
    for (auto& attribute : program.attributes)
        resolver.resolve(attribute.value);
    for (auto& function : program.functions) {
        for (auto& attribute : function.attributes)
            resolver.resolve(attribute.value);
        resolver.resolve(function.body);
    }
}

Program loadProgram(const fs::path& bundleRoot, const Limits& limits) {
    const fs::path file = bundleRoot / "model.mil";
    sys::MappedFile text;
    try {
        text = sys::MappedFile::open(file);
    } catch (const std::system_error& error) {
        throw ProgramError::malformedFile(file.string(), SourceLocation{0, 0}, error.what());
    }
    ParseOptions options;
    options.fileName = file.string();
    options.limits = limits;
    Program program = parseProgram(text.text(), options);
    // Validation runs before any weight file is opened, so a program that fails it never touches
    // its weights.
    validateProgram(program, limits);
    resolveWeights(program, bundleRoot);
    return program;
}

}  // namespace platform::ml::program
