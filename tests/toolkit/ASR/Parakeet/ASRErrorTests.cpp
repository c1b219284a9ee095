/*
 * Checks that each ASRError factory sets the matching kind and a readable description, that what()
 * returns that same text, and that the payloads passed in (file path, underlying exception,
 * detail) can be read back. Factories that take an underlying exception fold its message into the
 * description.
 */
#include <gtest/gtest.h>
#include <stdexcept>

#include "toolkit/ASR/Parakeet/ASRError.hpp"

namespace tessaphone {
namespace {

TEST(ASRErrorTest, DescriptionsAndKinds) {
    const auto underlying = std::make_exception_ptr(std::runtime_error("disk unplugged"));
    struct Case {
        ASRError error;
        ASRError::Kind kind;
        std::string text;
    };
    // unsupportedPlatform passes its message through without a prefix; the factories taking an
    // exception_ptr append the wrapped exception's what() text.
    const Case cases[] = {
        {ASRError::processingFailed("bad shape"), ASRError::Kind::processingFailed,
         "ASR processing failed: bad shape"},
        {ASRError::unsupportedPlatform("needs a newer system"), ASRError::Kind::unsupportedPlatform,
         "needs a newer system"},
        {ASRError::streamingConversionFailed(underlying), ASRError::Kind::streamingConversionFailed,
         "Streaming audio conversion failed: disk unplugged"},
        {ASRError::fileAccessFailed("/tmp/a b.wav", underlying), ASRError::Kind::fileAccessFailed,
         "Failed to access audio file at /tmp/a b.wav: disk unplugged"},
        {ASRError::encoderInstantiationFailed("no memory"), ASRError::Kind::encoderInstantiationFailed,
         "Encoder ANE program failed to instantiate: no memory"},
        {ASRError::notInitialized(), ASRError::Kind::notInitialized,
         "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), ASRError::Kind::invalidAudioData,
         "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), ASRError::Kind::modelLoadFailed,
         "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), ASRError::Kind::modelCompilationFailed,
         "CoreML model compilation failed after recovery attempts."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.errorDescription(), c.text);
        // what() must carry the same text, so code catching only std::exception still gets the
        // full description.
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
}

TEST(ASRErrorTest, KeepsPayloads) {
    const auto underlying = std::make_exception_ptr(std::runtime_error("denied"));
    const ASRError access = ASRError::fileAccessFailed("/data/x.wav", underlying);
    EXPECT_EQ(access.file(), std::filesystem::path("/data/x.wav"));
    // The exception_ptr comparison holds only when the error keeps the very same exception object.
    EXPECT_EQ(access.underlyingError(), underlying);
    EXPECT_EQ(ASRError::processingFailed("m").detail(), "m");
    // Without an underlying error the description still reads whole.
    EXPECT_EQ(ASRError::streamingConversionFailed(nullptr).errorDescription(),
              "Streaming audio conversion failed: Unknown error");
}

}  // namespace
}  // namespace tessaphone
