// SPDX-License-Identifier: Apache-2.0
#include "views/settings_links.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace kelomar {
namespace {

// A link that starts `program` with `arguments`, or none when it is not installed.
std::function<void()> launcher(const QString& program, QStringList arguments) {
    // The lookup happens once, when the link is built, and the resolved path is what later gets
    // started.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        return {};
    }
    // Path and arguments are held by value, so the link outlives this call; the started program
    // runs independently of this process.
    return [path, arguments = std::move(arguments)] { QProcess::startDetached(path, arguments); };
}

}  // namespace

SettingsLinks SettingsLinks::forDesktop(const QString& currentDesktop) {
    SettingsLinks links;
    // Whole names are compared: "ubuntu:GNOME" gives "ubuntu" and "GNOME", and the second matches.
    // GNOME is tested before KDE.
    const QStringList names = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (names.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)) {
        links.openSharing =
            launcher(QStringLiteral("gnome-control-center"), {QStringLiteral("sharing")});
    } else if (names.contains(QStringLiteral("KDE"), Qt::CaseInsensitive)) {
        links.openSharing = launcher(QStringLiteral("krfb"), {});
    }
    return links;
}

}  // namespace kelomar
