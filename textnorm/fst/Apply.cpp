#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>

#include <limits>
#include <vector>

#include "platform/text/Unicode.hpp"
#include "textnorm/fst/GrammarImpl.hpp"

namespace wordshaper::fst::engine {

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using StateId = StdArc::StateId;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

bool failed(const StdVectorFst& fst) { return fst.Properties(::fst::kError, false) != 0; }

StdVectorFst acceptor(std::string_view text) {
    StdVectorFst fst;
    fst.ReserveStates(static_cast<StateId>(text.size() + 1));
    for (std::size_t i = 0; i <= text.size(); ++i) fst.AddState();
    fst.SetStart(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int label = static_cast<unsigned char>(text[i]);
        fst.AddArc(static_cast<StateId>(i),
                   StdArc(label, label, StdArc::Weight::One(), static_cast<StateId>(i + 1)));
    }
    fst.SetFinal(static_cast<StateId>(text.size()), StdArc::Weight::One());
    // One transition per state: sorted on both sides, as composition wants to know.
    fst.SetProperties(::fst::kILabelSorted | ::fst::kOLabelSorted,
                      ::fst::kILabelSorted | ::fst::kOLabelSorted);
    return fst;
}

struct BackPointer {
    StateId previous = ::fst::kNoStateId;
    int label = 0;
};

// The output of the best path of an epsilon-free, trimmed transducer (steps: depth-first order,
// one relaxation pass in that order, lowest final total, back-pointer walk).
std::optional<std::string> bestPathOutput(const StdVectorFst& fst) {
    const StateId start = fst.Start();
    const auto n = static_cast<std::size_t>(fst.NumStates());
    std::vector<unsigned char> visited(n, 0);
    std::vector<StateId> finished;
    finished.reserve(n);
    std::vector<std::pair<StateId, bool>> stack{{start, false}};
    while (!stack.empty()) {
        const auto [state, done] = stack.back();
        stack.pop_back();
        if (done) {
            finished.push_back(state);
            continue;
        }
        if (visited[static_cast<std::size_t>(state)]) continue;
        visited[static_cast<std::size_t>(state)] = 1;
        stack.emplace_back(state, true);
        for (::fst::ArcIterator<StdVectorFst> arc(fst, state); !arc.Done(); arc.Next()) {
            const StateId target = arc.Value().nextstate;
            if (!visited[static_cast<std::size_t>(target)]) stack.emplace_back(target, false);
        }
    }

    std::vector<float> distance(n, kInfinity);
    std::vector<BackPointer> back(n);
    distance[static_cast<std::size_t>(start)] = 0;
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        const StateId u = *it;
        const float du = distance[static_cast<std::size_t>(u)];
        if (!(du < kInfinity)) continue;
        for (::fst::ArcIterator<StdVectorFst> arc(fst, u); !arc.Done(); arc.Next()) {
            const StdArc& a = arc.Value();
            // Nothing relaxes into the start state: its path is the empty one, and a pointer
            // there could close a loop of back pointers.
            if (a.nextstate == start) continue;
            const float d = du + a.weight.Value();
            auto& dv = distance[static_cast<std::size_t>(a.nextstate)];
            if (d < dv) {
                dv = d;
                back[static_cast<std::size_t>(a.nextstate)] = BackPointer{u, a.olabel};
            }
        }
    }

    StateId best = ::fst::kNoStateId;
    float bestTotal = kInfinity;
    for (StateId s = 0; s < static_cast<StateId>(n); ++s) {
        const float final = fst.Final(s).Value();
        if (final == kInfinity) continue;
        const float total = distance[static_cast<std::size_t>(s)] + final;
        if (total < bestTotal) {
            bestTotal = total;
            best = s;
        }
    }
    if (best == ::fst::kNoStateId) return std::nullopt;

    std::string bytes;
    std::size_t steps = 0;
    for (StateId s = best; back[static_cast<std::size_t>(s)].previous != ::fst::kNoStateId;
         s = back[static_cast<std::size_t>(s)].previous) {
        // A negative cycle can leave back pointers that loop; a real path is never longer.
        if (++steps > n) return std::nullopt;
        const int label = back[static_cast<std::size_t>(s)].label;
        if (label != 0) bytes.push_back(static_cast<char>(label));
    }
    if (bytes.empty()) return std::nullopt;
    std::reverse(bytes.begin(), bytes.end());
    std::string text = platform::text::repairUtf8(bytes);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    disableFatalErrors();
    const StdVectorFst input = acceptor(text);
    ::fst::ComposeFstOptions<StdArc> options;
    options.gc_limit = 0;
    // The composition holds a shared, read-only handle on the grammar (no copy of it).
    StdVectorFst composed(::fst::ComposeFst<StdArc>(input, grammar.impl().fst, options));
    if (failed(composed)) return std::nullopt;
    ::fst::Connect(&composed);
    if (failed(composed) || composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) {
        return std::nullopt;
    }
    // Epsilon removal changes nothing on a transducer without epsilon transitions; skipping it
    // there saves its shortest-distance set-up on every call.
    if (composed.Properties(::fst::kNoEpsilons, true) == 0) ::fst::RmEpsilon(&composed);
    if (failed(composed) || composed.Start() == ::fst::kNoStateId) return std::nullopt;
    return bestPathOutput(composed);
}

}  // namespace wordshaper::fst::engine
