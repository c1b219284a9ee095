/*
 * Answers the name and sample size of a common format from the one table kFacts, so both lookups
 * read the same row. Each call hands factOf the key field, the wanted field and its own fallback
 * ("Other" or 0), which is what otherFormat gets since it has no row.
 */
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

// A new PCM format needs only a row here for both lookups to know it.
constexpr FormatFacts kFacts[] = {
    {AudioCommonFormat::pcmFormatFloat32, "Float32", 4},
    {AudioCommonFormat::pcmFormatFloat64, "Float64", 8},
    {AudioCommonFormat::pcmFormatInt16, "Int16", 2},
    {AudioCommonFormat::pcmFormatInt32, "Int32", 4},
};

}  // namespace

std::string_view description(AudioCommonFormat format) {
    return factOf(kFacts, &FormatFacts::format, format, &FormatFacts::description, "Other");
}

uint32_t bytesPerSample(AudioCommonFormat format) {
    return factOf(kFacts, &FormatFacts::format, format, &FormatFacts::bytesPerSample, 0);
}

}  // namespace platform::audio
