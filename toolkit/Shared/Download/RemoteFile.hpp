#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaphone {

/// One file of a repository listing. The path is exactly as the hub lists it: whoever turns it into a
/// local path must check that it stays inside the target folder.
struct RemoteFile {
    /// The content identifier the hub gives for a file.
    struct ContentID {
        enum class Kind {
            /// SHA-256 of the content (large-file-storage object id), as the hub writes it.
            lfsSHA256,
            /// git blob id (SHA-1 of "blob <size>\0" + content), as the hub writes it.
            gitBlobSHA1,
        };

        static ContentID lfsSHA256(std::string digest) { return {Kind::lfsSHA256, std::move(digest)}; }
        static ContentID gitBlobSHA1(std::string digest) { return {Kind::gitBlobSHA1, std::move(digest)}; }

        Kind kind = Kind::lfsSHA256;
        std::string value;

        bool operator==(const ContentID&) const = default;
    };

    std::string path;
    /// Bytes; -1 when the listing gives no integral size.
    int64_t size = -1;
    std::optional<ContentID> contentID;

    bool operator==(const RemoteFile&) const = default;
};

}  // namespace tessaphone
