#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

/// The application's user defaults: one JSON object in a settings file
/// ("$XDG_CONFIG_HOME/vesk/settings.json" for the standard store), one member
/// per key. Every change is written at once, atomically (temporary file,
/// fsync, rename) with mode 0600, inside a folder of mode 0700.
///
/// Values are typed: Booleans, integers, doubles and strings are stored as the
/// JSON values of those types; a data value (bytes, such as an encoded JSON
/// document) is stored as a JSON string and must be valid UTF-8. A typed read
/// of a key that holds a value of another type gives nothing, as if absent.
///
/// A settings file that cannot be read as a JSON object is moved aside (to
/// "<name>.unreadable-<n>", logged) and the store starts empty, so the next
/// write never destroys it. A failed write is logged; the value stays in memory.
///
/// Safe to use from several threads. Observers are called after the change, on
/// the thread that made it, without the store's lock held.
namespace platform::desktop {

class UserDefaults {
public:
    using Observer = std::function<void(const std::string& key)>;

    explicit UserDefaults(std::filesystem::path file);

    /// The store of the application's own settings file.
    static std::filesystem::path standardFile();
    static UserDefaults& standard();

    const std::filesystem::path& file() const { return file_; }

    bool contains(const std::string& key) const;
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<int64_t> integerValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<std::string> dataValue(const std::string& key) const;

    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, int64_t value);
    void setDouble(const std::string& key, double value);
    void setString(const std::string& key, const std::string& value);
    void setData(const std::string& key, const std::string& bytes);
    /// Removing an absent key changes nothing and writes nothing.
    void remove(const std::string& key);
    /// Copies the value of `key`, which its reader could not decode, to
    /// "<key>.unreadable" (logged), so that the next write of `key` loses nothing.
    void keepAside(const std::string& key);

    /// Calls `observer` with the key after every change; returns a token for
    /// `removeObserver`.
    int addObserver(Observer observer);
    void removeObserver(int token);

private:
    std::optional<nlohmann::json> value(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    void load();
    void writeLocked() const;
    void notify(const std::string& key);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::ordered_json values_ = nlohmann::ordered_json::object();
    std::mutex observersMutex_;
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
};

}  // namespace platform::desktop
