#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "textnorm/fst/Grammar.hpp"

namespace wordshaper::fst {

/// A process-wide grammar built once, on first use, from its stored gzip member. Concurrent first
/// users wait for the one build; afterwards access reads the built value. A member that cannot be
/// loaded leaves the holder failed for good: its message is logged once and every access gives
/// nullptr, so the language's entry returns its input.
class GrammarHolder {
public:
    GrammarHolder(std::string name, std::string_view member);

    /// The grammar, or nullptr when it could not be loaded.
    const Grammar* get();

    const std::string& name() const { return name_; }
    /// How many times the grammar was built (0 or 1), for tests.
    int builds() const { return builds_.load(); }
    /// The loading error, empty when the grammar loaded or was not built yet.
    const std::string& error() const { return error_; }

private:
    std::string name_;
    std::string_view member_;
    std::once_flag once_;
    std::shared_ptr<const Grammar> grammar_;
    std::string error_;
    std::atomic<int> builds_{0};
};

}  // namespace wordshaper::fst
