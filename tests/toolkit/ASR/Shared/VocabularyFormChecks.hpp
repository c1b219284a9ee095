#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <span>

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/VocabularyJSON.hpp"

namespace tessaphone::testing {

/// A "vocab.json" text and what reading it gives: its vocabulary, or the parse error.
struct VocabularyForm {
    const char* text;
    TokenVocabulary expected;
    bool fails;
};

/// Writes each form to `file` and reads it with `read`: a good form gives its vocabulary, a bad one
/// the recognizers' parse error.
inline void expectVocabularyForms(const std::filesystem::path& file, std::span<const VocabularyForm> forms,
                                  const std::function<TokenVocabulary()>& read) {
    for (const auto& form : forms) {
        std::ofstream(file, std::ios::trunc) << form.text;
        try {
            EXPECT_EQ(read(), form.expected) << form.text;
            EXPECT_FALSE(form.fails) << form.text;
        } catch (const ASRError& error) {
            EXPECT_TRUE(form.fails) << form.text;
            EXPECT_EQ(error.detail(), "Failed to parse vocab.json (expected array or dict)");
        }
    }
}

}  // namespace tessaphone::testing
