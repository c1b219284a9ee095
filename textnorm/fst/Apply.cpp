#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>

#include <algorithm>
#include <cstdint>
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

// The general route: the composition with the input, trimmed, then its best path. Kept for input
// holding a NUL byte, which the composition reads as no byte at all.
std::optional<std::string> applyByComposition(const Grammar& grammar, std::string_view text) {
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

// One reached pair (input position, grammar state): its best total so far and how it was reached.
// A back pointer is an entry index, -1 at the start, or a node of the history (History::ref).
// Once the search has left an entry's position only `previous` and `olabel` are read again, so
// `state` is free for History::spill.
struct Entry {
    std::int32_t state;
    std::int32_t previous;
    float distance;
    std::int32_t olabel;
};

// Entries a thread keeps between calls; what a longer input made the buffers grow to is freed
// when its call returns.
constexpr std::size_t kKeptEntries = std::size_t{1} << 16;

// Per-thread buffers reused from call to call.
struct Scratch {
    std::vector<Entry> entries;
    std::vector<std::int32_t> queue;
    std::vector<unsigned char> queued;
    // Per grammar state, for the positions in turn (alternating): its entry, valid when stamped
    // with that position's mark; side by side so that one look-up touches one cache line.
    struct Seen {
        std::uint32_t stamp;
        std::int32_t entry;
    };
    std::vector<Seen> seen[2];
    std::uint32_t mark = 0;

    std::uint32_t nextMark(std::size_t states) {
        for (auto& s : seen) {
            if (s.size() < states) s.resize(states, Seen{0, -1});
        }
        if (++mark == 0) {
            for (auto& s : seen) std::fill(s.begin(), s.end(), Seen{0, -1});
            mark = 1;
        }
        return mark;
    }

    // Frees what one long input made the buffers grow to. The per-state marks stay: they are as
    // large as the largest grammar used on this thread, whatever the input.
    void trim() {
        if (entries.capacity() > kKeptEntries) std::vector<Entry>().swap(entries);
        if (queue.capacity() > kKeptEntries) std::vector<std::int32_t>().swap(queue);
        if (queued.capacity() > kKeptEntries) std::vector<unsigned char>().swap(queued);
    }
};

// The paths behind the positions the search has left, kept as what the walk back along the best
// path reads of them: each stretch of entries without a branch becomes one node holding the
// output bytes of its transitions (last first, labels reading nothing left out) and the node
// before it. A long input then keeps a few bytes per position and live path instead of an entry
// per position and reached state.
class History {
public:
    explicit History(const SearchLimits& limits)
        : firstNodeCollection_(limits.firstNodeCollection),
          firstByteCollection_(limits.firstByteCollection),
          collectNodesAt_(limits.firstNodeCollection),
          collectBytesAt_(limits.firstByteCollection) {}

    // A back pointer to node n is -2 - n.
    static std::int32_t ref(std::size_t node) { return -2 - static_cast<std::int32_t>(node); }
    static bool isNode(std::int32_t pointer) { return pointer <= -2; }
    static std::size_t node(std::int32_t pointer) { return static_cast<std::size_t>(-2 - pointer); }

    std::size_t size() const { return nodes_.size(); }

    // The current position's entries are the last ones, entries[begin, end). Folds the paths that
    // lead to them into nodes and moves them to the front; the earlier entries no such path
    // passes through are dropped.
    void spill(std::vector<Entry>& entries, std::size_t begin, std::size_t end) {
        const auto old = [begin](std::int32_t p) { return p >= 0 && static_cast<std::size_t>(p) < begin; };
        // Reached entries count the back pointers reaching them in their state (-1 - count, a
        // current entry counting twice); the others keep their grammar state (>= 0).
        for (std::size_t root = begin; root < end; ++root) {
            std::int32_t weight = 2;
            for (std::int32_t p = entries[root].previous; old(p);
                 p = entries[static_cast<std::size_t>(p)].previous) {
                std::int32_t& mark = entries[static_cast<std::size_t>(p)].state;
                const bool firstVisit = mark >= 0;
                mark = firstVisit ? -1 - weight : mark - weight;
                if (!firstVisit) break;
                weight = 1;
            }
        }
        // An entry reached once (-2) lies inside a stretch; one reached more often ends one, and
        // becomes node `base + k` (its state -3 - k).
        constexpr std::int32_t kInside = -2;
        const std::size_t base = nodes_.size();
        std::int32_t ends = 0;
        for (std::size_t e = 0; e < begin; ++e) {
            if (entries[e].state < kInside) entries[e].state = -3 - ends++;
        }
        const auto nodeOf = [&](std::int32_t p) {
            return ref(base + static_cast<std::size_t>(-3 - entries[static_cast<std::size_t>(p)].state));
        };
        for (std::size_t e = 0; e < begin; ++e) {
            if (entries[e].state >= kInside) continue;
            // No loop lies wholly inside a stretch: the walk stops at the next end or the start.
            auto p = static_cast<std::int32_t>(e);
            do {
                const Entry& entry = entries[static_cast<std::size_t>(p)];
                if (entry.olabel != 0) bytes_.push_back(static_cast<char>(entry.olabel));
                p = entry.previous;
            } while (old(p) && entries[static_cast<std::size_t>(p)].state == kInside);
            nodes_.push_back(Node{old(p) ? nodeOf(p) : p, bytes_.size()});
        }
        // Back pointers first: moving the current entries down overwrites the states read here.
        for (std::size_t e = begin; e < end; ++e) {
            std::int32_t& p = entries[e].previous;
            if (old(p)) {
                p = nodeOf(p);
            } else if (p >= 0) {
                p -= static_cast<std::int32_t>(begin);
            }
        }
        std::copy(entries.begin() + static_cast<std::ptrdiff_t>(begin),
                  entries.begin() + static_cast<std::ptrdiff_t>(end), entries.begin());
    }

    // Drops the nodes that no back pointer of entries[0, count) reaches any more, once nodes or
    // bytes have doubled since the last time (keeping the order of the rest).
    void collectIfGrown(std::vector<Entry>& entries, std::size_t count) {
        if (nodes_.size() < collectNodesAt_ && bytes_.size() < collectBytesAt_) return;
        constexpr std::int32_t kUnreached = -1;
        std::vector<std::int32_t> renumbered(nodes_.size(), kUnreached);
        for (std::size_t e = 0; e < count; ++e) {
            for (std::int32_t p = entries[e].previous; isNode(p) && renumbered[node(p)] == kUnreached;
                 p = nodes_[node(p)].parent) {
                renumbered[node(p)] = 0;
            }
        }
        std::size_t kept = 0;
        std::size_t keptBytes = 0;
        std::size_t from = 0;
        for (std::size_t n = 0; n < nodes_.size(); ++n) {
            const std::size_t length = nodes_[n].end - from;
            if (renumbered[n] != kUnreached) {
                renumbered[n] = static_cast<std::int32_t>(kept);
                std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                          bytes_.begin() + static_cast<std::ptrdiff_t>(nodes_[n].end),
                          bytes_.begin() + static_cast<std::ptrdiff_t>(keptBytes));
                keptBytes += length;
                nodes_[kept++] = Node{nodes_[n].parent, keptBytes};
            }
            from = nodes_[n].end;
        }
        nodes_.resize(kept);
        bytes_.resize(keptBytes);
        const auto renumber = [&renumbered](std::int32_t& p) {
            if (isNode(p)) p = ref(static_cast<std::size_t>(renumbered[node(p)]));
        };
        for (Node& n : nodes_)
            renumber(n.parent);
        for (std::size_t e = 0; e < count; ++e)
            renumber(entries[e].previous);
        collectNodesAt_ = std::max(firstNodeCollection_, 2 * nodes_.size());
        collectBytesAt_ = std::max(firstByteCollection_, 2 * bytes_.size());
    }

    // Appends the bytes from `pointer` back to the start (last first); false on a loop of back
    // pointers.
    bool walk(std::int32_t pointer, std::string& out) const {
        std::size_t steps = 0;
        for (; isNode(pointer); pointer = nodes_[node(pointer)].parent) {
            if (++steps > nodes_.size()) return false;
            const std::size_t n = node(pointer);
            const std::size_t from = n == 0 ? 0 : nodes_[n - 1].end;
            out.append(bytes_, from, nodes_[n].end - from);
        }
        return true;
    }

private:
    struct Node {
        std::int32_t parent;  // a node (ref), or -1 at the start
        std::size_t end;      // of its bytes, which start where the node before it ends
    };
    std::vector<Node> nodes_;
    std::string bytes_;
    std::size_t firstNodeCollection_;
    std::size_t firstByteCollection_;
    std::size_t collectNodesAt_;
    std::size_t collectBytesAt_;
};

// Best path of the input string through the grammar, searched directly over (input position,
// grammar state) pairs: the input is one string, so positions are visited in order; at each,
// transitions reading nothing are relaxed until nothing improves, then those reading the
// position's byte carry the reached states to the next position.
std::optional<std::string> searchBestPath(const ArcTable& table, std::string_view text,
                                          const SearchLimits& limits) {
    if (table.start < 0) return std::nullopt;
    thread_local Scratch scratch;
    Scratch& w = scratch;
    struct Trim {
        Scratch& w;
        ~Trim() { w.trim(); }
    } trim{w};
    History history(limits);
    const std::size_t states = table.final.size();
    const ArcTable::Arc* const arcs = table.arcs.data();
    const std::uint32_t* const first = table.first.data();
    const std::uint32_t* const consuming = table.consuming.data();
    auto& entries = w.entries;
    std::size_t count = 0;
    // Fields written one by one: a whole Entry built elsewhere and copied in stalls on the load.
    const auto add = [&entries, &count](std::int32_t state, std::int32_t previous, float distance,
                                        std::int32_t olabel) {
        if (count == entries.size()) entries.resize(entries.size() * 2 + 256);
        Entry& entry = entries[count++];
        entry.state = state;
        entry.previous = previous;
        entry.distance = distance;
        entry.olabel = olabel;
    };

    std::uint32_t mark = w.nextMark(states);
    int parity = 0;
    add(table.start, -1, 0.0f, 0);
    w.seen[parity][static_cast<std::size_t>(table.start)] = Scratch::Seen{mark, 0};

    std::size_t blockBegin = 0;
    // Entries and nodes are numbered within 32 bits (nodes below -1); a position adds at most one
    // entry per state.
    constexpr auto kNumbers = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 1;
    if (states > kNumbers) return std::nullopt;
    const std::size_t entryLimit = kNumbers - states;
    const std::size_t spillEntries = limits.spillEntries;
    for (std::size_t position = 0;; ++position) {
        Scratch::Seen* const seen = w.seen[parity].data();
        // Transitions that read nothing, within this position.
        auto& queue = w.queue;
        auto& queued = w.queued;
        queue.clear();
        queued.assign(count - blockBegin, 1);
        for (std::size_t e = blockBegin; e < count; ++e)
            queue.push_back(static_cast<std::int32_t>(e));
        // Without a negative cycle no entry is taken again more often than there are entries.
        std::size_t budget = 0;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const auto e = static_cast<std::size_t>(queue[head]);
            queued[e - blockBegin] = 0;
            const auto state = static_cast<std::size_t>(entries[e].state);
            const float from = entries[e].distance;
            const ArcTable::Arc* arc = arcs + first[state];
            const ArcTable::Arc* const end = arcs + consuming[state];
            for (; arc != end; ++arc) {
                const float d = from + arc->weight;
                const auto target = static_cast<std::size_t>(arc->target);
                Scratch::Seen& at = seen[target];
                if (at.stamp == mark) {
                    const auto t = static_cast<std::size_t>(at.entry);
                    if (!(d < entries[t].distance) || t == e) continue;
                    entries[t].distance = d;
                    entries[t].previous = static_cast<std::int32_t>(e);
                    entries[t].olabel = arc->olabel;
                    if (!queued[t - blockBegin]) {
                        queued[t - blockBegin] = 1;
                        queue.push_back(static_cast<std::int32_t>(t));
                    }
                } else {
                    at = Scratch::Seen{mark, static_cast<std::int32_t>(count)};
                    add(arc->target, static_cast<std::int32_t>(e), d, arc->olabel);
                    queued.push_back(1);
                    queue.push_back(at.entry);
                }
            }
            const std::size_t block = count - blockBegin;
            if (++budget > 64 + block * block) return std::nullopt;
        }
        std::size_t blockEnd = count;
        if (position == text.size()) {
            std::int32_t best = -1;
            float bestTotal = kInfinity;
            for (std::size_t e = blockBegin; e < blockEnd; ++e) {
                const float final = table.final[static_cast<std::size_t>(entries[e].state)];
                if (final == kInfinity) continue;
                const float total = entries[e].distance + final;
                if (total < bestTotal) {
                    bestTotal = total;
                    best = static_cast<std::int32_t>(e);
                }
            }
            if (best < 0) return std::nullopt;
            std::string bytes;
            std::size_t steps = 0;
            std::int32_t e = best;
            // The start entry (back pointer -1) writes nothing.
            for (; e >= 0 && entries[static_cast<std::size_t>(e)].previous != -1;
                 e = entries[static_cast<std::size_t>(e)].previous) {
                if (++steps > count) return std::nullopt;
                const int label = entries[static_cast<std::size_t>(e)].olabel;
                if (label != 0) bytes.push_back(static_cast<char>(label));
            }
            if (!history.walk(e, bytes)) return std::nullopt;
            if (bytes.empty()) return std::nullopt;
            std::reverse(bytes.begin(), bytes.end());
            std::string result = platform::text::repairUtf8(bytes);
            if (result.empty()) return std::nullopt;
            return result;
        }

        if (blockEnd >= spillEntries) {
            if (history.size() + blockBegin > kNumbers) return std::nullopt;
            const std::size_t block = blockEnd - blockBegin;
            history.spill(entries, blockBegin, blockEnd);
            blockBegin = 0;
            blockEnd = count = block;
            history.collectIfGrown(entries, count);
        }
        if (count > entryLimit) return std::nullopt;

        // Transitions reading this position's byte, to the next position.
        const int byte = static_cast<unsigned char>(text[position]);
        parity ^= 1;
        mark = w.nextMark(states);
        Scratch::Seen* const next = w.seen[parity].data();
        for (std::size_t e = blockBegin; e < blockEnd; ++e) {
            const auto state = static_cast<std::size_t>(entries[e].state);
            const ArcTable::Arc* const begin = arcs + consuming[state];
            const ArcTable::Arc* const end = arcs + first[state + 1];
            const ArcTable::Arc* arc = std::lower_bound(
                begin, end, byte, [](const ArcTable::Arc& a, int label) { return a.ilabel < label; });
            if (arc == end || arc->ilabel != byte) continue;
            const float from = entries[e].distance;
            for (; arc != end && arc->ilabel == byte; ++arc) {
                const float d = from + arc->weight;
                const auto target = static_cast<std::size_t>(arc->target);
                Scratch::Seen& at = next[target];
                if (at.stamp == mark) {
                    Entry& t = entries[static_cast<std::size_t>(at.entry)];
                    if (d < t.distance) {
                        t.distance = d;
                        t.previous = static_cast<std::int32_t>(e);
                        t.olabel = arc->olabel;
                    }
                } else {
                    at = Scratch::Seen{mark, static_cast<std::int32_t>(count)};
                    add(arc->target, static_cast<std::int32_t>(e), d, arc->olabel);
                }
            }
        }
        if (count == blockEnd) return std::nullopt;
        blockBegin = blockEnd;
    }
}

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    return apply(grammar, text, SearchLimits{});
}

std::optional<std::string> apply(const Grammar& grammar, std::string_view text, const SearchLimits& limits) {
    if (text.find('\0') != std::string_view::npos) return applyByComposition(grammar, text);
    return searchBestPath(grammar.impl().table, text, limits);
}

}  // namespace wordshaper::fst::engine
