// SPDX-License-Identifier: Apache-2.0
#include "cluster/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/localization.h"
#include "platform/bounded_read.h"
#include "platform/file_descriptor.h"

namespace kelomar::relay {

// Loads a small secret from disk into SecretBytes, or gives a message for the operator saying why
// it cannot. The type and permission checks use the open descriptor, not the path, so they hold
// for the very file that is read, even if the path is replaced meanwhile. They come before the
// read, so a refused file's content never enters memory.
std::variant<SecretBytes, SecretFileError> readSecretFile(const std::string& what,
                                                          const std::string& path,
                                                          std::size_t minLength,
                                                          std::size_t maxLength) {
    auto failure = [&](const std::string& why) {
        return SecretFileError{what + " " + path + ": " + why};
    };
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // A symbolic link as the last part of the path ends here too, since O_NOFOLLOW makes the open
    // fail.
    if (!fd.valid()) {
        return failure(std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return failure(std::strerror(errno));
    }
    // A directory opens read-only without error, so it has to be refused here.
    if (!S_ISREG(status.st_mode)) {
        return failure(localized("no es un archivo regular"));
    }
    // Whoever can read the file holds the secret.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return failure(
            localized("pueden leerlo o escribirlo otros además de su dueño (usa chmod 600)"));
    }
    std::variant<SecretBytes, std::error_code> content = readAtMost(fd.get(), maxLength);
    if (const auto* error = std::get_if<std::error_code>(&content)) {
        return failure(error->message());
    }
    const SecretBytes& bytes = std::get<SecretBytes>(content);
    std::size_t length = bytes.size();
    if (length > maxLength) {
        return failure(localized("tiene más de ") + std::to_string(maxLength) +
                       localized(" bytes"));
    }
    // One line ending, as an editor leaves it (on either system), is not
    // part of the secret.
    if (length > 0 && bytes.data()[length - 1] == '\n') {
        // Only the length shrinks: "abc\r\n" goes from 5 to 3, while "abc\n\n" keeps one newline.
        --length;
        if (length > 0 && bytes.data()[length - 1] == '\r') {
            --length;
        }
    }
    // A file with nothing but a line ending counts as empty, which passes only if minLength is 0.
    if (length < minLength) {
        return failure(length == 0 ? localized("está vacío")
                                   : localized("tiene menos de ") + std::to_string(minLength) +
                                         localized(" bytes"));
    }
    return SecretBytes::copyOf(ByteView(bytes.data(), length));
}

}  // namespace kelomar::relay
