#pragma once

// The small shared widgets of the interface.
#include "app/Views/Brand/AppIcon.hpp"
#include "app/Views/Brand/BarsMark.hpp"
#include "app/Views/Brand/Hairline.hpp"
#include "app/Views/Brand/IconAction.hpp"
#include "app/Views/Brand/LiveDot.hpp"
#include "app/Views/Brand/TextAction.hpp"
