#pragma once
// Generated inputs for the taggers' fuzz calls in the unit tests: spoken phrases cut, spliced and
// salted with ill-formed bytes, and plain random bytes. Each returns the sum of `run` over its
// inputs, so a test can check that some of them gave a result.

#include <string>
#include <vector>

namespace wordshaper::testing {

/// `rounds` texts, each a seed with up to three edits: a random byte inserted, up to eight bytes
/// erased, another seed inserted, or the text cut before a random offset.
template <class Rng, class Run>
int runOnEditedSeeds(Rng& rng, const std::vector<std::string>& seeds, int rounds, Run&& run) {
    int results = 0;
    for (int i = 0; i < rounds; ++i) {
        std::string text = seeds[rng() % seeds.size()];
        const int edits = static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = text.empty() ? 0 : rng() % text.size();
            switch (rng() % 4) {
                case 0:
                    text.insert(at, 1, static_cast<char>(rng() % 256));
                    break;
                case 1:
                    if (!text.empty()) text.erase(at, 1 + rng() % 8);
                    break;
                case 2:
                    text.insert(at, seeds[rng() % seeds.size()]);
                    break;
                default:
                    text = text.substr(at);
                    break;
            }
        }
        results += run(text);
    }
    return results;
}

/// `rounds` strings of up to 39 random bytes.
template <class Rng, class Run>
int runOnRandomBytes(Rng& rng, int rounds, Run&& run) {
    int results = 0;
    for (int i = 0; i < rounds; ++i) {
        std::string bytes(rng() % 40, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng() % 256);
        results += run(bytes);
    }
    return results;
}

/// `editedRounds` edited seeds, then 500 strings of random bytes, from one generator.
template <class Rng, class Run>
int runOnEditedSeedsThenRandomBytes(Rng& rng, const std::vector<std::string>& seeds, int editedRounds, Run&& run) {
    const int results = runOnEditedSeeds(rng, seeds, editedRounds, run);
    return results + runOnRandomBytes(rng, 500, run);
}

}  // namespace wordshaper::testing
