#include "toolkit/ASR/Parakeet/Unified/UnifiedModelFamily.hpp"

#include <string_view>

namespace tessaphone {

namespace {

std::string_view filePrefix(UnifiedModelFamily::Kind kind) {
    switch (kind) {
        case UnifiedModelFamily::Kind::nemotronMultilingual:
            return "nemotron_unified";
        case UnifiedModelFamily::Kind::parakeetEnglish:
            return "parakeet_unified";
    }
    return {};
}

}  // namespace

std::string UnifiedModelFamily::offlineEncoderFile(UnifiedEncoderPrecision precision) const {
    std::string file(filePrefix(kind_));
    file += precision == UnifiedEncoderPrecision::int8 ? "_encoder_int8.mlmodelc" : "_encoder.mlmodelc";
    return file;
}

}  // namespace tessaphone
