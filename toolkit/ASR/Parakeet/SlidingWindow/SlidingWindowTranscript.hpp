#pragma once

#include <optional>
#include <string>

namespace tessaphone {

/// The running text of a sliding-window stream: `confirmed` text that a later confident window
/// settled, and `volatileText` that may still change.
///
/// A confirmed window promotes the volatile text to the confirmed text and becomes the volatile text
/// itself; any other window is appended to the volatile text. Text that the next window decodes
/// again at a seam is taken back from the end of the volatile text, else of the confirmed text.
struct SlidingWindowTranscript {
    std::string confirmed;
    std::string volatileText;

    void apply(const std::string& windowText, bool shouldConfirm);

    /// Removes the first candidate — `redecoded`, then `renderedLastWord` — that the volatile or the
    /// confirmed text equals or ends with (after one space); at most one removal. Returns whether one
    /// happened.
    bool removeRedecoded(const std::string& redecoded, const std::optional<std::string>& renderedLastWord);

    /// The non-empty ones of the two texts joined by one space.
    std::string joined() const;

    bool operator==(const SlidingWindowTranscript&) const = default;
};

}  // namespace tessaphone
