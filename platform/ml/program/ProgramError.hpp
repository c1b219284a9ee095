#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/ml/program/SourceLocation.hpp"

/// The one error type of the ML-program runtime (parser, weight reader,
/// validation, execution). Its kind tells the caller what went wrong:
///
/// - `malformedFile`: the program text does not follow the syntax (file, line, column);
/// - `invalidProgram`: the text parses but means nothing executable (undefined or
///   repeated names, types or shapes that do not fit an operation; the subject is
///   the result variable of the operation concerned);
/// - `malformedWeights`: a weight file or one of its records is damaged (file, offset);
/// - `unsupportedOperation`: the program uses an operation this runtime does not
///   implement; the message is exactly "unsupported operation <name>". A download
///   recovery path must not take this for a damaged file;
/// - `unsupportedFeature`: a construct this runtime does not handle (an unknown data
///   type or opset, an encrypted weight file…);
/// - `invalidInput`: the caller's inputs do not match the function's signature;
/// - `executionFailed`: a run-time failure (a data-dependent shape that does not fit,
///   an index out of range where the operation checks, a size limit).
namespace platform::ml::program {

class ProgramError : public std::runtime_error {
public:
    enum class Kind {
        malformedFile,
        invalidProgram,
        malformedWeights,
        unsupportedOperation,
        unsupportedFeature,
        invalidInput,
        executionFailed,
    };

    static ProgramError malformedFile(std::string file, SourceLocation location, std::string_view reason);
    /// `subject` names the result variable (or the function) the problem is about.
    static ProgramError invalidProgram(std::string subject, std::string_view reason);
    static ProgramError malformedWeights(std::string file, uint64_t offset, std::string_view reason);
    static ProgramError unsupportedOperation(std::string operation);
    static ProgramError unsupportedFeature(std::string_view what);
    static ProgramError invalidInput(std::string_view reason);
    static ProgramError executionFailed(std::string subject, std::string_view reason);

    Kind kind() const noexcept { return kind_; }
    /// The program or weight file concerned (malformedFile, malformedWeights).
    const std::string& file() const noexcept { return file_; }
    std::optional<SourceLocation> location() const noexcept { return location_; }
    /// Byte offset in the weight file (malformedWeights).
    std::optional<uint64_t> offset() const noexcept { return offset_; }
    /// The result variable concerned (invalidProgram, executionFailed) or the
    /// operation name (unsupportedOperation).
    const std::string& subject() const noexcept { return subject_; }
    /// The message's reason part, without kind, file or subject.
    const std::string& reason() const noexcept { return reason_; }

    /// The same error with the program-text location attached when it has none
    /// yet (used to point invalid-program errors at the statement).
    ProgramError withLocation(std::string file, SourceLocation location) const;

private:
    ProgramError(Kind kind, const std::string& message);

    Kind kind_;
    std::string file_;
    std::optional<SourceLocation> location_;
    std::optional<uint64_t> offset_;
    std::string subject_;
    std::string reason_;
};

std::string_view caseName(ProgramError::Kind kind);

}  // namespace platform::ml::program
