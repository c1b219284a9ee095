/*
 * Checks a parsed program before it runs. Function names must be unique, and within each function
 * every variable must be defined once, used only where it is in scope, and typed within the
 * element limit. FunctionValidator walks the parameters, then the body's operations in order. For
 * each operation it checks argument references, then nested blocks, then defines results. defined_
 * records every name seen, visible_ maps the names now in scope to their types, and added_ is the
 * stack that drops a block's names when it ends.
 */
#include "platform/ml/program/ProgramValidator.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::program {

namespace {

class FunctionValidator {
public:
    FunctionValidator(const Program& program, const Function& function, const Limits& limits)
        : program_(program), function_(function), limits_(limits) {}

    void run() {
        for (const auto& parameter : function_.parameters) {
            const Type* tensor = &parameter.type;
            // A state parameter is checked through its first member, which must itself be a
            // tensor.
            if (parameter.type.kind == Type::Kind::state) tensor = &parameter.type.members.at(0);
            if (!tensor->isTensor())
                fail(
                    parameter.location, parameter.name,
                    "parameter type " + toString(parameter.type) + " is neither a tensor nor a state of one");
            checkType(parameter.type, parameter.location, parameter.name);
            define(parameter.name, parameter.type, parameter.location);
        }
        validateBlock(function_.body, /*nested=*/false);
    }

private:
    [[noreturn]] void fail(SourceLocation location, const std::string& subject,
                           std::string_view reason) const {
        // The subject is qualified by the function, for example main.x, and the error points at
        // the given location.
        throw ProgramError::invalidProgram(function_.name + "." + subject, reason)
            .withLocation(program_.fileName, location);
    }

    void checkType(const Type& type, SourceLocation location, const std::string& subject) const {
        // Only a tensor with a fully known shape is measured here; tuples, lists and other
        // composite types are checked member by member.
        if (type.isTensor()) {
            if (isFullyKnown(type.shape) && !elementCount(type.shape, limits_.maxTensorElements))
                fail(location, subject, "type " + toString(type) + " has too many elements");
            return;
        }
        for (const auto& member : type.members)
            checkType(member, location, subject);
    }

    void define(const std::string& name, const Type& type, SourceLocation location) {
        // defined_ is never cleared, so a name stays taken after its block ends and cannot be
        // reused by a sibling or outer statement.
        if (!defined_.insert(name).second)
            fail(location, name, "variable " + name + " is defined more than once");
        // The pointer refers into the program's own Type objects, so visible_ holds only while the
        // program lives.
        visible_[name] = &type;
        added_.push_back(name);
    }

    const Type* lookUp(const std::string& name) const {
        const auto found = visible_.find(name);
        return found == visible_.end() ? nullptr : found->second;
    }

    void validateOperation(const Operation& operation) {
        const bool stateOperation = operation.type == "read_state" || operation.type == "write_state" ||
                                    operation.type == "coreml_update_state";
        // Only the state parameter of these three operations may receive a state: input for
        // read_state and write_state, state for coreml_update_state.
        const std::string stateParameter = operation.type == "coreml_update_state" ? "state" : "input";
        for (const auto& argument : operation.arguments) {
            for (const auto& binding : argument.bindings) {
                // Literal bindings carry their own value and need no lookup.
                if (!binding.isVariable()) continue;
                const Type* type = lookUp(binding.variable);
                if (type == nullptr)
                    fail(argument.location, operation.subject(),
                         "argument " + argument.parameter + " refers to " + binding.variable +
                             ", which is not defined here");
                const bool stateArgument = stateOperation && argument.parameter == stateParameter;
                if (type->kind == Type::Kind::state && !stateArgument)
                    fail(argument.location, operation.subject(),
                         "state " + binding.variable + " used as argument " + argument.parameter);
                if (stateArgument && type->kind != Type::Kind::state)
                    fail(argument.location, operation.subject(),
                         "input of " + operation.type + " must be a state");
            }
        }
        // Blocks are checked after the arguments and before the results are defined, so a nested
        // block cannot refer to its operation's own results.
        for (const auto& block : operation.blocks) {
            // mark sits below the block's inputs; validateBlock drops its statements' names
            // itself, and the loop below drops the inputs.
            const size_t mark = added_.size();
            for (const auto& input : block.inputs) {
                checkType(input.type, input.location, input.name);
                define(input.name, input.type, input.location);
            }
            validateBlock(block, /*nested=*/true);
            // Names of the nested block go out of scope (but stay taken).
            while (added_.size() > mark) {
                visible_.erase(added_.back());
                added_.pop_back();
            }
        }
        // Results are defined last, so an operation cannot take its own result as an argument.
        for (const auto& result : operation.results) {
            if (result.type.kind == Type::Kind::state)
                fail(result.location, result.name, "an operation cannot produce a state");
            checkType(result.type, result.location, result.name);
            define(result.name, result.type, result.location);
        }
    }

    void validateBlock(const Block& block, bool nested) {
        const size_t mark = added_.size();
        for (const auto& operation : block.operations)
            validateOperation(operation);
        // Outputs may name anything visible, including names from enclosing blocks and the
        // parameters.
        for (const auto& output : block.outputs) {
            const Type* type = lookUp(output);
            if (type == nullptr)
                fail(block.location, output,
                     (nested ? "block output " : "function output ") + output + " is not defined");
            if (type->kind == Type::Kind::state) fail(block.location, output, "a state cannot be returned");
        }
        // The function body is not unwound, since the validator is used for one run only.
        if (nested) {
            while (added_.size() > mark) {
                visible_.erase(added_.back());
                added_.pop_back();
            }
        }
    }

    const Program& program_;
    const Function& function_;
    const Limits& limits_;
    std::unordered_set<std::string> defined_;
    std::unordered_map<std::string, const Type*> visible_;
    std::vector<std::string> added_;
};

}  // namespace

void validateProgram(const Program& program, const Limits& limits) {
    if (program.functions.empty()) throw ProgramError::invalidProgram("", "the program has no functions");
    // The views point into program.functions, which outlives the set.
    std::unordered_set<std::string_view> names;
    for (const auto& function : program.functions) {
        if (!names.insert(function.name).second)
            throw ProgramError::invalidProgram(function.name,
                                               "function " + function.name + " is defined more than once")
                .withLocation(program.fileName, function.location);
        // Each function gets a fresh validator, so the same variable name may appear in different
        // functions.
        FunctionValidator(program, function, limits).run();
    }
}

}  // namespace platform::ml::program
