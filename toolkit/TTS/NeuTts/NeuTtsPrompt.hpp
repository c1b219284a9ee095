#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

class NeuTtsBpeTokenizer;

/// The NeuTTS prompt: the reference speaker's transcript and the text to speak (with an emotion tag
/// unless the emotion is "neutral"), then the reference speaker's audio as speech tokens; the
/// language model continues it with speech tokens for the new text. Also turns generated ids back
/// into codec codes.
struct NeuTtsPrompt {
    /// A built-in speaker's reference ("samples/<speaker>.json"): its audio as codec codes, in time
    /// order, and the transcript of that audio. Other keys of the file are ignored.
    struct SpeakerReference {
        std::vector<int64_t> codes;
        std::string text;

        /// Decodes the JSON text. A missing key or a wrong type fails like any JSON decoding
        /// (nlohmann::json::out_of_range / type_error); so does a code outside 0 to 65535
        /// (out_of_range), which would become an id outside the speech tokens.
        static SpeakerReference decode(std::string_view json);
    };

    class PromptError : public Error {
    public:
        enum class Kind { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

        /// "Unknown speaker '<name>'. Available: emily, paul, sophie, steven"
        static PromptError unknownSpeaker(const std::string& name);
        /// "Unknown emotion '<name>'. Available: angry, disgusted, ..., surprised"
        static PromptError unknownEmotion(const std::string& name);
        /// "Special token <token> missing from tokenizer vocabulary"
        static PromptError missingSpecialToken(const std::string& token);
        /// "Prompt is <count> tokens; prefill window is <limit>. Use shorter text."
        static PromptError promptTooLong(int64_t count, int64_t limit);

        Kind kind() const noexcept { return kind_; }
        /// The speaker, emotion or token text of the first three cases.
        const std::string& name() const noexcept { return name_; }
        int64_t count() const noexcept { return count_; }
        int64_t limit() const noexcept { return limit_; }

    private:
        PromptError(Kind kind, std::string message, std::string name, int64_t count = 0, int64_t limit = 0);
        Kind kind_;
        std::string name_;
        int64_t count_;
        int64_t limit_;
    };

    /// Curly single quotes to the apostrophe, curly double quotes to the quotation mark, then NFKC;
    /// nothing else.
    static std::string normalize(std::string_view text);

    /// The prompt ids: "<|TEXT_PROMPT_START|>", the text tokens, "<|TEXT_PROMPT_END|>",
    /// "<|SPEECH_GENERATION_START|>", then "<|speech_0|>" + c for every reference code c. The text
    /// tokens are the encoding of "<transcript> <text>" for "neutral", else the transcript's
    /// encoding, the emotion's tag ("<|HAPPY|>") and the text's encoding. Throws PromptError: an
    /// emotion outside the seven (exact comparison), a missing special token (looked up in the order
    /// tag, speech_0, the three markers), a prompt over 768 ids. A text too long in bytes for the
    /// window to hold it is refused before it is encoded (its count is then the least number of ids
    /// it could take), so a huge word never reaches the merge loop.
    static std::vector<int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, const std::string& text,
                                         const SpeakerReference& reference, const std::string& emotion);

    /// The codec codes among generated ids (id - speech_0 when in 0 to 65535), in order.
    /// Throws PromptError missingSpecialToken("<|speech_0|>") when the vocabulary lacks it.
    static std::vector<int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<int64_t>& ids);
};

void to_json(nlohmann::json& json, const NeuTtsPrompt::SpeakerReference& reference);
void from_json(const nlohmann::json& json, NeuTtsPrompt::SpeakerReference& reference);

}  // namespace tessaphone
