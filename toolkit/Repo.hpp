#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The closed catalogue of the model repositories the toolkit loads from the model hub. A case
/// names one downloadable unit: a whole hub repository, or one subfolder of a repository that
/// holds several variants side by side. Every repository belongs to the owner account
/// "tessaphone".
///
/// From a case the model road derives:
///   - `rawValue`: the identifier, "tessaphone/<repository>[/<subfolder>]" (hashing, equality,
///     `platform::fromRawValue<Repo>`);
///   - `name`: the raw value without "tessaphone/" (for the two Fennic cases the repository
///     name alone);
///   - `remotePath`: "tessaphone/<repository>", never with a subfolder;
///   - `subPath`: the folder inside the hub repository that holds the files, or nothing;
///   - `folderName`: the folder under the models root that holds the files locally; it may
///     contain "/" (a nested folder whose parents the creator creates too);
///   - `revision`: the hub revision to fetch, "main" except for `diarizer`, which is pinned to
///     `pinnedDiarizerRevision` (the registry's revision overrides may replace it).
/// The file names a case's folder must hold come from `ModelNames::getRequiredModelNames`.
/// Everything here is a pure function of the case and safe from any thread.
enum class Repo {
    pellora,
    vad,
    ondrel,
    parakeetV3,
    parakeetRedux,
    parakeetUltra,
    kestrom2,
    fennic3,
    fennic3Clean,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    nemotron35TranscribeLite,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    duvozaVir,
    duvozaVirZh,
    duvozaVirJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    ruvediDev,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    vantrytts,
    merisolMicro,
    merisolNano,
    tolvaneInt8,
    tolvaneFp32,
    tolvaneV12Int8,
    tolvaneV12Fp32,
    chatterbox,
    chatterboxNano,
};

/// The commit of the diarizer repository that `Repo::diarizer` fetches by default: the one place
/// this commit is written down.
inline constexpr std::string_view pinnedDiarizerRevision = "94d206f5846b87f37be6e75f6aacf19e0ab26ddb";

/// The case's identifier, for example "tessaphone/parakeet-eou-120m-coreml/160ms".
std::string_view rawValue(Repo repo);

/// The raw value without the owner and its "/"; for `fennic3` and `fennic3Clean` the repository
/// name without the subfolder.
std::string name(Repo repo);

/// "tessaphone/<repository>": the hub repository that holds the case's files.
std::string remotePath(Repo repo);

/// The folder inside the hub repository that holds the case's files; nothing when they lie at
/// the repository root.
std::optional<std::string> subPath(Repo repo);

/// The case's folder relative to the models root. Where the catalogue gives no folder of its own,
/// `name` with every "-coreml" removed.
std::string folderName(Repo repo);

/// The hub revision to fetch: "main", or `pinnedDiarizerRevision` for `diarizer`.
std::string revision(Repo repo);

}  // namespace tessaphone

/// The 55 cases, in declaration order (first `pellora`, last `chatterboxNano`).
template <>
std::span<const tessaphone::Repo> platform::allCases<tessaphone::Repo>();

/// The case with this raw value (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::Repo> platform::fromRawValue<tessaphone::Repo>(std::string_view raw);
