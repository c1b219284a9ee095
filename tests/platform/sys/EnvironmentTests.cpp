#include <gtest/gtest.h>
#include <system_error>

#include "platform/sys/Environment.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"

namespace platform::sys {
namespace {

constexpr const char* variable = "TESSAPHONE_SYS_TEST_VARIABLE";

TEST(EnvironmentTest, UnsetEmptyAndSetAreDistinct) {
    ScopedEnvironmentValue cleared(variable, std::nullopt);
    EXPECT_EQ(environmentValue(variable), std::nullopt);

    setEnvironmentValue(variable, "");
    EXPECT_EQ(environmentValue(variable), std::optional<std::string>(""));

    setEnvironmentValue(variable, "a value with = and spaces");
    EXPECT_EQ(environmentValue(variable), "a value with = and spaces");

    unsetEnvironmentValue(variable);
    EXPECT_EQ(environmentValue(variable), std::nullopt);
    unsetEnvironmentValue(variable);  // unsetting twice is fine
}

TEST(EnvironmentTest, InvalidNamesAreNeverSetAndReadAsUnset) {
    for (std::string_view name :
         {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)}) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(environmentValue(name), std::nullopt);
        EXPECT_THROW(setEnvironmentValue(name, "x"), std::system_error);
        EXPECT_THROW(unsetEnvironmentValue(name), std::system_error);
    }
    EXPECT_THROW(setEnvironmentValue(variable, std::string_view("a\0b", 3)), std::system_error);
}

TEST(ScopedEnvironmentValueTest, RestoresThePreviousValueOrAbsence) {
    ScopedEnvironmentValue outer(variable, std::nullopt);
    {
        ScopedEnvironmentValue set(variable, "first");
        EXPECT_EQ(environmentValue(variable), "first");
        {
            ScopedEnvironmentValue empty(variable, "");
            EXPECT_EQ(environmentValue(variable), "");
            {
                ScopedEnvironmentValue unset(variable, std::nullopt);
                EXPECT_EQ(environmentValue(variable), std::nullopt);
            }
            EXPECT_EQ(environmentValue(variable), "");
        }
        EXPECT_EQ(environmentValue(variable), "first");
    }
    EXPECT_EQ(environmentValue(variable), std::nullopt);
}

}  // namespace
}  // namespace platform::sys
