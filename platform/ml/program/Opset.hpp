#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

/// The operation-set version a function is written against (`func main<ios17>`).
/// It decides which definition of each operation applies: in a function tagged
/// iosNN an operation name means its newest definition introduced at or before NN.
///
/// The cases are ordered, so `opset >= Opset::iOS17` reads as "iOS17 semantics or
/// later". `iOS26` stands for the opset after iOS18 (its text tag is presumed to be
/// `ios26`); it adds no operation definitions.
namespace platform::ml::program {

enum class Opset { iOS15, iOS16, iOS17, iOS18, iOS26 };

/// The text tag: "ios15" … "ios18", "ios26".
std::string_view rawValue(Opset opset);

/// Also accepts the protobuf names "CoreML5" … "CoreML9".
std::optional<Opset> opsetFromTag(std::string_view tag);

}  // namespace platform::ml::program

namespace platform {
template <>
std::optional<ml::program::Opset> fromRawValue<ml::program::Opset>(std::string_view raw);
template <>
std::span<const ml::program::Opset> allCases<ml::program::Opset>();
}  // namespace platform
