#include "platform/sys/ScopedEnvironmentValue.hpp"

#include <utility>

#include "platform/sys/Environment.hpp"

namespace platform::sys {

namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setEnvironmentValue(name, *value);
    } else {
        unsetEnvironmentValue(name);
    }
}

}  // namespace

ScopedEnvironmentValue::ScopedEnvironmentValue(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(environmentValue(name_)) {
    apply(name_, value);
}

ScopedEnvironmentValue::~ScopedEnvironmentValue() {
    try {
        apply(name_, previous_);
    } catch (...) {
        // The name was valid when the object was made, so restoring cannot fail
        // short of running out of memory; a destructor must not throw either way.
    }
}

}  // namespace platform::sys
