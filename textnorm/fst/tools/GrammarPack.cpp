// grammar-pack: turns one grammar compiled by the grammar toolkit (AT&T text from hfst-fst2txt)
// into a stored member of the library: an OpenFst vector transducer over UTF-8 bytes, written in
// the binary format (version 2, no symbol tables) inside one gzip member.
//
//   grammar-pack <grammar.att> <out.fst.gz> <member name>
//
// Each character label becomes its UTF-8 bytes, the shorter side padded with epsilons. Four
// reserved symbols stand for "any other character" pieces and become identity arcs over a byte
// range: UTF8L2 (lead byte of a 2-byte sequence, C2-DF), UTF8L3 (E0-EF), UTF8L4 (F0-F4) and UTF8C
// (continuation byte, 80-BF). The toolkit's wildcard and every other multi-character symbol are
// refused, so a typo in a source never silently becomes a symbol no text can match.
//
// Checks before writing, each a refusal with its reason: labels at most 244, final weights 0 or
// infinity (a pushed final weight is first moved onto an epsilon arc), no arc with a negative
// weight inside a cycle (the engine's one-pass best path would be wrong), and no cycle made only
// of input-epsilon arcs (it would make the composition with a text cyclic).
#include <fst/arcsort.h>
#include <fst/connect.h>
#include <fst/dfs-visit.h>
#include <fst/vector-fst.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/compress/Gzip.hpp"
#include "textnorm/fst/tools/GrammarPack.hpp"

DECLARE_bool(fst_error_fatal);

namespace wordshaper::fst::tools {

namespace {

using Arc = ::fst::StdArc;
using Fst = ::fst::StdVectorFst;
using StateId = Arc::StateId;

struct Label {
    std::vector<int> bytes;  // a character's bytes (empty: epsilon)
    int rangeLow = 0;        // a reserved range symbol: its byte range
    int rangeHigh = -1;
    bool isRange() const { return rangeHigh >= 0; }
};

std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

Label readSymbol(const std::string& symbol, int line) {
    static const std::map<std::string, std::pair<int, int>> ranges = {
        {"UTF8L2", {0xC2, 0xDF}}, {"UTF8L3", {0xE0, 0xEF}}, {"UTF8L4", {0xF0, 0xF4}}, {"UTF8C", {0x80, 0xBF}}};
    static const std::map<std::string, std::string> reserved = {
        {"@0@", ""}, {"@_EPSILON_SYMBOL_@", ""}, {"@_SPACE_@", " "}, {"@_TAB_@", "\t"}, {"\\n", "\n"}, {"\\t", "\t"}};
    Label label;
    if (auto r = ranges.find(symbol); r != ranges.end()) {
        label.rangeLow = r->second.first;
        label.rangeHigh = r->second.second;
        return label;
    }
    std::string text = symbol;
    if (auto r = reserved.find(symbol); r != reserved.end()) {
        text = r->second;
    } else if (symbol.empty() || utf8Length(static_cast<unsigned char>(symbol[0])) != symbol.size()) {
        throw std::runtime_error("line " + std::to_string(line) + ": the symbol \"" + symbol +
                                 "\" is not one character (wildcards and multi-character symbols are refused)");
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80 || byte > 0xBF) {
            throw std::runtime_error("line " + std::to_string(line) + ": the symbol \"" + symbol + "\" is not UTF-8");
        }
    }
    for (char c : text) label.bytes.push_back(static_cast<unsigned char>(c));
    return label;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

StateId ensureState(Fst& fst, long long id) {
    if (id < 0 || id > 100'000'000) throw std::runtime_error("state number out of range: " + std::to_string(id));
    while (fst.NumStates() <= id) fst.AddState();
    return static_cast<StateId>(id);
}

void addArcs(Fst& fst, StateId from, StateId to, const Label& in, const Label& out, float weight, int line) {
    if (in.isRange() || out.isRange()) {
        const bool identity = in.isRange() && out.isRange() && in.rangeLow == out.rangeLow;
        const bool deletes = in.isRange() && !out.isRange() && out.bytes.empty();
        const bool inserts = out.isRange() && !in.isRange() && in.bytes.empty();
        if (!identity && !deletes && !inserts) {
            throw std::runtime_error("line " + std::to_string(line) +
                                     ": a byte-range symbol pairs only with itself or with epsilon");
        }
        const Label& range = in.isRange() ? in : out;
        for (int b = range.rangeLow; b <= range.rangeHigh; ++b) {
            fst.AddArc(from, Arc(in.isRange() ? b : 0, out.isRange() ? b : 0, weight, to));
        }
        return;
    }
    const std::size_t length = std::max<std::size_t>({in.bytes.size(), out.bytes.size(), 1});
    StateId current = from;
    for (std::size_t i = 0; i < length; ++i) {
        const StateId next = i + 1 == length ? to : fst.AddState();
        const int ilabel = i < in.bytes.size() ? in.bytes[i] : 0;
        const int olabel = i < out.bytes.size() ? out.bytes[i] : 0;
        fst.AddArc(current, Arc(ilabel, olabel, i == 0 ? weight : 0.0f, next));
        current = next;
    }
}

/// The strongly connected component of every state, over the arcs that `keep` selects.
template <class Keep>
std::vector<StateId> components(const Fst& fst, Keep keep) {
    Fst sub;
    for (StateId s = 0; s < fst.NumStates(); ++s) sub.AddState();
    if (fst.Start() != ::fst::kNoStateId) sub.SetStart(fst.Start());
    for (StateId s = 0; s < fst.NumStates(); ++s) {
        for (::fst::ArcIterator<Fst> a(fst, s); !a.Done(); a.Next()) {
            if (keep(a.Value())) sub.AddArc(s, a.Value());
        }
    }
    std::vector<StateId> scc;
    std::uint64_t props = 0;
    ::fst::SccVisitor<Arc> visitor(&scc, nullptr, nullptr, &props);
    ::fst::DfsVisit(sub, &visitor, ::fst::AnyArcFilter<Arc>(), false);
    return scc;
}

void checkGrammar(const Fst& fst);

}  // namespace

std::string packGrammar(std::istream& att, const std::string& memberName) {
    FLAGS_fst_error_fatal = false;
    // Read every line first: the toolkit's states come first, so the states added for the bytes
    // of a character never take a number the text still refers to.
    struct Line {
        int number;
        std::vector<std::string> fields;
    };
    std::vector<Line> lines;
    long long highest = -1;
    std::string text;
    int lineNumber = 0;
    while (std::getline(att, text)) {
        ++lineNumber;
        if (text.empty()) continue;
        if (text == "--") throw std::runtime_error("more than one transducer in the input");
        auto fields = splitTabs(text);
        if (fields.empty() || fields.size() == 3 || fields.size() > 5) {
            throw std::runtime_error("line " + std::to_string(lineNumber) + ": not an AT&T line");
        }
        highest = std::max(highest, std::stoll(fields[0]));
        if (fields.size() >= 4) highest = std::max(highest, std::stoll(fields[1]));
        lines.push_back({lineNumber, std::move(fields)});
    }
    if (highest < 0) throw std::runtime_error("the grammar has no states");
    Fst fst;
    ensureState(fst, highest);
    fst.SetStart(0);
    std::vector<std::pair<StateId, float>> finals;
    for (const auto& [number, fields] : lines) {
        if (fields.size() <= 2) {
            const float weight = fields.size() == 2 ? std::stof(fields[1]) : 0.0f;
            finals.emplace_back(static_cast<StateId>(std::stoll(fields[0])), weight);
            continue;
        }
        const auto from = static_cast<StateId>(std::stoll(fields[0]));
        const auto to = static_cast<StateId>(std::stoll(fields[1]));
        const float weight = fields.size() == 5 ? std::stof(fields[4]) : 0.0f;
        if (std::isnan(weight)) throw std::runtime_error("line " + std::to_string(number) + ": weight is NaN");
        addArcs(fst, from, to, readSymbol(fields[2], number), readSymbol(fields[3], number), weight, number);
    }
    StateId superFinal = ::fst::kNoStateId;
    for (const auto& [state, weight] : finals) {
        if (weight == 0.0f) {
            fst.SetFinal(state, Arc::Weight::One());
        } else if (std::isfinite(weight)) {
            if (superFinal == ::fst::kNoStateId) {
                superFinal = fst.AddState();
                fst.SetFinal(superFinal, Arc::Weight::One());
            }
            fst.AddArc(state, Arc(0, 0, weight, superFinal));
        }
    }
    ::fst::Connect(&fst);
    if (fst.Start() == ::fst::kNoStateId) throw std::runtime_error("the grammar accepts nothing");
    ::fst::ArcSort(&fst, ::fst::ILabelCompare<Arc>());
    checkGrammar(fst);

    std::ostringstream binary;
    ::fst::FstWriteOptions options(memberName);
    options.write_isymbols = options.write_osymbols = false;
    if (!fst.Write(binary, options)) throw std::runtime_error("writing the transducer failed");
    return platform::compress::gzipMember(binary.str(), memberName);
}

namespace {

void checkGrammar(const Fst& fst) {
    for (StateId s = 0; s < fst.NumStates(); ++s) {
        const float final = fst.Final(s).Value();
        if (final != 0.0f && final != std::numeric_limits<float>::infinity()) {
            throw std::runtime_error("state " + std::to_string(s) + " has the final weight " + std::to_string(final));
        }
        for (::fst::ArcIterator<Fst> a(fst, s); !a.Done(); a.Next()) {
            const Arc& arc = a.Value();
            if (arc.ilabel < 0 || arc.ilabel > 244 || arc.olabel < 0 || arc.olabel > 244) {
                throw std::runtime_error("state " + std::to_string(s) + " has a label above 244");
            }
        }
    }
    const auto all = components(fst, [](const Arc&) { return true; });
    const auto epsilonInput = components(fst, [](const Arc& arc) { return arc.ilabel == 0; });
    for (StateId s = 0; s < fst.NumStates(); ++s) {
        for (::fst::ArcIterator<Fst> a(fst, s); !a.Done(); a.Next()) {
            const Arc& arc = a.Value();
            if (arc.weight.Value() < 0.0f && all[s] == all[arc.nextstate]) {
                throw std::runtime_error("state " + std::to_string(s) + " has an arc of negative weight " +
                                         std::to_string(arc.weight.Value()) + " inside a cycle");
            }
            if (arc.ilabel == 0 && epsilonInput[s] == epsilonInput[arc.nextstate]) {
                throw std::runtime_error("state " + std::to_string(s) + " lies on a cycle that reads no input");
            }
        }
    }
}

}  // namespace

}  // namespace wordshaper::fst::tools
