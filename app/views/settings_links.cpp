#include "views/settings_links.h"

#include <QProcess>
#include <QStandardPaths>

namespace kelomar {

SettingsLinks SettingsLinks::forDesktop() {
    SettingsLinks links;
    const QString gnomeSettings =
        QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (!gnomeSettings.isEmpty()) {
        links.openSharing = [gnomeSettings] {
            QProcess::startDetached(gnomeSettings, {QStringLiteral("sharing")});
        };
    }
    return links;
}

}  // namespace kelomar
