#include "cluster/cluster_secret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelomar::relay {
namespace {

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

ClusterSecretError failure(const std::string& path, const std::string& why) {
    return {"cluster secret file " + path + ": " + why};
}

}  // namespace

std::variant<ClusterSecret, ClusterSecretError> ClusterSecret::read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return failure(path, std::strerror(errno));
    }
    const FileCloser closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return failure(path, std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return failure(path, "not a regular file");
    }
    // Whoever can read the secret can hand connections to every node.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return failure(path, "readable or writable by others than its owner (chmod 600 it)");
    }
    SecretBytes bytes(kMaxLength + 1);
    std::size_t length = 0;
    while (length < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + length, bytes.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return failure(path, std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    if (length > kMaxLength) {
        return failure(path, "longer than " + std::to_string(kMaxLength) + " bytes");
    }
    // One line ending, as an editor leaves it (on either system), is not
    // part of the secret.
    if (length > 0 && bytes.data()[length - 1] == '\n') {
        --length;
        if (length > 0 && bytes.data()[length - 1] == '\r') {
            --length;
        }
    }
    if (length < kMinLength) {
        return failure(path, "shorter than " + std::to_string(kMinLength) + " bytes");
    }
    return ClusterSecret(SecretBytes::copyOf(ByteView(bytes.data(), length)));
}

ClusterSecret::Tag ClusterSecret::sign(std::string_view message) const {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key_.data(), key_.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    Tag tag{};
    crypto_auth_hmacsha256_final(&state, tag.data());
    sodium_memzero(&state, sizeof state);
    return tag;
}

}  // namespace kelomar::relay
