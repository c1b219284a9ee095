#include "platform/text/Graphemes.hpp"

#include <memory>
#include <optional>
#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include "platform/text/IcuSupport.hpp"

namespace platform::text {

namespace {

bool isAsciiByte(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// The character break iterator of the calling thread. Creating one loads the rules; cloning
// the process-wide prototype is cheaper, and each thread then reuses its own.
icu::BreakIterator& threadIterator() {
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        detail::checkIcu(status, "BreakIterator::createCharacterInstance");
        return iterator;
    }();
    thread_local const std::unique_ptr<icu::BreakIterator> iterator(prototype->clone());
    if (!iterator) throw std::bad_alloc();
    return *iterator;
}

// The thread's iterator, set on one text for the object's lifetime.
class Breaker {
public:
    explicit Breaker(std::string_view text) : utext_(text), iterator_(threadIterator()) {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.setText(utext_.get(), status);
        detail::checkIcu(status, "BreakIterator::setText");
    }
    icu::BreakIterator* operator->() { return &iterator_; }

private:
    detail::Utf8UText utext_;
    icu::BreakIterator& iterator_;
};

// The boundary after `offset` when the ASCII rule decides it, else 0 (never a valid answer
// since the result is always greater than offset).
std::size_t asciiBoundaryAfter(std::string_view text, std::size_t offset) {
    const char c = text[offset];
    if (!isAsciiByte(c)) return 0;
    const std::size_t next = offset + 1;
    if (next == text.size()) return next;
    if (!isAsciiByte(text[next])) return 0;
    return (c == '\r' && text[next] == '\n') ? next + 1 : next;
}

// Calls visit(begin, end) for each Character in order until it returns false.
template <class Visit>
void forEachCharacter(std::string_view text, Visit visit) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t end = asciiBoundaryAfter(text, offset);
        if (end == 0) break;
        if (!visit(offset, end)) return;
        offset = end;
    }
    if (offset == text.size()) return;
    // Hand the rest to ICU. `offset` is a boundary after an ASCII Character, which no rule looks
    // back across, so breaking the rest on its own gives the same boundaries.
    const std::string_view rest = text.substr(offset);
    Breaker breaker(rest);
    std::size_t start = 0;
    for (int32_t end = breaker->following(0); end != icu::BreakIterator::DONE; end = breaker->next()) {
        if (!visit(offset + start, offset + static_cast<std::size_t>(end))) return;
        start = static_cast<std::size_t>(end);
    }
}

// The boundary before `offset` when the ASCII rule decides it (two ASCII bytes before it, or one
// at the start of the text), else nothing.
std::optional<std::size_t> asciiBoundaryBefore(std::string_view text, std::size_t offset) {
    const char last = text[offset - 1];
    if (!isAsciiByte(last)) return std::nullopt;
    if (offset == 1) return 0;
    if (!isAsciiByte(text[offset - 2])) return std::nullopt;
    return (last == '\n' && text[offset - 2] == '\r') ? offset - 2 : offset - 1;
}

}  // namespace

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    result.reserve(text.size());
    forEachCharacter(text, [&](std::size_t begin, std::size_t end) {
        result.push_back(text.substr(begin, end - begin));
        return true;
    });
    return result;
}

std::vector<std::string> characterStrings(std::string_view text) {
    std::vector<std::string> result;
    result.reserve(text.size());
    forEachCharacter(text, [&](std::size_t begin, std::size_t end) {
        result.emplace_back(text.substr(begin, end - begin));
        return true;
    });
    return result;
}

int64_t characterCount(std::string_view text) {
    int64_t count = 0;
    forEachCharacter(text, [&](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

bool isSingleCharacter(std::string_view text) {
    return !text.empty() && characterBoundaryAfter(text, 0) == text.size();
}

std::size_t characterBoundaryAfter(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.size();
    if (const std::size_t end = asciiBoundaryAfter(text, offset); end != 0) return end;
    Breaker breaker(text);
    const int32_t end = breaker->following(static_cast<int32_t>(offset));
    return end == icu::BreakIterator::DONE ? text.size() : static_cast<std::size_t>(end);
}

std::size_t characterBoundaryBefore(std::string_view text, std::size_t offset) {
    if (offset == 0 || text.empty()) return 0;
    if (offset > text.size()) offset = text.size();
    if (const auto start = asciiBoundaryBefore(text, offset)) return *start;
    Breaker breaker(text);
    const int32_t start = breaker->preceding(static_cast<int32_t>(offset));
    return start == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(start);
}

std::size_t prefixLength(std::string_view text, int64_t n) {
    if (n <= 0) return 0;
    std::size_t length = 0;
    int64_t seen = 0;
    forEachCharacter(text, [&](std::size_t, std::size_t end) {
        length = end;
        return ++seen < n;
    });
    return length;
}

std::size_t suffixLength(std::string_view text, int64_t n) {
    std::size_t offset = text.size();
    std::optional<Breaker> breaker;
    for (int64_t i = 0; i < n && offset > 0; ++i) {
        if (const auto start = asciiBoundaryBefore(text, offset)) {
            offset = *start;
            continue;
        }
        if (!breaker) breaker.emplace(text);
        const int32_t start = (*breaker)->preceding(static_cast<int32_t>(offset));
        offset = start == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(start);
    }
    return text.size() - offset;
}

std::string prefix(std::string_view text, int64_t n) {
    return std::string(text.substr(0, prefixLength(text, n)));
}

std::string suffix(std::string_view text, int64_t n) {
    return std::string(text.substr(text.size() - suffixLength(text, n)));
}

std::string dropFirst(std::string_view text, int64_t n) {
    return std::string(text.substr(prefixLength(text, n)));
}

std::string dropLast(std::string_view text, int64_t n) {
    return std::string(text.substr(0, text.size() - suffixLength(text, n)));
}

}  // namespace platform::text
