#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessaphone {

/// One voice's style matrix: 510 rows of 256 floats, row r the style for an utterance of r + 1
/// phonemes (values 0..127 the timbre half, 128..255 the prosody half). An immutable value.
class DuvozaVirVoicePack {
public:
    struct Slice {
        std::vector<float> styleS;
        std::vector<float> styleTimbre;
    };

    /// Throws DuvozaVirError invalidVoicePack unless there are exactly 130560 values.
    explicit DuvozaVirVoicePack(std::vector<float> storage);

    /// The binary form: 522240 bytes of little-endian float32. Throws voicePackMissing, invalidVoicePack.
    static DuvozaVirVoicePack load(const std::filesystem::path& url);
    /// The JSON form: members "1".."510", each 256 numbers.
    static DuvozaVirVoicePack loadFromJSON(const std::string& data);

    const std::vector<float>& storage() const { return storage_; }
    /// The binary form, byte for byte.
    std::string binaryData() const;
    /// The row for a phoneme count, clamped to 1..510.
    Slice slice(int64_t tokenCount) const;

private:
    std::vector<float> storage_;
};

}  // namespace tessaphone
