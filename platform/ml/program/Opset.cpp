/*
 * Maps each opset to its text tag and protobuf name through one table, with lookups in both
 * directions and the list of cases for the generic enum helpers.
 */
#include "platform/ml/program/Opset.hpp"

#include <array>

namespace platform::ml::program {

namespace {

struct OpsetNames {
    Opset opset;
    std::string_view tag;
    std::string_view protoName;
};

constexpr std::array<OpsetNames, 5> kNames{{
    {Opset::iOS15, "ios15", "CoreML5"},
    {Opset::iOS16, "ios16", "CoreML6"},
    {Opset::iOS17, "ios17", "CoreML7"},
    {Opset::iOS18, "ios18", "CoreML8"},
    {Opset::iOS26, "ios26", "CoreML9"},
}};

constexpr std::array<Opset, 5> kAllOpsets{Opset::iOS15, Opset::iOS16, Opset::iOS17, Opset::iOS18,
                                          Opset::iOS26};

}  // namespace

std::string_view rawValue(Opset opset) {
    // The table rows are in enum order, because this function indexes the table by the enum's
    // value.
    return kNames[static_cast<size_t>(opset)].tag;
}

std::optional<Opset> opsetFromTag(std::string_view tag) {
    // Either the text tag or the protobuf name matches here.
    for (const auto& entry : kNames)
        if (entry.tag == tag || entry.protoName == tag) return entry.opset;
    return std::nullopt;
}

}  // namespace platform::ml::program

namespace platform {

template <>
std::optional<ml::program::Opset> fromRawValue<ml::program::Opset>(std::string_view raw) {
    // Only the text tag column is matched here, unlike opsetFromTag.
    const auto* entry = findEntry(ml::program::kNames, &ml::program::OpsetNames::tag, raw);
    return entry ? std::optional(entry->opset) : std::nullopt;
}

template <>
std::span<const ml::program::Opset> allCases<ml::program::Opset>() {
    return ml::program::kAllOpsets;
}

}  // namespace platform
