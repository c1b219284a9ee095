/*
 * Maps each AudioSource case to the fixed name written into messages; a value outside both cases
 * yields an empty view.
 */
#include "toolkit/Shared/AudioSource.hpp"

namespace tessaphone {

std::string_view caseName(AudioSource source) {
    switch (source) {
        case AudioSource::microphone:
            return "microphone";
        case AudioSource::system:
            return "system";
    }
    return "";
}

}  // namespace tessaphone
