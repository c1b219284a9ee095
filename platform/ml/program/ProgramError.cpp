/*
 * Builds the runtime's single exception type. Each static factory composes the what() message from
 * its kind's fixed prefix plus file, location, offset or subject. It also stores those parts in
 * separate fields, so callers can read them without parsing the message. withLocation rebuilds an
 * invalidProgram error with a program-text position, and caseName gives each kind a stable
 * spelling.
 */
#include "platform/ml/program/ProgramError.hpp"

#include <utility>

namespace platform::ml::program {

namespace {

std::string locationText(const std::string& file, SourceLocation location) {
    return file + ":" + std::to_string(location.line) + ":" + std::to_string(location.column);
}

}  // namespace

// Private, so errors are built only through the factories, which fill the fields each kind needs.
ProgramError::ProgramError(Kind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

// The location goes into the message and is also kept in location_, so withLocation later leaves
// this error unchanged.
ProgramError ProgramError::malformedFile(std::string file, SourceLocation location, std::string_view reason) {
    ProgramError error(Kind::malformedFile,
                       "malformed program " + locationText(file, location) + ": " + std::string(reason));
    error.file_ = std::move(file);
    error.location_ = location;
    error.reason_ = reason;
    return error;
}

// An empty subject leaves out the " at " part, giving for example "invalid program: the program
// has no functions".
ProgramError ProgramError::invalidProgram(std::string subject, std::string_view reason) {
    std::string message = "invalid program";
    if (!subject.empty()) message += " at " + subject;
    message += ": ";
    message += reason;
    ProgramError error(Kind::invalidProgram, message);
    error.subject_ = std::move(subject);
    error.reason_ = reason;
    return error;
}

ProgramError ProgramError::malformedWeights(std::string file, uint64_t offset, std::string_view reason) {
    ProgramError error(Kind::malformedWeights, "malformed weights " + file + " at offset " +
                                                   std::to_string(offset) + ": " + std::string(reason));
    error.file_ = std::move(file);
    error.offset_ = offset;
    error.reason_ = reason;
    return error;
}

// The message is exactly the prefix plus the name, with no reason, so reason() stays empty for
// this kind.
ProgramError ProgramError::unsupportedOperation(std::string operation) {
    ProgramError error(Kind::unsupportedOperation, "unsupported operation " + operation);
    error.subject_ = std::move(operation);
    return error;
}

ProgramError ProgramError::unsupportedFeature(std::string_view what) {
    ProgramError error(Kind::unsupportedFeature, "unsupported feature: " + std::string(what));
    error.reason_ = what;
    return error;
}

ProgramError ProgramError::invalidInput(std::string_view reason) {
    ProgramError error(Kind::invalidInput, "invalid input: " + std::string(reason));
    error.reason_ = reason;
    return error;
}

ProgramError ProgramError::executionFailed(std::string subject, std::string_view reason) {
    std::string message = "execution failed";
    if (!subject.empty()) message += " at " + subject;
    message += ": ";
    message += reason;
    ProgramError error(Kind::executionFailed, message);
    error.subject_ = std::move(subject);
    error.reason_ = reason;
    return error;
}

ProgramError ProgramError::withLocation(std::string file, SourceLocation location) const {
    if (location_ || kind_ != Kind::invalidProgram) return *this;
    std::string message = "invalid program " + locationText(file, location);
    if (!subject_.empty()) message += " at " + subject_;
    message += ": " + reason_;
    ProgramError error(kind_, message);
    error.file_ = std::move(file);
    error.location_ = location;
    error.subject_ = subject_;
    error.reason_ = reason_;
    return error;
}

// Returns the enumerator's own spelling; the fallback after the switch covers a value outside the
// enumeration.
std::string_view caseName(ProgramError::Kind kind) {
    switch (kind) {
        case ProgramError::Kind::malformedFile:
            return "malformedFile";
        case ProgramError::Kind::invalidProgram:
            return "invalidProgram";
        case ProgramError::Kind::malformedWeights:
            return "malformedWeights";
        case ProgramError::Kind::unsupportedOperation:
            return "unsupportedOperation";
        case ProgramError::Kind::unsupportedFeature:
            return "unsupportedFeature";
        case ProgramError::Kind::invalidInput:
            return "invalidInput";
        case ProgramError::Kind::executionFailed:
            return "executionFailed";
    }
    return "unknown";
}

}  // namespace platform::ml::program
