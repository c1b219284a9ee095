#include "platform/audio/AudioCommonFormat.hpp"

#include "platform/sys/RawValue.hpp"

namespace platform::audio {

namespace {

/// The name and sample size of each PCM format; `otherFormat` has neither.
struct FormatFacts {
    AudioCommonFormat format;
    std::string_view description;
    uint32_t bytesPerSample;
};

constexpr FormatFacts kFacts[] = {
    {AudioCommonFormat::pcmFormatFloat32, "Float32", 4},
    {AudioCommonFormat::pcmFormatFloat64, "Float64", 8},
    {AudioCommonFormat::pcmFormatInt16, "Int16", 2},
    {AudioCommonFormat::pcmFormatInt32, "Int32", 4},
};

}  // namespace

std::string_view description(AudioCommonFormat format) {
    const auto* facts = findEntry(kFacts, &FormatFacts::format, format);
    return facts ? facts->description : "Other";
}

uint32_t bytesPerSample(AudioCommonFormat format) {
    const auto* facts = findEntry(kFacts, &FormatFacts::format, format);
    return facts ? facts->bytesPerSample : 0;
}

}  // namespace platform::audio
