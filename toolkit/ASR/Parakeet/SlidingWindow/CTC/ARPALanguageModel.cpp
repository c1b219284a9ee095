/*
 * Reads an ARPA n-gram file into unigram and bigram tables and scores a word given an optional
 * previous word. ARPALineReader turns the file into trimmed lines and flags the over-long and
 * non-UTF-8 ones. `load` skips flagged lines, tracks the current section header and stores entries
 * only from the 1-gram and 2-gram sections, scaling probabilities and back-offs by `log10ToNat`.
 * `score` answers from a stored bigram when there is one. Otherwise it adds the previous word's
 * unigram back-off to the word's unigram probability or `unkLogProb`.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/text/CharacterSet.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

namespace {

// A function-local static, built on first use and shared by every load.
const AppLogger& logger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

/// Lines of a file read in chunks of 64 KiB, each trimmed of white space at both ends.
class ARPALineReader {
public:
    struct Line {
        std::string text;
        /// The bytes are not UTF-8, or the line was longer than the limit (its text is then empty).
        bool invalidUtf8 = false;
        bool tooLong = false;
    };

    explicit ARPALineReader(std::FILE* file) : file_(file, &std::fclose) {}

    std::optional<Line> readLine() {
        while (true) {
            // The search starts at `scanned_`, so bytes already searched are not scanned again
            // after another chunk is appended.
            const auto feed = buffer_.find('\n', scanned_);
            if (feed != std::string::npos) {
                // `feed` is the line's length in bytes; a complete line over the limit is flagged
                // even though it fits in the buffer.
                if (feed > ARPALanguageModel::maximumLineBytes) skippingLongLine_ = true;
                Line line = finish(buffer_.substr(0, feed));
                buffer_.erase(0, feed + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = buffer_.size();
            // A partial line already over the limit is thrown away. Later chunks keep being
            // cleared here until its newline arrives, and then `finish` reports it once as too
            // long, with empty text.
            if (buffer_.size() > ARPALanguageModel::maximumLineBytes) {
                // Keep nothing of an over-long line: drop what was read and skip to its end.
                skippingLongLine_ = true;
                buffer_.clear();
                scanned_ = 0;
            }
            if (endOfFile_) {
                // At end of file, nothing is returned only when no bytes remain and no skipped
                // line is pending, so a final line without a newline, or an over-long one, is
                // still delivered.
                if (buffer_.empty() && !skippingLongLine_) return std::nullopt;
                Line line = finish(std::move(buffer_));
                buffer_.clear();
                scanned_ = 0;
                return line;
            }
            char chunk[65536];
            const size_t read = std::fread(chunk, 1, sizeof chunk, file_.get());
            // A read of zero bytes, whether at end of file or on a read error, ends reading.
            if (read == 0) endOfFile_ = true;
            buffer_.append(chunk, read);
        }
    }

private:
    Line finish(std::string bytes) {
        Line line;
        // Clearing the flag here lets the next line read normally.
        if (skippingLongLine_) {
            skippingLongLine_ = false;
            line.tooLong = true;
            return line;
        }
        if (!platform::text::isValidUtf8(bytes)) {
            line.invalidUtf8 = true;
            // The repaired text is only used in the warning; `load` skips the line.
            line.text = platform::text::repairUtf8(bytes);
        } else {
            line.text = std::move(bytes);
        }
        line.text = platform::text::trimmingCharacters(line.text,
                                                       platform::text::CharacterSet::whitespacesAndNewlines());
        return line;
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    std::string buffer_;
    size_t scanned_ = 0;
    bool endOfFile_ = false;
    bool skippingLongLine_ = false;
};

/// The whole field as a finite number; nothing for text, NaN or infinity.
std::optional<float> number(const std::string& field) {
    // `strtof` would skip leading white space itself, so this rejects a field such as " 1". The
    // end check rejects trailing text: "-1.5" reads as -1.5, "-1.5x" as nothing. An overflow
    // returns an infinity and is rejected as well.
    if (field.empty() || std::isspace(static_cast<unsigned char>(field.front()))) return std::nullopt;
    char* end = nullptr;
    const float value = std::strtof(field.c_str(), &end);
    if (end != field.c_str() + field.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Empty fields are kept: "a\t\tb" gives "a", "" and "b", and empty text gives one empty field, so
// `fields.front()` always exists.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const auto found = text.find(separator, start);
        fields.push_back(text.substr(start, found == std::string::npos ? std::string::npos : found - start));
        if (found == std::string::npos) return fields;
        start = found + 1;
    }
}

/// The back-off of a field: its number, or 0 when the field is absent or does not read as a finite
/// number (text, NaN, an infinity, a value beyond the float range). The entry is kept either way.
float backoff(const std::vector<std::string>& fields, size_t index) {
    if (index >= fields.size()) return 0.0f;
    return number(fields[index]).value_or(0.0f);
}

}  // namespace

ARPAError::ARPAError(std::filesystem::path path)
    : Error("Cannot open ARPA file: " + path.string()), path_(std::move(path)) {}

ARPAError ARPAError::cannotOpen(const std::filesystem::path& path) { return ARPAError(path); }

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& url) {
    std::FILE* file = std::fopen(url.c_str(), "rb");
    // `fopen` can succeed on a directory, so a directory is refused separately, after closing the
    // handle.
    if (!file || std::filesystem::is_directory(url)) {
        if (file) std::fclose(file);
        throw ARPAError::cannotOpen(url);
    }
    // The reader takes ownership of the handle and closes it.
    ARPALineReader reader(file);
    ARPALanguageModel model;
    std::string section;
    while (const auto line = reader.readLine()) {
        if (line->tooLong) {
            logger().warning("Skipping ARPA line longer than " + std::to_string(maximumLineBytes) + " bytes");
            continue;
        }
        const std::string& text = line->text;
        if (line->invalidUtf8) {
            logger().warning("Skipping malformed ARPA line: " + text);
            continue;
        }
        // `\end\` stops reading, so anything after it is ignored.
        if (text.empty() || text.starts_with("\\data\\")) continue;
        if (text == "\\end\\") break;
        // Any other backslash line, such as "\1-grams:", becomes the current section; entries from
        // sections other than 1-grams and 2-grams are parsed but not stored.
        if (text.starts_with("\\")) {
            section = text;
            continue;
        }
        // The counts inside `\data\` are not used.
        if (text.starts_with("ngram ")) continue;
        auto fields = split(text, '\t');
        // The first tab field must be a finite number: "-2.3\thello\t-0.5" gives -2.3, while
        // "x\thello" is skipped with a warning.
        const auto probability = number(fields.front());
        if (!probability) {
            logger().warning("Skipping malformed ARPA line: " + text);
            continue;
        }
        if (section == "\\1-grams:") {
            if (fields.size() < 2) continue;
            // A repeated word overwrites the earlier entry. For "-1\tthe\t-0.3", the stored pair
            // is -1 × log10ToNat and -0.3 × log10ToNat; a missing back-off is stored as 0.
            model.unigrams[fields[1]] = {*probability * log10ToNat, backoff(fields, 2) * log10ToNat};
        } else if (section == "\\2-grams:") {
            // "p<TAB>first second[<TAB>backoff]": the words share one field.
            if (fields.size() >= 2 && fields[1].find(' ') != std::string::npos) {
                // For "-1.2\tof  the\t-0.1", the split gives "of", "", "the"; removing empties
                // leaves two words. The fields become "-1.2", "of", "the", "-0.1", so the indices
                // below match the tab-separated form.
                auto words = split(fields[1], ' ');
                std::erase(words, std::string());
                if (words.size() != 2) continue;
                fields.erase(fields.begin() + 1);
                fields.insert(fields.begin() + 1, words.begin(), words.end());
            }
            // A bigram needs both words; a line with only a probability and one word is skipped
            // without a warning.
            if (fields.size() < 3) continue;
            model.bigrams[fields[1]][fields[2]] = {*probability * log10ToNat, backoff(fields, 3) * log10ToNat};
        }
    }
    return model;
}

// Example: with prev "of" and word "the", a stored bigram returns its probability alone, with no
// back-off added. Otherwise the weight is the unigram back-off of "of", or 0 when "of" or `prev`
// is absent. That weight is added to the unigram probability of "the", or to `unkLogProb` when
// "the" is unknown.
float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
    float weight = 0;
    if (prev) {
        if (const auto first = bigrams.find(*prev); first != bigrams.end()) {
            if (const auto pair = first->second.find(word); pair != first->second.end()) return pair->second.logProb;
        }
        if (const auto context = unigrams.find(*prev); context != unigrams.end()) weight = context->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return weight + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace tessaphone
