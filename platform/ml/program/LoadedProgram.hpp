#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/program/FunctionPlan.hpp"
#include "platform/ml/program/Limits.hpp"
#include "platform/ml/program/Program.hpp"

/// An ML program ready to run: parsed, validated, weights mapped, and each
/// function planned (see FunctionPlan.hpp). This is the interpreter's entry point
/// for the public model API. Immutable after loading and safe to share between
/// threads; each function's `run` may be called concurrently.
namespace platform::ml::program {

class LoadedProgram {
public:
    struct Options {
        Limits limits;
        /// Functions to plan; empty plans all of them. The others are still parsed
        /// and validated but cannot be run.
        std::vector<std::string> functions;
        /// How int8-weight products are computed (Int8Arithmetic.hpp).
        Int8Arithmetic int8Arithmetic = Int8Arithmetic::exact;
    };

    /// Loads the compiled bundle at `bundleRoot` (`model.mil`, weight files).
    static std::shared_ptr<const LoadedProgram> load(const std::filesystem::path& bundleRoot,
                                                     const Options& options);
    static std::shared_ptr<const LoadedProgram> load(const std::filesystem::path& bundleRoot);
    /// Plans an already parsed program (validated here; its weights must be resolved).
    static std::shared_ptr<const LoadedProgram> fromProgram(Program program, const Options& options);
    static std::shared_ptr<const LoadedProgram> fromProgram(Program program);

    const Program& program() const { return program_; }
    /// Function names in file order.
    std::vector<std::string> functionNames() const;
    /// "main" when there is such a function, otherwise the first one.
    std::string defaultFunctionName() const;
    /// nullptr when there is no such function or it was not planned.
    const FunctionPlan* findFunction(std::string_view name) const;
    /// Throws `ProgramError` (invalidInput) when there is no such planned function.
    const FunctionPlan& function(std::string_view name) const;

private:
    LoadedProgram(Program program, const Options& options);

    Program program_;
    std::vector<std::unique_ptr<FunctionPlan>> plans_;
};

}  // namespace platform::ml::program
