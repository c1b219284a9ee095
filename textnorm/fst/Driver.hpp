#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// The classify-verbalize driver: the classifier writes serialized tokens
/// (tokens { name: "It" } tokens { money { integer_part: "five" ... preserve_order: true } }),
/// each top-level token is re-serialized in the field orders the verbalizer may accept and
/// verbalized, the spoken tokens are joined, the post grammar runs where there is one, and the
/// input's spacing around punctuation is restored.
namespace wordshaper::fst {
class Grammar;
}

namespace wordshaper::fst::driver {

struct Field;

/// The value of a field: text (kept exactly as read), a nested field list, or a flag (only the
/// field "preserve_order" has one).
struct Val {
    enum class Kind { text, list, flag };
    Kind kind = Kind::text;
    std::string text;
    std::vector<Field> list;

    bool operator==(const Val&) const;
};

struct Field {
    std::string name;
    Val value;

    bool operator==(const Field&) const;
};

/// A cursor over classifier output. Nesting is read to at most `kMaxDepth` levels; a deeper
/// block stops the reading as a character that cannot start a name does. The text must outlive
/// the parser.
class TagParser {
public:
    static constexpr int kMaxDepth = 64;

    explicit TagParser(std::string_view text) : text_(text) {}

    /// Reads fields from the cursor until the end of the text, a "}" (not consumed) or a
    /// character that cannot start a name (which also stops every enclosing level).
    std::vector<Field> fields() { return fieldsAt(0); }

private:
    std::vector<Field> fieldsAt(int depth);
    void skipWhiteSpace();
    std::string_view text_;
    std::size_t at_ = 0;
    bool stopped_ = false;
};

/// Every order of the list, in lexicographic order of the positions (the first is the list).
std::vector<std::vector<Field>> perms(const std::vector<Field>& list);

/// The candidates of a field list, generated one at a time in their fixed order: for each order
/// of the list (only the parsed one when it holds "preserve_order"), the product of its nested
/// lists' candidates, earlier fields varying slowest.
class Candidates {
public:
    explicit Candidates(const std::vector<Field>& list);
    ~Candidates();
    Candidates(const Candidates&) = delete;
    Candidates& operator=(const Candidates&) = delete;

    /// The next candidate in `out`; false when there are no more.
    bool next(std::string& out);
    void reset();

private:
    struct Slot;
    bool advanceProducts();
    void build(std::string& out) const;
    const std::vector<Field>& list_;
    std::vector<std::size_t> order_;
    std::vector<std::unique_ptr<Slot>> slots_;  // by field index
    bool preserveOrder_ = false;
    bool started_ = false;
    bool exhausted_ = false;
};

/// The first `limit` candidates of a field list, in order.
std::vector<std::string> permute(const std::vector<Field>& list, std::size_t limit = 5040);

/// The input's spacing around ASCII punctuation copied onto the normalized text.
std::string post_process_punct(std::string_view input, std::string_view normalized);

/// A token whose first 5,040 candidates the verbalizer all rejects counts as not verbalized.
inline constexpr std::size_t kMaxCandidatesPerToken = 5040;

/// Written text to spoken text with the grammars of one language. A missing classifier or
/// verbalizer (grammars that could not be loaded) returns the text unchanged.
std::string normalize(const Grammar* classifier, const Grammar* verbalizer, const Grammar* post,
                      std::string_view text, std::string_view separator);

}  // namespace wordshaper::fst::driver
