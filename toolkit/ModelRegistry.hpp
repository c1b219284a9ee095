#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/ProxySettings.hpp"
#include "platform/net/URL.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// Addresses on the model hub: the hub's base address, the process-wide repository and revision
/// overrides, the address builders, and the proxy settings of the shared hub session.
///
/// Clients may point the toolkit at a mirror (`setBaseURL`), send a repository or a family of
/// repositories elsewhere (`setRepoOverrides`) or pin a revision (`setRevisionOverrides`); nothing in
/// the toolkit writes these. All of them are safe to read and write from any thread (one mutex guards
/// them), though changing them while downloads run gives each download whichever value it read.
///
/// The address builders join plain strings exactly as given (nothing is encoded, no slash added or
/// removed) and parse the result; a result that does not parse throws `ModelRegistry::Error` of kind
/// `invalidURL` with the joined string.
namespace ModelRegistry {

/// The public model hub, used when neither a client value nor an environment variable names another.
inline constexpr const char* defaultBaseURL = "https://huggingface.co";

class Error : public tessaphone::Error {
public:
    enum class Kind { invalidURL };

    /// "Invalid URL construction: " + the address string.
    static Error invalidURL(std::string address);

    Kind kind() const noexcept { return kind_; }
    /// The address that did not parse.
    const std::string& address() const noexcept { return address_; }

private:
    Error(Kind kind, std::string address, std::string message);
    Kind kind_;
    std::string address_;
};

/// The base address, evaluated on every call: the client's value when one was set; else the value of
/// "REGISTRY_URL" when defined (even empty); else of "MODEL_REGISTRY_URL"; else `defaultBaseURL`.
/// Values are used exactly as given.
std::string baseURL();
/// Sets the client's base address; the environment is not consulted any more afterwards.
void setBaseURL(std::string value);

using Overrides = std::map<std::string, std::string>;

/// Repository path (as the catalogue gives it, optionally with "/<subfolder>") -> repository path to use.
Overrides repoOverrides();
void setRepoOverrides(Overrides overrides);
/// Edits the map in place, under the lock (keep `edit` short; it must not call ModelRegistry).
void modifyRepoOverrides(const std::function<void(Overrides&)>& edit);

/// Repository path -> revision (branch, tag or commit) to use.
Overrides revisionOverrides();
void setRevisionOverrides(Overrides overrides);
void modifyRevisionOverrides(const std::function<void(Overrides&)>& edit);

/// The repository path to use on the hub: the value of the longest key of `repoOverrides` that equals
/// the path or is followed in it by "/", with the rest of the path appended; the path itself when no
/// key matches.
std::string mapRepoPath(std::string_view repoPath);

/// The revision to use for a catalogue repository path: the value of the longest matching key of
/// `revisionOverrides` (same matching as mapRepoPath), else `defaultRevision`. Pass the catalogue
/// path, not the mapped one.
std::string mapRevision(std::string_view repoPath, std::string_view defaultRevision);

/// base + "/" + mapped repository + "/resolve/" + revision + "/" + file path.
platform::net::URL resolveModel(std::string_view repoPath, std::string_view filePath,
                                std::string_view revision);
/// base + "/api/models/" + mapped repository + "/" + API path (which may carry a query).
platform::net::URL apiModels(std::string_view repoPath, std::string_view apiPath);
/// base + "/api/datasets/" + dataset path + "/" + API path.
platform::net::URL apiDatasets(std::string_view datasetPath, std::string_view apiPath);
/// base + "/datasets/" + dataset path + "/resolve/" + revision + "/" + file path.
platform::net::URL resolveDataset(std::string_view datasetPath, std::string_view filePath,
                                  std::string_view revision);
/// base + "/datasets/" + dataset path + "/resolve/" + revision, not parsed; never fails.
std::string resolveDatasetBase(std::string_view datasetPath, std::string_view revision);

/// The proxy settings of the shared hub session from "https_proxy" (type "HTTPS") and "http_proxy"
/// (type "HTTP"); the upper-case spellings and "no_proxy" are not read. Nothing when neither yields a
/// proxy. Logs what it configures; a value is never logged with its user name or password.
std::optional<platform::net::ProxySettings> configureProxySettings();

/// One proxy variable's value: it must parse as a URL with a host and an explicit port, else a warning
/// "Invalid <type> proxy URL: <value with credentials masked>" is logged and nothing returned. `type`
/// must be "HTTPS" or "HTTP" (anything else returns nothing, silently). On success logs
/// "Configured <type> proxy: <host>:<port>". Scheme, user, password and path are ignored.
std::optional<platform::net::ProxyServer> parseProxyURL(std::string_view value, std::string_view type);

/// `value` with everything between the scheme and the last "@" (user name and password) replaced by
/// "***" ("***:***" when it holds a ":"), for logs.
/// Works on text that does not parse as a URL too.
std::string maskedProxyValue(std::string_view value);

}  // namespace ModelRegistry
}  // namespace tessaphone
