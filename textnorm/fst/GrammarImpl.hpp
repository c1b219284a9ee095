#pragma once

// The transducer library behind Grammar: included only by the few sources that build or run
// grammars (the loader, the engine, the test grammars), never by widely included headers.

#include <fst/vector-fst.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "textnorm/fst/Grammar.hpp"

namespace wordshaper::fst {

/// A read-only copy of a grammar's transitions laid out for the search in apply(): every state's
/// transitions sit together, those reading nothing first, the rest sorted by input label.
struct ArcTable {
    struct Arc {
        std::int32_t ilabel;
        std::int32_t olabel;
        float weight;
        std::int32_t target;
    };
    std::vector<Arc> arcs;
    std::vector<std::uint32_t> first;      ///< per state, then one past the end
    std::vector<std::uint32_t> consuming;  ///< per state: its first transition that reads a byte
    std::vector<float> final;              ///< per state: final weight (infinity if not final)
    std::int32_t start = -1;
};

struct Grammar::Impl {
    ::fst::StdVectorFst fst;
    ArcTable table;
};

/// Wraps a transducer as a shared grammar: sorts its arcs by input label and computes all of
/// its properties once, so that composing with it later never writes to it.
std::shared_ptr<const Grammar> makeGrammar(::fst::StdVectorFst fst);

/// Turns the transducer library's fatal errors off (they would end the process); errors then
/// show as the error property. Called before any use of the library; cheap after the first call.
void disableFatalErrors();

}  // namespace wordshaper::fst
