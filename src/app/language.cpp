/*
 * Supplies the window's wording in German, French or English, chosen by a plain number.
 * languageTexts() maps the number to a set of texts, languageNames() lists the names in the same
 * order, and detectLanguage() passes on the platform layer's answer. The current number and the
 * abort wording are globals, shared by whatever includes the header.
 */
#include "app/language.h"

#include "platform/language.h"

#include <QStringList>

namespace vyk {

// Starts at 0, which languageTexts() answers with German.
std::uint8_t uiLanguage = 0;
QString abortText;

const LanguageTexts& languageTexts(int language)
{
    // All three sets are built on the first call, whichever language is asked for, and last until
    // the program ends, so a caller may keep the returned reference.
    static const LanguageTexts german{
        QStringLiteral("wohin"),
        QStringLiteral("Desktop Link erstellen"),
        QStringLiteral("Installation ABGEBROCHEN !"),
        QStringLiteral("Die Infrastruktur wird einmalig direkt auf den gewählten Drive (Cloud, Lan) installiert.\r"
                       "Anschliessend haben alle berechtigten Windows-Geräte Zugriff OHNE erneute Installation.\r"
                       "\r"
                       "Beim ersten Aufruf kann VYK im Explorer Ordner-Menu (rechts-Klick) registriert werden,\r"
                       "so besteht Zugriff von jedem Ordner her (ab w11 unter weitere Optionen..)"),
    };
    static const LanguageTexts french{
        QStringLiteral("Installer où"),
        QStringLiteral("Creer raccourci sur desktop"),
        QStringLiteral("Installation ARRETÉE !"),
        QStringLiteral("L'infrastructure est installée une seule fois, directement sur le lecteur (cloud, locale) choisi.\r"
                       "Ensuite tous les appareils Windows avec autorisation ont accès SANS nouvelle installation.\r"
                       "\r"
                       "Lors du premier appel, VYK peut être enregistré dans l'Explorateur clic-droit-Dossier Menu."),
    };
    static const LanguageTexts english{
        QStringLiteral("where to"),
        QStringLiteral("create Desktop Icon"),
        QStringLiteral("Installation interrupted !"),
        QStringLiteral("The infrastructure is installed once, directly on the selected drive (cloud, local).\r"
                       "Afterwards, all authorised Windows devices will have access WITHOUT having to reinstall.\r"
                       "\r"
                       "At the 1st call VYK can be registered in the Explorer right-click folder menu."),
    };
    switch (language) {
    case 0: return german;
    case 1: return french;
    // Takes every number but 0 and 1, negative ones too, so an unexpected value gives English.
    default: return english;
    }
}

QStringList languageNames()
{
    // The position is the language number: Français at 1 matches case 1 above, so a change of
    // order has to be made in both.
    return {QStringLiteral("Deutsch"), QStringLiteral("Français"), QStringLiteral("English")};
}

int detectLanguage()
{
    return platform::detectLanguage();
}

} // namespace vyk
