// SPDX-License-Identifier: Apache-2.0
// The daemon as its users meet it: the real program in a home of its own,
// its output a pipe (a service's log) or a pseudo-terminal (a user's shell).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent_identity.h"
#include "agent/agent_settings.h"
#include "agent/pairing_for_identity.h"
#include "daemon/home.h"
#include "platform/control_socket.h"
#include "platform/file_credential_store.h"
#include "platform/preferences.h"
#include "support/environment/private_mounts.h"
#include "support/network/stand_in_vnc.h"
#include "support/network/test_client.h"
#include "support/programs/daemon_home.h"
#include "support/programs/daemon_process.h"
#include "support/programs/notify_socket.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Every case runs the program to its end and checks the exit code together with both streams.
// Answers that were asked for go to stdout with code 0. Usage errors leave stdout empty, write to
// stderr and give code 2.
TEST(DaemonCommandLine, AnswersHelpVersionAndUsageErrors) {
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        std::string_view output;  // how stdout starts; empty: nothing at all
        std::string_view errors;  // the same for stderr
    };
    // The last row joins two options that are each accepted alone: together they give code 2, and
    // the usage text that `--help` puts on stdout goes to stderr instead.
    const Case cases[] = {
        {{"--help"}, 0, "Uso: kelomar-dovevevd [OPCIÓN]\n", ""},
        {{"--version"}, 0, "kelomar-dovevevd 0.", ""},
        {{"--pair"}, 2, "", "kelomar-dovevevd: opción desconocida --pair\n"},
        {{"--help", "--version"}, 2, "", "Uso: kelomar-dovevevd [OPCIÓN]\n"},
    };
    Home home(closedPort());
    for (const Case& c : cases) {
        // front() needs at least one option, so a case with an empty list cannot be added to this
        // table. The count tells `--help` alone, "(1 options)", from the refused pair that also
        // begins with it, "(2 options)".
        SCOPED_TRACE(c.options.front() + " (" + std::to_string(c.options.size()) + " options)");
        const DaemonRun run = home.run(c.options);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // An empty expectation needs its own branch: starts_with("") is true of every string, so
        // without it unexpected output would pass unnoticed.
        EXPECT_TRUE(c.output.empty() ? run.output.empty() : run.output.starts_with(c.output))
            << run.output;
        EXPECT_TRUE(c.errors.empty() ? run.errors.empty() : run.errors.starts_with(c.errors))
            << run.errors;
    }
}

TEST(DaemonStatus, PrintsTheRowsAndEachDeviceThatComesAndGoes) {
    CountingVNC vnc;
    Home home(vnc.port());
    const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
    const std::optional<std::uint16_t> port = startLines(*daemon);
    // ASSERT leaves the test here when no port was announced; the code below dereferences the
    // optional and must not be reached without a value.
    ASSERT_TRUE(port);
    const std::optional<PairingInfo> pairing = home.pairing();
    ASSERT_TRUE(pairing);

    test::TestClient client(*port, *pairing);
    vnc.expectBridged(client);
    EXPECT_EQ(daemon->nextLine([](auto line) { return line == kConnected; }, kWait), kConnected)
        << daemon->text();
    client.close();
    EXPECT_EQ(daemon->nextLine([](auto line) { return line == kDisconnected; }, kWait),
              kDisconnected)
        << daemon->text();

    // The check below that a row is absent from the text means something only after the daemon has
    // ended and can print no more.
    expectCleanExit(*daemon);
    // The stand-in answered the probe as well as the session: screen sharing stayed on.
    EXPECT_GE(vnc.connections(), 2);
    EXPECT_EQ(daemon->text().find("Compartir pantalla: Desactivado"), std::string::npos)
        << daemon->text();
}

TEST(DaemonStatus, ABrokenPreferencesFileKeepsRemoteAccessOffAndSaysWhere) {
    Home home(closedPort());
    const std::string broken =
        "{\n  \"remoteAccessEnabled\": false,\n  \"relayURL\": \"wss://my.relay.example\",\n}\n";
    // The unnamed stream is closed at the end of this statement, so the whole text is in the file
    // before the daemon starts and reads it.
    std::ofstream(home.preferencesFile()) << broken;
    const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);

    // The expected beginning stops at the open parenthesis. What stands between it and the closing
    // sentence is not compared, so the wording of the detail may change without failing the test.
    const std::string relayRow = "Acceso desde cualquier lugar: No se puede leer " +
                                 home.preferencesFile().string() + ", línea 4, columna 1 (";
    const std::optional<std::string> line = daemon->nextLineStartingWith(relayRow, kWait);
    ASSERT_TRUE(line) << daemon->text();
    EXPECT_TRUE(line->ends_with(". El acceso remoto queda desactivado hasta que se corrija."))
        << *line;
    expectCleanExit(*daemon);
    // Read back once the daemon has ended and compared byte for byte: neither start nor shutdown
    // may rewrite a file the daemon could not parse, or the user's own settings would be lost.
    std::ifstream stream(home.preferencesFile());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), broken);
}

TEST(DaemonStatus, ScreenSharingIsOffWhileNoVncServerListens) {
    Home home(closedPort());
    const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
    ASSERT_TRUE(startLines(*daemon));
    EXPECT_TRUE(daemon->saw("Compartir pantalla: Desactivado", kWait)) << daemon->text();
    expectCleanExit(*daemon);
}

// The link carries the pre-shared key: it goes to a terminal, or wherever
// `--pairing` is asked to print it, never into a log.
TEST(DaemonPairing, PrintsTheLinkOnlyWhereItBelongsAndTheQrCodeOnlyOnATerminal) {
    struct Case {
        std::vector<std::string> options;  // none: the daemon itself, stopped once it runs
        Output output;
        bool link;
    };
    // `--pairing` is the one command whose link goes into a pipe as well. The daemon itself and
    // `--unpair` show it just on a terminal. The QR code has no column, because it depends on the
    // kind of output alone.
    const Case cases[] = {
        {{"--pairing"}, Output::pipe, true}, {{"--pairing"}, Output::terminal, true},
        {{}, Output::pipe, false},           {{}, Output::terminal, true},
        {{"--unpair"}, Output::pipe, false}, {{"--unpair"}, Output::terminal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.options.empty() ? "daemon" : c.options.front()) + " on a " +
                     nameOf(c.output));
        // A new home for each case keeps the identities apart, so the link compared below can only
        // come from this case's own run.
        Home home(closedPort());
        std::string output;
        // The daemon does not end by itself, so it is stopped before its text is taken; the
        // commands run to their end and hand over their output.
        if (c.options.empty()) {
            const std::unique_ptr<DaemonProcess> daemon = home.start({}, c.output);
            ASSERT_TRUE(startLines(*daemon));
            expectCleanExit(*daemon);
            output = daemon->text();
        } else {
            const DaemonRun run = home.run(c.options, c.output);
            EXPECT_EQ(run.exitCode, 0) << run.errors;
            output = run.output;
        }
        const std::optional<PairingInfo> stored = home.pairing();
        ASSERT_TRUE(stored);
        // The whole list is compared, so a link printed twice fails just like a missing or a
        // foreign one.
        EXPECT_EQ(pairingLinks(output),
                  c.link ? std::vector{stored->link()} : std::vector<std::string>{})
            << output;
        // Asked separately from the links, since the key could reach the output without a complete
        // link around it.
        EXPECT_EQ(showsPsk(output, *stored), c.link) << output;
        EXPECT_EQ(hasQrCode(output), c.output == Output::terminal) << output;
    }
}

// The running daemon owns its identity: one that `--pairing` cannot read
// is reported, never replaced by another that the daemon would not accept.
TEST(DaemonPairing, LeavesTheIdentityOfARunningDaemonAloneWhenItCannotReadIt) {
    Home home(closedPort());
    const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
    ASSERT_TRUE(startLines(*daemon));
    FileCredentialStore store(home.credentialFolder());
    // The item is overwritten beneath the daemon, which has already started with a proper
    // identity. The command therefore finds stored bytes that it cannot read while their owner is
    // still running.
    ASSERT_TRUE(store.replace(kIdentityAccount, toBytes("not an identity")));

    const DaemonRun run = home.run({"--pairing"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "No se pudo leer la identidad guardada.\n");
    EXPECT_EQ(pairingLinks(run.output), std::vector<std::string>{}) << run.output;
    // read() gives a variant, and std::get throws when another alternative is held, so the
    // alternative is asserted first. The bytes must still be the unreadable ones: replacing them
    // with a new identity would be the very thing this test forbids.
    const StoredValue stored = store.read(kIdentityAccount);
    ASSERT_TRUE(std::holds_alternative<SecretBytes>(stored));
    EXPECT_TRUE(
        std::ranges::equal(std::get<SecretBytes>(stored).view(), toBytes("not an identity")));
    expectCleanExit(*daemon);
}

TEST(DaemonUnpair, WithoutARunningDaemonReplacesTheIdentity) {
    Home home(closedPort());
    // This run leaves an identity stored, so that `--unpair` has one to replace and there is a
    // hostId to compare with.
    ASSERT_EQ(home.run({"--pairing"}).exitCode, 0);
    const std::optional<PairingInfo> before = home.pairing();
    ASSERT_TRUE(before);

    const DaemonRun unpair = home.run({"--unpair"});
    EXPECT_EQ(unpair.exitCode, 0) << unpair.errors;
    // The complete output is compared, so a link or a QR code after the message would fail here
    // too.
    EXPECT_EQ(unpair.output, std::string(kUnpaired) + "\n");

    const DaemonRun pairing = home.run({"--pairing"});
    const std::optional<PairingInfo> after = home.pairing();
    ASSERT_TRUE(after);
    // The changed hostId shows that the identity was replaced; the link below shows that
    // `--pairing` prints the one now stored.
    EXPECT_NE(after->hostId, before->hostId);
    EXPECT_EQ(pairingLinks(pairing.output), std::vector{after->link()});
}

TEST(DaemonUnpair, ThatCannotBeStoredFailsAndTheOldPairingStillWorks) {
    // Declared ahead of everything else because the fault functions below hold a reference to it,
    // and so that it outlives each home whose folder it mounts over.
    test::PrivateMounts mounts;
    if (!mounts.failure().empty()) {
        GTEST_SKIP() << mounts.failure();
    }
    // Each way the new identity may fail to reach the disk, applied to a
    // stored identity.
    const std::vector<std::pair<const char*, std::function<bool(const std::filesystem::path&)>>>
        faults = {
            // The item itself, read-only: the agent's lock beside it still works.
            {"read-only item",
             [&](const std::filesystem::path& folder) {
                 return mounts.readOnly(folder / kIdentityAccount);
             }},
            {"full disk",
             [&](const std::filesystem::path& folder) {
                 // The stored identity, moved onto a small disk that then fills up.
                 const std::filesystem::path aside = folder.string() + ".aside";
                 // The order matters. A mount hides what the folder held before, so the identity
                 // is moved out first and copied back onto the small disk afterwards. These
                 // filesystem calls throw on failure, which fails the test instead of running it
                 // without the fault.
                 std::filesystem::rename(folder, aside);
                 std::filesystem::create_directory(folder);
                 if (!mounts.smallFileSystem(folder, 64 * 1024)) {
                     return false;
                 }
                 std::filesystem::copy(aside, folder);
                 // Filling comes last, since the copy needs room as well. Only ENOSPC counts as
                 // success: any other error would mean that the disk is not full and the fault is
                 // not in place.
                 return test::fillUp(folder / ".filler") == ENOSPC;
             }},
        };
    for (const auto& [name, applyFault] : faults) {
        SCOPED_TRACE(name);
        Home home(closedPort());
        ASSERT_EQ(home.run({"--pairing"}).exitCode, 0);
        const std::optional<PairingInfo> before = home.pairing();
        ASSERT_TRUE(before);
        ASSERT_TRUE(applyFault(home.credentialFolder()));
        // The fault may block writing but not reading. If the old identity were already unreadable
        // here, the comparison after `--unpair` would say nothing about what the command did.
        ASSERT_EQ(home.pairing()->link(), before->link());

        const DaemonRun unpair = home.run({"--unpair"});
        EXPECT_EQ(unpair.exitCode, 1);
        EXPECT_EQ(unpair.output, "");
        EXPECT_EQ(unpair.errors,
                  "No se pudo guardar la identidad nueva: los dispositivos emparejados siguen "
                  "pudiendo conectarse.\n");
        const std::optional<PairingInfo> after = home.pairing();
        ASSERT_TRUE(after);
        // The whole link is compared and not just the hostId, so a half-stored identity that mixes
        // old and new values would be noticed.
        EXPECT_EQ(after->link(), before->link());
    }
}

// `--unpair` asks the running daemon, the one user of the identity, to
// replace it: afterwards the stored identity is the one it accepts.
TEST(DaemonUnpair, ARunningDaemonTakesTheNewIdentityAndRefusesTheOld) {
    CountingVNC vnc;
    for (const Output output : {Output::pipe, Output::terminal}) {
        SCOPED_TRACE(nameOf(output));
        Home home(vnc.port());
        const std::unique_ptr<DaemonProcess> daemon = home.start({}, output);
        const std::optional<std::uint16_t> oldPort = startLines(*daemon);
        ASSERT_TRUE(oldPort);
        const std::optional<PairingInfo> old = home.pairing();
        ASSERT_TRUE(old);
        // This session is opened with the old identity and stays live during the unpairing, so
        // that the test can see it being ended.
        test::TestClient paired(*oldPort, *old);
        vnc.expectBridged(paired);
        ASSERT_TRUE(daemon->saw(kConnected, kWait)) << daemon->text();

        // What the command prints is what the daemon stored, as soon as it returns.
        const DaemonRun unpair = home.run({"--unpair"}, output);
        EXPECT_EQ(unpair.exitCode, 0) << unpair.errors;
        EXPECT_TRUE(unpair.output.starts_with(std::string(kUnpairedByAgent) + "\n"))
            << unpair.output;
        const std::optional<PairingInfo> stored = home.pairing();
        ASSERT_TRUE(stored);
        EXPECT_NE(stored->hostId, old->hostId);
        // The daemon does the replacing, but the link is printed by the command, and according to
        // the command's own output: on a terminal it shows the new link, on a pipe none.
        EXPECT_EQ(pairingLinks(unpair.output), output == Output::terminal
                                                   ? std::vector{stored->link()}
                                                   : std::vector<std::string>{})
            << unpair.output;
        // Unpairing restarts the listener, on a new port.
        const std::optional<std::uint16_t> port = nextListeningPort(*daemon);
        ASSERT_TRUE(port) << daemon->text();
        // The daemon reports the unpairing in its own output with kUnpaired, while the command
        // above answered with kUnpairedByAgent.
        EXPECT_TRUE(daemon->nextLine([](auto line) { return line == kUnpaired; }, kWait))
            << daemon->text();
        const std::optional<PairingInfo> current = home.pairing();
        ASSERT_TRUE(current);
        EXPECT_NE(current->hostId, old->hostId);
        if (output == Output::terminal) {
            EXPECT_EQ(daemon->nextLineStartingWith(kLinkPrefix, kWait), current->link());
        }
        // Replacing the identity does more than refuse later connections: the session that was
        // already running under the old one is closed as well.
        EXPECT_TRUE(paired.closedByAgent());
        EXPECT_TRUE(daemon->saw(kEndedHere, kWait)) << daemon->text();

        // The old pairing is tried on the new port. On the old port a failure could merely mean
        // that nobody listens there, and would not show that the identity is refused.
        test::TestClient stale(*port, *old);
        EXPECT_ANY_THROW(stale.handshake(kHello));
        test::TestClient fresh(*port, *current);
        // The counterpart to the refusal: the same port accepts the stored identity, so the
        // listener works and it was the old key that failed.
        vnc.expectBridged(fresh);
        EXPECT_TRUE(daemon->nextLine([](auto line) { return line == kConnected; }, kWait))
            << daemon->text();

        expectCleanExit(*daemon);
        // Checked over all the daemon printed until its end: the new key appears on a terminal and
        // stays out of a pipe, even though it was made while the daemon was running.
        EXPECT_EQ(showsPsk(daemon->text(), *current), output == Output::terminal);
    }
}

// A process that is no agent at all, to be named in a lock file.
class Bystander {
  public:
    Bystander() {
        // posix_spawnp takes pointers to non-const char, which string literals do not convert to,
        // hence the arrays. The sixty seconds have to outlast one round of the test, or alive()
        // would turn false without any signal.
        char sleep[] = "sleep";
        char seconds[] = "60";
        char* argv[] = {sleep, seconds, nullptr};
        // posix_spawnp returns an error number and leaves the pid unspecified when it fails, so it
        // is set to -1 here. The `pid_ > 0` checks rely on that: kill() with -1 would signal every
        // process this user may signal.
        if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
    }
    // One object owns the child. A copy would kill and reap the same process id a second time,
    // when it may already belong to another process.
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;
    ~Bystander() {
        // Waiting after the kill reaps the child, so that no zombie is left behind for the rest of
        // the test program.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    // Still running: no signal has ended it.
    bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

// Whatever process id a lock file holds, `--unpair` signals nobody: with the
// lock free it unpairs here; a lock it cannot take is reported as that, and
// neither it nor the agent takes it for a running agent.
TEST(DaemonUnpair, SignalsNoProcessNamedInTheLockFile) {
    // Before anything starts a thread.
    test::PrivateMounts mounts;
    // The writable round comes first and needs no mount, so it still runs where mounts cannot be
    // made.
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only lock file" : "lock file nobody holds");
        if (readOnly && !mounts.failure().empty()) {
            // GTEST_SKIP would mark the whole test as skipped although its first round has run, so
            // the missing round is only mentioned.
            std::cout << "skipped the read-only lock file: " << mounts.failure() << '\n';
            continue;
        }
        Home home(closedPort());
        ASSERT_EQ(home.run({"--pairing"}).exitCode, 0);
        const std::optional<PairingInfo> before = home.pairing();
        ASSERT_TRUE(before);
        Bystander bystander;
        ASSERT_TRUE(bystander.alive());
        const std::filesystem::path lockFile = home.credentialFolder() / "agent.lock";
        // Opening truncates the file, which then holds just the process id and a newline, such as
        // "4242\n". It is closed at the end of the statement, and has to be written before the
        // mount below makes it read-only.
        std::ofstream(lockFile) << bystander.pid() << '\n';
        if (readOnly) {
            ASSERT_TRUE(mounts.readOnly(lockFile));
        }

        const DaemonRun unpair = home.run({"--unpair"});
        // waitpid with WNOHANG gives 0 only while the child has not ended. Probing with kill() and
        // signal 0 would not do, since that also succeeds for a child that was killed but not yet
        // reaped.
        EXPECT_TRUE(bystander.alive());
        const std::optional<PairingInfo> after = home.pairing();
        ASSERT_TRUE(after);
        if (!readOnly) {
            EXPECT_EQ(unpair.exitCode, 0) << unpair.errors;
            EXPECT_EQ(unpair.output, std::string(kUnpaired) + "\n");
            EXPECT_NE(after->hostId, before->hostId);
            continue;
        }
        const std::string lockError = "No se pudo tomar el bloqueo del agente " +
                                      lockFile.string() + ": Read-only file system.\n";
        EXPECT_EQ(unpair.exitCode, 1);
        EXPECT_EQ(unpair.output, "");
        EXPECT_EQ(unpair.errors, lockError);
        EXPECT_EQ(after->link(), before->link());

        // The daemon itself is started against the same lock file. It has to give up with the same
        // message, and not with the one for an agent that is already running.
        const DaemonRun agent = home.run({});
        EXPECT_EQ(agent.exitCode, 1);
        EXPECT_EQ(agent.errors, lockError);
        EXPECT_TRUE(bystander.alive());
    }
}

// A control folder other users may enter is never used: the daemon runs
// without it and says why, and `--unpair` says the same instead of
// reaching it some other way.
TEST(DaemonControl, RefusesAFolderOthersCanEnterAndSaysWhy) {
    Home home(closedPort());
    // create_directory returns true only when it made the folder, so this also shows that the runs
    // start without one.
    ASSERT_TRUE(std::filesystem::create_directory(home.controlFolder()));
    // The mode is set in a step of its own because the umask limits the mode of a new folder,
    // while chmod applies 0777 exactly.
    ASSERT_EQ(::chmod(home.controlFolder().c_str(), 0777), 0);
    const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
    ASSERT_TRUE(startLines(*daemon));
    const std::optional<PairingInfo> before = home.pairing();
    ASSERT_TRUE(before);
    const std::string refusal = "No se usa la carpeta " + home.controlFolder().string() +
                                ": otros usuarios pueden acceder a ella (modo 0777).";
    // startLines has succeeded by now, so the refusal costs the daemon its control folder and not
    // its service.
    EXPECT_NE(daemon->errors().find(refusal), std::string::npos) << daemon->errors();

    const DaemonRun unpair = home.run({"--unpair"});
    EXPECT_EQ(unpair.exitCode, 1);
    EXPECT_EQ(unpair.output, "");
    EXPECT_EQ(unpair.errors,
              "Kelomar Dovevev está en marcha, pero no se le puede pedir: " + refusal + "\n");
    EXPECT_EQ(home.pairing()->link(), before->link());
    struct stat folder {};
    ASSERT_EQ(::stat(home.controlFolder().c_str(), &folder), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits. The mode must
    // still be 0777: the daemon reports the folder and does not quietly change it.
    EXPECT_EQ(folder.st_mode & 07777, 0777u);
    EXPECT_FALSE(std::filesystem::exists(home.controlFolder() / "control.socket"));
    expectCleanExit(*daemon);
}

// Bytes from the socket are untrusted: a request the daemon cannot take
// gets an error answer, and it serves the next one.
TEST(DaemonControl, AnswersABadRequestWithAnErrorAndServesOn) {
    Home home(closedPort());
    const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
    ASSERT_TRUE(startLines(*daemon));
    // The first request names a real verb but lacks its closing brace, so it has to fail as
    // badRequest and unpair nothing. The second is well-formed JSON with a verb the daemon does
    // not know.
    for (const auto& [request, error] : {std::pair{"{\"verb\":\"unpair\"\n", "badRequest"},
                                         std::pair{"{\"verb\":\"restart\"}\n", "unknownVerb"}}) {
        SCOPED_TRACE(request);
        std::variant<FileDescriptor, ControlSocketError> connected =
            ControlSocket::connect(home.controlFolder());
        ASSERT_TRUE(std::holds_alternative<FileDescriptor>(connected))
            << std::get<ControlSocketError>(connected).description();
        // This is the bare descriptor number; `connected` holds the FileDescriptor until the end
        // of the round, so it must stay in scope while the socket is used.
        const int socket = std::get<FileDescriptor>(connected).get();
        const std::string_view line = request;
        // With MSG_NOSIGNAL a connection the daemon has already closed makes send() fail, which
        // the assertion reports, where SIGPIPE would end the whole test program.
        ASSERT_EQ(::send(socket, line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
        std::string answer;
        char chunk[512];
        // Reads until recv() returns 0 or an error, so the daemon has to close the connection
        // after its answer or this waits on. An answer longer than the 512 bytes of the chunk is
        // put together over several turns.
        for (ssize_t got; (got = ::recv(socket, chunk, sizeof chunk, 0)) > 0;) {
            answer.append(chunk, static_cast<std::size_t>(got));
        }
        // The last argument turns exceptions off: text that is not JSON gives a discarded value,
        // for which is_object() is false, and the assertion can then show the raw answer.
        const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << answer;
        EXPECT_EQ(parsed.value("error", ""), error) << answer;
    }
    const std::optional<PairingInfo> before = home.pairing();
    // A proper request after the two bad ones. The kUnpairedByAgent answer shows that the running
    // daemon took it over its control socket.
    const DaemonRun unpair = home.run({"--unpair"});
    EXPECT_EQ(unpair.exitCode, 0) << unpair.errors;
    EXPECT_EQ(unpair.output, std::string(kUnpairedByAgent) + "\n");
    EXPECT_NE(home.pairing()->hostId, before->hostId);
    expectCleanExit(*daemon);
}

TEST(DaemonInstance, ASecondDaemonRefusesWhileOneRuns) {
    Home home(closedPort());
    const std::unique_ptr<DaemonProcess> first = home.start({}, Output::pipe);
    ASSERT_TRUE(startLines(*first));

    // Started with no options this would run on as a daemon; it returns because the first one
    // holds the lock.
    const DaemonRun second = home.run({});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.output, "");
    EXPECT_EQ(second.errors, "Kelomar Dovevev ya está en marcha para este usuario.\n");
    EXPECT_TRUE(first->running());

    expectCleanExit(*first);
    // The lock went with the daemon that held it.
    const std::unique_ptr<DaemonProcess> third = home.start({}, Output::pipe);
    EXPECT_TRUE(startLines(*third));
}

TEST(DaemonSignals, SigtermAndSigintEndItAtOnceWithExitCodeZero) {
    CountingVNC vnc;
    for (const int signal : {SIGTERM, SIGINT}) {
        // sigabbrev_np gives the name without its prefix, "TERM" or "INT", so a failure tells
        // which signal it belongs to.
        SCOPED_TRACE(::sigabbrev_np(signal));
        Home home(vnc.port());
        const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
        const std::optional<std::uint16_t> port = startLines(*daemon);
        ASSERT_TRUE(port);
        // With a session live, which has to end with it.
        test::TestClient client(*port, *home.pairing());
        vnc.expectBridged(client);
        ASSERT_TRUE(daemon->saw(kConnected, kWait)) << daemon->text();

        expectCleanExit(*daemon, signal);
        EXPECT_TRUE(client.closedByAgent());
    }
}

// As a systemd service (Type=notify): ready once it serves, stopping on SIGTERM.
TEST(DaemonSignals, TellsSystemdWhenReadyAndWhenStopping) {
    CountingVNC vnc;
    Home home(vnc.port());
    // Created before the daemon, which learns where to send its messages from the environment it
    // is started with.
    test::NotifySocket systemd;
    const std::unique_ptr<DaemonProcess> daemon =
        home.start({}, Output::pipe, {systemd.environment()});
    EXPECT_EQ(systemd.next(kWait), "READY=1") << daemon->errors();
    ASSERT_TRUE(startLines(*daemon));
    // The signal is sent directly, so that the STOPPING message can be read before the exit code
    // is collected.
    daemon->signal(SIGTERM);
    EXPECT_EQ(systemd.next(kWait), "STOPPING=1");
    EXPECT_EQ(daemon->exitCode(kWait), 0) << daemon->errors();
}

TEST(DaemonOutput, KeepsRunningWhenItsReaderGoesAway) {
    CountingVNC vnc;
    Home home(vnc.port());
    const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
    const std::optional<std::uint16_t> port = startLines(*daemon);
    ASSERT_TRUE(port);
    // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default, and
    // otherwise fails with EPIPE. The daemon has to survive both.
    daemon->closeOutput();

    // Each session's line now goes nowhere; the agent keeps serving.
    test::TestClient first(*port, *home.pairing());
    vnc.expectBridged(first);
    // A second session shows that the daemon still accepts and bridges connections after the first
    // one's line had nowhere to go.
    test::TestClient second(*port, *home.pairing());
    vnc.expectBridged(second);
    // nullopt means that the daemon has not ended within these 300 milliseconds, which gives a
    // delayed exit time to show before running() is asked.
    EXPECT_EQ(daemon->exitCode(std::chrono::milliseconds(300)), std::nullopt);
    EXPECT_TRUE(daemon->running());
    daemon->signal(SIGTERM);
    // Output that could not be delivered does not count as a failure: the exit code is still 0.
    EXPECT_EQ(daemon->exitCode(kWait), 0) << daemon->errors();
}

}  // namespace
}  // namespace kelomar
