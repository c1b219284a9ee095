/*
 * Gathers facts about the host and the process from /proc, /sys and os-release text, plus sysconf
 * and uname. Each HostInfo method reads its file through readOptionalFile, which turns any read
 * error into nothing. The method then picks fields with the parsers here: "key: value" lines for
 * cpuinfo, meminfo and status, and shell-quoted KEY=value lines for os-release. Sizes written as
 * "N kB" become bytes with overflow checks. When a file yields nothing, a method falls back to
 * sysconf or uname, or returns nothing. The only state is the Paths copy, consulted on every call.
 */
#include "platform/sys/HostInfo.hpp"

#include <unistd.h>

#include <array>
#include <cctype>
#include <limits>
#include <map>
#include <string_view>
#include <sys/utsname.h>
#include <utility>

#include "platform/sys/AtomicFile.hpp"

namespace platform::sys {

namespace {

std::optional<std::string> readOptionalFile(const std::filesystem::path& path) {
    // An empty path counts as absent without touching the file system. Any exception from
    // readFile, such as a missing file or a folder, also becomes nothing.
    if (path.empty()) return std::nullopt;
    try {
        return readFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    // NUL bytes are trimmed like whitespace, so a string ending in a NUL terminator compares equal
    // to its plain text.
    while (!text.empty() && (isBlank(text.front()) || text.front() == '\0'))
        text.remove_prefix(1);
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\0'))
        text.remove_suffix(1);
    return text;
}

/// Calls `visit(key, value)` for each "key: value" line (both trimmed) until it
/// returns true; lines without a colon are skipped.
template <class Visit>
void forEachColonField(std::string_view text, Visit visit) {
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // This moves past the newline. A last line without a trailing newline empties the text and
        // ends the loop after it is handled.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Only the first colon splits the line, so "a: b:c" gives key "a" and value "b:c".
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (visit(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)))) return;
    }
}

/// The value of the first line with this key, if any.
std::optional<std::string_view> colonField(std::string_view text, std::string_view key) {
    std::optional<std::string_view> found;
    forEachColonField(text, [&](std::string_view k, std::string_view value) {
        // Returning true stops the walk at the first match, so a repeated key yields its first
        // value.
        if (k != key) return false;
        found = value;
        return true;
    });
    return found;
}

/// "1968 kB" -> 1968 * 1024. Anything else (no digits, another unit, trailing
/// text, a value that does not fit) is nothing.
std::optional<uint64_t> kibibytes(std::string_view value) {
    uint64_t number = 0;
    size_t i = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(value[i] - '0');
        // A digit is rejected when number * 10 + digit would exceed UINT64_MAX; this is checked
        // before multiplying.
        if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    if (i == 0) return std::nullopt;
    auto unit = trimmed(value.substr(i));
    // The rest after the digits is trimmed, so "1968kB" and "1968 kB" both pass. A bare number
    // without a unit gives nothing.
    if (unit != "kB" && unit != "KB" && unit != "kb") return std::nullopt;
    if (number > std::numeric_limits<uint64_t>::max() / 1024) return std::nullopt;
    // For example, "1968 kB" gives 1968 * 1024 = 2015232 bytes.
    return number * 1024;
}

std::optional<uint64_t> kibibyteField(std::string_view text, std::string_view key) {
    auto value = colonField(text, key);
    if (!value) return std::nullopt;
    return kibibytes(*value);
}

/// One os-release value: shell-style quoting without expansion. Single quotes
/// are literal; inside double quotes a backslash escapes `"`, `\`, `$` and a
/// backquote (any other backslash is kept); outside quotes a backslash escapes
/// the next character. Unquoted whitespace ends the value. Nothing for an
/// unterminated quote.
std::optional<std::string> unquotedOsReleaseValue(std::string_view raw) {
    std::string value;
    size_t i = 0;
    while (i < raw.size()) {
        char c = raw[i];
        if (c == '\'') {
            // Single-quoted text is copied exactly up to the next single quote, with no escapes.
            auto close = raw.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            value.append(raw.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < raw.size()) {
                char d = raw[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // A backslash that is the last character inside double quotes is kept as it is.
                // The loop then ends without a closing quote, so the whole value is nothing.
                if (d == '\\' && i + 1 < raw.size()) {
                    char next = raw[i + 1];
                    if (next == '"' || next == '\\' || next == '$' || next == '`') {
                        value.push_back(next);
                        i += 2;
                        continue;
                    }
                }
                value.push_back(d);
                ++i;
            }
            if (!closed) return std::nullopt;
        } else if (c == '\\') {
            // A trailing backslash outside quotes is dropped: i moves past the end and the loop
            // stops.
            if (i + 1 < raw.size()) value.push_back(raw[i + 1]);
            i += 2;
        } else if (isBlank(c)) {
            // For example, NAME="Foo Bar" gives "Foo Bar", but NAME=Foo Bar gives "Foo".
            break;
        } else {
            value.push_back(c);
            ++i;
        }
    }
    return value;
}

bool isOsReleaseKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

std::map<std::string, std::string, std::less<>> parseOsRelease(std::string_view text) {
    std::map<std::string, std::string, std::less<>> fields;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Lines are trimmed first, so indented '#' comments are skipped too.
        if (line.empty() || line.front() == '#') continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        auto key = line.substr(0, equals);
        // A line such as "export FOO=1" is skipped because its key "export FOO" contains a space.
        if (!isOsReleaseKey(key)) continue;
        // A value with an unterminated quote drops the line. Because emplace never overwrites, a
        // later valid line with the same key can still supply the value.
        if (auto value = unquotedOsReleaseValue(line.substr(equals + 1))) {
            fields.emplace(std::string(key), std::move(*value));  // the first assignment wins
        }
    }
    return fields;
}

std::optional<utsname> unameInfo() {
    utsname info{};
    if (::uname(&info) != 0) return std::nullopt;
    return info;
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool isFirmwarePlaceholder(std::string_view name) {
    // The list is compared with the whole lowercased name, so "To Be Filled By O.E.M." matches; a
    // substring does not.
    static constexpr std::array<std::string_view, 6> placeholders{
        "to be filled by o.e.m.", "to be filled by oem", "default string",
        "system product name",    "not applicable",      "none",
    };
    auto lower = lowercased(name);
    for (auto placeholder : placeholders) {
        if (lower == placeholder) return true;
    }
    return false;
}

std::optional<std::string> modelFromFile(const std::filesystem::path& path) {
    auto content = readOptionalFile(path);
    if (!content) return std::nullopt;
    auto name = trimmed(*content);
    // Device-tree strings may hold several NUL-separated entries; the first one is the model.
    name = trimmed(name.substr(0, name.find('\0')));
    // An empty or placeholder name gives nothing, so hardwareModelName goes on to the device-tree
    // file.
    if (name.empty() || isFirmwarePlaceholder(name)) return std::nullopt;
    return std::string(name);
}

int64_t sysconfAtLeastOne(int name) {
    long value = ::sysconf(name);
    // sysconf returns -1 on failure or for an unknown name; clamping to 1 keeps processor counts
    // positive.
    return value >= 1 ? static_cast<int64_t>(value) : 1;
}

}  // namespace

HostInfo::HostInfo() = default;

HostInfo::HostInfo(Paths paths) : paths_(std::move(paths)) {}

std::string HostInfo::operatingSystemName() const {
    std::optional<std::string> content;
    std::error_code ignored;
    // The fallback is read only when the primary path is reported missing; an error from exists
    // also counts as missing. With an empty fallback the primary is read anyway, and a missing
    // file then gives nothing.
    if (std::filesystem::exists(paths_.osRelease, ignored) || paths_.osReleaseFallback.empty()) {
        content = readOptionalFile(paths_.osRelease);
    } else {
        content = readOptionalFile(paths_.osReleaseFallback);
    }
    if (content) {
        auto fields = parseOsRelease(*content);
        // An empty PRETTY_NAME is treated as absent and falls through to NAME.
        if (auto pretty = fields.find("PRETTY_NAME"); pretty != fields.end() && !pretty->second.empty()) {
            return pretty->second;
        }
        if (auto name = fields.find("NAME"); name != fields.end() && !name->second.empty()) {
            auto version = fields.find("VERSION_ID");
            if (version != fields.end() && !version->second.empty())
                return name->second + " " + version->second;
            return name->second;
        }
    }
    // This is reached when no os-release file gives a usable name, for example "Linux" plus the
    // kernel release.
    if (auto info = unameInfo()) return std::string(info->sysname) + " " + info->release;
    return "Linux";
}

std::string HostInfo::machineArchitecture() {
    auto info = unameInfo();
    // An empty machine field is treated like a uname failure.
    if (!info || info->machine[0] == '\0') return "unknown";
    return info->machine;
}

std::optional<std::string> HostInfo::cpuModelName() const {
    auto content = readOptionalFile(paths_.cpuinfo);
    if (!content) return std::nullopt;
    // The keys are tried in this order over the whole file, so a "model name" line wins even if a
    // "Hardware" line comes before it.
    for (std::string_view key : {"model name", "Hardware", "Model"}) {
        std::optional<std::string> found;
        forEachColonField(*content, [&](std::string_view k, std::string_view value) {
            // Empty values are passed over, so a blank "model name" line does not end the search
            // for a later one.
            if (k != key || value.empty()) return false;
            found = std::string(value);
            return true;
        });
        if (found) return found;
    }
    return std::nullopt;
}

std::optional<std::string> HostInfo::hardwareModelName() const {
    if (auto name = modelFromFile(paths_.dmiProductName)) return name;
    return modelFromFile(paths_.deviceTreeModel);
}

int64_t HostInfo::activeProcessorCount() {
    return sysconfAtLeastOne(_SC_NPROCESSORS_ONLN);
}

int64_t HostInfo::processorCount() {
    return sysconfAtLeastOne(_SC_NPROCESSORS_CONF);
}

uint64_t HostInfo::physicalMemoryBytes() const {
    if (auto content = readOptionalFile(paths_.meminfo)) {
        // A MemTotal that is missing, unparseable or 0 falls through to sysconf.
        if (auto total = kibibyteField(*content, "MemTotal"); total && *total > 0) return *total;
    }
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // For example, 4194304 pages of 4096 bytes give 17179869184 bytes.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

std::optional<uint64_t> HostInfo::currentResidentMemoryBytes() const {
    // status is read afresh on each call, so separate calls can see different moments.
    auto content = readOptionalFile(paths_.selfStatus);
    if (!content) return std::nullopt;
    return kibibyteField(*content, "VmRSS");
}

std::optional<uint64_t> HostInfo::peakResidentMemoryBytes() const {
    auto content = readOptionalFile(paths_.selfStatus);
    if (!content) return std::nullopt;
    return kibibyteField(*content, "VmHWM");
}

std::optional<uint64_t> HostInfo::currentPhysicalFootprintBytes() const {
    auto content = readOptionalFile(paths_.selfStatus);
    if (!content) return std::nullopt;
    // RssAnon is required; RssShmem and VmSwap are added only when present.
    auto anonymous = kibibyteField(*content, "RssAnon");
    if (!anonymous) return std::nullopt;
    uint64_t total = *anonymous;
    for (std::string_view key : {"RssShmem", "VmSwap"}) {
        auto value = colonField(*content, key);
        if (!value) continue;
        auto bytes = kibibytes(*value);
        // A present but unparseable RssShmem or VmSwap, or a sum that would pass UINT64_MAX, gives
        // nothing rather than a partial total.
        if (!bytes || *bytes > std::numeric_limits<uint64_t>::max() - total) return std::nullopt;
        total += *bytes;
    }
    return total;
}

std::optional<uint64_t> HostInfo::peakPhysicalFootprintBytes() const {
    return peakResidentMemoryBytes();
}

}  // namespace platform::sys
