/*
 * Builds the NeuTTS prompt ids and reads speaker references. A reference's JSON is checked code by
 * code in from_json. buildIds validates the emotion, normalises transcript and text, resolves
 * every special token and refuses texts too long by byte size before encoding. It then lays out
 * the markers, the text tokens and the reference codes shifted onto speech token ids. extractCodes
 * undoes that shift for generated ids. Every failure is a PromptError carrying its kind and the
 * offending name or counts.
 */
#include "toolkit/TTS/NeuTts/NeuTtsPrompt.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/Normalization.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsConstants.hpp"
#include "toolkit/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

namespace tessaphone {

namespace C = NeuTtsConstants;

namespace {

// Joins the names with ", " in array order, e.g. "emily, paul, sophie, steven" for the speakers.
template <size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
    std::string text;
    for (const auto name : names) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not matched again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Resolves a special token or throws missingSpecialToken with its text, so the prompt never holds
// an unresolved id.
int64_t special(const NeuTtsBpeTokenizer& tokenizer, const std::string& token) {
    const auto id = tokenizer.tokenId(token);
    if (!id) throw NeuTtsPrompt::PromptError::missingSpecialToken(token);
    return *id;
}

}  // namespace

NeuTtsPrompt::PromptError::PromptError(Kind kind, std::string message, std::string name, int64_t count, int64_t limit)
    : Error(std::move(message)), kind_(kind), name_(std::move(name)), count_(count), limit_(limit) {}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::unknownSpeaker(const std::string& name) {
    return {Kind::unknownSpeaker, "Unknown speaker '" + name + "'. Available: " + joined(C::speakers), name};
}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::unknownEmotion(const std::string& name) {
    return {Kind::unknownEmotion, "Unknown emotion '" + name + "'. Available: " + joined(C::emotions), name};
}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::missingSpecialToken(const std::string& token) {
    return {Kind::missingSpecialToken, "Special token " + token + " missing from tokenizer vocabulary", token};
}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::promptTooLong(int64_t count, int64_t limit) {
    return {Kind::promptTooLong,
            "Prompt is " + std::to_string(count) + " tokens; prefill window is " + std::to_string(limit) +
                ". Use shorter text.",
            "", count, limit};
}

void to_json(nlohmann::json& json, const NeuTtsPrompt::SpeakerReference& reference) {
    json = nlohmann::json{{"codes", reference.codes}, {"text", reference.text}};
}

void from_json(const nlohmann::json& json, NeuTtsPrompt::SpeakerReference& reference) {
    // codes is checked element by element instead of converted directly, so each bad element is
    // reported with its index.
    const auto& codes = json.at("codes");
    if (!codes.is_array()) {
        throw nlohmann::json::type_error::create(302, "codes: type must be array, but is " +
                                                          std::string(codes.type_name()), &codes);
    }
    std::vector<int64_t> values;
    values.reserve(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        const auto& code = codes[i];
        if (!code.is_number_integer()) {
            throw nlohmann::json::type_error::create(302, "codes[" + std::to_string(i) +
                                                              "]: type must be an integer, but is " +
                                                              std::string(code.type_name()), &code);
        }
        // Unsigned values past the signed range read back negative here, and are refused too.
        const int64_t value = code.get<int64_t>();
        // Bounds the code to the codebook. A larger code, once added to speech_0 in buildIds,
        // would land past the last speech token.
        if (value < 0 || value >= C::codebookSize) {
            throw nlohmann::json::out_of_range::create(
                406, "codes[" + std::to_string(i) + "] = " + code.dump() + " is outside 0 to 65535", &code);
        }
        values.push_back(value);
    }
    reference.codes = std::move(values);
    reference.text = json.at("text").get<std::string>();
}

NeuTtsPrompt::SpeakerReference NeuTtsPrompt::SpeakerReference::decode(std::string_view json) {
    return nlohmann::json::parse(json).get<SpeakerReference>();
}

std::string NeuTtsPrompt::normalize(std::string_view text) {
    std::string out(text);
    replaceAll(out, "\u2018", "'");
    replaceAll(out, "\u2019", "'");
    replaceAll(out, "\u201C", "\"");
    replaceAll(out, "\u201D", "\"");
    return platform::text::nfkc(out);
}

std::vector<int64_t> NeuTtsPrompt::buildIds(const NeuTtsBpeTokenizer& tokenizer, const std::string& text,
                                            const SpeakerReference& reference, const std::string& emotion) {
    // The emotion must match one of the seven names exactly, so "Happy" fails here.
    if (std::find(C::emotions.begin(), C::emotions.end(), emotion) == C::emotions.end()) {
        throw PromptError::unknownEmotion(emotion);
    }
    const std::string transcript = normalize(reference.text);
    const std::string spoken = normalize(text);
    const bool neutral = emotion == "neutral";
    int64_t tag = 0;
    // uppercased maps "sad" to "<|SAD|>". For "neutral" no tag is looked up, and tag stays 0 and
    // is never pushed.
    if (!neutral) tag = special(tokenizer, "<|" + platform::text::uppercased(emotion) + "|>");
    const int64_t speech0 = special(tokenizer, "<|speech_0|>");
    const int64_t start = special(tokenizer, "<|TEXT_PROMPT_START|>");
    const int64_t end = special(tokenizer, "<|TEXT_PROMPT_END|>");
    const int64_t generationStart = special(tokenizer, "<|SPEECH_GENERATION_START|>");

    // Every id covers at most `longest` bytes of text: a text that cannot fit is refused by its size.
    const auto fixed = static_cast<int64_t>(3 + reference.codes.size()) + (neutral ? 0 : 1);
    // Example: a neutral prompt with 150 reference codes has fixed = 3 + 150 = 153 ids. A 40-byte
    // transcript and a 60-byte text need 101 bytes with the joining space, against a budget of 768
    // - 153 = 615 ids.
    const size_t textBytes = transcript.size() + spoken.size() + (neutral ? 1 : 0);
    const int64_t longest = std::max<int64_t>(tokenizer.longestEntryBytes(), 1);
    if (!ByteLevelBpe::mayFit(textBytes, C::prefillLength - fixed, longest)) {
        // The reported count is the least the prompt could take. With a longest entry of 16 bytes,
        // 10,000 text bytes need at least ceil(10000 / 16) = 625 ids, reported as fixed + 625.
        const auto atLeast = static_cast<int64_t>((textBytes + static_cast<size_t>(longest) - 1) /
                                                  static_cast<size_t>(longest));
        throw PromptError::promptTooLong(fixed + atLeast, C::prefillLength);
    }

    std::vector<int64_t> ids{start};
    if (neutral) {
        // The neutral case makes one encode call over the joined string. The other case encodes
        // the two parts separately, with the tag between them.
        const auto tokens = tokenizer.encode(transcript + " " + spoken);
        ids.insert(ids.end(), tokens.begin(), tokens.end());
    } else {
        const auto before = tokenizer.encode(transcript);
        ids.insert(ids.end(), before.begin(), before.end());
        ids.push_back(tag);
        const auto after = tokenizer.encode(spoken);
        ids.insert(ids.end(), after.begin(), after.end());
    }
    ids.push_back(end);
    ids.push_back(generationStart);
    for (const int64_t code : reference.codes) ids.push_back(speech0 + code);
    // The byte check only refuses texts that cannot fit, so this count of the real ids is the
    // final limit.
    if (static_cast<int64_t>(ids.size()) > C::prefillLength) {
        throw PromptError::promptTooLong(static_cast<int64_t>(ids.size()), C::prefillLength);
    }
    return ids;
}

std::vector<int64_t> NeuTtsPrompt::extractCodes(const NeuTtsBpeTokenizer& tokenizer,
                                                const std::vector<int64_t>& ids) {
    const auto speech0 = tokenizer.tokenId("<|speech_0|>");
    if (!speech0) throw PromptError::missingSpecialToken("<|speech_0|>");
    std::vector<int64_t> codes;
    for (const int64_t id : ids) {
        // Ids below speech_0, such as text and markers, give a negative d, and ids at or past
        // speech_0 + 65536 give a d too large. Both are dropped.
        const int64_t d = id - *speech0;
        if (d >= 0 && d < C::codebookSize) codes.push_back(d);
    }
    return codes;
}

}  // namespace tessaphone
