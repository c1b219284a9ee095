// Fuzz target: the reader of a compiled bundle's metadata.json, once for the
// default function and once for a named one (which walks the "functions"
// entries). The expected failure is MLModelError; any other exception, crash or
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ml/BundleMetadata.hpp"
#include "platform/ml/MLModelError.hpp"

using namespace platform::ml;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& function : {std::optional<std::string>{}, std::optional<std::string>{"main"},
                                 std::optional<std::string>{"decode"}}) {
        try {
            const BundleMetadata metadata = parseBundleMetadata(text, "fuzz/metadata.json", function);
            // Touch what was read so that every path of the description is built.
            size_t names = 0;
            for (const auto& [name, feature] : metadata.description.inputDescriptionsByName)
                names += name.size() + feature.name.size();
            __asm__ volatile("" : : "g"(&names) : "memory");
        } catch (const MLModelError&) {
        }
    }
    return 0;
}
