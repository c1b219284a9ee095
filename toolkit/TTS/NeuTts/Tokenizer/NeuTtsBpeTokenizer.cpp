/*
 * Loads a tokenizer.json into a byte-level BPE tokenizer. The public constructor reads and
 * validates the JSON inside a lambda that fills a Parsed bundle, then delegates to the private
 * constructor. That constructor moves the vocab, merge ranks and split pattern into the
 * ByteLevelBpe core and keeps the added tokens aside for tokenId. The split pattern comes from a
 * Split entry of the pre-tokenizer when one is found, else from defaultPattern.
 */
#include "toolkit/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"

namespace tessaphone {

TokenizerError::TokenizerError(std::string message, std::string detail)
    : Error(std::move(message)), detail_(std::move(detail)) {}

TokenizerError TokenizerError::malformedTokenizerJson(const std::string& detail) {
    return {"Malformed tokenizer.json: " + detail, detail};
}

struct NeuTtsBpeTokenizer::Parsed {
    std::unordered_map<std::string, int64_t> vocab;
    std::unordered_map<std::string, int64_t> mergeRank;
    std::unordered_map<std::string, int64_t> addedTokens;
    std::string pattern;
};

namespace {

// Reads the whole file at once. Read and parse errors propagate unchanged, not as TokenizerError.
nlohmann::json readJson(const std::filesystem::path& url) { return nlohmann::json::parse(platform::sys::readFile(url)); }

// Only an object with type "Split" and a string at pattern.Regex yields a pattern. Any other
// shape, including a pattern under another key, yields nullopt so the caller keeps looking.
std::optional<std::string> patternOf(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string() || type->get<std::string>() != "Split") return std::nullopt;
    const auto pattern = object.find("pattern");
    if (pattern == object.end() || !pattern->is_object()) return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
    return regex->get<std::string>();
}

}  // namespace

std::string_view NeuTtsBpeTokenizer::defaultPattern() {
    // Built once on first call. The alternatives try, in order: case-insensitive contractions,
    // letter runs with one optional leading non-letter, single digits, punctuation runs, and
    // whitespace runs.
    static const std::string pattern = std::string("(?i:'s|'t|'re|'ve|'m|'ll|'d)") + "|" +
                                       "[^\\r\\n\\p{L}\\p{N}]?\\p{L}+" + "|" + "\\p{N}" + "|" +
                                       " ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*" + "|" + "\\s*[\\r\\n]+" + "|" +
                                       "\\s+(?!\\S)" + "|" + "\\s+";
    return pattern;
}

std::optional<std::string> NeuTtsBpeTokenizer::extractSplitPattern(const nlohmann::json& root) {
    const auto pre = root.find("pre_tokenizer");
    if (pre == root.end() || !pre->is_object()) return std::nullopt;
    // The pre-tokenizer's own Split wins. Otherwise the first Split member of its pretokenizers
    // array is used, checked in order.
    if (auto own = patternOf(*pre)) return own;
    const auto members = pre->find("pretokenizers");
    if (members == pre->end() || !members->is_array()) return std::nullopt;
    for (const auto& member : *members) {
        if (auto pattern = patternOf(member)) return pattern;
    }
    return std::nullopt;
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL)
    : NeuTtsBpeTokenizer([&] {
          const nlohmann::json root = readJson(tokenizerJsonURL);
          if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");
          const auto model = root.find("model");
          if (model == root.end() || !model->is_object() || !model->contains("vocab") ||
              !(*model)["vocab"].is_object()) {
              throw TokenizerError::malformedTokenizerJson("missing model.vocab");
          }
          Parsed parsed;
          for (const auto& [key, value] : (*model)["vocab"].items()) {
              // Vocabulary entries whose id is not an integer are skipped silently.
              if (value.is_number_integer()) parsed.vocab[key] = value.get<int64_t>();
          }
          const auto merges = model->find("merges");
          if (merges == model->end() || !merges->is_array()) {
              throw TokenizerError::malformedTokenizerJson("missing model.merges");
          }
          // rank counts every element, skipped ones included, so a merge's rank is its position in
          // the list. The string form "a b" and the array form ["a","b"] give the same key. A pair
          // listed twice keeps the later, higher rank because assignment overwrites it.
          int64_t rank = 0;
          for (const auto& element : *merges) {
              if (element.is_string()) {
                  parsed.mergeRank[element.get<std::string>()] = rank;
              } else if (element.is_array() && element.size() == 2 && element[0].is_string() &&
                         element[1].is_string()) {
                  parsed.mergeRank[element[0].get<std::string>() + " " + element[1].get<std::string>()] = rank;
              }
              ++rank;
          }
          const auto added = root.find("added_tokens");
          if (added != root.end() && added->is_array()) {
              for (const auto& token : *added) {
                  // Malformed added-token entries are skipped rather than refused, and a repeated
                  // content keeps the last id.
                  if (!token.is_object()) continue;
                  const auto content = token.find("content");
                  const auto id = token.find("id");
                  if (content == token.end() || !content->is_string() || id == token.end() ||
                      !id->is_number_integer()) {
                      continue;
                  }
                  parsed.addedTokens[content->get<std::string>()] = id->get<int64_t>();
              }
          }
          // A file without a usable Split pattern falls back to defaultPattern.
          parsed.pattern = extractSplitPattern(root).value_or(std::string(defaultPattern()));
          return parsed;
      }()) {}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(Parsed parsed)
    : core_(std::move(parsed.vocab), std::move(parsed.mergeRank), parsed.pattern),
      addedTokens_(std::move(parsed.addedTokens)) {}

std::optional<int64_t> NeuTtsBpeTokenizer::tokenId(std::string_view token) const {
    const std::string key(token);
    // Added tokens are checked first, so text that is also in the vocabulary resolves to its added
    // id.
    if (const auto found = addedTokens_.find(key); found != addedTokens_.end()) return found->second;
    if (const auto found = core_.vocab().find(key); found != core_.vocab().end()) return found->second;
    return std::nullopt;
}

}  // namespace tessaphone
