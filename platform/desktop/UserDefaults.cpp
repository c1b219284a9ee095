#include "platform/desktop/UserDefaults.hpp"

#include <cstdio>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "platform/sys/AtomicFile.hpp"
#include "platform/sys/StandardPaths.hpp"

namespace platform::desktop {

namespace {

void logLine(const std::string& line) {
    std::string text = "[Vesk] " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::filesystem::path asideName(const std::filesystem::path& file) {
    for (int n = 1;; ++n) {
        std::filesystem::path candidate = file;
        candidate += ".unreadable-" + std::to_string(n);
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
    }
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    load();
}

std::filesystem::path UserDefaults::standardFile() {
    return platform::sys::configDirectory() / "vesk" / "settings.json";
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(standardFile());
    return defaults;
}

void UserDefaults::load() {
    std::string text;
    try {
        text = platform::sys::readFile(file_);
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory)
            logLine("Could not read the settings file " + file_.string() + ": " + error.what());
        return;
    }
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    const auto aside = asideName(file_);
    std::error_code error;
    std::filesystem::rename(file_, aside, error);
    logLine("The settings file " + file_.string() + " could not be read; kept it as " + aside.string() +
            (error ? " (move failed: " + error.message() + ")" : std::string()));
}

void UserDefaults::writeLocked() const {
    try {
        const auto folder = file_.parent_path();
        if (!folder.empty() && !std::filesystem::exists(folder)) {
            std::filesystem::create_directories(folder);
            ::chmod(folder.c_str(), 0700);
        }
        platform::sys::writeFileAtomically(file_, values_.dump(2) + "\n", 0600);
    } catch (const std::exception& error) {
        logLine("Could not write the settings file " + file_.string() + ": " + error.what());
    }
}

std::optional<nlohmann::json> UserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return nlohmann::json(*found);
}

bool UserDefaults::contains(const std::string& key) const {
    return value(key).has_value();
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<int64_t> UserDefaults::integerValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return v->get<int64_t>();
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::string> UserDefaults::dataValue(const std::string& key) const {
    return stringValue(key);
}

void UserDefaults::set(const std::string& key, nlohmann::json value) {
    {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
        writeLocked();
    }
    notify(key);
}

void UserDefaults::setBool(const std::string& key, bool value) {
    set(key, value);
}
void UserDefaults::setInteger(const std::string& key, int64_t value) {
    set(key, value);
}
void UserDefaults::setDouble(const std::string& key, double value) {
    set(key, value);
}
void UserDefaults::setString(const std::string& key, const std::string& value) {
    set(key, value);
}
void UserDefaults::setData(const std::string& key, const std::string& bytes) {
    set(key, bytes);
}

void UserDefaults::remove(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        if (values_.erase(key) == 0) return;
        writeLocked();
    }
    notify(key);
}

void UserDefaults::keepAside(const std::string& key) {
    auto v = value(key);
    if (!v) return;
    const std::string asideKey = key + ".unreadable";
    set(asideKey, std::move(*v));
    logLine("The setting \"" + key + "\" could not be read; kept it as \"" + asideKey + "\"");
}

int UserDefaults::addObserver(Observer observer) {
    std::lock_guard lock(observersMutex_);
    const int token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void UserDefaults::removeObserver(int token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

void UserDefaults::notify(const std::string& key) {
    std::vector<Observer> observers;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& [token, observer] : observers_)
            observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer(key);
}

}  // namespace platform::desktop
