// SPDX-License-Identifier: Apache-2.0
#include "shell/translations.h"

#include <QLocale>
#include <QTest>

#include "common/localization.h"

namespace kelomar::test {

// The shipped English texts reach every caller of `localized`, the agent's
// included, once the application installs them.
class TranslationsTest : public QObject {
    Q_OBJECT

  private slots:
    void englishDesktopSeesEnglish() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        installTranslations(*QCoreApplication::instance());
        QCOMPARE(localized("Salir"), std::string("Quit"));
        QCOMPARE(localized("Sin conexión a internet"), std::string("No internet connection"));
        // A text without a translation shows as written.
        QCOMPARE(localized("texto sin traducir"), std::string("texto sin traducir"));
    }
};

}  // namespace kelomar::test

QTEST_GUILESS_MAIN(kelomar::test::TranslationsTest)
#include "translations_test.moc"
