/*
 * Holds the model catalogue as a compile-time table indexed by the enum's integer value, and
 * derives every string for a case from it. Each accessor finds its row through entry and returns
 * the row's explicit field when one is set. Otherwise it builds the default: name strips the owner
 * and slash from the raw value, remotePath puts the owner in front of name, and folderName removes
 * "-coreml" from name. A compile-time check ties each row's position to the enum order and
 * requires every raw value to begin with the owner and a slash, so a new case needs a row at its
 * enum position and a larger array size.
 */
#include "toolkit/Repo.hpp"

#include <array>

namespace tessaphone {

namespace {

constexpr std::string_view owner = "tessaphone";

/// One case of the catalogue. Absent fields follow the default rules: `name` from the raw value,
/// `remotePath` from `name`, `folderName` from `name` without "-coreml".
struct Entry {
    // Rows are built by positional aggregate initialisation, so the field order decides meaning:
    // {parakeetJa, raw, nullopt, nullopt, "parakeet-ja"} sets only folderName, and a sixth value
    // sets name.
    Repo repo;
    std::string_view rawValue;
    // Has no default; only cases whose files live in a subfolder of a hub repository set it.
    std::optional<std::string_view> subPath = std::nullopt;
    std::optional<std::string_view> remotePath = std::nullopt;
    std::optional<std::string_view> folderName = std::nullopt;
    std::optional<std::string_view> name = std::nullopt;
};

using enum Repo;

// Shared repository paths for cases that are subfolders of one repository, used as their
// remotePath in place of the owner-plus-name default.
constexpr std::string_view fennic = "tessaphone/fennic-coreml";
constexpr std::string_view parakeetEou = "tessaphone/parakeet-eou-120m-coreml";
constexpr std::string_view nemotronStreaming = "tessaphone/nemotron-speech-streaming-en-0.6b-coreml";
constexpr std::string_view kokoroRepository = "tessaphone/kokoro-82m-coreml";
constexpr std::string_view lsEend = "tessaphone/ls-eend-coreml";
constexpr std::string_view merisol = "tessaphone/merisol-coreml";
constexpr std::string_view tolvane = "tessaphone/tolvane-coreml";

// For example, pellora sets no optional field, so name is "pellora-coreml", remotePath is
// "tessaphone/pellora-coreml" and folderName is "pellora". Every row with a subPath also sets
// folderName explicitly. A size larger than the row count leaves default rows, which the check
// below rejects.
constexpr std::array<Entry, 55> entries = {{
    {pellora, "tessaphone/pellora-coreml"},
    {vad, "tessaphone/silero-vad-coreml"},
    {ondrel, "tessaphone/ondrel-coreml"},
    {parakeetV3, "tessaphone/parakeet-tdt-0.6b-v3-coreml"},
    {parakeetRedux, "tessaphone/parakeet-redux-coreml"},
    {parakeetUltra, "tessaphone/parakeet-ultra-coreml"},
    {kestrom2, "tessaphone/kestrom-2-coreml"},
    {fennic3, "tessaphone/fennic-coreml/fennic-3.0", "fennic-3.0", fennic, "fennic-3.0", "fennic-coreml"},
    {fennic3Clean, "tessaphone/fennic-coreml/fennic-3.0-clean", "fennic-3.0-clean", fennic,
     "fennic-3.0-clean", "fennic-coreml"},
    {parakeetV2, "tessaphone/parakeet-tdt-0.6b-v2-coreml"},
    {parakeetCtc110m, "tessaphone/parakeet-ctc-110m-coreml", std::nullopt,
     "tessaphone/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml"},
    {parakeetCtc06b, "tessaphone/parakeet-ctc-0.6b-coreml", std::nullopt,
     "tessaphone/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml"},
    {senseVoiceSmall, "tessaphone/sensevoice-small-coreml"},
    {nemotron35TranscribeLite, "tessaphone/nemotron-3.5-transcribe-lite-coreml"},
    {campPlus, "tessaphone/campplus-coreml"},
    {fsmnVad, "tessaphone/fsmn-vad-coreml"},
    {paraformerLargeZh, "tessaphone/paraformer-large-zh-coreml"},
    {parakeetJa, "tessaphone/parakeet-tdt-0.6b-ja-coreml", std::nullopt, std::nullopt, "parakeet-ja"},
    {parakeetEou160, "tessaphone/parakeet-eou-120m-coreml/160ms", "160ms", parakeetEou,
     "parakeet-eou-streaming/160ms"},
    {parakeetEou320, "tessaphone/parakeet-eou-120m-coreml/320ms", "320ms", parakeetEou,
     "parakeet-eou-streaming/320ms"},
    {parakeetEou1280, "tessaphone/parakeet-eou-120m-coreml/1280ms", "1280ms", parakeetEou,
     "parakeet-eou-streaming/1280ms"},
    // The raw value ends in the chunk length while the hub folder has its own name.
    {nemotronStreaming2240, "tessaphone/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "nemotron_coreml_2240ms", nemotronStreaming, "nemotron-streaming/2240ms"},
    {nemotronStreaming1120, "tessaphone/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "nemotron_coreml_1120ms", nemotronStreaming, "nemotron-streaming/1120ms"},
    {nemotronStreaming560, "tessaphone/nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "nemotron_coreml_560ms", nemotronStreaming, "nemotron-streaming/560ms"},
    {parakeetUnified, "tessaphone/parakeet-unified-en-0.6b-coreml"},
    {nemotronUnified, "tessaphone/nemotron-unified-asr-0.6b-coreml/coreml", "coreml",
     "tessaphone/nemotron-unified-asr-0.6b-coreml", "nemotron-unified-asr/coreml"},
    {nemotronMultilingual, "tessaphone/Nemotron-Streaming-Multilingual-0.6B-CoreML", std::nullopt,
     "tessaphone/Nemotron-Streaming-Multilingual-0.6B-CoreML", "nemotron-multilingual"},
    {diarizer, "tessaphone/speaker-diarization-coreml"},
    // The grapheme-to-phoneme models at the root of the Kokoro repository, in a folder apart from
    // the voice models of its subfolders.
    {kokoro, "tessaphone/kokoro-82m-coreml", std::nullopt, std::nullopt, "kokoro"},
    {duvozaVir, "tessaphone/kokoro-82m-coreml/ANE", "ANE", kokoroRepository, "kokoro-82m-coreml/ANE"},
    {duvozaVirZh, "tessaphone/kokoro-82m-coreml/ANE-zh", "ANE-zh", kokoroRepository,
     "kokoro-82m-coreml/ANE-zh"},
    {duvozaVirJa, "tessaphone/kokoro-82m-coreml/ANE-ja", "ANE-ja", kokoroRepository,
     "kokoro-82m-coreml/ANE-ja"},
    {sortformer, "tessaphone/diar-streaming-sortformer-coreml", std::nullopt,
     "tessaphone/diar-streaming-sortformer-coreml", "sortformer"},
    {nemotron3Diarization, "tessaphone/nemotron-3-diarization-coreml"},
    {lseendAmi, "tessaphone/ls-eend-coreml/optimized/ami", "optimized/ami", lsEend, "ls-eend/ami"},
    {lseendCallHome, "tessaphone/ls-eend-coreml/optimized/ch", "optimized/ch", lsEend, "ls-eend/ch"},
    {lseendDihard2, "tessaphone/ls-eend-coreml/optimized/dih2", "optimized/dih2", lsEend, "ls-eend/dih2"},
    {lseendDihard3, "tessaphone/ls-eend-coreml/optimized/dih3", "optimized/dih3", lsEend, "ls-eend/dih3"},
    {ruvediDev, "tessaphone/pocket-tts-coreml"},
    {multilingualG2p, "tessaphone/multilingual-g2p-coreml"},
    {parakeetTdtCtc110m, "tessaphone/parakeet-tdt-ctc-110m-coreml", std::nullopt,
     "tessaphone/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m"},
    {cohereTranscribeCoreml, "tessaphone/cohere-transcribe-coreml/q8", "q8",
     "tessaphone/cohere-transcribe-coreml", "cohere-transcribe/q8"},
    {canary1bV2, "tessaphone/canary-1b-v2-coreml"},
    {styletts2, "tessaphone/StyleTTS2-coreml/iteration_3/compiled", "iteration_3/compiled",
     "tessaphone/StyleTTS2-coreml", "styletts2"},
    {supertonic3, "tessaphone/supertonic-3-coreml", std::nullopt, std::nullopt, "supertonic-3"},
    {neuTts, "tessaphone/neutts-2e-coreml"},
    {vantrytts, "tessaphone/vantrytts-coreml"},
    {merisolMicro, "tessaphone/merisol-coreml/micro", "micro", merisol, "merisol-coreml/micro"},
    {merisolNano, "tessaphone/merisol-coreml/nano", "nano", merisol, "merisol-coreml/nano"},
    {tolvaneInt8, "tessaphone/tolvane-coreml/int8", "int8", tolvane, "tolvane-coreml/int8"},
    {tolvaneFp32, "tessaphone/tolvane-coreml/fp32", "fp32", tolvane, "tolvane-coreml/fp32"},
    {tolvaneV12Int8, "tessaphone/tolvane-coreml/v1.2/int8", "v1.2/int8", tolvane, "tolvane-coreml/v1.2/int8"},
    {tolvaneV12Fp32, "tessaphone/tolvane-coreml/v1.2/fp32", "v1.2/fp32", tolvane, "tolvane-coreml/v1.2/fp32"},
    {chatterbox, "tessaphone/chatterbox-multilingual-coreml"},
    {chatterboxNano, "tessaphone/chatterbox-nano-coreml"},
}};

// Evaluated at compile time. entry indexes by enum value, so a misplaced row would return another
// case's data. The '/' test proves each raw value is longer than the owner, which keeps name's
// substr in range.
static_assert(
    [] {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (static_cast<size_t>(entries[i].repo) != i) return false;
            if (!entries[i].rawValue.starts_with(owner) || entries[i].rawValue[owner.size()] != '/')
                return false;
        }
        return true;
    }(),
    "the catalogue follows the declaration order and every raw value starts with the owner");

// The repo column copied at compile time, so allCases can return a span without keeping a second
// list. Its order equals the enum order by the check above.
constexpr std::array<Repo, entries.size()> repoCases = [] {
    std::array<Repo, entries.size()> cases{};
    for (size_t i = 0; i < entries.size(); ++i)
        cases[i] = entries[i].repo;
    return cases;
}();

// Direct positional lookup; it is correct for every declared case because of the static_assert
// ordering.
const Entry& entry(Repo repo) {
    return entries[static_cast<size_t>(repo)];
}

// Erases every occurrence of target. The search resumes at the erase position because the
// following text has shifted left, so "a-coreml-coreml" loses both occurrences.
std::string replacingAll(std::string text, std::string_view target) {
    for (size_t at = text.find(target); at != std::string::npos; at = text.find(target, at))
        text.erase(at, target.size());
    return text;
}

}  // namespace

std::string_view rawValue(Repo repo) {
    return entry(repo).rawValue;
}

std::string name(Repo repo) {
    const Entry& e = entry(repo);
    // fennic3 returns "fennic-coreml", the repository name, instead of the default
    // "fennic-coreml/fennic-3.0".
    if (e.name) return std::string(*e.name);
    // Skips the owner and its slash: "tessaphone/silero-vad-coreml" gives "silero-vad-coreml".
    return std::string(e.rawValue.substr(owner.size() + 1));
}

std::string remotePath(Repo repo) {
    const Entry& e = entry(repo);
    if (e.remotePath) return std::string(*e.remotePath);
    // For rows without overrides this rebuilds exactly the raw value, because name is the raw
    // value minus "tessaphone/".
    std::string path(owner);
    path += '/';
    path += name(repo);
    return path;
}

std::optional<std::string> subPath(Repo repo) {
    const Entry& e = entry(repo);
    if (e.subPath) return std::string(*e.subPath);
    return std::nullopt;
}

std::string folderName(Repo repo) {
    const Entry& e = entry(repo);
    if (e.folderName) return std::string(*e.folderName);
    // "silero-vad-coreml" gives "silero-vad". Rows with a subfolder all set folderName, so this
    // default only ever sees whole-repository names.
    return replacingAll(name(repo), "-coreml");
}

std::string revision(Repo repo) {
    // Only the diarizer is pinned to a fixed commit; every other case follows the moving "main"
    // branch.
    if (repo == Repo::diarizer) return std::string(pinnedDiarizerRevision);
    return "main";
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::Repo> platform::allCases<tessaphone::Repo>() {
    // A span over the constexpr array, valid for the whole program.
    return tessaphone::repoCases;
}

template <>
std::optional<tessaphone::Repo> platform::fromRawValue<tessaphone::Repo>(std::string_view raw) {
    // A linear scan over the table that returns the first row whose raw value matches byte for
    // byte.
    for (const auto& e : tessaphone::entries) {
        if (e.rawValue == raw) return e.repo;
    }
    return std::nullopt;
}
