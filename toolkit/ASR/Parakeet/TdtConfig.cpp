#include "toolkit/ASR/Parakeet/TdtConfig.hpp"

namespace tessaphone {

// Keeps one default decoder configuration, built on first use, for the whole process.
const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig config;
    return config;
}

}  // namespace tessaphone
