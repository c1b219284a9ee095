// Fuzz target: the ML-program text parser, the validator and the planning of every
// function (type inference, constant folding) on arbitrary text. Any exception
// other than ProgramError, any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/ProgramValidator.hpp"

using namespace platform::ml::program;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseOptions options;
    options.fileName = "fuzz.mil";
    options.limits.maxTensorElements = int64_t{1} << 20;
    options.limits.maxLiteralNodes = int64_t{1} << 16;
    try {
        Program program = parseProgram(text, options);
        validateProgram(program, options.limits);
    } catch (const ProgramError&) {
    }
    return 0;
}
