#include "textnorm/SentenceIndex.hpp"

#include <algorithm>

namespace wordshaper {

namespace {

thread_local const SentenceIndex* currentIndex = nullptr;

}  // namespace

SentenceIndex::SentenceIndex(std::string_view text)
    : text_(text), folded_(text), nonAsciiBefore_(text.size() + 1, 0), previous_(currentIndex) {
    for (char& c : folded_)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        nonAsciiBefore_[i + 1] = nonAsciiBefore_[i] + (b >= 0x80 ? 1 : 0);
        if (b == 0xC4 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB0)
            asciiLowering_.emplace_back(i, i + 2);
        if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x84 &&
            static_cast<unsigned char>(text[i + 2]) == 0xAA)
            asciiLowering_.emplace_back(i, i + 3);
    }
    currentIndex = this;
}

SentenceIndex::~SentenceIndex() { currentIndex = previous_; }

const SentenceIndex* SentenceIndex::current() noexcept { return currentIndex; }

bool SentenceIndex::hasNonAscii(std::string_view view) const noexcept {
    const auto begin = static_cast<std::size_t>(view.data() - text_.data());
    return nonAsciiBefore_[begin + view.size()] != nonAsciiBefore_[begin];
}

bool SentenceIndex::hasAsciiLowering(std::string_view view) const noexcept {
    const auto begin = static_cast<std::size_t>(view.data() - text_.data());
    const std::size_t end = begin + view.size();
    for (const auto& [first, last] : asciiLowering_)
        if (first >= begin && last <= end) return true;
    return false;
}

const std::vector<std::uint32_t>& SentenceIndex::placesOf(std::string_view needle) const {
    for (const auto& [key, places] : places_)
        if (key == needle) return places;
    std::vector<std::uint32_t> places;
    for (std::size_t at = folded_.find(needle); at != std::string::npos; at = folded_.find(needle, at + 1))
        places.push_back(static_cast<std::uint32_t>(at));
    places_.emplace_back(std::string(needle), std::move(places));
    return places_.back().second;
}

bool SentenceIndex::foldedHolds(std::string_view view, std::string_view needle) const {
    const auto begin = static_cast<std::size_t>(view.data() - text_.data());
    const std::size_t end = begin + view.size();
    const auto& places = placesOf(needle);
    // The first place at or after the view's start ends first.
    const auto it = std::lower_bound(places.begin(), places.end(), static_cast<std::uint32_t>(begin));
    return it != places.end() && *it + needle.size() <= end;
}

}  // namespace wordshaper
