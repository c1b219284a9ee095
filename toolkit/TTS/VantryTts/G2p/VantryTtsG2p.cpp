/*
 * Builds the read-only tables of the grapheme-to-phoneme front end from two files and answers word
 * lookups against them. The lexicon is inflated as raw DEFLATE, checked as UTF-8 and split into
 * tab-separated rows keyed by their first column. The auxiliary JSON is shape-checked in full
 * before any of it is read, so the later at() and get<std::string>() calls cannot meet a missing
 * section or a value that is not a string. The default constructor only locates the bundle's two
 * files and assigns the result of the two-path constructor to itself, so both constructors build
 * the same tables.
 */
#include "toolkit/TTS/VantryTts/G2p/VantryTtsG2p.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/compress/RawDeflate.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsG2pResources.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsText.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"

namespace tessaphone {

namespace {

// Capacity reserved before the lexicon map is filled, so the bulk insert does not rehash again and
// again; it is a hint only and puts no limit on the number of rows.
constexpr std::size_t kReservedRows = 140000;

// Reads the whole file as bytes. A file that cannot be opened throws no_such_file_or_directory,
// and a stream failure during the read throws io_error, both as std::system_error naming the path.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "cannot open " + path.string());
    }
    std::ostringstream buffer;
    buffer << file.rdbuf();
    if (file.bad()) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot read " + path.string());
    return buffer.str();
}

// An absent column and an empty column both give nullopt, so a row never holds an empty optional
// form.
std::optional<std::string> field(const std::vector<std::string_view>& fields, std::size_t index) {
    if (index >= fields.size() || fields[index].empty()) return std::nullopt;
    return std::string(fields[index]);
}

// Column 0 is the key, column 1 the required default form, and columns 2 to 7 fill final, unstr,
// vowel, pause, start and rvar in that order. For example "w\tA\t\tB" yields key w, mid A, no
// final and unstr B. Blank lines and lines without a tab are skipped, a last line without a
// newline is still read, and a repeated key keeps the later row.
void fillEntries(std::string_view text, std::unordered_map<std::string, VantryTtsG2p::Row>& entries) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        fields.clear();
        std::size_t fieldStart = 0;
        // At most eight fields are split off, so the eighth field ends at its tab and any further
        // columns are ignored.
        while (fields.size() < 8) {
            const std::size_t tab = line.find('\t', fieldStart);
            if (tab == std::string_view::npos) {
                fields.push_back(line.substr(fieldStart));
                break;
            }
            fields.push_back(line.substr(fieldStart, tab - fieldStart));
            fieldStart = tab + 1;
        }
        if (fields.size() < 2) continue;
        VantryTtsG2p::Row row{std::string(fields[1]), field(fields, 2), field(fields, 3), field(fields, 4),
                              field(fields, 5),       field(fields, 6), field(fields, 7)};
        entries.insert_or_assign(std::string(fields[0]), std::move(row));
    }
}

// Gives nullopt both when the member is missing and when it is present but not a string, so a
// phrase form of another JSON type counts as absent.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool isStringArray(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}

// Checks every section the constructor reads. Phrases must map to objects, homographs to objects
// of strings, flag_sets to arrays of strings, and letters to strings. Any missing section or stray
// type rejects the whole file.
bool auxHasExpectedShape(const nlohmann::json& root) {
    if (!root.is_object()) return false;
    const auto phrases = root.find("phrases");
    if (phrases == root.end() || !phrases->is_object()) return false;
    for (const auto& [key, value] : phrases->items()) {
        if (!value.is_object()) return false;
    }
    const auto homographs = root.find("homographs");
    if (homographs == root.end() || !homographs->is_object()) return false;
    for (const auto& [word, forms] : homographs->items()) {
        if (!forms.is_object()) return false;
        for (const auto& [key, pron] : forms.items()) {
            if (!pron.is_string()) return false;
        }
    }
    const auto flagSets = root.find("flag_sets");
    if (flagSets == root.end() || !flagSets->is_object()) return false;
    for (const auto& [name, words] : flagSets->items()) {
        if (!isStringArray(words)) return false;
    }
    const auto letters = root.find("letters");
    if (letters == root.end() || !letters->is_object()) return false;
    for (const auto& [letter, name] : letters->items()) {
        if (!name.is_string()) return false;
    }
    return true;
}

// A set name that flag_sets lacks gives an empty set; the shape check has already made every
// element a string.
std::unordered_set<std::string> flagSet(const nlohmann::json& flagSets, const char* name) {
    std::unordered_set<std::string> words;
    const auto found = flagSets.find(name);
    if (found == flagSets.end()) return words;
    for (const auto& word : *found) words.insert(word.get<std::string>());
    return words;
}

}  // namespace

// The bundle path is resolved once per process. is_regular_file is given an error_code, so a
// filesystem error reads as "not a file" instead of throwing.
VantryTtsG2p::VantryTtsG2p() {
    const auto& bundle = VantryTtsG2pResources::bundle();
    const auto lexicon = bundle ? *bundle / VantryTtsG2pResources::lexiconFileName : std::filesystem::path();
    const auto aux = bundle ? *bundle / VantryTtsG2pResources::auxFileName : std::filesystem::path();
    std::error_code error;
    if (!bundle || !std::filesystem::is_regular_file(lexicon, error) || !std::filesystem::is_regular_file(aux, error)) {
        throw VantryTtsError::tokenizerFailed("bundled G2P resources missing");
    }
    *this = VantryTtsG2p(lexicon, aux);
}

VantryTtsG2p::VantryTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL) {
    const std::string compressed = readFile(lexiconURL);
    std::string text;
    try {
        // An inflate failure, including output past maxLexiconBytes, surfaces as tokenizerFailed
        // with the inflater's message appended.
        text = platform::compress::inflateRaw(compressed, maxLexiconBytes);
    } catch (const platform::compress::RawDeflateError& error) {
        throw VantryTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + error.what());
    }
    if (!platform::text::isValidUtf8(text)) throw VantryTtsError::tokenizerFailed("lexicon is not UTF-8");
    entries_.reserve(kReservedRows);
    fillEntries(text, entries_);

    const nlohmann::json root = nlohmann::json::parse(readFile(auxURL));
    if (!auxHasExpectedShape(root)) throw VantryTtsError::tokenizerFailed("malformed G2P aux JSON");

    for (const auto& [key, value] : root.at("phrases").items()) {
        // Forms are taken in the order of PhraseEntry's fields: the JSON member r fills rvar, and
        // atEndOnly starts false.
        PhraseEntry entry{stringMember(value, "mid"),   stringMember(value, "midcap"),   stringMember(value, "final"),
                          stringMember(value, "vowel"), stringMember(value, "start"),    stringMember(value, "startcap"),
                          stringMember(value, "r"),     false};
        const auto flags = value.find("flags");
        // A flags member that is not an array of strings is ignored; atEndOnly becomes true when
        // any flag equals $atend.
        if (flags != value.end() && isStringArray(*flags)) {
            for (const auto& flag : *flags) entry.atEndOnly = entry.atEndOnly || flag.get<std::string>() == "$atend";
        }
        // Counts the words of the phrase key as runs of non-space bytes, so "a  lot of" gives 3
        // despite the double space. maxPhraseLength_ starts at 1 and only grows, so it is never
        // below 1.
        int64_t words = 0;
        bool inWord = false;
        for (char c : key) {
            if (c == ' ') {
                inWord = false;
            } else if (!inWord) {
                inWord = true;
                ++words;
            }
        }
        maxPhraseLength_ = std::max(maxPhraseLength_, words);
        phrases_.insert_or_assign(key, std::move(entry));
    }
    for (const auto& [word, forms] : root.at("homographs").items()) {
        // operator[] creates the word's inner table, so a homograph whose forms object is empty
        // still gets an empty entry.
        auto& table = homographs_[word];
        for (const auto& [key, pron] : forms.items()) table[key] = pron.get<std::string>();
    }
    const auto& flagSets = root.at("flag_sets");
    verbf_ = flagSet(flagSets, "verbf");
    verbsf_ = flagSet(flagSets, "verbsf");
    nounf_ = flagSet(flagSets, "nounf");
    pastf_ = flagSet(flagSets, "pastf");
    verbextend_ = flagSet(flagSets, "verbextend");
    pauseWords_ = flagSet(flagSets, "pause");
    for (const auto& word : flagSet(flagSets, "brk")) pauseWords_.insert(word);
    // Words listed under abbrev are removed from the allcaps set, so this must run after that set
    // is built. A word found only in abbrev is never added.
    allcapsWords_ = flagSet(flagSets, "allcaps");
    for (const auto& word : flagSet(flagSets, "abbrev")) allcapsWords_.erase(word);
    for (const auto& [letter, name] : root.at("letters").items()) letters_[letter] = name.get<std::string>();
}

// The exact form, after U+2019 is normalised, is tried before the lower-case form, so a
// capitalised row wins. The pointer refers into entries_ and stays valid only while this object
// lives and is not assigned to.
const VantryTtsG2p::Row* VantryTtsG2p::lookup(std::string_view word) const {
    const std::string key = VantryTtsText::apostrophes(word);
    if (const auto found = entries_.find(key); found != entries_.end()) return &found->second;
    if (const auto found = entries_.find(VantryTtsText::lower(key)); found != entries_.end()) return &found->second;
    return nullptr;
}

}  // namespace tessaphone
