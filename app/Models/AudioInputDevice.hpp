#pragma once

#include <cstdint>
#include <string>

namespace vesk {

/// One input device as the menus list it.
struct AudioInputDevice {
    /// The audio system's id of the device, valid while it is connected.
    uint32_t id = 0;
    /// The device's persistent unique identifier; what a saved choice stores.
    std::string uid;
    std::string name;
    bool isBuiltIn = false;

    bool operator==(const AudioInputDevice&) const = default;
};

}  // namespace vesk
