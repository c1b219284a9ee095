/*
 * Turns text into its spoken form. A classifier grammar tags the text, TagParser reads the tags
 * into a tree of named fields, and each top-level field is verbalized by trying serializations of
 * its subtree until the verbalizer grammar accepts one. Candidates produces those serializations
 * lazily: every field order (a single order if the list holds preserve_order) times every
 * combination of its nested lists' candidates. normalize joins the spoken tokens and applies an
 * optional post grammar, then post_process_punct restores the spacing the input had around ASCII
 * punctuation.
 */
#include "textnorm/fst/Driver.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

#include "platform/text/Unicode.hpp"
#include "textnorm/Text.hpp"
#include "textnorm/fst/Grammar.hpp"

namespace wordshaper::fst::driver {

// Defaulted equality compares every member in declaration order, so two values are equal only if
// their nested lists are equal too.
bool Val::operator==(const Val&) const = default;
bool Field::operator==(const Field&) const = default;

namespace {

// Only ASCII letters, digits and underscore can form a field name, whatever the locale.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Decodes whole scalars so that multibyte white space is skipped in one step. It stops at an
// ill-formed sequence and leaves at_ on it, so the name scan then sees a byte it cannot accept.
void TagParser::skipWhiteSpace() {
    while (at_ < text_.size()) {
        const auto decoded = platform::text::decodeScalar(text_, at_);
        if (!decoded.wellFormed || !isWhiteSpace(decoded.scalar)) return;
        at_ += decoded.length;
    }
}

// Reads fields until end of text or a closing brace. Three forms are accepted: `name: "text"`,
// `preserve_order: <letters>`, and `name { ... }`, where the brace is optional.
std::vector<Field> TagParser::fieldsAt(int depth) {
    std::vector<Field> fields;
    while (!stopped_) {
        skipWhiteSpace();
        if (at_ >= text_.size() || text_[at_] == '}') break;
        const std::size_t nameStart = at_;
        while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
        // stopped_ is a member, so a character that cannot start a name ends parsing at every
        // enclosing depth, not just this one.
        if (at_ == nameStart) {
            stopped_ = true;
            break;
        }
        Field field;
        field.name = std::string(text_.substr(nameStart, at_ - nameStart));
        skipWhiteSpace();
        // The flag's value is consumed as letters and discarded; only the field's presence is
        // recorded.
        if (field.name == "preserve_order") {
            if (at_ < text_.size() && text_[at_] == ':') ++at_;
            skipWhiteSpace();
            while (at_ < text_.size() && isAsciiLetter(text_[at_])) ++at_;
            field.value.kind = Val::Kind::flag;
        } else if (at_ < text_.size() && text_[at_] == ':') {
            ++at_;
            skipWhiteSpace();
            // The opening quote is optional.
            if (at_ < text_.size() && text_[at_] == '"') ++at_;
            const std::size_t valueStart = at_;
            std::size_t valueEnd = text_.size();
            while (at_ < text_.size()) {
                // A quote closes the value only when a space or the end of text follows it. So in
                // `name: "a"b" ` the value is `a"b`, and an unclosed value runs to the end of the
                // text.
                if (text_[at_] == '"' && (at_ + 1 == text_.size() || text_[at_ + 1] == ' ')) {
                    valueEnd = at_;
                    ++at_;
                    break;
                }
                ++at_;
            }
            field.value.kind = Val::Kind::text;
            field.value.text = std::string(text_.substr(valueStart, valueEnd - valueStart));
        } else {
            // Without a colon the field is read as a nested block.
            if (depth >= kMaxDepth) {
                // Too deep: stop here as at a character that cannot start a name.
                stopped_ = true;
                break;
            }
            if (at_ < text_.size() && text_[at_] == '{') ++at_;
            field.value.kind = Val::Kind::list;
            field.value.list = fieldsAt(depth + 1);
            skipWhiteSpace();
            // After a stop the closing brace is left unread, because parsing ends anyway.
            if (!stopped_ && at_ < text_.size() && text_[at_] == '}') ++at_;
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

// Builds every ordering eagerly by fixing each element first and recursing on the rest. For n
// fields that is n! vectors, and a list of 0 or 1 yields just itself.
std::vector<std::vector<Field>> perms(const std::vector<Field>& list) {
    if (list.size() < 2) return {list};
    std::vector<std::vector<Field>> result;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::vector<Field> rest = list;
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        for (auto& order : perms(rest)) {
            order.insert(order.begin(), list[i]);
            result.push_back(std::move(order));
        }
    }
    return result;
}

struct Candidates::Slot {
    std::unique_ptr<Candidates> nested;  // nested lists only
    // Holds the serialized piece for this field, for example `integer: "12" `. For nested lists it
    // holds the wrapped current nested candidate.
    std::string current;                 // the piece this field adds
};

Candidates::Candidates(const std::vector<Field>& list) : list_(list) {
    slots_.reserve(list.size());
    for (const Field& field : list) {
        auto slot = std::make_unique<Slot>();
        // The flag freezes the order of this list only; each nested list has its own Candidates
        // and its own flag.
        if (field.name == "preserve_order") preserveOrder_ = true;
        switch (field.value.kind) {
        case Val::Kind::text:
            slot->current = field.name + ": \"" + field.value.text + "\" ";
            break;
        case Val::Kind::flag:
            slot->current = field.name + ": true ";
            break;
        case Val::Kind::list:
            slot->nested = std::make_unique<Candidates>(field.value.list);
            break;
        }
        slots_.push_back(std::move(slot));
    }
    // Starts from the identity order, which is sorted, so next_permutation later walks through all
    // n! orders of the distinct indices.
    reset();
}

Candidates::~Candidates() = default;

// Nested lists are not reset here; next() resets them whenever it begins a fresh order.
void Candidates::reset() {
    order_.resize(list_.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    started_ = false;
    exhausted_ = false;
}

namespace {

void wrapNested(std::string& piece, const std::string& name, const std::string& nested) {
    piece.clear();
    // For example, name `cardinal` and nested `integer: "12" ` give ` cardinal { integer: "12"  }
    // `. collapseSpaces later removes the doubled spaces.
    piece.append(" ").append(name).append(" { ").append(nested).append(" } ");
}

}  // namespace

// Moves to the next product of nested candidates within the current order (the last field
// fastest); false when the order's products are used up.
bool Candidates::advanceProducts() {
    std::string nested;
    for (std::size_t pos = order_.size(); pos-- > 0;) {
        const std::size_t index = order_[pos];
        Slot& slot = *slots_[index];
        // Text and flag fields have only one piece, so they take no part in the odometer.
        if (!slot.nested) continue;
        if (slot.nested->next(nested)) {
            wrapNested(slot.current, list_[index].name, nested);
            return true;
        }
        // This field wrapped around, so it restarts at its first candidate and the carry moves to
        // the previous position in the order.
        slot.nested->reset();
        slot.nested->next(nested);
        wrapNested(slot.current, list_[index].name, nested);
    }
    return false;
}

void Candidates::build(std::string& out) const {
    out.clear();
    for (std::size_t index : order_) out.append(slots_[index]->current);
}

// The first call yields the identity order with every nested list at its first candidate. Later
// calls step the nested candidates first, then move to the next order. For text fields a and b
// this yields "a b", then "b a", then false.
bool Candidates::next(std::string& out) {
    if (exhausted_) return false;
    if (!started_) {
        started_ = true;
    } else if (!advanceProducts()) {
        // With preserve_order only the identity order is tried, so the count is just the product
        // of the nested counts.
        if (preserveOrder_ || !std::next_permutation(order_.begin(), order_.end())) {
            exhausted_ = true;
            return false;
        }
    } else {
        // Only a nested candidate changed, so the pieces are rebuilt without restarting the other
        // nested lists.
        build(out);
        return true;
    }
    // A fresh order: every nested list starts again at its first candidate.
    std::string nested;
    for (std::size_t index = 0; index < slots_.size(); ++index) {
        Slot& slot = *slots_[index];
        if (!slot.nested) continue;
        slot.nested->reset();
        slot.nested->next(nested);
        wrapNested(slot.current, list_[index].name, nested);
    }
    build(out);
    return true;
}

std::vector<std::string> permute(const std::vector<Field>& list, std::size_t limit) {
    std::vector<std::string> result;
    Candidates candidates(list);
    std::string candidate;
    while (result.size() < limit && candidates.next(candidate)) result.push_back(candidate);
    return result;
}

namespace {

std::string collapseSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Only ASCII spaces are merged; tabs and other white space pass through unchanged.
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return out;
}

// The text's scalars, as views of the text or as strings, reserved at their count (a long text
// has millions, and growing by doubling would hold up to three times as many).
template <class Scalar>
std::vector<Scalar> scalars(std::string_view text) {
    // A first pass counts scalars so that the second pass fills a vector of exactly that capacity.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += platform::text::decodeScalar(text, i).length) ++count;
    std::vector<Scalar> out;
    out.reserve(count);
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = platform::text::decodeScalar(text, i);
        out.emplace_back(text.substr(i, decoded.length));
        i += decoded.length;
    }
    return out;
}

// The spoken form of one top-level token: the first candidate the verbalizer accepts.
std::optional<std::string> verbalize(const Grammar& verbalizer, const Field& token) {
    // Wrapping the token in a one-element list makes each candidate include the token's own name
    // and braces.
    const std::vector<Field> single{token};
    Candidates candidates(single);
    std::string candidate;
    // The cap bounds the work, because a list of 8 fields alone has 40320 orders before nested
    // combinations are counted.
    for (std::size_t tried = 0; tried < kMaxCandidatesPerToken && candidates.next(candidate);
         ++tried) {
        if (auto spoken = engine::apply(verbalizer, candidate)) return spoken;
    }
    return std::nullopt;
}

// A block that holds nothing but a plain word.
const std::string* plainWord(const Field& token) {
    // Matches only a block whose single field is a text field named `name`.
    if (token.value.kind != Val::Kind::list || token.value.list.size() != 1) return nullptr;
    const Field& only = token.value.list.front();
    if (only.name != "name" || only.value.kind != Val::Kind::text) return nullptr;
    return &only.value.text;
}

}  // namespace

std::string post_process_punct(std::string_view input, std::string_view normalized) {
    std::string source(input);
    // When the output kept no `` pair, the input's `` is compared as a double quote, so both sides
    // count the same mark.
    if (source.find("``") != std::string::npos && normalized.find("``") == std::string_view::npos) {
        source = replaceAll(source, "``", "\"");
    }
    const std::vector<std::string_view> chars = scalars<std::string_view>(source);
    std::vector<std::string> items = scalars<std::string>(normalized);
    const std::size_t lastIn = chars.empty() ? 0 : chars.size() - 1;
    const std::size_t lastItem = items.empty() ? 0 : items.size() - 1;
    // Visits the ASCII printable codes and skips digits (48–57) and letters (65–90, 97–122), which
    // leaves only punctuation marks.
    for (int code = 33; code <= 126; ++code) {
        const bool punctuation = code <= 47 || (code >= 58 && code <= 64) ||
                                 (code >= 91 && code <= 96) || code >= 123;
        if (!punctuation) continue;
        const std::string mark(1, static_cast<char>(code));
        if (source.find(mark[0]) == std::string::npos) continue;
        const auto countIn = std::count(chars.begin(), chars.end(), mark);
        const auto countItems = std::count(items.begin(), items.end(), mark);
        // With equal counts the nth occurrence in the input is paired with the nth in the output.
        // With unequal counts a pair must also agree on a neighbouring scalar.
        const bool sameCount = countIn == countItems;
        std::size_t ip = 0;
        std::size_t it = 0;
        while (true) {
            const auto inHit = std::find(chars.begin() + static_cast<std::ptrdiff_t>(std::min(ip, chars.size())), chars.end(), mark);
            if (inHit == chars.end()) break;
            const auto itemHit = std::find(items.begin() + static_cast<std::ptrdiff_t>(std::min(it, items.size())), items.end(), mark);
            if (itemHit == items.end()) break;
            it = static_cast<std::size_t>(itemHit - items.begin());
            ip = static_cast<std::size_t>(inHit - chars.begin());
            const bool hasBefore = ip > 0 && it > 0;
            const bool hasAfter = ip < lastIn && it < lastItem;
            if (!sameCount) {
                const bool anchored = (hasBefore && items[it - 1] == chars[ip - 1]) ||
                                      (hasAfter && items[it + 1] == chars[ip + 1]);
                // The input occurrence is skipped, and the same output position is tried against
                // the next input occurrence.
                if (!anchored) {
                    ++ip;
                    continue;
                }
            }
            if (hasBefore) {
                // The output has a space before the mark but the input does not, so the space is
                // removed. In the opposite case a space is appended to the preceding item.
                // Example: input "Hi , there" and output "Hi, there" make the item "i" become "i
                // ".
                if (items[it - 1] == " " && chars[ip - 1] != " ") {
                    items[it - 1].clear();
                } else if (items[it - 1] != " " && chars[ip - 1] == " ") {
                    items[it - 1].push_back(' ');
                }
            }
            if (hasAfter) {
                if (items[it + 1] == " " && chars[ip + 1] != " ") {
                    items[it + 1].clear();
                } else if (items[it + 1] != " " && chars[ip + 1] == " ") {
                    // The missing space is appended to the mark's own item, so the next item can
                    // still be compared as a single scalar.
                    items[it].push_back(' ');
                }
            }
            ++ip;
            ++it;
        }
    }
    // Cleared items vanish when joined, and an appended space may sit next to an existing one, so
    // runs of spaces are collapsed again.
    std::string joined;
    for (const std::string& item : items) joined.append(item);
    return collapseSpaces(joined);
}

std::string normalize(const Grammar* classifier, const Grammar* verbalizer, const Grammar* post,
                      std::string_view text, std::string_view separator) {
    // Without both grammars, or when the classifier rejects the text, the input is returned
    // unchanged.
    if (classifier == nullptr || verbalizer == nullptr) return std::string(text);
    const std::optional<std::string> tagged = engine::apply(*classifier, text);
    if (!tagged) return std::string(text);
    TagParser parser(*tagged);
    const std::vector<Field> tokens = parser.fields();

    std::string joined;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // The separator is appended even for a token that then contributes nothing, and the
        // collapse below absorbs any extra spaces this leaves.
        if (i > 0) joined.append(separator);
        if (auto spoken = verbalize(*verbalizer, tokens[i])) {
            joined.append(*spoken);
        } else if (const std::string* word = plainWord(tokens[i])) {
            joined.append(*word);  // a plain word the verbalizer rejects is kept as written
        }
    }
    std::string result(trim(collapseSpaces(joined)));
    if (post != nullptr) {
        // If the post grammar rejects the result, the unprocessed result is kept.
        if (auto finished = engine::apply(*post, result)) result = std::move(*finished);
    }
    for (std::string_view mark : {".", ",", "!", "?", ";", ":"}) {
        // Spaces before these marks are dropped here, and post_process_punct then puts back those
        // the original input had.
        result = replaceAll(result, " " + std::string(mark), mark);
    }
    return post_process_punct(text, result);
}

}  // namespace wordshaper::fst::driver
