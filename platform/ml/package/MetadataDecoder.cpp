/*
 * Fills a model's metadata record from its protobuf message. Fields 1 to 4 give the description,
 * version string, author and license, and each field 100 is a nested key/value entry that
 * stringMapEntry decodes into creatorDefined; unknown fields are skipped.
 */
#include <string>
#include <utility>

#include "platform/ml/package/ModelDecoding.hpp"

namespace platform::ml::package::decoding {

void ModelDecoder::metadata(ProtoReader reader, MLModelMetadata& metadata) {
    Field field;
    while (reader.next(field)) {
        switch (field.number) {
            case 1:
                metadata.description = reader.stringValue(field);
                break;
            case 2:
                metadata.versionString = reader.stringValue(field);
                break;
            case 3:
                metadata.author = reader.stringValue(field);
                break;
            case 4:
                metadata.license = reader.stringValue(field);
                break;
            case 100: {
                // Several entries may share a key; a later entry with the same key replaces the
                // earlier value.
                auto [key, value] = stringMapEntry(reader.message(field));
                metadata.creatorDefined[key] = std::move(value);
                break;
            }
            default:
                break;
        }
    }
}

std::pair<std::string, std::string> ModelDecoder::stringMapEntry(ProtoReader reader) {
    std::pair<std::string, std::string> entry;
    Field field;
    while (reader.next(field)) {
        // Both tests run for every field, so a repeated number keeps its last occurrence, and a
        // missing key or value stays an empty string.
        if (field.number == 1) entry.first = reader.stringValue(field);
        if (field.number == 2) entry.second = reader.stringValue(field);
    }
    return entry;
}

}  // namespace platform::ml::package::decoding
