/*
 * Tests the sample sources that copy float audio into a caller's buffer: an in-memory array, a
 * mapped raw float32 file, and a mapped 16-bit PCM WAV read in place. One shared helper runs the
 * same offset and count clamping cases against each source, scaling the expected values by the
 * float that one sample step reads as. The file tests first write bytes and map them with
 * mapBytes, then build a source over that mapping, and finally check what cleanup does to the file
 * on disk.
 */
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/sys/MappedFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"
#include "toolkit/Shared/AudioSource.hpp"
#include "toolkit/Shared/AudioWAV.hpp"
#include "toolkit/Shared/DiskBackedAudioSampleSource.hpp"
#include "toolkit/Shared/PcmWavLayout.hpp"

namespace tessaphone {
namespace {

using testing::TemporaryDirectory;

// Writes the bytes, then maps the file; the ofstream temporary is destroyed at the end of its
// statement, so it is flushed and closed before open maps it.
std::shared_ptr<const platform::sys::MappedFile> mapBytes(const std::filesystem::path& path, const void* data,
                                                          size_t size) {
    std::ofstream(path, std::ios::binary)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return std::make_shared<platform::sys::MappedFile>(platform::sys::MappedFile::open(path));
}

/// The same copy contract for every kind of source, over the samples 0, 1, ..., 49 (scaled for pcm16).
void expectCopyContract(const AudioSampleSource& source, float unit) {
    // Every expected vector below assumes the samples 0 to 49, so a different count stops the
    // helper here instead of failing each case.
    ASSERT_EQ(source.sampleCount(), 50);
    struct Case {
        int64_t offset, count;
        std::vector<float> expected;  // the first elements of a destination of 8 elements filled with -9
    };
    const float f = -9;
    const Case cases[] = {
        {0, 3, {0, 1, 2, f, f, f, f, f}},
        {47, 8, {47, 48, 49, f, f, f, f, f}},  // only up to the end; the rest untouched
        {50, 3, {f, f, f, f, f, f, f, f}},     // offset at the end copies nothing
        {-5, 3, {0, 1, 2, f, f, f, f, f}},     // a negative offset counts as 0
        {10, 0, {f, f, f, f, f, f, f, f}},
        {10, -1, {f, f, f, f, f, f, f, f}},
        {40, 100, {40, 41, 42, 43, 44, 45, 46, 47}},  // never past the destination
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh destination of eight -9 markers, so writes from one case
        // cannot show up in the next.
        std::vector<float> destination(8, f);
        source.copySamples(destination, c.offset, c.count);
        std::vector<float> expected = c.expected;
        for (float& value : expected) {
            // Only real sample values are scaled; the -9 markers stay as they are. For example,
            // with unit 1/32768 the expected 2 becomes 2/32768 while -9 is kept.
            if (value != f) value *= unit;
        }
        EXPECT_EQ(destination, expected) << "offset " << c.offset << " count " << c.count;
    }
}

TEST(AudioSampleSourceTest, ArraySource) {
    std::vector<float> samples(50);
    std::iota(samples.begin(), samples.end(), 0.0f);
    expectCopyContract(ArrayAudioSampleSource(samples), 1.0f);

    // An empty source leaves all four 7s in place even when asked for four samples.
    ArrayAudioSampleSource empty({});
    std::vector<float> destination(4, 7.0f);
    empty.copySamples(destination, 0, 4);
    EXPECT_EQ(destination, std::vector<float>(4, 7.0f));
}

TEST(AudioSampleSourceTest, Float32FileSource) {
    TemporaryDirectory folder;
    std::vector<float> samples(50);
    std::iota(samples.begin(), samples.end(), 0.0f);
    const auto path = folder / "samples.raw";
    // This is 203 bytes, 50 whole floats and 3 spare bytes, yet the contract still expects 50
    // samples, so the partial float is ignored.
    std::vector<std::byte> bytes(samples.size() * 4 + 3);  // a trailing partial sample
    std::memcpy(bytes.data(), samples.data(), samples.size() * 4);
    auto data = mapBytes(path, bytes.data(), bytes.size());
    // Built with a path, so this source names the file that cleanup removes.
    DiskBackedAudioSampleSource source(data, path);
    EXPECT_EQ(source.encoding(), DiskBackedAudioSampleSource::Encoding::float32());
    expectCopyContract(source, 1.0f);

    // Copies name the same file; the first cleanup removes it, the second is quiet.
    DiskBackedAudioSampleSource copy = source;
    copy.cleanup();
    EXPECT_FALSE(std::filesystem::exists(path));
    // The file is already gone, and this call must still not throw.
    source.cleanup();
    std::vector<float> destination(2);
    source.copySamples(destination, 48, 2);  // the mapping outlives the file
    EXPECT_EQ(destination, (std::vector<float>{48, 49}));
}

TEST(AudioSampleSourceTest, Pcm16FileSourceReadsInPlace) {
    TemporaryDirectory folder;
    std::vector<float> values(50);
    for (int i = 0; i < 50; ++i)
        values[i] = static_cast<float>(i) / 32767.0f;
    auto bytes = AudioWAV::data(values, 16000.0, false);
    const auto path = folder / "recording.wav";
    auto data = mapBytes(path, bytes.data(), bytes.size());
    // Finds where the sample data starts in the mapped WAV and how many samples it holds.
    auto layout = PcmWavLayout::parse(data->bytes(), 16000);
    ASSERT_TRUE(layout);
    // std::nullopt in place of a path means this source owns no file.
    DiskBackedAudioSampleSource source(data, DiskBackedAudioSampleSource::Encoding::pcm16(layout->dataOffset),
                                       std::nullopt, layout->sampleCount);
    // Sample i was written as i/32767 and is read back as int16 i divided by 32768.
    expectCopyContract(source, 1.0f / 32768.0f);

    source.cleanup();  // owns no file: the caller's recording stays
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(AudioSampleSourceTest, Pcm16ExtremesAndInconsistentLayouts) {
    TemporaryDirectory folder;
    // Raw int16 values with no header, so the data starts at offset 0.
    const int16_t extremes[] = {-32768, 32767, 0, -1};
    auto data = mapBytes(folder / "x.raw", extremes, sizeof extremes);
    DiskBackedAudioSampleSource source(data, DiskBackedAudioSampleSource::Encoding::pcm16(0), std::nullopt,
                                       4);
    std::vector<float> destination(4);
    source.copySamples(destination, 0, 4);
    // Dividing by 32768 gives -32768 -> -1 exactly, 32767 -> 0.999969482421875, and -1 ->
    // -1/32768.
    EXPECT_EQ(destination, (std::vector<float>{-1.0f, 0.999969482421875f, 0.0f, -1.0f / 32768.0f}));

    using Encoding = DiskBackedAudioSampleSource::Encoding;
    // Eight bytes hold four int16 samples; five would need ten.
    EXPECT_THROW(DiskBackedAudioSampleSource(data, Encoding::pcm16(0), std::nullopt, 5),
                 std::invalid_argument);
    // Offset 2 leaves six bytes, which is only three samples.
    EXPECT_THROW(DiskBackedAudioSampleSource(data, Encoding::pcm16(2), std::nullopt, 4),
                 std::invalid_argument);
    EXPECT_THROW(DiskBackedAudioSampleSource(data, Encoding::pcm16(-2), std::nullopt, 1),
                 std::invalid_argument);
    // Three float32 samples need 12 bytes, but the file has 8.
    EXPECT_THROW(DiskBackedAudioSampleSource(data, Encoding::float32(), std::nullopt, 3),
                 std::invalid_argument);
}

TEST(AudioSourceTest, CaseNames) {
    EXPECT_EQ(caseName(AudioSource::microphone), "microphone");
    EXPECT_EQ(caseName(AudioSource::system), "system");
}

}  // namespace
}  // namespace tessaphone
