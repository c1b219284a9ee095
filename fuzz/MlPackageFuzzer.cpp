// Fuzz target: the model-file decoder of packages (protocol-buffer reader, the model and
// program messages, immediate values) and the printer of the decoded program, whose text is parsed
// again. Any crash, out-of-bounds read, unbounded allocation or sanitizer report is a finding; the
// expected failures are ProtoFormatError and ProgramError.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/ml/package/ModelProtoDecoder.hpp"
#include "platform/ml/package/ProtoFormatError.hpp"
#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/ProgramPrinter.hpp"

using namespace platform::ml;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    package::DecodeOptions options;
    options.limits.maxTensorElements = int64_t{1} << 20;
    options.limits.maxRank = 8;
    options.maxMessageDepth = 64;
    try {
        const package::DecodedModel model =
            package::decodeModel(std::span<const uint8_t>(data, size), options);
        const std::string text = program::printProgram(model.program);
        program::ParseOptions parse;
        parse.limits = options.limits;
        const program::Program reparsed = program::parseProgram(text, parse);
        // Printing is exact: the reparsed program prints to the same text.
        if (program::printProgram(reparsed) != text) __builtin_trap();
    } catch (const package::ProtoFormatError&) {
    } catch (const program::ProgramError&) {
    }
    return 0;
}
