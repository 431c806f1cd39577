// SPDX-License-Identifier: Apache-2.0
#include "shell/translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <string>

#include "common/localization.h"

namespace kelomar {

void installTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), QStringLiteral("kelomar-dovevev"), QStringLiteral("_"),
                         QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(translator);
    }
    // Qt's lookup is thread-safe, so the agent's thread may ask too.
    setLocalizationLookup([](std::string_view literal) {
        const std::string key(literal);
        return QCoreApplication::translate("kelomar", key.c_str()).toStdString();
    });
}

}  // namespace kelomar
