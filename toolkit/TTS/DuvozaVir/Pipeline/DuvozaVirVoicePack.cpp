/*
 * Holds a voice's style matrix as a flat float vector of voicePackRows × voicePackCols values,
 * built either from raw little-endian float32 bytes or from JSON rows. It hands out one row at a
 * time, split into two 128-value style halves. Both loaders end in the constructor, whose size
 * check is the one every pack passes.
 */
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirVoicePack.hpp"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirConstants.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"

namespace tessaphone {

namespace {
constexpr int64_t kValues = DuvozaVirConstants::voicePackRows * DuvozaVirConstants::voicePackCols;
// load and binaryData copy bytes straight between file and floats, which keeps the stored order
// only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "voice packs are stored little-endian");
}  // namespace

DuvozaVirVoicePack::DuvozaVirVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (static_cast<int64_t>(storage_.size()) != kValues)
        throw DuvozaVirError::invalidVoicePack("expected " + std::to_string(kValues) + " fp32 elements, got " +
                                               std::to_string(storage_.size()));
}

DuvozaVirVoicePack DuvozaVirVoicePack::load(const std::filesystem::path& url) {
    std::error_code error;
    // exists is asked with an error_code, so an unreadable path reports voicePackMissing instead
    // of throwing a filesystem error.
    if (!std::filesystem::exists(url, error)) throw DuvozaVirError::voicePackMissing(url);
    // The size is checked before anything is read, so a huge file is never held in memory.
    const auto size = static_cast<int64_t>(std::filesystem::file_size(url));
    // A size that is not a whole number of floats is reported apart from a wrong element count: 10
    // bytes fails here, while 8 bytes reaches the next check as 2 elements.
    if (size % 4 != 0)
        throw DuvozaVirError::invalidVoicePack("file size " + std::to_string(size) +
                                               " is not a multiple of sizeof(Float)=4");
    if (size != kValues * 4)
        throw DuvozaVirError::invalidVoicePack("expected " + std::to_string(kValues) + " fp32 elements, got " +
                                               std::to_string(size / 4));
    const auto bytes = platform::sys::readFile(url, static_cast<size_t>(kValues * 4));
    std::vector<float> values(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
    return DuvozaVirVoicePack(std::move(values));
}

DuvozaVirVoicePack DuvozaVirVoicePack::loadFromJSON(const std::string& data) {
    const auto document = nlohmann::json::parse(data);
    if (!document.is_object()) throw DuvozaVirError::invalidVoicePack("JSON voice pack is not an object");
    std::vector<float> values;
    values.reserve(static_cast<size_t>(kValues));
    for (int64_t row = 1; row <= DuvozaVirConstants::voicePackRows; ++row) {
        const auto member = document.find(std::to_string(row));
        const bool good = member != document.end() && member->is_array() &&
                          static_cast<int64_t>(member->size()) == DuvozaVirConstants::voicePackCols &&
                          std::all_of(member->begin(), member->end(), [](const auto& v) { return v.is_number(); });
        if (!good)
            throw DuvozaVirError::invalidVoicePack("JSON voice pack row " + std::to_string(row) + " missing or not 256 numbers");
        // Each number is read as a double and narrowed to float, and rows are appended in order,
        // so row r starts at offset (r - 1) × voicePackCols.
        for (const auto& value : *member) values.push_back(static_cast<float>(value.template get<double>()));
    }
    return DuvozaVirVoicePack(std::move(values));
}

std::string DuvozaVirVoicePack::binaryData() const {
    std::string bytes(storage_.size() * 4, '\0');
    std::memcpy(bytes.data(), storage_.data(), bytes.size());
    return bytes;
}

DuvozaVirVoicePack::Slice DuvozaVirVoicePack::slice(int64_t tokenCount) const {
    // The row is tokenCount - 1 clamped into range: 0 or 1 token gives row 0, 5 tokens give row 4,
    // and any count past the last row uses the last row.
    const int64_t row = std::min<int64_t>(std::max<int64_t>(tokenCount - 1, 0), DuvozaVirConstants::voicePackRows - 1);
    const auto begin = storage_.begin() + row * DuvozaVirConstants::voicePackCols;
    // Values 128..255 become styleS and values 0..127 become styleTimbre, in the Slice's field
    // order.
    return {std::vector<float>(begin + 128, begin + 256), std::vector<float>(begin, begin + 128)};
}

}  // namespace tessaphone
