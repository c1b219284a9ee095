/*
 * Builds an immutable program, either from a bundle directory or from an already parsed Program,
 * and plans the requested functions. load parses through loadProgram; fromProgram runs
 * validateProgram itself before planning. The constructor checks that each requested name exists,
 * then creates one FunctionPlan per wanted function in file order. Lookups search only these plans
 * by name, so a function that was parsed but not planned is not found.
 */
#include "platform/ml/program/LoadedProgram.hpp"

#include <algorithm>
#include <utility>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/ProgramLoading.hpp"
#include "platform/ml/program/ProgramValidator.hpp"

namespace platform::ml::program {

LoadedProgram::LoadedProgram(Program program, const Options& options) : program_(std::move(program)) {
    // All requested names are checked before any planning starts, so an unknown name fails before
    // anything is planned.
    for (const auto& wanted : options.functions)
        if (program_.function(wanted) == nullptr)
            throw ProgramError::invalidInput("the program has no function " + wanted);
    // Walking the program's functions rather than the request list keeps file order, and a name
    // listed twice is planned once.
    for (const auto& function : program_.functions) {
        const bool wanted = options.functions.empty() ||
                            std::find(options.functions.begin(), options.functions.end(), function.name) !=
                                options.functions.end();
        if (wanted)
            plans_.push_back(std::make_unique<FunctionPlan>(function, program_.fileName, options.limits,
                                                            options.int8Arithmetic));
    }
}

std::shared_ptr<const LoadedProgram> LoadedProgram::load(const std::filesystem::path& bundleRoot,
                                                         const Options& options) {
    Program program = loadProgram(bundleRoot, options.limits);
    // The constructor is private, so the object is created with new rather than through
    // make_shared.
    return std::shared_ptr<const LoadedProgram>(new LoadedProgram(std::move(program), options));
}

std::shared_ptr<const LoadedProgram> LoadedProgram::load(const std::filesystem::path& bundleRoot) {
    return load(bundleRoot, Options{});
}

std::shared_ptr<const LoadedProgram> LoadedProgram::fromProgram(Program program, const Options& options) {
    validateProgram(program, options.limits);
    return std::shared_ptr<const LoadedProgram>(new LoadedProgram(std::move(program), options));
}

std::shared_ptr<const LoadedProgram> LoadedProgram::fromProgram(Program program) {
    return fromProgram(std::move(program), Options{});
}

std::vector<std::string> LoadedProgram::functionNames() const {
    std::vector<std::string> names;
    for (const auto& function : program_.functions)
        names.push_back(function.name);
    return names;
}

std::string LoadedProgram::defaultFunctionName() const {
    // An empty program also yields "main", so a later function("main") reports that there is no
    // such function.
    if (program_.function("main") != nullptr || program_.functions.empty()) return "main";
    return program_.functions.front().name;
}

const FunctionPlan* LoadedProgram::findFunction(std::string_view name) const {
    for (const auto& plan : plans_)
        if (plan->name() == name) return plan.get();
    return nullptr;
}

const FunctionPlan& LoadedProgram::function(std::string_view name) const {
    const FunctionPlan* plan = findFunction(name);
    if (plan == nullptr) throw ProgramError::invalidInput("the program has no function " + std::string(name));
    return *plan;
}

}  // namespace platform::ml::program
