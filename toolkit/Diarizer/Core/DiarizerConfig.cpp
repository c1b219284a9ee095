/*
 * The shared default settings, each member at its in-class initializer.
 */
#include "toolkit/Diarizer/Core/DiarizerConfig.hpp"

namespace tessaphone {

const DiarizerConfig DiarizerConfig::defaultConfig{};

}  // namespace tessaphone
