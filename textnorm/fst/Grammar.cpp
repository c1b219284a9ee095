/*
 * Loads stored grammars: load_gz gunzips a member, parse checks the OpenFST binary header and
 * every state and arc against the byte count before building a vector transducer, and makeGrammar
 * wraps the result. makeGrammar sorts arcs by input label, computes all properties once, and
 * copies the transitions into the flat ArcTable the search reads. Every parse failure is a
 * runtime_error that load_binary turns into a LoadResult message instead of a grammar. Fatal
 * library errors are switched off before the first grammar is built.
 */
#include <fst/arcsort.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/compress/Gzip.hpp"
#include "textnorm/fst/GrammarImpl.hpp"

DECLARE_bool(fst_error_fatal);

namespace wordshaper::fst {

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::~Grammar() = default;

std::int64_t Grammar::stateCount() const { return impl_->fst.NumStates(); }

// Sums the arc count of each state, so the cost grows with the number of states.
std::int64_t Grammar::transitionCount() const {
    std::int64_t count = 0;
    for (::fst::StateIterator<::fst::StdVectorFst> s(impl_->fst); !s.Done(); s.Next()) {
        count += static_cast<std::int64_t>(impl_->fst.NumArcs(s.Value()));
    }
    return count;
}

// call_once makes concurrent first loaders write the flag exactly once; later calls only check the
// once flag.
void disableFatalErrors() {
    static std::once_flag once;
    std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

std::shared_ptr<const Grammar> makeGrammar(::fst::StdVectorFst fst) {
    disableFatalErrors();
    auto impl = std::make_unique<Grammar::Impl>();
    impl->fst = std::move(fst);
    ::fst::ArcSort(&impl->fst, ::fst::ILabelCompare<::fst::StdArc>());
    // Passing true computes every property bit now and caches it on the transducer.
    impl->fst.Properties(::fst::kFstProperties, true);
    ArcTable& table = impl->table;
    const auto states = static_cast<std::size_t>(impl->fst.NumStates());
    table.start = impl->fst.Start();
    // first gets one entry per state plus a closing one, so the arcs of state s are arcs[first[s],
    // first[s+1]).
    table.first.reserve(states + 1);
    table.consuming.reserve(states);
    table.final.reserve(states);
    std::size_t arcs = 0;
    for (std::size_t s = 0; s < states; ++s) {
        arcs += impl->fst.NumArcs(static_cast<::fst::StdArc::StateId>(s));
    }
    table.arcs.reserve(arcs);
    for (std::size_t s = 0; s < states; ++s) {
        const auto state = static_cast<::fst::StdArc::StateId>(s);
        table.first.push_back(static_cast<std::uint32_t>(table.arcs.size()));
        // A non-final state gives the tropical zero, infinity, as its final weight.
        table.final.push_back(impl->fst.Final(state).Value());
        // Starts at the state's first arc; each epsilon-input arc moves it just past itself, and
        // since those arcs come first it ends on the first byte-reading arc. Example: ilabels 0,
        // 0, 97 at offsets 10, 11, 12 give 12; a state without epsilon arcs keeps first[s].
        std::uint32_t consuming = static_cast<std::uint32_t>(table.arcs.size());
        for (::fst::ArcIterator<::fst::StdVectorFst> arc(impl->fst, state); !arc.Done(); arc.Next()) {
            const ::fst::StdArc& a = arc.Value();
            table.arcs.push_back(ArcTable::Arc{a.ilabel, a.olabel, a.weight.Value(), a.nextstate});
            if (a.ilabel == 0) consuming = static_cast<std::uint32_t>(table.arcs.size());
        }
        table.consuming.push_back(consuming);
    }
    table.first.push_back(static_cast<std::uint32_t>(table.arcs.size()));
    return std::make_shared<const Grammar>(std::move(impl));
}

namespace {

constexpr std::int32_t kMagic = 2125659606;
// 4 magic + 4+6 "vector" + 4+8 "standard" + 4 version + 4 flags + 8 properties + 8 start + 8
// states + 8 arcs = 66 bytes.
constexpr std::size_t kHeaderBytes = 66;
// Per state a float final weight (4) and an int64 arc count (8); per arc four 4-byte fields.
constexpr std::size_t kStateBytes = 12;
constexpr std::size_t kArcBytes = 16;

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    template <class T>
    T read() {
        if (remaining() < sizeof(T)) throw std::runtime_error("truncated data");
        T value;
        // memcpy reads from any offset without needing aligned data.
        std::memcpy(&value, bytes_.data() + at_, sizeof(T));  // little-endian host
        at_ += sizeof(T);
        return value;
    }

    std::string_view readString() {
        const auto length = read<std::int32_t>();
        // A negative or overlong length is refused before substr, so the cursor never passes the
        // end.
        if (length < 0 || static_cast<std::size_t>(length) > remaining()) {
            throw std::runtime_error("truncated data");
        }
        const std::string_view s = bytes_.substr(at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return s;
    }

    std::size_t remaining() const { return bytes_.size() - at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

void checkWeight(float weight) {
    if (std::isnan(weight)) throw std::runtime_error("NaN weight");
}

::fst::StdVectorFst parse(std::string_view bytes) {
    Reader in(bytes);
    if (in.read<std::int32_t>() != kMagic) throw std::runtime_error("wrong magic number");
    if (in.readString() != "vector") throw std::runtime_error("transducer type is not vector");
    if (in.readString() != "standard") throw std::runtime_error("arc type is not standard");
    if (in.read<std::int32_t>() < 2) throw std::runtime_error("file version below 2");
    // Any nonzero value in this field is refused.
    if (in.read<std::int32_t>() != 0) throw std::runtime_error("symbol tables are not supported");
    in.read<std::uint64_t>();  // properties: recomputed after loading
    const auto start = in.read<std::int64_t>();
    const auto states = in.read<std::int64_t>();
    in.read<std::int64_t>();  // transition count: not relied on
    // The cursor must stand exactly at byte 66, which also confirms the two type strings had their
    // expected lengths.
    if (bytes.size() < kHeaderBytes || in.remaining() != bytes.size() - kHeaderBytes) {
        throw std::runtime_error("truncated data");
    }
    // States must fit the library's int state ids and each needs at least 12 bytes; dividing
    // avoids overflow. Example: 1,200 bytes left allow at most 100 states.
    if (states <= 0 || states > std::numeric_limits<std::int32_t>::max() ||
        static_cast<std::uint64_t>(states) > in.remaining() / kStateBytes) {
        throw std::runtime_error("state count does not fit the data");
    }
    if (start < 0 || start >= states) throw std::runtime_error("start state out of range");

    ::fst::StdVectorFst fst;
    fst.ReserveStates(static_cast<int>(states));
    for (std::int64_t s = 0; s < states; ++s) fst.AddState();
    fst.SetStart(static_cast<int>(start));
    for (std::int64_t s = 0; s < states; ++s) {
        const auto final = in.read<float>();
        checkWeight(final);
        const auto arcs = in.read<std::int64_t>();
        // The data left must still hold these transitions and every later state's header.
        const auto laterStates = static_cast<std::uint64_t>(states - s - 1);
        if (arcs < 0 ||
            static_cast<std::uint64_t>(arcs) > (in.remaining() - laterStates * kStateBytes) / kArcBytes) {
            throw std::runtime_error("transition count does not fit the data");
        }
        const int state = static_cast<int>(s);
        // Infinity means not final, so such a state keeps the default zero weight.
        if (final != std::numeric_limits<float>::infinity()) {
            fst.SetFinal(state, ::fst::TropicalWeight(final));
        }
        fst.ReserveArcs(state, static_cast<std::size_t>(arcs));
        for (std::int64_t a = 0; a < arcs; ++a) {
            const auto ilabel = in.read<std::int32_t>();
            const auto olabel = in.read<std::int32_t>();
            const auto weight = in.read<float>();
            const auto target = in.read<std::int32_t>();
            // Labels are single bytes, 0 being epsilon.
            if (ilabel < 0 || ilabel > 255 || olabel < 0 || olabel > 255) {
                throw std::runtime_error("label out of range");
            }
            checkWeight(weight);
            if (target < 0 || target >= states) throw std::runtime_error("target out of range");
            fst.AddArc(state, ::fst::StdArc(ilabel, olabel, ::fst::TropicalWeight(weight), target));
        }
    }
    // With every count checked, the data must end exactly after the last state.
    if (in.remaining() != 0) throw std::runtime_error("data after the last state");
    return fst;
}

}  // namespace

// Only runtime_error is caught; parse reports every defect that way.
LoadResult load_binary(std::string_view bytes) {
    try {
        return LoadResult{makeGrammar(parse(bytes)), {}};
    } catch (const std::runtime_error& error) {
        return LoadResult{nullptr, std::string("bundled grammar is valid OpenFST binary: ") +
                                       error.what()};
    }
}

LoadResult load_gz(std::string_view member) {
    std::string bytes;
    try {
        // A gzip failure returns here; a parse failure comes back from load_binary.
        bytes = platform::compress::gunzipMember(member);
    } catch (const platform::compress::GzipError& error) {
        return LoadResult{nullptr, std::string("bundled grammar is valid gzip: ") + error.what()};
    }
    return load_binary(bytes);
}

}  // namespace wordshaper::fst
