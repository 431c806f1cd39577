// SPDX-License-Identifier: Apache-2.0
// The real kelomar-dovevev as separate processes, each with a home of its
// own: one copy per user, a second copy waking the first, and the signals
// that stop it, and `kelomar-dovevevd --unpair` reaching it.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app_home.h"
#include "platform/preferences.h"
#include "support/environment/temp_folder.h"
#include "support/programs/xvfb.h"

namespace kelomar {
namespace {

using test::AppHome;
using test::kStartLimitMs;
using test::Process;

// A second copy that reaches the running one exits at once; one that does
// not would wait for it for seconds before giving up.
constexpr qint64 kPromptExitMs = 4000;

bool exitedWith(QProcess& process, int code, int limitMs) {
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(limitMs)) {
        return false;
    }
    return process.error() == QProcess::UnknownError &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == code;
}

std::uintmax_t fileSize(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

std::string fileContents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What a crashed copy leaves: a socket file nothing listens on.
bool leaveStaleSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::listen(fd, 1) == 0;
    ::close(fd);
    return bound && std::filesystem::is_socket(path);
}

QByteArray xwininfo(const QString& display, const QStringList& arguments) {
    QProcess process;
    process.start("xwininfo", QStringList{"-display", display} + arguments);
    return process.waitForFinished(5000) ? process.readAllStandardOutput() : QByteArray();
}

// Whether a window titled "Kelomar Dovevev" is on screen. Qt's own hidden
// helper windows may carry the application's name too, so every window of
// that name is looked at.
bool windowViewable(const QString& display) {
    for (const QByteArray& line : xwininfo(display, {"-root", "-tree"}).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.contains("\"Kelomar Dovevev\":")) {
            continue;
        }
        const QString id = QString::fromLatin1(trimmed.left(trimmed.indexOf(' ')));
        if (xwininfo(display, {"-id", id}).contains("Map State: IsViewable")) {
            return true;
        }
    }
    return false;
}

// Why the window on `xvfb` cannot be looked at here; empty when it can.
QString windowTestsUnavailable(const test::Xvfb& xvfb) {
    if (QStandardPaths::findExecutable("xwininfo").isEmpty()) {
        return QStringLiteral("xwininfo is not installed (x11-utils)");
    }
    return QString::fromStdString(xvfb.failure());
}
}  // namespace

class AppProcessTest : public QObject {
    Q_OBJECT

  private slots:
    void secondCopyWakesTheFirstAndStartsNoAgent();
    void staleSocketDoesNotStopANewFirstCopy();
    void copiesStartingTogetherRunOneAgent();
    void withoutRuntimeFolderCopiesMeetInTheDataFolder();
    void quitSignalsExitCleanly_data();
    void quitSignalsExitCleanly();
    void daemonDefersToTheApplication();
    void applicationDefersToTheDaemon();
};

void AppProcessTest::secondCopyWakesTheFirstAndStartsNoAgent() {
    test::Xvfb xvfb;
    if (const QString reason = windowTestsUnavailable(xvfb); !reason.isEmpty()) {
        QSKIP(qPrintable(reason));
    }
    const QString display = QString::fromStdString(xvfb.display());
    AppHome home;
    const auto first = home.start("first", display);
    QTRY_VERIFY2_WITH_TIMEOUT(home.runsAgent(*first, "first"), home.log("first"), kStartLimitMs);
    QVERIFY2(!windowViewable(display), "printPairing keeps the window closed at launch");

    QElapsedTimer timer;
    timer.start();
    const auto second = home.start("second", display);
    QVERIFY2(exitedWith(*second, 0, kStartLimitMs), home.log("second"));
    QCOMPARE_LT(timer.elapsed(), kPromptExitMs);
    QVERIFY2(!std::filesystem::exists(home.productData("second")),
             "the second copy took an agent lock or made an identity of its own");

    QTRY_VERIFY_WITH_TIMEOUT(windowViewable(display), kStartLimitMs);
    QVERIFY(first->state() == QProcess::Running);
    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    QVERIFY2(exitedWith(*first, 0, kStartLimitMs), home.log("first"));
}

void AppProcessTest::staleSocketDoesNotStopANewFirstCopy() {
    AppHome home;
    QVERIFY(leaveStaleSocket(home.runtime() / "kelomar-dovevev.socket"));

    const auto first = home.start("first");
    QTRY_VERIFY2_WITH_TIMEOUT(home.runsAgent(*first, "first"), home.log("first"), kStartLimitMs);
    // And it listens on the socket now: a second copy reaches it.
    const auto second = home.start("second");
    QVERIFY2(exitedWith(*second, 0, kStartLimitMs), home.log("second"));
    QVERIFY(!std::filesystem::exists(home.productData("second")));
    QVERIFY(first->state() == QProcess::Running);
}

void AppProcessTest::copiesStartingTogetherRunOneAgent() {
    AppHome home;
    const auto a = home.start("a");
    const auto b = home.start("b");
    QVERIFY(a->waitForStarted() && b->waitForStarted());

    QTRY_VERIFY_WITH_TIMEOUT(
        a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning, kStartLimitMs);
    const bool aRuns = a->state() == QProcess::Running;
    QProcess& running = aRuns ? *a : *b;
    QProcess& exited = aRuns ? *b : *a;
    const QString runningData = aRuns ? "a" : "b";
    const QString exitedData = aRuns ? "b" : "a";
    QVERIFY2(exitedWith(exited, 0, kStartLimitMs), home.log(exitedData));
    QVERIFY(!std::filesystem::exists(home.productData(exitedData)));
    QTRY_VERIFY2_WITH_TIMEOUT(home.runsAgent(running, runningData), home.log(runningData),
                              kStartLimitMs);
}

// Both copies share the data folder here: one that missed the running copy
// would find the agent's lock taken and stop at its error dialog instead of
// exiting at once.
void AppProcessTest::withoutRuntimeFolderCopiesMeetInTheDataFolder() {
    AppHome home;
    home.dropRuntimeFolder();
    const auto first = home.start("data");
    QTRY_VERIFY2_WITH_TIMEOUT(home.runsAgent(*first, "data"), home.log("data"), kStartLimitMs);
    QVERIFY(std::filesystem::is_socket(home.productData("data") / "kelomar-dovevev.socket"));

    QElapsedTimer timer;
    timer.start();
    const auto second = home.start("data");
    QVERIFY2(exitedWith(*second, 0, kStartLimitMs), home.log("data"));
    QCOMPARE_LT(timer.elapsed(), kPromptExitMs);
    QVERIFY(home.runsAgent(*first, "data"));
}

void AppProcessTest::quitSignalsExitCleanly_data() {
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void AppProcessTest::quitSignalsExitCleanly() {
    QFETCH(int, signal);
    AppHome home;
    const auto app = home.start("data");
    QTRY_VERIFY2_WITH_TIMEOUT(home.runsAgent(*app, "data"), home.log("data"), kStartLimitMs);

    ::kill(static_cast<pid_t>(app->processId()), signal);
    QVERIFY2(exitedWith(*app, 0, kStartLimitMs), home.log("data"));
    QVERIFY2(!std::filesystem::exists(home.runtime() / "kelomar-dovevev.socket"),
             "the socket file goes with the copy that made it");
    QVERIFY2(!std::filesystem::exists(home.controlFolder("data") / "control.socket"),
             "the control socket goes with the agent that listened on it");
}

// The daemon and the application share the user's one agent lock: the daemon
// does not start beside the application, and `--unpair` asks the
// application, through its control socket, to replace the identity.
void AppProcessTest::daemonDefersToTheApplication() {
    AppHome home;
    const auto app = home.start("data");
    QTRY_VERIFY2_WITH_TIMEOUT(home.runsAgent(*app, "data"), home.log("data"), kStartLimitMs);
    const std::filesystem::path identity = home.productData("data") / "identity.v1";
    QTRY_VERIFY_WITH_TIMEOUT(fileSize(identity) == 96, kStartLimitMs);
    const std::string before = fileContents(identity);

    const auto daemon = home.start("data", {}, KELOMAR_DAEMON);
    QVERIFY2(exitedWith(*daemon, 1, kStartLimitMs), home.log("data"));

    const auto unpair = home.start("data", {}, KELOMAR_DAEMON, {"--unpair"});
    QVERIFY2(exitedWith(*unpair, 0, kStartLimitMs), home.log("data"));
    QVERIFY2(home.log("data").contains("El agente en marcha guardó una identidad nueva"),
             home.log("data"));
    // Stored before the answer came.
    QVERIFY(fileContents(identity) != before);
    QCOMPARE(fileContents(identity).size(), std::size_t{96});
    QVERIFY(app->state() == QProcess::Running);
}

// The application started while the daemon runs the user's agent says so in
// a dialog and runs no agent of its own.
void AppProcessTest::applicationDefersToTheDaemon() {
    test::Xvfb xvfb;
    if (const QString reason = windowTestsUnavailable(xvfb); !reason.isEmpty()) {
        QSKIP(qPrintable(reason));
    }
    const QString display = QString::fromStdString(xvfb.display());
    AppHome home;
    const auto daemon = home.start("data", {}, KELOMAR_DAEMON);
    QTRY_VERIFY2_WITH_TIMEOUT(home.runsAgent(*daemon, "data"), home.log("data"), kStartLimitMs);

    const auto app = home.start("data", display);
    QTRY_VERIFY2_WITH_TIMEOUT(windowViewable(display), home.log("data"), kStartLimitMs);
    QVERIFY(home.runsAgent(*daemon, "data"));
    ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
    QVERIFY2(exitedWith(*app, 1, kStartLimitMs), home.log("data"));
    QVERIFY(home.runsAgent(*daemon, "data"));
}

}  // namespace kelomar

QTEST_GUILESS_MAIN(kelomar::AppProcessTest)
#include "app_process_test.moc"
