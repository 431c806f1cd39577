// SPDX-License-Identifier: Apache-2.0
#include "common/localization.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/english_catalogue.h"
#include "common/message_language.h"
#include "support/environment/scoped_environment.h"

namespace kelomar {
namespace {

TEST(MessageLanguageTest, FollowsTheLocaleAsGettextDoes) {
    using Environment = std::map<std::string, std::string>;
    struct Case {
        Environment environment;
        MessageLanguage language;
    };
    const MessageLanguage en = MessageLanguage::english;
    const MessageLanguage es = MessageLanguage::spanish;
    const Case cases[] = {
        {{}, es},
        {{{"LANG", "en_US.UTF-8"}}, en},
        {{{"LANG", "en"}}, en},
        {{{"LANG", "es_ES.UTF-8"}}, es},
        {{{"LANG", "fr_FR.UTF-8"}}, es},
        {{{"LANG", "eng_XX"}}, es},
        // LC_ALL over LC_MESSAGES over LANG; an empty one does not count.
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "es_ES"}, {"LANG", "es_ES"}}, en},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "es_ES"}, {"LANG", "en_US"}}, es},
        {{{"LC_MESSAGES", "en_US@euro"}, {"LANG", "es_ES"}}, en},
        // C and POSIX keep the texts as written, and LANGUAGE is not read.
        {{{"LANG", "C.UTF-8"}}, es},
        {{{"LC_ALL", "POSIX"}, {"LANG", "en_US"}}, es},
        {{{"LANGUAGE", "en"}}, es},
        {{{"LANGUAGE", "en"}, {"LANG", "C"}}, es},
        // LANGUAGE's first language that is spoken here decides...
        {{{"LANGUAGE", "en_GB:es"}, {"LANG", "es_ES.UTF-8"}}, en},
        {{{"LANGUAGE", "fr:de:es:en"}, {"LANG", "en_US.UTF-8"}}, es},
        // ...and with none, the locale does.
        {{{"LANGUAGE", "fr:de"}, {"LANG", "en_US.UTF-8"}}, en},
        {{{"LANGUAGE", ""}, {"LANG", "en_US.UTF-8"}}, en},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& [name, value] : c.environment) {
            shown += name + "=" + value + " ";
        }
        SCOPED_TRACE(shown);
        EXPECT_EQ(messageLanguage([&](const char* name) -> const char* {
                      const auto found = c.environment.find(name);
                      return found == c.environment.end() ? nullptr : found->second.c_str();
                  }),
                  c.language);
    }
}

// The catalogue is the translations file as built: texts of every program.
TEST(EnglishCatalogueTest, HoldsTheFinishedTranslationsOfEveryProgram) {
    EXPECT_EQ(englishText("Salir"), "Quit");
    EXPECT_EQ(englishText("Usa --help para ver las opciones."), "Use --help to see the options.");
    EXPECT_EQ(englishText("Todos los dispositivos se desemparejaron."),
              "Every device was unpaired.");
    // Blanks at either end are kept: the texts are joined to names.
    EXPECT_EQ(englishText("Equipo recordado como "), "Computer remembered as ");
    EXPECT_EQ(englishText("texto sin traducir"), std::nullopt);
    EXPECT_EQ(englishText(""), std::nullopt);
}

class EnvironmentLocalizationTest : public testing::Test {
  protected:
    ~EnvironmentLocalizationTest() override { setLocalizationLookup(nullptr); }

    test::ScopedEnvironment language_{"LANGUAGE", nullptr};
    test::ScopedEnvironment all_{"LC_ALL", nullptr};
    test::ScopedEnvironment messages_{"LC_MESSAGES", nullptr};
};

TEST_F(EnvironmentLocalizationTest, AnEnglishLocaleSeesTheCatalogue) {
    test::ScopedEnvironment lang("LANG", "en_US.UTF-8");
    installEnvironmentLocalization();
    EXPECT_EQ(localized("Salir"), "Quit");
    EXPECT_EQ(localized("Sin conexión a internet"), "No internet connection");
    // A text without a translation shows as written.
    EXPECT_EQ(localized("texto sin traducir"), "texto sin traducir");
}

TEST_F(EnvironmentLocalizationTest, ASpanishLocaleSeesTheTextsAsWritten) {
    setLocalizationLookup([](std::string_view) { return std::string("otro"); });
    test::ScopedEnvironment lang("LANG", "es_ES.UTF-8");
    installEnvironmentLocalization();
    EXPECT_EQ(localized("Salir"), "Salir");
}

}  // namespace
}  // namespace kelomar
