#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace tessaphone::testing {

/// The message of the `Error` that `body` throws, or `none` when it returns. Anything else it throws
/// goes on to the test.
template <class Error = std::exception>
std::string failureOf(const std::function<void()>& body, std::string none = "no error") {
    try {
        body();
    } catch (const Error& error) {
        return error.what();
    }
    return none;
}

/// The same for an error with a kind, which is expected to be `kind`.
template <class Error>
std::string failureOf(const std::function<void()>& body, typename Error::Kind kind,
                      std::string none = "no error") {
    try {
        body();
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        return error.what();
    }
    return none;
}

/// The same, reading the text from the error with `read` (a member such as `&Error::payload`).
template <class Error, class Read>
std::string failureDetailOf(const std::function<void()>& body, typename Error::Kind kind, Read read,
                            std::string none = "no error") {
    try {
        body();
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        return std::invoke(read, error);
    }
    return none;
}

/// The same without a kind to check.
template <class Error, class Read>
std::string failureDetailOf(const std::function<void()>& body, Read read, std::string none = "no error") {
    try {
        body();
    } catch (const Error& error) {
        return std::invoke(read, error);
    }
    return none;
}

/// The `Error` that `body` throws; when it throws none, the test fails and `otherwise` stands in.
template <class Error>
Error errorOf(const std::function<void()>& body, Error otherwise) {
    try {
        body();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing was thrown";
    return otherwise;
}

/// The kind of the `Error` that `body` throws, its message into `message` when one is given; when it
/// throws none, the test fails and `otherwise` stands in.
template <class Error>
typename Error::Kind kindOf(const std::function<void()>& body, typename Error::Kind otherwise,
                            std::string* message = nullptr) {
    try {
        body();
    } catch (const Error& error) {
        if (message != nullptr) *message = error.what();
        return error.kind();
    }
    ADD_FAILURE() << "nothing was thrown";
    return otherwise;
}

}  // namespace tessaphone::testing
