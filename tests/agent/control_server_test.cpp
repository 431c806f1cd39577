// SPDX-License-Identifier: Apache-2.0
// The control socket's server on a real Unix socket, its verbs on a main
// context of the test's own: what untrusted clients get, the bound on
// connections, the peer check and the folder checks.
#include "agent/control_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "agent/asio_main_queue.h"
#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Deadlines for what should take milliseconds; generous for sanitized builds.
constexpr auto kWait = 5000ms;
constexpr std::string_view kCount = "{\"verb\":\"count\"}\n";

// Everything the server sent before it closed (or `kWait` passed).
std::string readToEnd(int fd) {
    std::string received;
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 100) != 1) {
            continue;
        }
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

// A client of the control socket in `folder`, through the same checks as
// the command line's.
FileDescriptor connectTo(const std::filesystem::path& folder) {
    std::variant<FileDescriptor, ControlSocketError> connected = ControlSocket::connect(folder);
    if (const auto* error = std::get_if<ControlSocketError>(&connected)) {
        ADD_FAILURE() << error->description();
        return FileDescriptor(-1);
    }
    return std::move(std::get<FileDescriptor>(connected));
}

// Sends `bytes`; unless `keepOpen`, says it sends no more. Returns the answer.
std::string exchange(const std::filesystem::path& folder, std::string_view bytes,
                     bool keepOpen = false) {
    const FileDescriptor socket = connectTo(folder);
    // A server that refuses at once (busy) may have closed before this: its
    // answer is read all the same.
    ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (!keepOpen) {
        ::shutdown(socket.get(), SHUT_WR);
    }
    return readToEnd(socket.get());
}

// The value of `key` in the one answer line `answer`; absent when it is not one.
std::optional<nlohmann::json> field(const std::string& answer, const char* key) {
    if (!answer.ends_with('\n') || answer.find('\n') != answer.size() - 1) {
        return std::nullopt;
    }
    const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    if (!parsed.is_object() || !parsed.contains(key)) {
        return std::nullopt;
    }
    return parsed[key];
}

// The server with one verb, "count", which counts its calls and answers the
// count. Its main context runs on a thread of its own, stopped before the
// server goes, so that no verb runs while it is destroyed.
class ControlServerTest : public ::testing::Test {
  protected:
    ~ControlServerTest() override {
        main_.stop();
        mainThread_.join();
    }

    std::filesystem::path folder() const { return root_.path() / "control"; }

    std::variant<std::unique_ptr<ControlServer>, ControlSocketError> start(
        ControlServer::Limits limits) {
        return ControlServer::start(folder(), lock_, queue_,
                                    {{"count",
                                      [this](const nlohmann::json&) {
                                          return nlohmann::json{{"count", ++calls_}};
                                      }}},
                                    limits);
    }

    // The server, which must start.
    void serve(ControlServer::Limits limits) {
        auto started = start(limits);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ControlServer>>(started))
            << std::get<ControlSocketError>(started).description();
        server_ = std::move(std::get<std::unique_ptr<ControlServer>>(started));
    }

    // Whether a fresh client is served: the verb runs once more.
    void expectServed() {
        const int before = calls_;
        EXPECT_EQ(field(exchange(folder(), kCount), "count"), before + 1);
    }

    test::TempFolder root_;
    InstanceLock lock_ = std::get<InstanceLock>(InstanceLock::acquire(root_.path()));
    asio::io_context main_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{main_.get_executor()};
    AsioMainQueue queue_{main_};
    std::atomic<int> calls_ = 0;
    std::unique_ptr<ControlServer> server_;
    std::thread mainThread_{[this] { main_.run(); }};
};

TEST_F(ControlServerTest, AnswersUntrustedInputWithAnErrorAndServesTheNextClient) {
    serve({.maxLine = 4096, .readTimeOut = 200ms, .maxConnections = 4});
    // A request of exactly `size` bytes with its newline.
    const auto countPaddedTo = [](std::size_t size) {
        std::string line = R"({"verb":"count","pad":""})";
        line.insert(line.size() - 2, size - line.size() - 1, 'x');
        return line + "\n";
    };
    struct Case {
        const char* name;
        std::string sent;
        bool keepOpen;
        const char* answer;  // its "error"; "count" when served; null: closed unanswered
    };
    const Case cases[] = {
        {"not JSON", "hello\n", false, "badRequest"},
        {"an array", "[\"verb\",\"count\"]\n", false, "badRequest"},
        {"no verb", "{\"count\":1}\n", false, "badRequest"},
        {"a verb that is not text", "{\"verb\":7}\n", false, "badRequest"},
        {"not UTF-8", "{\"verb\":\"co\xffunt\"}\n", false, "badRequest"},
        {"nested deep", std::string(2000, '[') + std::string(2000, ']') + "\n", false,
         "badRequest"},
        {"an unknown verb", "{\"verb\":\"shutdown\"}\n", false, "unknownVerb"},
        {"a verb's prefix", "{\"verb\":\"coun\"}\n", false, "unknownVerb"},
        {"the longest line", countPaddedTo(4096), false, "count"},
        {"a byte longer", countPaddedTo(4097), false, "tooLong"},
        {"no newline, ever", std::string(20000, 'x'), true, "tooLong"},
        {"no newline in time", R"({"verb":"count"})", true, "timedOut"},
        {"gone mid-line", R"({"verb":"count")", false, nullptr},
        {"silent", "", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = calls_;
        const std::string answer = exchange(folder(), c.sent, c.keepOpen);
        if (c.answer == nullptr) {
            EXPECT_EQ(answer, "");
        } else if (std::string_view(c.answer) == "count") {
            EXPECT_EQ(field(answer, "count"), before + 1) << answer;
        } else {
            EXPECT_EQ(field(answer, "error"), c.answer) << answer;
            EXPECT_TRUE(field(answer, "message")) << answer;
            EXPECT_EQ(calls_, before);
        }
        expectServed();
    }
}

TEST_F(ControlServerTest, BoundsTheConnectionsAtOnce) {
    serve({.readTimeOut = 60s, .maxConnections = 2});
    std::optional<FileDescriptor> idle[] = {connectTo(folder()), connectTo(folder())};
    EXPECT_EQ(field(exchange(folder(), kCount), "error"), "busy");
    EXPECT_EQ(calls_, 0);

    // Once one of them goes, its place is free again.
    idle[0].reset();
    const auto deadline = Clock::now() + kWait;
    std::string answer;
    while (!field(answer, "count") && Clock::now() < deadline) {
        answer = exchange(folder(), kCount);
    }
    EXPECT_EQ(field(answer, "count"), 1) << answer;
}

// Only a check of the peer keeps another user out once the folder's and the
// file's permissions let them in (loosened here by hand): they are closed
// unread, and the verb never runs.
TEST_F(ControlServerTest, ClosesAConnectionFromAnotherUserUnread) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to connect as another user (uid 65534)";
    }
    serve({});
    const std::filesystem::path socket = folder() / "control.socket";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    // The child only makes system calls: what it saw, in its exit status.
    enum Seen { closedUnread = 0, answered = 1, notConnected = 2 };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(notConnected);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(notConnected);
        }
        ::send(fd, kCount.data(), kCount.size(), MSG_NOSIGNAL);
        char byte;
        ::_exit(::recv(fd, &byte, 1, 0) > 0 ? answered : closedUnread);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), closedUnread);
    EXPECT_EQ(calls_, 0);
    // A client of this user's does not even connect through a folder others
    // may enter; made private again, it is served.
    EXPECT_EQ(std::get<ControlSocketError>(ControlSocket::connect(folder())).kind,
              ControlSocketError::Kind::unsafe);
    ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
    expectServed();
}

TEST_F(ControlServerTest, RefusesAFolderThatIsNotTheUsersAlone) {
    const std::filesystem::path privateOne = root_.path() / "private";
    ASSERT_EQ(::mkdir(privateOne.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path&)> make;
        std::string reason;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"open to everyone",
         [](const auto& path) {
             return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0777) == 0;
         },
         "otros usuarios pueden acceder a ella (modo 0777)"},
        {"open to its group",
         [](const auto& path) {
             return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0750) == 0;
         },
         "otros usuarios pueden acceder a ella (modo 0750)"},
        {"another user's",
         [](const auto& path) {
             return ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
         },
         "es de otro usuario (uid 65534)", true},
        {"a link to a private folder",
         [&](const auto& path) { return ::symlink(privateOne.c_str(), path.c_str()) == 0; },
         "es un enlace simbólico"},
        {"a file", [](const auto& path) { return std::ofstream(path).good(); },
         "no es una carpeta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped (needs root, to give a folder away): " << c.name << '\n';
            continue;
        }
        std::filesystem::remove_all(folder());
        ASSERT_TRUE(c.make(folder()));
        struct stat before {};
        ASSERT_EQ(::lstat(folder().c_str(), &before), 0);
        const std::string description =
            "No se usa la carpeta " + folder().string() + ": " + c.reason + ".";

        auto started = start({});
        ASSERT_TRUE(std::holds_alternative<ControlSocketError>(started));
        EXPECT_EQ(std::get<ControlSocketError>(started).kind, ControlSocketError::Kind::unsafe);
        EXPECT_EQ(std::get<ControlSocketError>(started).description(), description);
        // Left as it was, and nothing made in it.
        struct stat after {};
        ASSERT_EQ(::lstat(folder().c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_FALSE(std::filesystem::exists(privateOne / "control.socket"));
        std::error_code ignored;
        EXPECT_FALSE(std::filesystem::exists(folder() / "control.socket", ignored));

        // A client does not talk there either.
        std::variant<FileDescriptor, ControlSocketError> connected =
            ControlSocket::connect(folder());
        ASSERT_TRUE(std::holds_alternative<ControlSocketError>(connected));
        EXPECT_EQ(std::get<ControlSocketError>(connected).description(), description);
    }
}

TEST_F(ControlServerTest, ReplacesAStaleSocketButNothingElseAndRemovesItsOwn) {
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    const std::filesystem::path socket = folder() / "control.socket";

    std::ofstream(socket) << "not a socket";
    auto refused = start({});
    ASSERT_TRUE(std::holds_alternative<ControlSocketError>(refused));
    EXPECT_EQ(std::get<ControlSocketError>(refused).description(),
              socket.string() + " no es un socket: no se reemplaza.");
    EXPECT_TRUE(std::filesystem::is_regular_file(socket));

    // What a crashed agent leaves: a socket file nothing listens on.
    std::filesystem::remove(socket);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    std::variant<FileDescriptor, ControlSocketError> stale = ControlSocket::connect(folder());
    ASSERT_TRUE(std::holds_alternative<ControlSocketError>(stale));
    EXPECT_EQ(std::get<ControlSocketError>(stale).kind, ControlSocketError::Kind::noListener);

    serve({});
    expectServed();
    struct stat status {};
    ASSERT_EQ(::stat(socket.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    server_.reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
}

}  // namespace
}  // namespace kelomar
