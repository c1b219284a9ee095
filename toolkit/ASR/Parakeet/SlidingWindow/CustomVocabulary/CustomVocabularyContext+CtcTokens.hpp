#pragma once

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

namespace tessaphone {

/// What CustomVocabularyContext::loadWithCtcTokens returns: the list, every term with CTC ids, and the
/// loaded model set.
struct CustomVocabularyContext::LoadedWithCtcTokens {
    CustomVocabularyContext vocab;
    CtcModels models;
};

}  // namespace tessaphone
