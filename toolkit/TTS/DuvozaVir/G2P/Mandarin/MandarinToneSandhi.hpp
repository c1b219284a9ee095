#pragma once

#include <string>
#include <utility>
#include <vector>

#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinBopomofo.hpp"

namespace tessaphone {

/// Whether a written 儿 is the rhotic suffix of the syllable before it, and the folding of such
/// suffix syllables into their predecessors.
namespace MandarinErhua {

/// `word` and `preceding` are the Characters of a word and of what precedes it in the run.
bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding);
/// Folds every "er" marked as a suffix into the syllable before it (walking from the end).
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

}  // namespace MandarinErhua

/// The tone changes of 不, 一 and runs of third tones over a flat run of syllables.
namespace MandarinToneSandhi {
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
}

/// The same changes using word boundaries (half-open syllable index ranges) and one
/// part-of-speech tag per word. Ranges reaching outside the syllables are clipped to them.
namespace MandarinToneSandhiPOS {
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
           const std::vector<std::pair<size_t, size_t>>& words, const std::vector<std::string>& tags);
}

}  // namespace tessaphone
