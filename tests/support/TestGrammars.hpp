#pragma once

#include <memory>
#include <string>
#include <vector>

#include "textnorm/fst/Grammar.hpp"

/// Small grammars for the text-normalisation tests and benchmarks, built with the transducer
/// library's own API (so the loader is also checked against files that library writes).
namespace tessaphone::testing::grammars {

using wordshaper::fst::Grammar;

/// One path of a string map: the whole `input` is read and `output` written, at `weight`.
struct Mapping {
    std::string input;
    std::string output;
    float weight = 0;
};

/// A grammar that accepts exactly the inputs of the mappings (several mappings of one input are
/// weighted alternatives). Each mapping's states are numbered after the previous mapping's.
std::shared_ptr<const Grammar> stringMap(const std::vector<Mapping>& mappings);

/// Any text of non-zero bytes, passed through unchanged.
std::shared_ptr<const Grammar> passThrough();

/// Reads "a" and then loops on two input-epsilon transitions writing "b" and "c" at weight -1
/// each: a cycle of negative total weight after the one accepted byte.
std::shared_ptr<const Grammar> negativeCycle();

/// Accepts the empty text only, through a start state that also has a negative epsilon loop
/// writing "x" back into itself.
std::shared_ptr<const Grammar> negativeLoopOnStart();

/// Reads "a" after transitions that read nothing: a dear one ("x", 5) and a cheap pair ("y" then
/// "z", 1 each) reach the same state, which writes "w" (reading nothing) before the "a" writes "q".
/// The cheap route is found second, after the shared state has been reached the dear way.
std::shared_ptr<const Grammar> cheaperDetourFoundLater();

/// About `transitions` transitions spread over states of 255 transitions each (one per non-zero
/// byte, no epsilons, every state final): any text of non-zero bytes is accepted. For the engine's benchmark.
std::shared_ptr<const Grammar> synthetic(long transitions);

/// The grammar in the OpenFST binary format, written by the transducer library.
std::string binary(const Grammar& grammar);

/// `binary` compressed as one gzip member with the file name `name`.
std::string gzipped(const Grammar& grammar, const std::string& name);

}  // namespace tessaphone::testing::grammars
