/*
 * Parses a safetensors file held whole in memory. The constructor checks the length prefix and
 * every header entry, storing them as a name-sorted map of byte ranges. The accessors then copy a
 * named tensor's bytes out as int32 or float arrays, and table adds the shape-to-rows arithmetic.
 * Entry checks at construction keep each range inside the payload, so the accessors only re-check
 * dtype and byte alignment.
 */
#include "toolkit/TTS/Chatterbox/Assets/SafetensorsFile.hpp"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>

#include "platform/Float16.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"

namespace tessaphone {

namespace {


// Appends to out and stops at the first non-integer element; on false, out may be partly filled
// and the caller rejects the entry.
bool readIntegerArray(const nlohmann::json& value, std::vector<int64_t>& out) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_number_integer()) return false;
        out.push_back(element.get<int64_t>());
    }
    return true;
}

std::string quoted(const std::string& name) { return "tensor '" + name + "'"; }

}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& url) : data_(platform::sys::readFile(url)) {
    const std::string file = url.filename().string();
    if (data_.size() < 8) throw ChatterboxError::malformedAsset(file + ": truncated header");
    uint64_t length = 0;
    // The eight bytes are read little-endian from the last down, so bytes 10 02 00 00 00 00 00 00
    // give length 0x0210 = 528.
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(data_[static_cast<size_t>(i)]);
    // Bounding the length by what follows the prefix, before the cast and the iterator arithmetic,
    // keeps parsing inside data_.
    if (length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) || length > data_.size() - 8) {
        throw ChatterboxError::malformedAsset(file + ": bad JSON header");
    }
    const auto headerLength = static_cast<int64_t>(length);
    const nlohmann::json header = nlohmann::json::parse(data_.begin() + 8, data_.begin() + 8 + headerLength);
    if (!header.is_object()) throw ChatterboxError::malformedAsset(file + ": bad JSON header");
    const int64_t payloadSize = static_cast<int64_t>(data_.size()) - 8 - headerLength;
    for (const auto& [name, value] : header.items()) {
        // The format's reserved metadata key, not a tensor.
        if (name == "__metadata__") continue;
        Entry entry;
        std::vector<int64_t> offsets;
        bool good = value.is_object() && value.contains("dtype") && value["dtype"].is_string() &&
                    value.contains("shape") && readIntegerArray(value["shape"], entry.shape) &&
                    value.contains("data_offsets") && readIntegerArray(value["data_offsets"], offsets) &&
                    offsets.size() == 2;
        if (good) {
            // Offsets are relative to the payload, so payloadSize bounds the end; an empty range
            // (begin == end) is allowed.
            for (int64_t dimension : entry.shape) good = good && dimension >= 0;
            good = good && offsets[0] >= 0 && offsets[1] >= offsets[0] && offsets[1] <= payloadSize;
        }
        if (!good) throw ChatterboxError::malformedAsset(file + ": entry " + name);
        entry.dtype = value["dtype"].get<std::string>();
        entry.begin = offsets[0];
        entry.end = offsets[1];
        entries_.emplace(name, std::move(entry));
    }
    // dataStart_ is the payload's absolute position, which bytesOf adds to an entry's offsets to
    // form pointers.
    dataStart_ = 8 + headerLength;
}

const SafetensorsFile::Entry& SafetensorsFile::entry(const std::string& name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end()) throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
    return found->second;
}

std::vector<int32_t> SafetensorsFile::int32Values(const std::string& name) const {
    const Entry& e = entry(name);
    if (e.dtype != "I32") throw ChatterboxError::malformedAsset(quoted(name) + ": expected I32, got " + e.dtype);
    const int64_t bytes = e.end - e.begin;
    if (bytes % 4 != 0) {
        throw ChatterboxError::malformedAsset(quoted(name) + ": " + std::to_string(bytes) + " bytes not 4-aligned");
    }
    std::vector<int32_t> values(static_cast<size_t>(bytes / 4));
    if (bytes > 0) std::memcpy(values.data(), bytesOf(e), static_cast<size_t>(bytes));
    return values;
}

std::vector<float> SafetensorsFile::floatValues(const std::string& name) const {
    const Entry& e = entry(name);
    // The alignment test below uses 4 bytes for F32 and 2 for any other dtype.
    const int64_t size = e.dtype == "F32" ? 4 : 2;
    const int64_t bytes = e.end - e.begin;
    if (bytes % size != 0) {
        throw ChatterboxError::malformedAsset(quoted(name) + ": " + std::to_string(bytes) + " bytes not " +
                                              std::to_string(size) + "-aligned");
    }
    if (e.dtype == "F32") {
        std::vector<float> values(static_cast<size_t>(bytes / 4));
        if (bytes > 0) std::memcpy(values.data(), bytesOf(e), static_cast<size_t>(bytes));
        return values;
    }
    if (e.dtype != "F16") throw ChatterboxError::malformedAsset(quoted(name) + ": unsupported dtype " + e.dtype);
    const auto count = static_cast<size_t>(bytes / 2);
    std::vector<float> values(count);
    const char* source = bytesOf(e);
    // The payload starts wherever the JSON header ends, so a tensor may sit at an odd address.
    // Half floats are converted in place only when aligned; otherwise they are copied into an
    // aligned buffer first.
    if (reinterpret_cast<uintptr_t>(source) % alignof(platform::Float16) == 0) {
        platform::dsp::convertFloat16ToFloat({reinterpret_cast<const platform::Float16*>(source), count}, values);
    } else {
        std::vector<platform::Float16> halves(count);
        std::memcpy(halves.data(), source, count * 2);
        platform::dsp::convertFloat16ToFloat(halves, values);
    }
    return values;
}

ChatterboxTables::Table SafetensorsFile::table(const std::string& name) const {
    const Entry& e = entry(name);
    // Example: shape [2, 3, 4] gives cols 4 and rows 6, total 24 values; shape [] gives a 1 x 1
    // table; any zero dimension gives an empty table.
    int64_t cols = e.shape.empty() ? 1 : e.shape.back();
    int64_t rows = 1;
    for (size_t i = 0; i + 1 < e.shape.size(); ++i) {
        // Checked multiplication stops a huge declared shape from wrapping to a small total that
        // could match the data size.
        if (__builtin_mul_overflow(rows, e.shape[i], &rows)) {
            throw ChatterboxError::malformedAsset(quoted(name) + ": shape overflow");
        }
    }
    int64_t total = 0;
    if (__builtin_mul_overflow(rows, cols, &total)) throw ChatterboxError::malformedAsset(quoted(name) + ": shape overflow");
    std::vector<float> values = floatValues(name);
    // The element count taken from the byte range must equal the declared shape, catching headers
    // whose shape and offsets disagree.
    if (static_cast<int64_t>(values.size()) != total) {
        throw ChatterboxError::malformedAsset(quoted(name) + " shape/data mismatch");
    }
    return {rows, cols, std::move(values)};
}

}  // namespace tessaphone
