/*
 * Builds small weighted transducers with the OpenFST vector type and wraps each one through
 * makeGrammar. Labels are byte values with 0 as epsilon, and weights are tropical, so a path costs
 * the sum of its arcs. binary and gzipped serialise a built grammar for the loader tests.
 */
#include "tests/support/TestGrammars.hpp"

#include <sstream>

#include "platform/compress/Gzip.hpp"
#include "textnorm/fst/GrammarImpl.hpp"

namespace tessaphone::testing::grammars {

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using Weight = StdArc::Weight;

// Goes through unsigned char so bytes above 127 become labels 128 to 255 rather than negative
// ones.
int byte(char c) { return static_cast<unsigned char>(c); }

}  // namespace

std::shared_ptr<const Grammar> stringMap(const std::vector<Mapping>& mappings) {
    StdVectorFst fst;
    const int start = fst.AddState();
    fst.SetStart(start);
    for (const Mapping& m : mappings) {
        int state = start;
        bool weighted = false;
        auto step = [&](int in, int out) {
            const int next = fst.AddState();
            // Only the first arc of a mapping carries its weight. "ab" to "c" at weight 2 gives
            // a:ε/2, b:ε/0 and ε:c/0, a path whose total is 2.
            fst.AddArc(state, StdArc(in, out, weighted ? Weight::One() : Weight(m.weight), next));
            weighted = true;
            state = next;
        };
        for (char c : m.input) step(byte(c), 0);
        for (char c : m.output) step(0, byte(c));
        if (!weighted) {
            step(0, 0);  // an empty mapping still carries its weight
        }
        fst.SetFinal(state, Weight::One());
    }
    return wordshaper::fst::makeGrammar(std::move(fst));
}

std::shared_ptr<const Grammar> passThrough() {
    StdVectorFst fst;
    const int s = fst.AddState();
    fst.SetStart(s);
    fst.SetFinal(s, Weight::One());
    // Label 0 is left out because it is epsilon, so the loop reads and writes every non-zero byte.
    for (int b = 1; b < 256; ++b) fst.AddArc(s, StdArc(b, b, Weight::One(), s));
    return wordshaper::fst::makeGrammar(std::move(fst));
}

std::shared_ptr<const Grammar> negativeCycle() {
    StdVectorFst fst;
    for (int i = 0; i < 3; ++i) fst.AddState();
    fst.SetStart(0);
    fst.AddArc(0, StdArc('a', 'a', Weight::One(), 1));
    fst.AddArc(1, StdArc(0, 'b', Weight(-1), 2));
    fst.AddArc(2, StdArc(0, 'c', Weight(-1), 1));
    fst.SetFinal(1, Weight::One());
    return wordshaper::fst::makeGrammar(std::move(fst));
}

std::shared_ptr<const Grammar> negativeLoopOnStart() {
    StdVectorFst fst;
    fst.AddState();
    fst.SetStart(0);
    fst.AddArc(0, StdArc(0, 'x', Weight(-1), 0));
    fst.SetFinal(0, Weight::One());
    return wordshaper::fst::makeGrammar(std::move(fst));
}

std::shared_ptr<const Grammar> cheaperDetourFoundLater() {
    StdVectorFst fst;
    for (int s = 0; s < 5; ++s) fst.AddState();
    fst.SetStart(0);
    // The dear arc is added before the cheap pair, so a search that follows arc order reaches
    // state 2 at cost 5 first.
    fst.AddArc(0, StdArc(0, 'x', Weight(5), 2));
    fst.AddArc(0, StdArc(0, 'y', Weight(1), 1));
    fst.AddArc(1, StdArc(0, 'z', Weight(1), 2));
    fst.AddArc(2, StdArc(0, 'w', Weight::One(), 3));
    fst.AddArc(3, StdArc('a', 'q', Weight::One(), 4));
    fst.SetFinal(4, Weight::One());
    return wordshaper::fst::makeGrammar(std::move(fst));
}

std::shared_ptr<const Grammar> synthetic(long transitions) {
    StdVectorFst fst;
    // Keeps at least one state; 1000 transitions give 3 states and therefore 765 arcs.
    const long states = std::max(1L, transitions / 255);
    fst.ReserveStates(static_cast<int>(states));
    for (long i = 0; i < states; ++i) fst.AddState();
    fst.SetStart(0);
    for (long s = 0; s < states; ++s) {
        fst.SetFinal(static_cast<int>(s), Weight::One());
        fst.ReserveArcs(static_cast<int>(s), 255);
        for (int b = 1; b < 256; ++b) {
            // Targets and the weights 0 to 4 come from fixed arithmetic on the state and byte, so
            // the grammar is identical on every run.
            const long target = (s * 31 + b * 7 + 1) % states;
            fst.AddArc(static_cast<int>(s),
                       StdArc(b, b, Weight(static_cast<float>((s + b) % 5)), static_cast<int>(target)));
        }
    }
    return wordshaper::fst::makeGrammar(std::move(fst));
}

std::string binary(const Grammar& grammar) {
    std::ostringstream out;
    grammar.impl().fst.Write(out, ::fst::FstWriteOptions("test"));
    return out.str();
}

std::string gzipped(const Grammar& grammar, const std::string& name) {
    return platform::compress::gzipMember(binary(grammar), name);
}

}  // namespace tessaphone::testing::grammars
