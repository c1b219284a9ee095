#pragma once

#include <cstdint>
#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The option scorer's errors; equal when case and payload are equal.
class PelloraError : public Error {
public:
    enum class Kind { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

    /// "PELLORA requires 2–32 options; received <count>."
    static PelloraError invalidOptionCount(int64_t count);
    /// "PELLORA option <index> is empty."
    static PelloraError emptyOption(int64_t index);
    /// "Invalid PELLORA model: " + detail.
    static PelloraError invalidModel(std::string detail);
    /// "Invalid PELLORA output: " + detail.
    static PelloraError invalidOutput(std::string detail);
    /// "PELLORA requires a nonempty context."
    static PelloraError emptyContext();

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return message(); }
    /// The count or index of invalidOptionCount and emptyOption; 0 otherwise.
    int64_t number() const { return number_; }
    /// The text of invalidModel and invalidOutput; empty otherwise.
    const std::string& detail() const { return detail_; }

    friend bool operator==(const PelloraError& a, const PelloraError& b) {
        return a.kind_ == b.kind_ && a.number_ == b.number_ && a.detail_ == b.detail_;
    }

private:
    PelloraError(Kind kind, std::string message, int64_t number, std::string detail)
        : Error(std::move(message)), kind_(kind), number_(number), detail_(std::move(detail)) {}

    Kind kind_;
    int64_t number_;
    std::string detail_;
};

}  // namespace tessaphone
