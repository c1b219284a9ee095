/*
 * Defines the interface's virtual destructor out of line, as defaulted.
 */
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"

namespace tessaphone {

StreamingAsrManager::~StreamingAsrManager() = default;

}  // namespace tessaphone
