#pragma once

// The transducer library behind Grammar: included only by the few sources that build or run
// grammars (the loader, the engine, the test grammars), never by widely included headers.

#include <fst/vector-fst.h>

#include <memory>

#include "textnorm/fst/Grammar.hpp"

namespace wordshaper::fst {

struct Grammar::Impl {
    ::fst::StdVectorFst fst;
};

/// Wraps a transducer as a shared grammar: sorts its arcs by input label and computes all of
/// its properties once, so that composing with it later never writes to it.
std::shared_ptr<const Grammar> makeGrammar(::fst::StdVectorFst fst);

/// Turns the transducer library's fatal errors off (they would end the process); errors then
/// show as the error property. Called before any use of the library; cheap after the first call.
void disableFatalErrors();

}  // namespace wordshaper::fst
