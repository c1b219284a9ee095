/*
 * Keeps one process-wide State, whose mutex guards the client's base address and both override
 * maps; every getter, setter and editor holds that lock, and the override lookups run longestMatch
 * under it. The address builders call baseURL and mapRepoPath as separate locked calls, join the
 * pieces and hand the string to parsed, which either returns the URL or throws Error::invalidURL.
 * Proxy setup reads two environment variables, turns each into a host and port through
 * parseProxyURL, and logs with credentials hidden by maskedProxyValue.
 */
#include "toolkit/ModelRegistry.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/sys/Environment.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone::ModelRegistry {
namespace {

// An empty customBaseURL means no client value, so baseURL falls through to the environment.
struct State {
    std::mutex mutex;
    std::optional<std::string> customBaseURL;
    Overrides repoOverrides;
    Overrides revisionOverrides;
};

// A function-local static is built once on first use, so all functions share the same mutex and
// maps.
State& state() {
    static State instance;
    return instance;
}

const AppLogger& logger() {
    static const AppLogger instance("ModelRegistry");
    return instance;
}

/// The value of the longest key that equals `path` or is followed in it by "/", with the rest of the
/// path appended when `appendRest`; nothing when no key matches.
std::optional<std::string> longestMatch(const Overrides& overrides, std::string_view path, bool appendRest) {
    // Pointers are sorted instead of copying keys. Longest keys come first, so "org/model" is
    // tried before "org". Two different keys of equal length cannot both match one path, so their
    // order does not matter.
    std::vector<const Overrides::value_type*> entries;
    entries.reserve(overrides.size());
    for (const auto& entry : overrides)
        entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* entry : entries) {
        const std::string& key = entry->first;
        if (path == key) return entry->second;
        // The "/" check keeps key "org" from matching "organisation/x", while "org/x" matches.
        if (path.size() > key.size() && path.starts_with(key) && path[key.size()] == '/') {
            // The rest keeps its leading "/": with {"org": "mirror"}, "org/m/sub" gives
            // "mirror/m/sub".
            return appendRest ? entry->second + std::string(path.substr(key.size())) : entry->second;
        }
    }
    return std::nullopt;
}

// The address is taken by value so it can be moved into the thrown error.
platform::net::URL parsed(std::string address) {
    if (auto url = platform::net::URL::parse(address)) return std::move(*url);
    throw Error::invalidURL(std::move(address));
}

}  // namespace

Error::Error(Kind kind, std::string address, std::string message)
    : tessaphone::Error(std::move(message)), kind_(kind), address_(std::move(address)) {}

Error Error::invalidURL(std::string address) {
    std::string message = "Invalid URL construction: " + address;
    return Error(Kind::invalidURL, std::move(address), std::move(message));
}

std::string baseURL() {
    {
        // The inner scope drops the lock before the environment is read.
        std::lock_guard lock(state().mutex);
        if (state().customBaseURL) return *state().customBaseURL;
    }
    if (auto value = platform::sys::environmentValue("REGISTRY_URL")) return *value;
    if (auto value = platform::sys::environmentValue("MODEL_REGISTRY_URL")) return *value;
    return defaultBaseURL;
}

void setBaseURL(std::string value) {
    std::lock_guard lock(state().mutex);
    state().customBaseURL = std::move(value);
}

Overrides repoOverrides() {
    std::lock_guard lock(state().mutex);
    return state().repoOverrides;
}

void setRepoOverrides(Overrides overrides) {
    std::lock_guard lock(state().mutex);
    state().repoOverrides = std::move(overrides);
}

// The edit runs while the lock is held. std::mutex is not recursive, so a call back into this
// namespace would block forever.
void modifyRepoOverrides(const std::function<void(Overrides&)>& edit) {
    std::lock_guard lock(state().mutex);
    edit(state().repoOverrides);
}

Overrides revisionOverrides() {
    std::lock_guard lock(state().mutex);
    return state().revisionOverrides;
}

void setRevisionOverrides(Overrides overrides) {
    std::lock_guard lock(state().mutex);
    state().revisionOverrides = std::move(overrides);
}

void modifyRevisionOverrides(const std::function<void(Overrides&)>& edit) {
    std::lock_guard lock(state().mutex);
    edit(state().revisionOverrides);
}

std::string mapRepoPath(std::string_view repoPath) {
    std::lock_guard lock(state().mutex);
    // The path is copied only when no key matches.
    return longestMatch(state().repoOverrides, repoPath, true).value_or(std::string(repoPath));
}

std::string mapRevision(std::string_view repoPath, std::string_view defaultRevision) {
    std::lock_guard lock(state().mutex);
    // Nothing is appended here. With key "org" mapped to "v2", path "org/m/sub" yields just "v2".
    return longestMatch(state().revisionOverrides, repoPath, false).value_or(std::string(defaultRevision));
}

platform::net::URL resolveModel(std::string_view repoPath, std::string_view filePath,
                                std::string_view revision) {
    return parsed(baseURL() + "/" + mapRepoPath(repoPath) + "/resolve/" + std::string(revision) + "/" +
                  std::string(filePath));
}

platform::net::URL apiModels(std::string_view repoPath, std::string_view apiPath) {
    return parsed(baseURL() + "/api/models/" + mapRepoPath(repoPath) + "/" + std::string(apiPath));
}

platform::net::URL apiDatasets(std::string_view datasetPath, std::string_view apiPath) {
    return parsed(baseURL() + "/api/datasets/" + std::string(datasetPath) + "/" + std::string(apiPath));
}

platform::net::URL resolveDataset(std::string_view datasetPath, std::string_view filePath,
                                  std::string_view revision) {
    // Builds on resolveDatasetBase, so file addresses and the bare base always agree.
    return parsed(resolveDatasetBase(datasetPath, revision) + "/" + std::string(filePath));
}

std::string resolveDatasetBase(std::string_view datasetPath, std::string_view revision) {
    return baseURL() + "/datasets/" + std::string(datasetPath) + "/resolve/" + std::string(revision);
}

std::optional<platform::net::ProxySettings> configureProxySettings() {
    platform::net::ProxySettings settings;
    // Each variable is handled on its own; a rejected value leaves only that field unset.
    if (auto value = platform::sys::environmentValue("https_proxy")) {
        if (auto server = parseProxyURL(*value, "HTTPS")) settings.https = std::move(server);
    }
    if (auto value = platform::sys::environmentValue("http_proxy")) {
        if (auto server = parseProxyURL(*value, "HTTP")) settings.http = std::move(server);
    }
    if (settings.empty()) return std::nullopt;
    return settings;
}

std::optional<platform::net::ProxyServer> parseProxyURL(std::string_view value, std::string_view type) {
    const auto url = platform::net::URL::parse(value);
    if (!url || !url->host() || !url->port()) {
        logger().warning("Invalid " + std::string(type) + " proxy URL: " + maskedProxyValue(value));
        return std::nullopt;
    }
    // The type is checked only after parsing, so a bad value with an unknown type still logs a
    // warning.
    if (type != "HTTPS" && type != "HTTP") return std::nullopt;
    logger().info("Configured " + std::string(type) + " proxy: " + *url->host() + ":" +
                  std::to_string(*url->port()));
    return platform::net::ProxyServer{*url->host(), *url->port()};
}

std::string maskedProxyValue(std::string_view value) {
    // Everything between the scheme and the last "@" is taken as user information, so a password that
    // holds "/", "?" or "#" is masked too (over-masking a path is harmless in a log line).
    const auto schemeEnd = value.find("://");
    const std::size_t start = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const auto at = value.rfind('@');
    // When no "@" follows the scheme, there are no credentials, and the text is returned as is.
    if (at == std::string_view::npos || at < start) return std::string(value);
    const std::string_view userInfo = value.substr(start, at - start);
    const std::string masked = userInfo.find(':') == std::string_view::npos ? "***" : "***:***";
    return std::string(value.substr(0, start)) + masked + std::string(value.substr(at));
}

}  // namespace tessaphone::ModelRegistry
