/*
 * Turns any captured exception into message text: what() for standard exceptions, a fixed fallback
 * for null or anything else.
 */
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

std::string describe(const std::exception_ptr& error) {
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace tessaphone
