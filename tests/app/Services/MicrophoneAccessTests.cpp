#include <gtest/gtest.h>

#include "app/Services/MicrophoneAccess.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/FakeAudioSystem.hpp"

namespace vesk {
namespace {

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(MicrophoneAccessTest, APolledFailureIsLoggedOnceUntilAccessComesBack) {
    tessaphone::testing::FakeAudioSystem audio;
    MicrophoneAccess access(audio);
    tessaphone::testing::CapturedFileDescriptor errors(2);

    audio.failOpens(3);
    EXPECT_FALSE(access.isAuthorized());
    EXPECT_FALSE(access.isAuthorized());
    EXPECT_FALSE(access.isAuthorized());
    EXPECT_EQ(countOf(errors.contents(), "The microphone could not be opened"), 1u);

    EXPECT_TRUE(access.isAuthorized());
    audio.failOpens(1);
    EXPECT_THROW(access.open(std::nullopt, [] {}), std::exception);
    EXPECT_EQ(countOf(errors.contents(), "The microphone could not be opened"), 2u)
        << "a new failure after access";
}

}  // namespace
}  // namespace vesk
