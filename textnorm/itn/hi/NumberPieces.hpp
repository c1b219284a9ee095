#pragma once

// The output of the Hindi decimal and ordinal rewriters, which take back the number words just
// before their marker word. Each piece remembers whether it is one input word copied unchanged, so
// the look-back stops at words an earlier rewrite in the same text has already consumed.

#include <cstddef>
#include <string_view>
#include <vector>

#include "textnorm/itn/hi/Words.hpp"

namespace wordshaper::itn::hi {

class NumberPieces {
public:
    explicit NumberPieces(std::size_t sizeHint) : pieces_(sizeHint) {}

    /// One input word, unchanged.
    void addWord(std::string_view word) {
        pieces_.add(word);
        plain_.push_back(true);
    }

    /// A rewrite of one or more words.
    void addRewrite(std::string_view piece) {
        pieces_.add(piece);
        plain_.push_back(false);
    }

    /// How many of the words just before word `i` (at most `cap`) were copied unchanged and
    /// satisfy `pred`; the unchanged pieces at the end are those words, one each.
    template <class Pred>
    std::size_t plainRunBefore(const Words& words, std::size_t i, std::size_t cap, Pred pred) const {
        std::size_t k = 0;
        while (k < cap && k < plain_.size() && k < i && plain_[plain_.size() - 1 - k] && pred(words[i - 1 - k]))
            ++k;
        return k;
    }

    /// Removes the last `count` pieces (unchanged words).
    void takeBack(std::size_t count) {
        pieces_.takeBack(count);
        plain_.resize(plain_.size() - count);
    }

    std::string take() { return pieces_.take(); }

private:
    Pieces pieces_;
    std::vector<bool> plain_;
};

}  // namespace wordshaper::itn::hi
