#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/URL.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirVariant.hpp"

namespace tessaphone {

/// The pinned version-3 model drop: every file comes at a fixed commit and is accepted only when its
/// size and digest match. One record holds every pin.
struct DuvozaVirV3Pins {
    std::string repositoryId;
    std::string v3Revision;
    std::string baseRevision;
    /// SHA-256 of "manifest.json" for english, mandarin and japanese.
    std::map<DuvozaVirVariant, std::string> manifestDigests;
    int64_t englishVocabBytes = 0;
    std::string englishVocabDigest;
};

/// Builds and verifies, for one variant, the local copy of the pinned version-3 model set: manifest,
/// v3 packages and side files, the seven base packages of a second pinned commit, the English vocabulary
/// and the voices. Stateless; logs nothing.
namespace DuvozaVirV3Assets {

struct File {
    std::string path;
    int64_t bytes = 0;
    std::string sha256;
};

struct Manifest {
    struct Base {
        std::string repoId;
        std::string revision;
        std::string directory;
        std::vector<std::string> models;
    };
    int64_t schemaVersion = 0;
    std::string language;
    Base base;
    std::vector<File> files;
};

struct TreeFile {
    struct LFS {
        std::string oid;
    };
    std::string type;
    std::string path;
    std::optional<int64_t> size;
    std::optional<std::string> oid;
    std::optional<LFS> lfs;
};

/// The pins in force. No published drop is reachable from here, so the shipped record holds
/// placeholders that no manifest matches: version 3 then fails closed ("Invalid pinned v3 manifest
/// checksum").
const DuvozaVirV3Pins& pins();
/// Installs other pins (tests); nothing restores the shipped ones.
void setPinsForTesting(std::optional<DuvozaVirV3Pins> pins);

const std::set<std::string>& originalBaseModels();

std::filesystem::path ensure(DuvozaVirVariant variant, const std::optional<std::filesystem::path>& directory);
std::filesystem::path ensureVoice(const std::string& voice, DuvozaVirVariant variant, const std::filesystem::path& root);
void validateVariant(DuvozaVirVariant variant);
bool isCompiledBundle(const std::filesystem::path& url);
std::filesystem::path cacheDirectory(DuvozaVirVariant variant, const std::optional<std::filesystem::path>& directory);
std::string prefix(DuvozaVirVariant variant);
platform::net::URL remoteURL(const std::string& path, const std::string& revision);
/// `listedBytes`: the size the manifest or the listing gives the file (its body is read no further).
std::string fetch(const std::string& path, const std::string& revision,
                  const std::optional<int64_t>& listedBytes = std::nullopt);
std::vector<File> selectedFiles(const Manifest& manifest);
bool matches(const std::string& data, const File& file);
bool matches(const std::string& data, const TreeFile& treeFile);
std::vector<TreeFile> baseIndex(const Manifest& manifest, const std::filesystem::path& root);
void ensureFile(const std::string& path, const std::filesystem::path& root, const std::function<std::string()>& fetch,
                const std::function<bool(const std::string&)>& matches);
void validatePath(const std::string& path);
void validateVoice(const std::string& voice, DuvozaVirVariant variant);
bool validVoiceData(const std::string& data);
std::string decodeEnglishVoice(const std::string& json);

Manifest decodeManifest(const std::string& json);
std::vector<TreeFile> decodeTree(const std::string& json);
std::string encodeTree(const std::vector<TreeFile>& entries);

}  // namespace DuvozaVirV3Assets
}  // namespace tessaphone
