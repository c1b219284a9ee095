#pragma once

#include <string>
#include <string_view>

/// Rewrites an American phoneme string (Misaki notation) into its British form, for the neural
/// model's words on British voices: one-to-one substitutions, the non-rhotic "ɹ", and vowel quality.
namespace tessaphone::MisakiBritishFallback {

std::string fromAmerican(std::string_view phonemes);

}  // namespace tessaphone::MisakiBritishFallback
