#include "platform/crypto/Digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace platform::crypto {
namespace {

constexpr std::size_t chunkSize = 1 << 20;

/// One running digest computation.
class Hasher {
public:
    explicit Hasher(const EVP_MD* algorithm) : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), algorithm, nullptr) != 1) {
            throw std::runtime_error("cannot start a digest");
        }
    }

    void update(std::string_view bytes) {
        if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
            throw std::runtime_error("digest update failed");
        }
    }

    std::string hexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
            throw std::runtime_error("digest finalisation failed");
        }
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        text.reserve(length * 2);
        for (unsigned int i = 0; i < length; ++i) {
            text.push_back(digits[digest[i] >> 4]);
            text.push_back(digits[digest[i] & 0x0f]);
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path) : path_(path) {
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) fail("open");
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int64_t size() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) fail("stat");
        return static_cast<int64_t>(info.st_size);
    }

    /// Feeds the whole file to `hasher`.
    void feed(Hasher& hasher) const {
        std::vector<char> buffer(chunkSize);
        while (true) {
            const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
            if (count < 0) {
                if (errno == EINTR) continue;
                fail("read");
            }
            if (count == 0) return;
            hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
        }
    }

private:
    [[noreturn]] void fail(const char* step) const {
        throw std::system_error(errno, std::generic_category(), std::string(step) + " " + path_.string());
    }

    std::filesystem::path path_;
    int fd_ = -1;
};

std::string blobHeader(int64_t size) {
    std::string header = "blob " + std::to_string(size);
    header.push_back('\0');
    return header;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    Hasher hasher(EVP_sha256());
    hasher.update(bytes);
    return hasher.hexDigest();
}

std::string sha256HexOfFile(const std::filesystem::path& path) {
    InputFile file(path);
    Hasher hasher(EVP_sha256());
    file.feed(hasher);
    return hasher.hexDigest();
}

std::string gitBlobSHA1Hex(std::string_view bytes) {
    Hasher hasher(EVP_sha1());
    hasher.update(blobHeader(static_cast<int64_t>(bytes.size())));
    hasher.update(bytes);
    return hasher.hexDigest();
}

std::string gitBlobSHA1HexOfFile(const std::filesystem::path& path) {
    InputFile file(path);
    Hasher hasher(EVP_sha1());
    hasher.update(blobHeader(file.size()));
    file.feed(hasher);
    return hasher.hexDigest();
}

}  // namespace platform::crypto
