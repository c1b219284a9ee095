#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <optional>

#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"

namespace tessaphone::testing {

/// The AsrModelsError the call throws; fails the test when it throws none.
inline std::optional<AsrModelsError> modelsErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const AsrModelsError& error) {
        return error;
    }
    ADD_FAILURE() << "no AsrModelsError";
    return std::nullopt;
}

}  // namespace tessaphone::testing
