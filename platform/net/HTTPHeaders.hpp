#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The header fields of an HTTP request or response, in the order they were added. Field names compare
/// without regard to ASCII case. A name that occurs more than once reads as its values joined with ", "
/// (as Foundation's `value(forHTTPHeaderField:)` reads them).
namespace platform::net {

class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);

    /// The value of `name`, or nothing when it is absent.
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const;

    /// Replaces every field named `name` by one field with `value` (Foundation's
    /// `setValue(_:forHTTPHeaderField:)`).
    void set(std::string_view name, std::string_view value);
    /// Adds a field, keeping those of the same name.
    void add(std::string_view name, std::string_view value);
    /// Removes every field named `name`.
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

    bool operator==(const HTTPHeaders&) const = default;

    /// Whether two field names are equal without regard to ASCII case.
    static bool namesEqual(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

}  // namespace platform::net
