/*
 * Checks that AudioWAV::data writes a 44-byte mono 16-bit PCM WAVE header followed by 16-bit
 * samples, and how it converts floats: clamping, optional peak normalization and NaN turned into
 * zero. It also checks that a rate of -1, 2147483648 or NaN is refused with invalid_argument. The
 * PcmWavLayout tests feed PcmWavLayout::parse hand-built chunk sequences from WaveBuilder, along
 * with files written by AudioWAV. parse must return the data offset and whole-sample count only
 * for mono 16-bit PCM at the requested rate. The helpers read header fields and samples back out
 * of the written bytes.
 */
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/Shared/AudioWAV.hpp"
#include "toolkit/Shared/PcmWavLayout.hpp"

namespace tessaphone {
namespace {

// Assembles a little-endian field by walking from the highest byte down to the lowest, so bytes 10
// 00 00 00 give 16.
uint32_t u32At(const std::vector<std::byte>& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::to_integer<uint32_t>(bytes[offset + i]);
    return value;
}

std::vector<int16_t> samplesOf(const std::vector<std::byte>& bytes) {
    // Assumes the 44-byte header written by AudioWAV and takes two bytes per sample after it, so
    // an odd trailing byte is dropped.
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

std::string textAt(const std::vector<std::byte>& bytes, size_t offset) {
    // Reads exactly four characters, which suits chunk ids that carry no terminator.
    return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, 4);
}

TEST(AudioWAVTest, HeaderOfAnEmptySignal) {
    // With no samples, the RIFF size is 36, which is the 44 header bytes minus the 8 bytes of the
    // RIFF id and size field.
    auto bytes = AudioWAV::data({}, 16000.0, true);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(textAt(bytes, 0), "RIFF");
    EXPECT_EQ(u32At(bytes, 4), 36u);
    EXPECT_EQ(textAt(bytes, 8), "WAVE");
    EXPECT_EQ(textAt(bytes, 12), "fmt ");
    EXPECT_EQ(u32At(bytes, 16), 16u);
    EXPECT_EQ(u32At(bytes, 20), 1u | (1u << 16));  // PCM, one channel
    EXPECT_EQ(u32At(bytes, 24), 16000u);
    // The byte rate is 16000 samples × 1 channel × 2 bytes = 32000.
    EXPECT_EQ(u32At(bytes, 28), 32000u);
    EXPECT_EQ(u32At(bytes, 32), 2u | (16u << 16));  // block align 2, 16 bits
    EXPECT_EQ(textAt(bytes, 36), "data");
    EXPECT_EQ(u32At(bytes, 40), 0u);
}

TEST(AudioWAVTest, SampleConversion) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> input;
        bool normalize;
        std::vector<int16_t> expected;
    };
    // Worked cases: 0.25 × 32767 = 8191.75 truncates to 8191, and -2.0 clamps to -32767 rather
    // than -32768. With normalization the peak 0.5 maps to full scale, so -0.25 becomes -16383.5
    // and then -16383. An all-zero signal stays zero, and a NaN neither sets the peak nor gets a
    // value other than 0.
    const Case cases[] = {
        {{0.25f, -2.0f, 1.0f, nan}, false, {8191, -32767, 32767, 0}},
        {{0.5f, -0.25f}, true, {32767, -16383}},
        {{0.5f, -0.5f, 0.0f}, false, {16383, -16383, 0}},
        {{0.0f, 0.0f}, true, {0, 0}},
        {{inf, -inf, 1.5f, -1.0f}, false, {32767, -32767, 32767, -32767}},
        {{0.1f, nan}, true, {32767, 0}},
    };
    for (const Case& c : cases) {
        auto bytes = AudioWAV::data(c.input, 16000.0, c.normalize);
        // Each sample takes 2 data bytes, and the RIFF size must grow by the same amount over its
        // empty value of 36.
        EXPECT_EQ(u32At(bytes, 40), c.expected.size() * 2);
        EXPECT_EQ(u32At(bytes, 4), 36 + c.expected.size() * 2);
        EXPECT_EQ(samplesOf(bytes), c.expected);
    }
}

TEST(AudioWAVTest, RatesAreTruncatedAndLimitsRefused) {
    // The header stores the rate truncated to 22050, but the byte rate 44101 is 22050.5 × 2, so it
    // comes from the unrounded rate.
    auto bytes = AudioWAV::data(std::vector<float>{0}, 22050.5, false);
    EXPECT_EQ(u32At(bytes, 24), 22050u);
    EXPECT_EQ(u32At(bytes, 28), 44101u);
    bytes = AudioWAV::data(std::vector<float>{0}, 24000.0, false);
    EXPECT_EQ(u32At(bytes, 24), 24000u);
    EXPECT_EQ(u32At(bytes, 28), 48000u);

    // 2147483648 is 2^31, one past the largest signed 32-bit value.
    for (double rate : {-1.0, 2147483648.0, std::nan("")}) {
        EXPECT_THROW(AudioWAV::data(std::vector<float>{0}, rate, false), std::invalid_argument) << rate;
    }
}

/// Builds WAVE files chunk by chunk.
class WaveBuilder {
public:
    // Writes the four id characters without the literal's terminator. A given `declared` size
    // replaces the real body size so that a header can overstate its chunk. The pad byte follows
    // an odd body only when no size is declared.
    WaveBuilder& chunk(const char (&id)[5], const std::vector<uint8_t>& body,
                       std::optional<uint32_t> declared = {}) {
        bytes_.insert(bytes_.end(), id, id + 4);
        appendU32(declared.value_or(static_cast<uint32_t>(body.size())));
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        if (body.size() % 2 == 1 && !declared) bytes_.push_back(0);  // pad byte
        return *this;
    }
    // Fills a fmt body whose byte rate and block align come from the other fields, so 16000 Hz, 1
    // channel and 16 bits give 32000 and 2. A size of 40 gives the extensible layout, whose
    // sub-format tag sits at offset 24.
    static std::vector<uint8_t> format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                       size_t size = 16, uint16_t subFormat = 0) {
        std::vector<uint8_t> body(size, 0);
        auto put16 = [&](size_t at, uint16_t v) { body[at] = v & 0xFF, body[at + 1] = v >> 8; };
        auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
        put16(0, tag);
        put16(2, channels);
        put32(4, rate);
        put32(8, rate * channels * bits / 8);
        put16(12, channels * bits / 8);
        put16(14, bits);
        if (size >= 26) put16(24, subFormat);
        return body;
    }
    // Prefixes the chunks with RIFF, a size that counts the chunks plus the 4 bytes of "WAVE", and
    // then WAVE.
    std::vector<std::byte> build() const {
        std::vector<std::byte> out;
        for (char c : std::string("RIFF"))
            out.push_back(std::byte(c));
        const uint32_t size = static_cast<uint32_t>(bytes_.size() + 4);
        for (int i = 0; i < 4; ++i)
            out.push_back(std::byte((size >> (8 * i)) & 0xFF));
        for (char c : std::string("WAVE"))
            out.push_back(std::byte(c));
        for (uint8_t b : bytes_)
            out.push_back(std::byte(b));
        return out;
    }

private:
    void appendU32(uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back((value >> (8 * i)) & 0xFF);
    }
    // Holds the chunks that follow "WAVE", already in file order.
    std::vector<uint8_t> bytes_;
};

TEST(PcmWavLayoutTest, AcceptsOnlyMonoSixteenBitPcmAtTheRate) {
    // Twenty bytes make ten 16-bit samples.
    const std::vector<uint8_t> samples(20, 1);  // ten samples
    using W = WaveBuilder;
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        std::optional<PcmWavLayout> expected;
    };
    // Worked offsets: the 12-byte RIFF header plus a 24-byte fmt chunk plus the 8-byte data header
    // give 44. A 4-byte LIST chunk, or a 3-byte junk chunk with its pad byte, adds 12 to reach 56.
    // A 40-byte fmt, or two 16-byte ones, gives 68. A data chunk that declares 1000 bytes but
    // holds 5 yields 2 whole samples, while an oversized LIST hides the data chunk.
    const Case cases[] = {
        {"plain", W().chunk("fmt ", W::format(1, 1, 16000, 16)).chunk("data", samples).build(),
         PcmWavLayout{44, 10}},
        {"LIST before data",
         W().chunk("fmt ", W::format(1, 1, 16000, 16))
             .chunk("LIST", {1, 2, 3, 4})
             .chunk("data", samples)
             .build(),
         PcmWavLayout{56, 10}},
        {"odd chunk padded",
         W().chunk("fmt ", W::format(1, 1, 16000, 16))
             .chunk("junk", {1, 2, 3})
             .chunk("data", samples)
             .build(),
         PcmWavLayout{56, 10}},
        {"extensible PCM",
         W().chunk("fmt ", W::format(0xFFFE, 1, 16000, 16, 40, 1)).chunk("data", samples).build(),
         PcmWavLayout{68, 10}},
        {"extensible float",
         W().chunk("fmt ", W::format(0xFFFE, 1, 16000, 16, 40, 3)).chunk("data", samples).build(),
         std::nullopt},
        {"stereo", W().chunk("fmt ", W::format(1, 2, 16000, 16)).chunk("data", samples).build(),
         std::nullopt},
        {"8-bit", W().chunk("fmt ", W::format(1, 1, 16000, 8)).chunk("data", samples).build(), std::nullopt},
        {"24-bit", W().chunk("fmt ", W::format(1, 1, 16000, 24)).chunk("data", samples).build(),
         std::nullopt},
        {"float", W().chunk("fmt ", W::format(3, 1, 16000, 32)).chunk("data", samples).build(), std::nullopt},
        {"44.1 kHz", W().chunk("fmt ", W::format(1, 1, 44100, 16)).chunk("data", samples).build(),
         std::nullopt},
        {"data before fmt", W().chunk("data", samples).chunk("fmt ", W::format(1, 1, 16000, 16)).build(),
         std::nullopt},
        {"later fmt decides",
         W().chunk("fmt ", W::format(1, 2, 16000, 16))
             .chunk("fmt ", W::format(1, 1, 16000, 16))
             .chunk("data", samples)
             .build(),
         PcmWavLayout{68, 10}},
        {"data size beyond the file",
         W().chunk("fmt ", W::format(1, 1, 16000, 16)).chunk("data", {1, 2, 3, 4, 5}, 1000).build(),
         PcmWavLayout{44, 2}},
        {"chunk size beyond the file",
         W().chunk("fmt ", W::format(1, 1, 16000, 16))
             .chunk("LIST", {1, 2}, 0xFFFFFFF0)
             .chunk("data", samples)
             .build(),
         std::nullopt},
        {"no data chunk", W().chunk("fmt ", W::format(1, 1, 16000, 16)).build(), std::nullopt},
        {"short fmt", W().chunk("fmt ", {1, 0, 1, 0}).build(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Every case asks for 16000 Hz, so the 44100 case fails on its rate alone.
        EXPECT_EQ(PcmWavLayout::parse(c.bytes, 16000), c.expected) << c.name;
    }
}

TEST(PcmWavLayoutTest, TruncatedOrForeignBytesGiveNothing) {
    // A file written by AudioWAV must parse as 100 samples at offset 44 at its own rate, and be
    // refused at any other rate.
    auto written = AudioWAV::data(std::vector<float>(100, 0.25f), 16000.0, false);
    EXPECT_EQ(PcmWavLayout::parse(written, 16000), (PcmWavLayout{44, 100}));
    EXPECT_EQ(PcmWavLayout::parse(written, 24000), std::nullopt);

    // Cut inside the data: the whole samples present; a trailing odd byte is not counted.
    auto cut = std::vector<std::byte>(written.begin(), written.begin() + 44 + 51);
    // 51 data bytes hold 25 whole samples.
    EXPECT_EQ(PcmWavLayout::parse(cut, 16000), (PcmWavLayout{44, 25}));
    // Every shorter prefix is handled without reading past its end.
    for (size_t length = 0; length < 44; ++length) {
        auto prefix = std::vector<std::byte>(written.begin(), written.begin() + length);
        auto layout = PcmWavLayout::parse(prefix, 16000);
        // A prefix may still yield a layout, but it must then count no samples.
        if (layout) {
            EXPECT_EQ(layout->sampleCount, 0) << length;
        }
    }
    const std::string text = "RIFF....WAVX and some more text";
    // The form type "WAVX" in place of "WAVE" is refused.
    EXPECT_EQ(PcmWavLayout::parse(std::as_bytes(std::span(text)), 16000), std::nullopt);
}

}  // namespace
}  // namespace tessaphone
