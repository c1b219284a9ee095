#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaphone {

/// A SenseVoice transcript with the model's tags taken out.
struct SenseVoiceTranscription {
    /// The transcript without tags.
    std::string text;
    /// The first language tag ("zh", "en", "yue", "ja", "ko", "nospeech"), else the first tag.
    std::optional<std::string> language;
    /// Every tag's inner text, in order.
    std::vector<std::string> tags;

    bool operator==(const SenseVoiceTranscription&) const = default;
};

}  // namespace tessaphone
