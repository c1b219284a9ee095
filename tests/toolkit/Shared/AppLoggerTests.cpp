#include "toolkit/Shared/AppLogger.hpp"

#include <gtest/gtest.h>

TEST(AppLoggerTest, Placeholder) {}
