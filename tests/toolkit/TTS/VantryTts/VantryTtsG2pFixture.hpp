/*
 * Writes G2P resources into a temporary directory that each fixture owns, then builds a
 * VantryTtsG2p from those paths. The lexicon and aux files have fixed names, so each write
 * replaces the previous file of that kind. writeBytes stores raw bytes, which lets a test supply
 * data that is not a valid deflate stream. emptyAux holds the four top-level keys the aux reader
 * requires, each one empty.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/compress/RawDeflate.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsG2p.hpp"

namespace tessaphone::testing {

/// Small VantryTTS front-end resources written by a test: a lexicon (its text is deflated into
/// "vantrytts_en_us_lexicon.tsv.zz") and an auxiliary JSON file.
class VantryTtsG2pFixture {
public:
    // deflateRaw compresses the text into the raw deflate form that the lexicon reader inflates.
    std::filesystem::path writeLexicon(const std::string& text) { return writeBytes(platform::compress::deflateRaw(text)); }
    std::filesystem::path writeBytes(const std::string& bytes) {
        const auto path = dir_ / "vantrytts_en_us_lexicon.tsv.zz";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path writeAux(const std::string& json) {
        const auto path = dir_ / "vantrytts_en_us_g2p_aux.json";
        std::ofstream(path, std::ios::binary) << json;
        return path;
    }
    VantryTtsG2p build(const std::string& lexicon, const std::string& aux) {
        return VantryTtsG2p(writeLexicon(lexicon), writeAux(aux));
    }
    static constexpr const char* emptyAux = R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})";

private:
    TemporaryDirectory dir_;
};

}  // namespace tessaphone::testing
