/*
 * Makes sure the ANE-v3 asset set for English, Japanese or Mandarin is present and verified in a
 * local cache, downloading whatever is missing or fails its check. ensure drives the work: the
 * pinned digest admits the manifest, selectedFiles picks its files, and baseIndex lists the pinned
 * base model files through the tree API. Each file goes through ensureFile's
 * check-locally-then-download step, then the English vocab and the default voice follow, and the
 * manifest is written last. The pins live in one process-wide value guarded by a mutex and can be
 * replaced through setPinsForTesting; cache paths and URLs are built from them.
 */
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Assets.hpp"

#include <cmath>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirConstants.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace fs = std::filesystem;

namespace tessaphone::DuvozaVirV3Assets {

namespace {

constexpr size_t kVoiceBytes = 522240;

// Builds the default pins, which setPinsForTesting restores when it is given no value.
DuvozaVirV3Pins shippedPins() {
    // Placeholders: no published drop is reachable from this build, and no manifest hashes to zeros.
    const std::string zeros40(40, '0');
    const std::string zeros64(64, '0');
    return {std::string(DuvozaVirConstants::g2pRemoteRepo), zeros40, zeros40,
            {{DuvozaVirVariant::english, zeros64}, {DuvozaVirVariant::mandarin, zeros64}, {DuvozaVirVariant::japanese, zeros64}},
            0, zeros64};
}

std::mutex& pinsMutex() {
    static std::mutex mutex;
    return mutex;
}

DuvozaVirV3Pins& currentPins() {
    static DuvozaVirV3Pins value = shippedPins();
    return value;
}

struct VariantInfo {
    std::string language;
    std::string baseDirectory;
    std::vector<std::string> voicePrefixes;
};

// Spanish and French have no base directory and no voice prefixes; ensure and ensureVoice reject
// them through validateVariant and validateVoice before those empty entries would be used.
const VariantInfo& info(DuvozaVirVariant variant) {
    static const std::map<DuvozaVirVariant, VariantInfo> table = {
        {DuvozaVirVariant::english, {"en", "ANE", {"af_", "am_", "bf_", "bm_"}}},
        {DuvozaVirVariant::mandarin, {"zh", "ANE-zh", {"zf_", "zm_"}}},
        {DuvozaVirVariant::japanese, {"ja", "ANE", {"jf_", "jm_"}}},
        {DuvozaVirVariant::spanish, {"es", "", {}}},
        {DuvozaVirVariant::french, {"fr", "", {}}}};
    return table.at(variant);
}

// Any read failure, including a missing file, becomes nullopt, which callers treat as a cache
// miss.
std::optional<std::string> readIfPossible(const fs::path& path) {
    try {
        return platform::sys::readFile(path);
    } catch (...) {
        return std::nullopt;
    }
}

// The parent folders are created first, since cache subfolders such as voices/ or base/ may not
// exist yet.
void writeAtomically(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    platform::sys::writeFileAtomically(path, bytes);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string repositoryName(const std::string& repositoryId) {
    const auto slash = repositoryId.find('/');
    return slash == std::string::npos ? repositoryId : repositoryId.substr(slash + 1);
}

}  // namespace

const DuvozaVirV3Pins& pins() {
    std::lock_guard lock(pinsMutex());
    return currentPins();
}

void setPinsForTesting(std::optional<DuvozaVirV3Pins> value) {
    std::lock_guard lock(pinsMutex());
    currentPins() = value ? std::move(*value) : shippedPins();
}

const std::set<std::string>& originalBaseModels() {
    static const std::set<std::string> names = {"KokoroAlbert",  "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                                "KokoroNoise_v2", "KokoroVocoder",   "KokoroTail"};
    return names;
}

void validateVariant(DuvozaVirVariant variant) {
    if (variant != DuvozaVirVariant::english && variant != DuvozaVirVariant::japanese && variant != DuvozaVirVariant::mandarin)
        throw DuvozaVirError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and Mandarin");
}

bool isCompiledBundle(const fs::path& url) {
    std::error_code error;
    return fs::is_directory(url, error) && fs::exists(url / "coremldata.bin", error);
}

// The cache layout is root/<repository name>/ANE-v3/<v3 revision>/<language>, so a new pinned
// revision starts in an empty folder instead of mixing with older files.
fs::path cacheDirectory(DuvozaVirVariant variant, const std::optional<fs::path>& directory) {
    const auto root = directory ? *directory : TtsCacheDirectory::ensure() / "Models";
    return root / repositoryName(pins().repositoryId) / "ANE-v3" / pins().v3Revision / info(variant).language;
}

// English assets sit directly under ANE-v3 in the repository, and other languages under
// ANE-v3/<language>.
std::string prefix(DuvozaVirVariant variant) {
    return variant == DuvozaVirVariant::english ? "ANE-v3" : "ANE-v3/" + info(variant).language;
}

// Rejects paths that could leave the cache or change the URL: empty, absolute, containing a
// backslash, ?, # or %, or having an empty, . or .. segment. For example, 'fast/a.bin' passes,
// while 'a//b', 'a/' and 'x/../y' fail.
void validatePath(const std::string& path) {
    bool unsafe = path.empty() || path.front() == '/' || path.find_first_of("\\?#%") != std::string::npos;
    size_t start = 0;
    while (!unsafe) {
        const auto end = path.find('/', start);
        const auto piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        unsafe = piece.empty() || piece == "." || piece == "..";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (unsafe) throw DuvozaVirError::downloadFailed("Unsafe asset path: " + path);
}

platform::net::URL remoteURL(const std::string& path, const std::string& revision) {
    validatePath(path);
    const auto url = platform::net::URL::parse(ModelRegistry::baseURL() + "/" + pins().repositoryId + "/resolve/" +
                                               revision + "/" + path);
    if (!url) throw DuvozaVirError::downloadFailed("Invalid asset URL");
    return *url;
}

std::string fetch(const std::string& path, const std::string& revision, const std::optional<int64_t>& listedBytes) {
    return ModelHub::fetchFile(remoteURL(path, revision), "Kokoro ANE-v3 " + path, 4, 1.0, {}, listedBytes);
}

// Missing keys or wrong types throw from nlohmann's at and get, so a malformed manifest fails here
// rather than partway through the downloads.
Manifest decodeManifest(const std::string& json) {
    const auto document = nlohmann::json::parse(json);
    Manifest manifest;
    manifest.schemaVersion = document.at("schema_version").get<int64_t>();
    manifest.language = document.at("language").get<std::string>();
    const auto& base = document.at("base");
    manifest.base = {base.at("repo_id").get<std::string>(), base.at("revision").get<std::string>(),
                     base.at("directory").get<std::string>(), base.at("models").get<std::vector<std::string>>()};
    for (const auto& file : document.at("files"))
        manifest.files.push_back(
            {file.at("path").get<std::string>(), file.at("bytes").get<int64_t>(), file.at("sha256").get<std::string>()});
    return manifest;
}

// The body must be a JSON array. The size, oid and lfs fields may be absent or null and are then
// left unset.
std::vector<TreeFile> decodeTree(const std::string& json) {
    const auto document = nlohmann::json::parse(json);
    std::vector<TreeFile> entries;
    for (const auto& item : document.get_ref<const nlohmann::json::array_t&>()) {
        TreeFile entry;
        entry.type = item.at("type").get<std::string>();
        entry.path = item.at("path").get<std::string>();
        if (item.contains("size") && !item["size"].is_null()) entry.size = item["size"].get<int64_t>();
        if (item.contains("oid") && !item["oid"].is_null()) entry.oid = item["oid"].get<std::string>();
        if (item.contains("lfs") && !item["lfs"].is_null()) entry.lfs = TreeFile::LFS{item["lfs"].at("oid").get<std::string>()};
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Writes entries back in the same shape decodeTree reads, leaving out unset fields, so the cached
// index round-trips.
std::string encodeTree(const std::vector<TreeFile>& entries) {
    nlohmann::json document = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json item{{"type", entry.type}, {"path", entry.path}};
        if (entry.size) item["size"] = *entry.size;
        if (entry.oid) item["oid"] = *entry.oid;
        if (entry.lfs) item["lfs"] = {{"oid", entry.lfs->oid}};
        document.push_back(std::move(item));
    }
    return document.dump();
}

// Every listed path is validated, even ones that are not kept. The kept files are package contents
// under fast/ or decoder/, fast/native-source.json, vocab.json and top-level .bin voices;
// 'af_heart.bin' is kept, but 'voices/x.bin' is not.
std::vector<File> selectedFiles(const Manifest& manifest) {
    if (manifest.schemaVersion != 1) throw DuvozaVirError::downloadFailed("Unsupported v3 manifest");
    for (const auto& file : manifest.files) validatePath(file.path);
    std::vector<File> kept;
    std::set<std::string> paths;
    bool distinct = true;
    for (const auto& file : manifest.files) {
        const auto& p = file.path;
        const bool package = (startsWith(p, "fast/") || startsWith(p, "decoder/")) && p.find(".mlpackage/") != std::string::npos;
        // A top-level voice needs a name before .bin, so a bare '.bin' of length 4 is excluded.
        const bool topVoice = p.find('/') == std::string::npos && p.size() > 4 && p.ends_with(".bin");
        if (package || p == "fast/native-source.json" || p == "vocab.json" || topVoice) {
            kept.push_back(file);
            // insert returns false for a repeated path, which sets distinct to false for the rest
            // of the loop.
            distinct = paths.insert(p).second && distinct;
        }
    }
    // The manifest is complete only with no repeated kept paths, with native-source.json present,
    // and with the Manifest.json of each of the five named packages present.
    bool complete = distinct && paths.contains("fast/native-source.json");
    for (const auto* package : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"})
        complete = complete && paths.contains(std::string(package) + ".mlpackage/Manifest.json");
    if (!complete) throw DuvozaVirError::downloadFailed("Incomplete v3 manifest");
    return kept;
}

// A manifest file must match both its listed byte count and its SHA-256.
bool matches(const std::string& data, const File& file) {
    return static_cast<int64_t>(data.size()) == file.bytes && platform::crypto::sha256Hex(data) == file.sha256;
}

// A tree entry needs a matching size. LFS files are then compared by SHA-256 against the LFS oid,
// others by git blob SHA-1 against oid, and an entry with neither fails.
bool matches(const std::string& data, const TreeFile& treeFile) {
    if (!treeFile.size || *treeFile.size != static_cast<int64_t>(data.size())) return false;
    if (treeFile.lfs) return platform::crypto::sha256Hex(data) == treeFile.lfs->oid;
    return treeFile.oid && platform::crypto::gitBlobSHA1Hex(data) == *treeFile.oid;
}

// There are three outcomes. A package file whose compiled .mlmodelc sibling already exists is
// skipped, e.g. 'fast/KokoroAlbert_32.mlpackage/Manifest.json' when
// 'fast/KokoroAlbert_32.mlmodelc' is a bundle. A local copy that passes accepts is kept. Otherwise
// the file is downloaded, checked and written. Local copies are re-hashed on every call.
void ensureFile(const std::string& path, const fs::path& root, const std::function<std::string()>& download,
                const std::function<bool(const std::string&)>& accepts) {
    const auto package = path.find(".mlpackage/");
    if (package != std::string::npos && isCompiledBundle(root / (path.substr(0, package) + ".mlmodelc"))) return;
    if (const auto local = readIfPossible(root / path); local && accepts(*local)) return;
    const auto data = download();
    // Downloaded bytes are checked before they are written, so a bad download never replaces the
    // cached file.
    if (!accepts(data)) throw DuvozaVirError::downloadFailed("Checksum mismatch: " + path);
    writeAtomically(root / path, data);
}

// Builds the list of base model files from the cached base-index-v3.json when it decodes and is
// complete, and otherwise from the paginated tree listing; the result is rewritten to the index on
// every call.
std::vector<TreeFile> baseIndex(const Manifest& manifest, const fs::path& root) {
    const auto indexFile = root / "base-index-v3.json";
    std::optional<std::vector<TreeFile>> listing;
    if (const auto cached = readIfPossible(indexFile)) {
        try {
            listing = decodeTree(*cached);
        } catch (...) {
        }
    }
    const auto keep = [&](const std::vector<TreeFile>& entries) {
        std::vector<std::pair<std::string, bool>> prefixes;  // prefix, compiled
        for (const auto& name : manifest.base.models) {
            // Prosody and Tail live as _v2 bundles, and these, plus Noise_v2 in the ANE-zh
            // directory, are already compiled .mlmodelc folders. For example, directory ANE and
            // KokoroTail give the prefix 'ANE/KokoroTail_v2.mlmodelc/'.
            const std::string bundle = name == "KokoroProsody" || name == "KokoroTail" ? name + "_v2" : name;
            const bool compiled = bundle == "KokoroProsody_v2" || bundle == "KokoroTail_v2" ||
                                  (manifest.base.directory == "ANE-zh" && bundle == "KokoroNoise_v2");
            prefixes.emplace_back(manifest.base.directory + "/" + bundle + (compiled ? ".mlmodelc/" : ".mlpackage/"), compiled);
        }
        std::vector<TreeFile> kept;
        std::set<std::string> paths;
        for (const auto& entry : entries) {
            // Only file entries are kept, each at most once even when several prefixes match it.
            if (entry.type != "file") continue;
            for (const auto& [p, compiled] : prefixes)
                if (startsWith(entry.path, p)) {
                    kept.push_back(entry);
                    paths.insert(entry.path);
                    break;
                }
        }
        for (const auto& entry : kept) validatePath(entry.path);
        // Each bundle must list all three required members for its kind, compiled folder or
        // package, or the whole listing is rejected.
        for (const auto& [p, compiled] : prefixes) {
            const std::vector<std::string> members =
                compiled ? std::vector<std::string>{"coremldata.bin", "model.mil", "weights/weight.bin"}
                         : std::vector<std::string>{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                                    "Data/com.apple.CoreML/weights/weight.bin"};
            for (const auto& member : members)
                if (!paths.contains(p + member)) return std::optional<std::vector<TreeFile>>();
        }
        return std::optional(kept);
    };
    std::optional<std::vector<TreeFile>> kept;
    if (listing) kept = keep(*listing);
    // A cached listing that decodes but lacks members would block the version for good: list it again
    // once from the network, which must then be complete.
    if (!kept) {
        // The listing restarts empty, so a partial cached listing is never merged with the network
        // pages.
        listing = std::vector<TreeFile>();
        const std::string repositoryPrefix = ModelRegistry::baseURL() + "/api/models/" + pins().repositoryId + "/";
        std::optional<platform::net::URL> page = ModelRegistry::apiModels(
            pins().repositoryId, "tree/" + pins().baseRevision + "/" + manifest.base.directory + "?recursive=true&limit=1000");
        std::set<std::string> visited;
        while (page) {
            // Following a page seen before would loop forever, so a repeated page is an error.
            if (!visited.insert(page->absoluteString()).second)
                throw DuvozaVirError::downloadFailed("Repeated asset listing page");
            const auto result = ModelHub::fetchWithAuth(*page);
            if (result.response.statusCode != 200) throw DuvozaVirError::downloadFailed("Unable to list pinned base packages");
            const auto entries = decodeTree(result.body);
            listing->insert(listing->end(), entries.begin(), entries.end());
            page = HFClient::nextPageURL(result.response);
            // Each following page must stay under this repository's API prefix, so pagination
            // cannot lead the fetch to another address.
            if (page && !startsWith(page->absoluteString(), repositoryPrefix))
                throw DuvozaVirError::downloadFailed("Invalid pagination URL");
        }
        kept = keep(*listing);
        if (!kept) throw DuvozaVirError::downloadFailed("Pinned base packages are incomplete");
    }
    writeAtomically(indexFile, encodeTree(*kept));
    return *kept;
}

fs::path ensure(DuvozaVirVariant variant, const std::optional<fs::path>& directory) {
    validateVariant(variant);
    // The pins are copied once, so the digest, revision and vocab checks below all read the same
    // values.
    const auto pinned = pins();
    const auto root = cacheDirectory(variant, directory);
    fs::create_directories(root);
    const auto& expected = pinned.manifestDigests.at(variant);
    // A missing cached manifest reads as empty and fails the digest check, which forces a
    // download; a cached manifest that matches avoids the network.
    auto manifestBytes = readIfPossible(root / "manifest.json").value_or("");
    if (platform::crypto::sha256Hex(manifestBytes) != expected) {
        manifestBytes = fetch(prefix(variant) + "/manifest.json", pinned.v3Revision);
        if (platform::crypto::sha256Hex(manifestBytes) != expected)
            throw DuvozaVirError::downloadFailed("Invalid pinned v3 manifest checksum");
    }
    const auto manifest = decodeManifest(manifestBytes);
    const auto& variantInfo = info(variant);
    std::set<std::string> models(manifest.base.models.begin(), manifest.base.models.end());
    // The manifest must name this variant's language and base directory, the pinned repository and
    // base revision, and exactly the seven base models in originalBaseModels, or ensure stops
    // before fetching any file.
    if (manifest.language != variantInfo.language || manifest.base.repoId != pinned.repositoryId ||
        manifest.base.revision != pinned.baseRevision || manifest.base.directory != variantInfo.baseDirectory ||
        models != originalBaseModels())
        throw DuvozaVirError::downloadFailed("Unexpected v3 checkpoint dependencies");
    for (const auto& file : selectedFiles(manifest))
        ensureFile(
            file.path, root, [&] { return fetch(prefix(variant) + "/" + file.path, pinned.v3Revision, file.bytes); },
            [&](const std::string& data) { return matches(data, file); });
    // Base files are stored under base/ with the repository directory stripped, so
    // 'ANE/KokoroAlbert.mlpackage/Manifest.json' becomes
    // 'base/KokoroAlbert.mlpackage/Manifest.json'; they are fetched at the base revision.
    for (const auto& entry : baseIndex(manifest, root))
        ensureFile(
            "base/" + entry.path.substr(manifest.base.directory.size() + 1), root,
            [&] { return fetch(entry.path, pinned.baseRevision, entry.size); },
            [&](const std::string& data) { return matches(data, entry); });
    // Only English also takes ANE/vocab.json from the base revision, checked against the pinned
    // size and digest rather than against a manifest entry.
    if (variant == DuvozaVirVariant::english) {
        const auto accepts = [&](const std::string& data) {
            return static_cast<int64_t>(data.size()) == pinned.englishVocabBytes &&
                   platform::crypto::sha256Hex(data) == pinned.englishVocabDigest;
        };
        const auto local = readIfPossible(root / "vocab.json");
        if (!local || !accepts(*local)) {
            const auto data = fetch("ANE/vocab.json", pinned.baseRevision, pinned.englishVocabBytes);
            if (!accepts(data)) throw DuvozaVirError::downloadFailed("Invalid English vocab checksum");
            writeAtomically(root / "vocab.json", data);
        }
    }
    // The default voice is fetched within ensure, so a completed ensure leaves a voice file in
    // place.
    ensureVoice(std::string(defaultVoice(variant)), variant, root);
    // The manifest is written only after every other step has succeeded, so a cached manifest
    // follows a full run.
    writeAtomically(root / "manifest.json", manifestBytes);
    return root;
}

// The voice must start with one of the variant's prefixes and use only a-z, 0-9 and _, which keeps
// slashes and dots out of the file names and URLs built from it. For example, 'af_heart' passes
// for English and 'zf_x' does not.
void validateVoice(const std::string& voice, DuvozaVirVariant variant) {
    if (variant == DuvozaVirVariant::spanish || variant == DuvozaVirVariant::french)
        throw DuvozaVirError::invalidVoicePack("Unsupported ANE-v3 language");
    bool prefixed = false;
    for (const auto& p : info(variant).voicePrefixes) prefixed = prefixed || startsWith(voice, p);
    const bool plain = std::all_of(voice.begin(), voice.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!prefixed || !plain)
        throw DuvozaVirError::invalidVoicePack("Voice '" + voice + "' does not belong to " + std::string(rawValue(variant)));
}

// Valid voice data is exactly kVoiceBytes long and holds no float whose exponent bits are all set,
// which in IEEE 754 means infinity or NaN.
bool validVoiceData(const std::string& data) {
    if (data.size() != kVoiceBytes) return false;
    for (size_t i = 0; i < data.size(); i += 4) {
        uint32_t word;
        std::memcpy(&word, data.data() + i, 4);  // little-endian host
        if ((word & 0x7F800000u) == 0x7F800000u) return false;
    }
    return true;
}

// Turns a JSON voice with rows '1'..'510', each of 256 finite numbers, into the same raw float32
// byte layout as a .bin voice, row after row; any other members are ignored.
std::string decodeEnglishVoice(const std::string& json) {
    const auto document = nlohmann::json::parse(json);
    if (!document.is_object()) throw nlohmann::json::type_error::create(302, "voice JSON is not an object", nullptr);
    std::string bytes;
    bytes.reserve(kVoiceBytes);
    for (int row = 1; row <= 510; ++row) {
        const auto member = document.find(std::to_string(row));
        bool good = member != document.end() && member->is_array() && member->size() == 256;
        if (good)
            for (const auto& value : *member) good = good && value.is_number() && std::isfinite(value.get<double>());
        if (!good) throw DuvozaVirError::invalidVoicePack("Invalid English voice row " + std::to_string(row));
        for (const auto& value : *member) {
            const float v = value.get<float>();
            bytes.append(reinterpret_cast<const char*>(&v), 4);
        }
    }
    return bytes;
}

// A valid local copy at root/<voice>.bin or root/voices/<voice>.bin is used as it is, checked in
// that order. Otherwise the variant's source is downloaded at the base revision, checked and
// written to voices/.
fs::path ensureVoice(const std::string& voice, DuvozaVirVariant variant, const fs::path& root) {
    validateVoice(voice, variant);
    for (const auto& candidate : {root / (voice + ".bin"), root / "voices" / (voice + ".bin")})
        if (const auto data = readIfPossible(candidate); data && validVoiceData(*data)) return candidate;
    std::string data;
    const auto& base = pins().baseRevision;
    switch (variant) {
        case DuvozaVirVariant::english:
            // af_heart has a ready binary file, while other English voices come as JSON and are
            // converted.
            data = voice == "af_heart" ? fetch("ANE/af_heart.bin", base) : decodeEnglishVoice(fetch("voices/" + voice + ".json", base));
            break;
        case DuvozaVirVariant::mandarin: data = fetch("ANE-zh/voices/" + voice + ".bin", base); break;
        case DuvozaVirVariant::japanese: data = fetch("ANE-ja/voices/" + voice + ".bin", base); break;
        default: throw DuvozaVirError::invalidVoicePack("Unsupported ANE-v3 language");
    }
    // Downloaded and converted voices pass the same check as cached files.
    if (!validVoiceData(data)) throw DuvozaVirError::invalidVoicePack("Invalid downloaded voice size");
    const auto destination = root / "voices" / (voice + ".bin");
    writeAtomically(destination, data);
    return destination;
}

}  // namespace tessaphone::DuvozaVirV3Assets
