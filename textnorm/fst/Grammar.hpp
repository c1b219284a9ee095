#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

/// A grammar: a weighted finite-state transducer over the tropical semiring with byte labels
/// (0 is epsilon, 1..255 UTF-8 bytes), read-only once built and shared by every thread. The
/// transducer library's types stay out of this header (GrammarImpl.hpp has them).
namespace wordshaper::fst {

class Grammar {
public:
    struct Impl;
    explicit Grammar(std::unique_ptr<Impl> impl);
    ~Grammar();
    Grammar(const Grammar&) = delete;
    Grammar& operator=(const Grammar&) = delete;

    const Impl& impl() const { return *impl_; }
    std::int64_t stateCount() const;
    std::int64_t transitionCount() const;

private:
    std::unique_ptr<Impl> impl_;
};

/// The outcome of loading a stored grammar: the grammar, or the reason it could not be read.
struct LoadResult {
    std::shared_ptr<const Grammar> grammar;
    std::string error;
};

/// Decompresses one stored gzip member and parses it as a vector transducer with standard arcs
/// in the OpenFST binary format. A defective member gives an error: "bundled grammar is valid
/// gzip: <why>" or "bundled grammar is valid OpenFST binary: <why>". Before allocating it checks
/// that the data is exactly 66 + 12 x states + 16 x transitions bytes long, and it refuses targets
/// out of range, labels above 255, NaN weights and a start state out of range.
LoadResult load_gz(std::string_view member);

/// The parsing step of load_gz on decompressed bytes.
LoadResult load_binary(std::string_view bytes);

}  // namespace wordshaper::fst

namespace wordshaper::fst::engine {

/// The output of the grammar's best path for the text, or nothing when the grammar does not
/// accept the text, the path writes nothing, or the transducer library reports an error. Output
/// bytes that are not UTF-8 become U+FFFD. Never changes the grammar; safe on any thread.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text);

/// How much of its work the search in apply() holds before it folds the paths behind the current
/// input position into its compact history (only what the best path's output needs), and when it
/// first drops history that no path reaches any more (afterwards whenever that history has
/// doubled). They change how much memory a long input takes, never a result.
struct SearchLimits {
    std::size_t spillEntries = std::size_t{1} << 18;          ///< reached (position, state) pairs
    std::size_t firstNodeCollection = std::size_t{1} << 16;   ///< stretches of path
    std::size_t firstByteCollection = std::size_t{1} << 22;   ///< output bytes on them
};

/// apply() with other limits (tests use tiny ones to show they change no result).
std::optional<std::string> apply(const Grammar& grammar, std::string_view text,
                                 const SearchLimits& limits);

}  // namespace wordshaper::fst::engine
