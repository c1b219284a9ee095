#include "platform/audio/AudioCommonFormat.hpp"

namespace platform::audio {

std::string_view description(AudioCommonFormat format) {
    switch (format) {
        case AudioCommonFormat::pcmFormatFloat32:
            return "Float32";
        case AudioCommonFormat::pcmFormatFloat64:
            return "Float64";
        case AudioCommonFormat::pcmFormatInt16:
            return "Int16";
        case AudioCommonFormat::pcmFormatInt32:
            return "Int32";
        case AudioCommonFormat::otherFormat:
            break;
    }
    return "Other";
}

uint32_t bytesPerSample(AudioCommonFormat format) {
    switch (format) {
        case AudioCommonFormat::pcmFormatFloat32:
            return 4;
        case AudioCommonFormat::pcmFormatFloat64:
            return 8;
        case AudioCommonFormat::pcmFormatInt16:
            return 2;
        case AudioCommonFormat::pcmFormatInt32:
            return 4;
        case AudioCommonFormat::otherFormat:
            break;
    }
    return 0;
}

}  // namespace platform::audio
