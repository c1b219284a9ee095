/*
 * Constructs DomainError values. The three-argument constructor delegates to the full one,
 * supplying a default description built from the domain and the decimal code, and passes the
 * underlying error through unchanged.
 */
#include "platform/net/DomainError.hpp"

namespace platform::net {

DomainError::DomainError(std::string domain, int64_t code, std::exception_ptr underlying)
    : DomainError(
          domain, code,
          "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)",
          std::move(underlying)) {}

DomainError::DomainError(std::string domain, int64_t code, std::string description,
                         std::exception_ptr underlying)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      underlying_(std::move(underlying)) {}

}  // namespace platform::net
