#pragma once

#include <cstdint>
#include <exception>
#include <string>

/// An error that carries a domain, a code and optionally an underlying error: the platform's
/// error value (Foundation's NSError), which retry rules inspect by domain and code.
///
/// Transport failures of the HTTP session are URLError (domain "NSURLErrorDomain"); code that reports
/// an HTTP status as an error builds a DomainError of its own domain (for example "HTTP" with the
/// status as code). `what()` is the error's description: the message given at construction, or by
/// default "The operation couldn’t be completed. (<domain> error <code>.)" as Foundation words it.
///
/// `underlyingError()` plays the part of the user-info entry for the underlying error; code that walks
/// a chain of underlying errors must guard against cycles (a subclass may return any error).
namespace platform::net {

class DomainError : public std::exception {
public:
    DomainError(std::string domain, int64_t code, std::exception_ptr underlying = nullptr);
    DomainError(std::string domain, int64_t code, std::string description, std::exception_ptr underlying);

    const char* what() const noexcept override { return description_.c_str(); }
    const std::string& domain() const noexcept { return domain_; }
    int64_t code() const noexcept { return code_; }
    virtual std::exception_ptr underlyingError() const { return underlying_; }

    /// Foundation's domain of its own errors, and its code for an operation the user cancelled.
    static constexpr const char* cocoaErrorDomain = "NSCocoaErrorDomain";
    static constexpr int64_t userCancelledCode = 3072;

private:
    std::string domain_;
    int64_t code_;
    std::string description_;
    std::exception_ptr underlying_;
};

}  // namespace platform::net
