/*
 * Reads a lexicon file's bytes and turns its JSON into word-to-token maps and an optional word
 * list, raising DecodeFailure with a fixed description for each way the data can fail. decode
 * checks the top-level object and requires "lower". It hands each word-map object to tokenMap,
 * which checks the type of every value before keeping it.
 */
#include "toolkit/TTS/Shared/LexiconFileDecoding.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tessaphone::LexiconFileDecoding {

// Defined outside the anonymous namespace because the lexicon cache raises the same text when a
// key it requires is absent.
const char* const missingDataDescription = "The data couldn\u2019t be read because it is missing.";

namespace {

constexpr const char* wrongFormat = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

TokenMap tokenMap(const nlohmann::json& object) {
    // Every value must be an array of strings; a number, a null or a nested object anywhere fails
    // the whole file.
    if (!object.is_object()) throw DecodeFailure(wrongFormat);
    TokenMap map;
    map.reserve(object.size());
    for (const auto& [word, list] : object.items()) {
        if (!list.is_array()) throw DecodeFailure(wrongFormat);
        std::vector<std::string> tokens;
        tokens.reserve(list.size());
        for (const auto& token : list) {
            if (!token.is_string()) throw DecodeFailure(wrongFormat);
            tokens.push_back(token.get<std::string>());
        }
        map.emplace(word, std::move(tokens));
    }
    return map;
}

}  // namespace

std::string readWholeFile(const std::filesystem::path& file) {
    // Binary mode passes the bytes to the JSON parser without newline translation.
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        throw DecodeFailure("The file \u201c" + file.filename().string() + "\u201d couldn\u2019t be opened.");
    std::stringstream text;
    // Copying the stream buffer reads to the end of the file in one step.
    text << stream.rdbuf();
    return text.str();
}

TokenLexiconFile decode(std::string_view text) {
    // With exceptions turned off, bad JSON gives a discarded value, which the next line turns into
    // DecodeFailure in place of a parser exception.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) throw DecodeFailure(wrongFormat);
    TokenLexiconFile file;
    const auto lower = document.find("lower");
    // An absent "lower" is reported as missing data, while a "lower" of the wrong type is a format
    // error.
    if (lower == document.end()) throw DecodeFailure(missingDataDescription);
    file.lower = tokenMap(*lower);
    if (const auto found = document.find("caseSensitive"); found != document.end()) file.caseSensitive = tokenMap(*found);
    // "hAspire" is kept as a list of strings in file order; any element that is not a string fails
    // the decode.
    if (const auto found = document.find("hAspire"); found != document.end()) {
        if (!found->is_array()) throw DecodeFailure(wrongFormat);
        std::vector<std::string> words;
        for (const auto& word : *found) {
            if (!word.is_string()) throw DecodeFailure(wrongFormat);
            words.push_back(word.get<std::string>());
        }
        file.hAspire = std::move(words);
    }
    return file;
}

}  // namespace tessaphone::LexiconFileDecoding
