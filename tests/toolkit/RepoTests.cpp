#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

#include "toolkit/ParakeetEncoderPrecision.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

struct RepoRow {
    Repo repo;
    const char* rawValue;
    const char* name;
    const char* remotePath;
    std::optional<std::string> subPath;
    const char* folderName;
};

constexpr auto none = std::nullopt;

// The whole catalogue, in declaration order. Every later download depends on these strings.
const RepoRow catalogue[] = {
    {Repo::pellora, "tessaphone/pellora-coreml", "pellora-coreml", "tessaphone/pellora-coreml", none,
     "pellora"},
    {Repo::vad, "tessaphone/silero-vad-coreml", "silero-vad-coreml", "tessaphone/silero-vad-coreml", none,
     "silero-vad"},
    {Repo::ondrel, "tessaphone/ondrel-coreml", "ondrel-coreml", "tessaphone/ondrel-coreml", none, "ondrel"},
    {Repo::parakeetV3, "tessaphone/parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml",
     "tessaphone/parakeet-tdt-0.6b-v3-coreml", none, "parakeet-tdt-0.6b-v3"},
    {Repo::parakeetRedux, "tessaphone/parakeet-redux-coreml", "parakeet-redux-coreml",
     "tessaphone/parakeet-redux-coreml", none, "parakeet-redux"},
    {Repo::parakeetUltra, "tessaphone/parakeet-ultra-coreml", "parakeet-ultra-coreml",
     "tessaphone/parakeet-ultra-coreml", none, "parakeet-ultra"},
    {Repo::kestrom2, "tessaphone/kestrom-2-coreml", "kestrom-2-coreml", "tessaphone/kestrom-2-coreml", none,
     "kestrom-2"},
    {Repo::fennic3, "tessaphone/fennic-coreml/fennic-3.0", "fennic-coreml", "tessaphone/fennic-coreml",
     "fennic-3.0", "fennic-3.0"},
    {Repo::fennic3Clean, "tessaphone/fennic-coreml/fennic-3.0-clean", "fennic-coreml",
     "tessaphone/fennic-coreml", "fennic-3.0-clean", "fennic-3.0-clean"},
    {Repo::parakeetV2, "tessaphone/parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml",
     "tessaphone/parakeet-tdt-0.6b-v2-coreml", none, "parakeet-tdt-0.6b-v2"},
    {Repo::parakeetCtc110m, "tessaphone/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml",
     "tessaphone/parakeet-ctc-110m-coreml", none, "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "tessaphone/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml",
     "tessaphone/parakeet-ctc-0.6b-coreml", none, "parakeet-ctc-0.6b-coreml"},
    {Repo::senseVoiceSmall, "tessaphone/sensevoice-small-coreml", "sensevoice-small-coreml",
     "tessaphone/sensevoice-small-coreml", none, "sensevoice-small"},
    {Repo::nemotron35TranscribeLite, "tessaphone/nemotron-3.5-transcribe-lite-coreml",
     "nemotron-3.5-transcribe-lite-coreml", "tessaphone/nemotron-3.5-transcribe-lite-coreml", none,
     "nemotron-3.5-transcribe-lite"},
    {Repo::campPlus, "tessaphone/campplus-coreml", "campplus-coreml", "tessaphone/campplus-coreml", none,
     "campplus"},
    {Repo::fsmnVad, "tessaphone/fsmn-vad-coreml", "fsmn-vad-coreml", "tessaphone/fsmn-vad-coreml", none,
     "fsmn-vad"},
    {Repo::paraformerLargeZh, "tessaphone/paraformer-large-zh-coreml", "paraformer-large-zh-coreml",
     "tessaphone/paraformer-large-zh-coreml", none, "paraformer-large-zh"},
    {Repo::parakeetJa, "tessaphone/parakeet-tdt-0.6b-ja-coreml", "parakeet-tdt-0.6b-ja-coreml",
     "tessaphone/parakeet-tdt-0.6b-ja-coreml", none, "parakeet-ja"},
    {Repo::parakeetEou160, "tessaphone/parakeet-eou-120m-coreml/160ms", "parakeet-eou-120m-coreml/160ms",
     "tessaphone/parakeet-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "tessaphone/parakeet-eou-120m-coreml/320ms", "parakeet-eou-120m-coreml/320ms",
     "tessaphone/parakeet-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "tessaphone/parakeet-eou-120m-coreml/1280ms", "parakeet-eou-120m-coreml/1280ms",
     "tessaphone/parakeet-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "tessaphone/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "tessaphone/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "tessaphone/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "tessaphone/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "tessaphone/nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "nemotron-speech-streaming-en-0.6b-coreml/560ms", "tessaphone/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "tessaphone/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml",
     "tessaphone/parakeet-unified-en-0.6b-coreml", none, "parakeet-unified-en-0.6b"},
    {Repo::nemotronUnified, "tessaphone/nemotron-unified-asr-0.6b-coreml/coreml",
     "nemotron-unified-asr-0.6b-coreml/coreml", "tessaphone/nemotron-unified-asr-0.6b-coreml", "coreml",
     "nemotron-unified-asr/coreml"},
    {Repo::nemotronMultilingual, "tessaphone/Nemotron-Streaming-Multilingual-0.6B-CoreML",
     "Nemotron-Streaming-Multilingual-0.6B-CoreML", "tessaphone/Nemotron-Streaming-Multilingual-0.6B-CoreML",
     none, "nemotron-multilingual"},
    {Repo::diarizer, "tessaphone/speaker-diarization-coreml", "speaker-diarization-coreml",
     "tessaphone/speaker-diarization-coreml", none, "speaker-diarization"},
    {Repo::kokoro, "tessaphone/kokoro-82m-coreml", "kokoro-82m-coreml", "tessaphone/kokoro-82m-coreml", none,
     "kokoro"},
    {Repo::duvozaVir, "tessaphone/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE",
     "tessaphone/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
    {Repo::duvozaVirZh, "tessaphone/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh",
     "tessaphone/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {Repo::duvozaVirJa, "tessaphone/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja",
     "tessaphone/kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {Repo::sortformer, "tessaphone/diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml",
     "tessaphone/diar-streaming-sortformer-coreml", none, "sortformer"},
    {Repo::nemotron3Diarization, "tessaphone/nemotron-3-diarization-coreml", "nemotron-3-diarization-coreml",
     "tessaphone/nemotron-3-diarization-coreml", none, "nemotron-3-diarization"},
    {Repo::lseendAmi, "tessaphone/ls-eend-coreml/optimized/ami", "ls-eend-coreml/optimized/ami",
     "tessaphone/ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "tessaphone/ls-eend-coreml/optimized/ch", "ls-eend-coreml/optimized/ch",
     "tessaphone/ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
    {Repo::lseendDihard2, "tessaphone/ls-eend-coreml/optimized/dih2", "ls-eend-coreml/optimized/dih2",
     "tessaphone/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "tessaphone/ls-eend-coreml/optimized/dih3", "ls-eend-coreml/optimized/dih3",
     "tessaphone/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3"},
    {Repo::ruvediDev, "tessaphone/pocket-tts-coreml", "pocket-tts-coreml", "tessaphone/pocket-tts-coreml",
     none, "pocket-tts"},
    {Repo::multilingualG2p, "tessaphone/multilingual-g2p-coreml", "multilingual-g2p-coreml",
     "tessaphone/multilingual-g2p-coreml", none, "multilingual-g2p"},
    {Repo::parakeetTdtCtc110m, "tessaphone/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml",
     "tessaphone/parakeet-tdt-ctc-110m-coreml", none, "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "tessaphone/cohere-transcribe-coreml/q8", "cohere-transcribe-coreml/q8",
     "tessaphone/cohere-transcribe-coreml", "q8", "cohere-transcribe/q8"},
    {Repo::canary1bV2, "tessaphone/canary-1b-v2-coreml", "canary-1b-v2-coreml",
     "tessaphone/canary-1b-v2-coreml", none, "canary-1b-v2"},
    {Repo::styletts2, "tessaphone/StyleTTS2-coreml/iteration_3/compiled",
     "StyleTTS2-coreml/iteration_3/compiled", "tessaphone/StyleTTS2-coreml", "iteration_3/compiled",
     "styletts2"},
    {Repo::supertonic3, "tessaphone/supertonic-3-coreml", "supertonic-3-coreml",
     "tessaphone/supertonic-3-coreml", none, "supertonic-3"},
    {Repo::neuTts, "tessaphone/neutts-2e-coreml", "neutts-2e-coreml", "tessaphone/neutts-2e-coreml", none,
     "neutts-2e"},
    {Repo::vantrytts, "tessaphone/vantrytts-coreml", "vantrytts-coreml", "tessaphone/vantrytts-coreml", none,
     "vantrytts"},
    {Repo::merisolMicro, "tessaphone/merisol-coreml/micro", "merisol-coreml/micro",
     "tessaphone/merisol-coreml", "micro", "merisol-coreml/micro"},
    {Repo::merisolNano, "tessaphone/merisol-coreml/nano", "merisol-coreml/nano", "tessaphone/merisol-coreml",
     "nano", "merisol-coreml/nano"},
    {Repo::tolvaneInt8, "tessaphone/tolvane-coreml/int8", "tolvane-coreml/int8", "tessaphone/tolvane-coreml",
     "int8", "tolvane-coreml/int8"},
    {Repo::tolvaneFp32, "tessaphone/tolvane-coreml/fp32", "tolvane-coreml/fp32", "tessaphone/tolvane-coreml",
     "fp32", "tolvane-coreml/fp32"},
    {Repo::tolvaneV12Int8, "tessaphone/tolvane-coreml/v1.2/int8", "tolvane-coreml/v1.2/int8",
     "tessaphone/tolvane-coreml", "v1.2/int8", "tolvane-coreml/v1.2/int8"},
    {Repo::tolvaneV12Fp32, "tessaphone/tolvane-coreml/v1.2/fp32", "tolvane-coreml/v1.2/fp32",
     "tessaphone/tolvane-coreml", "v1.2/fp32", "tolvane-coreml/v1.2/fp32"},
    {Repo::chatterbox, "tessaphone/chatterbox-multilingual-coreml", "chatterbox-multilingual-coreml",
     "tessaphone/chatterbox-multilingual-coreml", none, "chatterbox-multilingual"},
    {Repo::chatterboxNano, "tessaphone/chatterbox-nano-coreml", "chatterbox-nano-coreml",
     "tessaphone/chatterbox-nano-coreml", none, "chatterbox-nano"},
};

TEST(RepoTest, EveryCaseInDeclarationOrderWithItsAddresses) {
    auto cases = platform::allCases<Repo>();
    ASSERT_EQ(cases.size(), std::size(catalogue));
    ASSERT_EQ(cases.size(), 55u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const RepoRow& row = catalogue[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(cases[i], row.repo);
        EXPECT_EQ(rawValue(row.repo), row.rawValue);
        EXPECT_EQ(name(row.repo), row.name);
        EXPECT_EQ(remotePath(row.repo), row.remotePath);
        EXPECT_EQ(subPath(row.repo), row.subPath);
        EXPECT_EQ(folderName(row.repo), row.folderName);
    }
}

TEST(RepoTest, OnlyTheDiarizerIsPinnedToACommit) {
    for (auto repo : platform::allCases<Repo>()) {
        if (repo == Repo::diarizer) continue;
        EXPECT_EQ(revision(repo), "main") << rawValue(repo);
    }
    const std::string pinned = revision(Repo::diarizer);
    EXPECT_EQ(pinned, pinnedDiarizerRevision);
    EXPECT_EQ(pinned.size(), 40u);
    EXPECT_TRUE(std::all_of(pinned.begin(), pinned.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << pinned;
}

TEST(RepoTest, RawValuesNameExactlyOneCase) {
    std::set<std::string_view> seen;
    for (auto repo : platform::allCases<Repo>()) {
        EXPECT_TRUE(seen.insert(rawValue(repo)).second) << rawValue(repo);
        EXPECT_EQ(platform::fromRawValue<Repo>(rawValue(repo)), repo);
    }
    const char* strangers[] = {
        "",
        "tessaphone",
        "tessaphone/Pellora-coreml",
        "tessaphone/pellora-coreml/",
        " tessaphone/pellora-coreml",
        "tessaphone/pellora-coreml ",
        "pellora-coreml",
        "tessaphone/parakeet-eou-120m-coreml",  // the shared repository itself is no case
        "tessaphone/nemotron-speech-streaming-en-0.6b-coreml/nemotron_coreml_2240ms",
    };
    for (const char* raw : strangers)
        EXPECT_EQ(platform::fromRawValue<Repo>(raw), std::nullopt) << raw;
}

TEST(RepoTest, HubAddressesAndFoldersFitTogether) {
    int64_t subfolderCases = 0, nestedFolders = 0;
    for (auto repo : platform::allCases<Repo>()) {
        SCOPED_TRACE(rawValue(repo));
        const std::string remote = remotePath(repo);
        // The remote path is the owner and one repository name, never a subfolder.
        EXPECT_TRUE(remote.starts_with("tessaphone/"));
        EXPECT_EQ(remote.find('/', std::string("tessaphone/").size()), std::string::npos);
        EXPECT_TRUE(rawValue(repo).starts_with(remote));
        if (subPath(repo)) {
            ++subfolderCases;
            EXPECT_EQ(rawValue(repo).size() > remote.size(), true);
        } else {
            EXPECT_EQ(rawValue(repo), remote);
        }
        if (folderName(repo).find('/') != std::string::npos) ++nestedFolders;
        EXPECT_FALSE(folderName(repo).empty());
        EXPECT_FALSE(folderName(repo).starts_with("/"));
        EXPECT_FALSE(folderName(repo).ends_with("/"));
    }
    EXPECT_EQ(subfolderCases, 24);
    EXPECT_EQ(nestedFolders, 21);
}

TEST(RepoTest, LocalFoldersAreDistinct) {
    // Two cases in one folder would overwrite each other's files and revision markers.
    std::set<std::string> folders;
    for (auto repo : platform::allCases<Repo>())
        EXPECT_TRUE(folders.insert(folderName(repo)).second) << folderName(repo);
}

TEST(ParakeetEncoderPrecisionTest, RawValuesAndEncoderFiles) {
    struct Row {
        ParakeetEncoderPrecision precision;
        const char* raw;
        const char* encoder;
    };
    const Row rows[] = {
        {ParakeetEncoderPrecision::int8, "int8", "Encoder.mlmodelc"},
        {ParakeetEncoderPrecision::int8V2, "int8-v2", "Encoder_v2.mlmodelc"},
        {ParakeetEncoderPrecision::int4, "int4", "EncoderInt4.mlmodelc"},
    };
    auto cases = platform::allCases<ParakeetEncoderPrecision>();
    ASSERT_EQ(cases.size(), std::size(rows));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i], rows[i].precision);
        EXPECT_EQ(rawValue(rows[i].precision), rows[i].raw);
        EXPECT_EQ(encoderFileName(rows[i].precision), rows[i].encoder);
        EXPECT_EQ(platform::fromRawValue<ParakeetEncoderPrecision>(rows[i].raw), rows[i].precision);
    }
    for (const char* raw : {"int8v2", "INT8", "int4 ", ""})
        EXPECT_EQ(platform::fromRawValue<ParakeetEncoderPrecision>(raw), std::nullopt) << raw;
}

}  // namespace
}  // namespace tessaphone
