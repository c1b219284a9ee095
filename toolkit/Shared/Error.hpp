#pragma once

#include <exception>
#include <string>

namespace tessaphone {

/// Base of every error the toolkit throws.
///
/// Each error enumeration of the toolkit is one class derived from Error:
/// a nested `enum class Kind` names the cases, the payload of a case is held
/// in members, `kind()` tells the case, and one static factory per case
/// builds it with its exact message, which `what()` returns:
///
///     class AudioStreamError : public Error {
///     public:
///         enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
///         static AudioStreamError bufferTooSmall();
///         Kind kind() const { return kind_; }
///         ...
///     };
///
/// Callers catch the specific class, or Error for any toolkit failure.
/// Cancellation is not an Error: it is platform::concurrency::CancellationError.
class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

/// The text an error reports about itself: what() of a std::exception,
/// "Unknown error" for anything else. Used where a message embeds an
/// underlying error's description.
std::string describe(const std::exception_ptr& error);

}  // namespace tessaphone
