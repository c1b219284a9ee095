#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tessaphone {

/// The toolkit's resource bundle of the VantryTTS front end, a folder named
/// "Tessaphone_VantryTtsG2pResources.bundle" that holds the lexicon and the auxiliary file. It is
/// installed under `share/tessaphone/` of the install prefix and copied beside the programs in the
/// build tree. The places tried, in order: the application's data folder (`../share/tessaphone`
/// from the executable's folder), the folder of the binary that holds the toolkit's code, the
/// executable's own folder.
namespace VantryTtsG2pResources {

inline constexpr std::string_view bundleName = "Tessaphone_VantryTtsG2pResources.bundle";
inline constexpr std::string_view lexiconFileName = "vantrytts_en_us_lexicon.tsv.zz";
inline constexpr std::string_view auxFileName = "vantrytts_en_us_g2p_aux.json";

/// The bundle folder, located once per process (thread-safe); nothing when no candidate holds it
/// (a warning "unable to find bundle named Tessaphone_VantryTtsG2pResources" is logged once).
const std::optional<std::filesystem::path>& bundle();

/// The bundle folder among explicit candidate folders: the first that holds it.
std::optional<std::filesystem::path> locate(const std::vector<std::filesystem::path>& candidateFolders);

}  // namespace VantryTtsG2pResources

}  // namespace tessaphone
