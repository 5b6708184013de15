/*
 * Composes what the installer says to people: labels, progress lines, announcements, refusals and
 * advice. The functions that take a language number choose by it alone, 0 for German, 1 for French
 * and any other number for English, and none of them reads uiLanguage; the caller passes the
 * number in. The functions without that parameter return fixed texts in one language or, for the
 * language names and the cancel captions, in all three. Apart from the tables that languageTexts
 * builds once, each call composes its string afresh and changes no state.
 */
#include "core/language.h"

#include "core/outcomes.h"
#include "platform/language.h"

#include <QStringList>

namespace vyk {

std::uint8_t uiLanguage = 0;
QString abortText;

// The three tables are built on the first call and live until the program ends, so the returned
// reference may be kept.
const LanguageTexts& languageTexts(int language)
{
    // Entries match the members of LanguageTexts by position alone: a text added, dropped or moved
    // has to change at the same place in all three tables, since two swapped strings still
    // compile. The markers are returned unfilled: %1 stands for the file, %2 for the reason or the
    // list of other files.
    static const LanguageTexts german{
        QStringLiteral("wohin"),
        QStringLiteral("Desktop Link erstellen"),
        QStringLiteral("Installation ABGEBROCHEN !"),
        QStringLiteral("Die Infrastruktur wird einmalig direkt auf den gewählten Drive (Cloud, Lan) installiert.\r"
                       "Anschliessend haben alle berechtigten Windows-Geräte Zugriff OHNE erneute Installation.\r"
                       "\r"
                       "Beim ersten Aufruf kann VYK im Explorer Ordner-Menu (rechts-Klick) registriert werden,\r"
                       "so besteht Zugriff von jedem Ordner her (ab w11 unter weitere Optionen..)"),
        QStringLiteral("%1 wurde nicht gestartet: für diese Datei ist keine SHA-256-Prüfsumme eingetragen, "
                       "sie konnte also nicht geprüft werden"),
        QStringLiteral("%1 wurde nicht gestartet: die Datei wurde nach ihrer Prüfung verändert"),
        QStringLiteral("%1 wurde nicht gestartet: die Datei konnte nicht erneut gelesen werden (%2)"),
        QStringLiteral("Die Installation des HTML-Editors wird nicht angeboten: für %1 ist keine SHA-256-Prüfsumme "
                       "eingetragen, die Datei konnte also nicht geprüft werden"),
        QStringLiteral("Zielordner"),
        QStringLiteral("Ordner auswählen"),
        QStringLiteral("Protokoll"),
        QStringLiteral("Sprache"),
        QStringLiteral("Desktop Link jetzt erstellen"),
        QStringLiteral("Fortschritt"),
        QStringLiteral("Meldung"),
        QStringLiteral("%1 wurde nicht gestartet: Programmdateien, die es verwendet, konnten in diesem Lauf nicht "
                       "geprüft werden: %2"),
    };
    // The long introduction breaks its lines with CR, and their number differs: five in German
    // with the blank one, four here and in English. Whatever shows it cannot count on a fixed
    // height.
    static const LanguageTexts french{
        QStringLiteral("Installer où"),
        QStringLiteral("Creer raccourci sur desktop"),
        QStringLiteral("Installation ARRETÉE !"),
        QStringLiteral(
            "L'infrastructure est installée une seule fois, directement sur le lecteur (cloud, locale) choisi.\r"
            "Ensuite tous les appareils Windows avec autorisation ont accès SANS nouvelle installation.\r"
            "\r"
            "Lors du premier appel, VYK peut être enregistré dans l'Explorateur clic-droit-Dossier Menu."),
        QStringLiteral("%1 n'a pas été lancé : aucune somme SHA-256 n'est configurée pour ce fichier, "
                       "il n'a donc pas pu être vérifié"),
        QStringLiteral("%1 n'a pas été lancé : le fichier a été modifié après sa vérification"),
        QStringLiteral("%1 n'a pas été lancé : le fichier n'a pas pu être relu (%2)"),
        QStringLiteral("L'installation de l'éditeur HTML n'est pas proposée : aucune somme SHA-256 n'est configurée "
                       "pour %1, le fichier n'a donc pas pu être vérifié"),
        QStringLiteral("Dossier cible"),
        QStringLiteral("Choisir le dossier"),
        QStringLiteral("Journal"),
        QStringLiteral("Langue"),
        QStringLiteral("Créer le raccourci maintenant"),
        QStringLiteral("Progression"),
        QStringLiteral("Message"),
        QStringLiteral("%1 n'a pas été lancé : des fichiers de programme qu'il utilise n'ont pas pu être vérifiés "
                       "lors de cette installation : %2"),
    };
    static const LanguageTexts english{
        QStringLiteral("where to"),
        QStringLiteral("create Desktop Icon"),
        QStringLiteral("Installation interrupted !"),
        QStringLiteral("The infrastructure is installed once, directly on the selected drive (cloud, local).\r"
                       "Afterwards, all authorised Windows devices will have access WITHOUT having to reinstall.\r"
                       "\r"
                       "At the 1st call VYK can be registered in the Explorer right-click folder menu."),
        QStringLiteral("%1 was not started: no SHA-256 digest is configured for it, so it could not be verified"),
        QStringLiteral("%1 was not started: it changed after it was verified"),
        QStringLiteral("%1 was not started: it could not be read again (%2)"),
        QStringLiteral("The HTML editor's setup is not offered: no SHA-256 digest is configured for %1, "
                       "so it could not be verified"),
        QStringLiteral("Target folder"),
        QStringLiteral("Choose folder"),
        QStringLiteral("Activity"),
        QStringLiteral("Language"),
        QStringLiteral("Create the desktop icon now"),
        QStringLiteral("Progress"),
        QStringLiteral("Message"),
        QStringLiteral("%1 was not started: program files that it uses could not be verified in this run: %2"),
    };
    switch (language) {
    case 0:
        return german;
    case 1:
        return french;
    default:
        return english;
    }
}

// number and count say which file of how many, done and total are bytes, and a negative
// secondsLeft means that no time is known. File 2 of 7 at 1,500,000 of 3,200,000 bytes with 75
// seconds left reads "2 / 7  vyk.exe  1 of 3 MB  about 2 min left" in English.
QString runProgressText(int language, int number, int count, const QString& name, qint64 done, qint64 total,
                        qint64 secondsLeft)
{
    const bool french = language == 1;
    // Units are decimal, and the total alone chooses them, so that both figures share one unit and
    // it does not change as the bytes arrive. A total of 999,999 bytes shows as 999 KB, 1,000,000
    // as 1 MB.
    const bool megabytes = total >= 1000 * 1000;
    const qint64 unit = megabytes ? 1000 * 1000 : 1000;
    const QString unitName = megabytes ? (french ? QStringLiteral("Mo") : QStringLiteral("MB"))
                                       : (french ? QStringLiteral("Ko") : QStringLiteral("KB"));
    const QString of = language == 0 ? QStringLiteral("von") : french ? QStringLiteral("sur") : QStringLiteral("of");
    QString line = QStringLiteral("%1 / %2  %3  %4 %5 %6 %7")
                       .arg(number)
                       .arg(count)
                       .arg(name)
                       .arg(done / unit)
                       .arg(of)
                       .arg(total / unit)
                       .arg(unitName);
    // 0 seconds still says "1 s", 59 says "59 s", 60 gives (60 + 59) / 60 = 1 min and 61 already 2
    // min, so the text does not promise less than the estimate.
    if (secondsLeft >= 0) {
        // Whole seconds below a minute, then whole minutes, rounded up.
        const QString amount = secondsLeft < 60 ? QStringLiteral("%1 s").arg(std::max<qint64>(secondsLeft, 1))
                                                : QStringLiteral("%1 min").arg((secondsLeft + 59) / 60);
        // The leading blanks belong to the text, so a line without an estimate ends cleanly at the
        // unit. English needs words on both sides of the amount.
        line += language == 0 ? QStringLiteral("  noch etwa ") + amount
                : french      ? QStringLiteral("  encore environ ") + amount
                              : QStringLiteral("  about ") + amount + QStringLiteral(" left");
    }
    return line;
}

QString upToDateText(int language, int number, int count, const QString& name)
{
    const QString state = language == 0   ? QStringLiteral("aktuell")
                          : language == 1 ? QStringLiteral("à jour")
                                          : QStringLiteral("up to date");
    // Name and state go in with one call, which fills both markers in a single pass: a "%4" inside
    // a file name stays as it is instead of swallowing the state.
    return QStringLiteral("%1 / %2  %3  %4").arg(number).arg(count).arg(name, state);
}

QString waitingText(int language, const QString& name, const QString& reason)
{
    const QString text = language == 0   ? QStringLiteral("Warte auf %1: %2")
                         : language == 1 ? QStringLiteral("En attente de %1 : %2")
                                         : QStringLiteral("Waiting for %1: %2");
    // Filled in one pass as in upToDateText. The reason is taken as it comes and has to be in the
    // right language already.
    return text.arg(name, reason);
}

// A bar list in the order of the language numbers: cutting pieces off with cutAtBar gives the
// caption for 0 first, then for 1, then for 2. A caption for a further language belongs at the
// end.
QString cancelQuestionCaptions()
{
    return QStringLiteral("Installation abbrechen ?|Annuler l'installation ?|Cancel the installation ?");
}

// A bar list of three pieces, the question and then its explanation. Each translation keeps its
// two bars at the matching places; a bar within the wording would cut a line in two.
QString cancelQuestionText(int language)
{
    // Two lines of the question dialog.
    return language == 0   ? QStringLiteral("Installation abbrechen?|Bereits abgelegte Dateien bleiben, keine wird "
                                              "halb geladen ersetzt;|die nächste Installation macht weiter, wo diese "
                                              "aufhört.")
           : language == 1 ? QStringLiteral("Annuler l'installation ?|Les fichiers déjà en place restent, aucun n'est "
                                            "remplacé à moitié ;|la prochaine installation reprend où celle-ci "
                                            "s'arrête.")
                           : QStringLiteral("Cancel the installation?|Files already in place stay, none is replaced "
                                            "half-fetched;|the next installation goes on where this one stops.");
}

QString logDetailsText(int language, const QString& path)
{
    const QString text = language == 0   ? QStringLiteral("Einzelheiten im Protokoll: %1")
                         : language == 1 ? QStringLiteral("Détails dans le journal : %1")
                                         : QStringLiteral("Details in the log: %1");
    return text.arg(path);
}

QString folderBusyText(int language, const QString& folder)
{
    const QString text =
        language == 0   ? QStringLiteral("In den Ordner %1 wird auf diesem Computer schon installiert. Bitte warten, "
                                           "bis diese Installation beendet ist, dann erneut installieren.")
        : language == 1 ? QStringLiteral("Une installation dans le dossier %1 est déjà en cours sur cet ordinateur. "
                                         "Veuillez attendre qu'elle soit terminée, puis installer à nouveau.")
                        : QStringLiteral("Another installation into the folder %1 is running on this computer. Please "
                                         "wait until it has ended, then install again.");
    return text.arg(folder);
}

QString stalledText(int language, int seconds)
{
    const QString text = language == 0   ? QStringLiteral("warte auf den Server, seit %1 s keine Daten")
                         : language == 1 ? QStringLiteral("en attente du serveur, aucune donnée depuis %1 s")
                                         : QStringLiteral("waiting for the server, no data for %1 s");
    // A negative count shows as 0 s.
    return text.arg(std::max(seconds, 0));
}

// A whole sentence for each language, since wording and spacing differ. The numbers go in before
// the name, so a percent sign in the name meets no later replacement: 2, 7 and "vyk.exe" give
// "File 2 of 7: vyk.exe".
QString fileStartedAnnouncement(int language, int number, int count, const QString& name)
{
    const QString text = language == 0   ? QStringLiteral("Datei %1 von %2: %3")
                         : language == 1 ? QStringLiteral("Fichier %1 sur %2 : %3")
                                         : QStringLiteral("File %1 of %2: %3");
    return text.arg(number).arg(count).arg(name);
}

// The name stands first in German and English but last in French, so it has to be a marker and
// cannot be put in front by the caller.
QString fileFailedAnnouncement(int language, const QString& name)
{
    const QString text = language == 0   ? QStringLiteral("%1 ist fehlgeschlagen")
                         : language == 1 ? QStringLiteral("Échec de %1")
                                         : QStringLiteral("%1 failed");
    return text.arg(name);
}

// Any failure changes the sentence: with 7 files, 0 failed gives "All 7 files are in place" and 2
// failed gives "Transfers ended: 2 of 7 files failed".
QString transfersEndedAnnouncement(int language, int count, int failed)
{
    if (failed == 0)
        return (language == 0   ? QStringLiteral("Alle %1 Dateien sind an ihrem Platz")
                : language == 1 ? QStringLiteral("Les %1 fichiers sont en place")
                                : QStringLiteral("All %1 files are in place"))
            .arg(count);
    const QString text = language == 0   ? QStringLiteral("Übertragung beendet: %1 von %2 Dateien fehlgeschlagen")
                         : language == 1 ? QStringLiteral("Transfert terminé : %1 fichiers sur %2 en échec")
                                         : QStringLiteral("Transfers ended: %1 of %2 files failed");
    // arg() fills the lowest marker first, so %1 has to be the failed count and %2 the total in
    // each translation, whatever the word order.
    return text.arg(failed).arg(count);
}

QString serverBusyText(int language, int seconds)
{
    const QString text = language == 0   ? QStringLiteral("Der Server ist ausgelastet: neuer Versuch in %1 s")
                         : language == 1 ? QStringLiteral("Le serveur est occupé : nouvel essai dans %1 s")
                                         : QStringLiteral("The server is busy: trying again in %1 s");
    // A wait that has run out shows as 0 s and not as a negative number, so a countdown may
    // overshoot its end.
    return text.arg(std::max(seconds, 0));
}

// Begins with "> " like the line of activityFolderLine. An empty where decides on its own: the
// text then says that no desktop folder is known, and reason is not looked at.
QString shortcutFailedText(int language, const QString& where, const QString& reason)
{
    const QString text = language == 0   ? QStringLiteral("> Desktop-Verknüpfung nicht angelegt: %1")
                         : language == 1 ? QStringLiteral("> Raccourci du bureau non créé : %1")
                                         : QStringLiteral("> Desktop shortcut not created: %1");
    // where and reason are joined before the one arg() call, so neither is searched for markers.
    // "D:\Desktop" and "access denied" give "> Desktop shortcut not created: D:\Desktop: access
    // denied"; without a reason the line ends at the place.
    if (!where.isEmpty())
        return text.arg(
            reason.isEmpty() ? where : where + (language == 1 ? QStringLiteral(" : ") : QStringLiteral(": ")) + reason);
    return text.arg(language == 0   ? QStringLiteral("kein Desktop-Ordner bekannt")
                    : language == 1 ? QStringLiteral("aucun dossier de bureau connu")
                                    : QStringLiteral("no desktop folder is known"));
}

// Takes the settings file's name but neither the user nor the password, so neither can reach the
// screen or a log through this text.
QString credentialsRefusedAdvice(int language, const QString& settingsFile)
{
    return (language == 0
                ? QStringLiteral("Der Server nimmt den Benutzer und das Passwort aus den Einstellungen (%1) "
                                 "nicht an. Ihr Download ist vielleicht veraltet: Bitte fragen Sie den Anbieter, von "
                                 "dem Sie ihn haben, nach dem aktuellen.")
            : language == 1
                ? QStringLiteral("Le serveur n'accepte pas l'utilisateur et le mot de passe des réglages (%1). "
                                 "Votre téléchargement est peut-être périmé : veuillez demander le téléchargement "
                                 "actuel au distributeur qui vous l'a fourni.")
                : QStringLiteral("The server does not accept the user and password in the settings (%1). "
                                 "Your download may be outdated: please ask the distributor you had it from for the "
                                 "current one."))
        .arg(settingsFile);
}

// States what is wrong with the release and closes with one sentence common to all kinds, that
// nothing was installed. It therefore fits only where no file has been replaced yet. What to do
// about it comes from releaseRefusalAdvice.
QString releaseRefusedText(int language, const ReleaseRefusal& refusal)
{
    const bool de = language == 0;
    const bool fr = language == 1;
    QString text;
    // No default, so that a compiler which checks switches over an enum can point out a kind added
    // later. The kind decides which fields of refusal have to be filled: detail for the first
    // three, version with expires or installed for the others.
    switch (refusal.kind) {
    case ReleaseRefusal::unavailable:
        text = de   ? QStringLiteral("Der Server bietet keine signierte Version des Anbieters an (%1).")
               : fr ? QStringLiteral("Le serveur n'offre pas de version signée par le distributeur (%1).")
                    : QStringLiteral("The server offers no release signed by the distributor (%1).");
        text = text.arg(refusal.detail);
        break;
    case ReleaseRefusal::notSigned:
    case ReleaseRefusal::malformed:
        text = de   ? QStringLiteral("Die Version auf dem Server ist nicht die des Anbieters: Ihre Signatur oder ihr "
                                       "Inhalt stimmt nicht (%1).")
               : fr ? QStringLiteral("La version sur le serveur n'est pas celle du distributeur : sa signature ou son "
                                     "contenu ne correspond pas (%1).")
                    : QStringLiteral("The release on the server is not the distributor's: its signature or its "
                                     "content does not match (%1).");
        text = text.arg(refusal.detail);
        break;
    case ReleaseRefusal::expired:
        text = de   ? QStringLiteral("Die Version %1 auf dem Server ist am %2 abgelaufen; der Anbieter signiert sie "
                                       "vorher neu.")
               : fr ? QStringLiteral("La version %1 sur le serveur a expiré le %2 ; le distributeur la signe à "
                                     "nouveau avant cette date.")
                    : QStringLiteral("The release %1 on the server expired on %2; the distributor signs it again "
                                     "before then.");
        text = text.arg(refusal.version, releaseTimeText(refusal.expires));
        // Here detail holds this computer's time. The sentence is added only when the clock is in
        // doubt, since a clock running ahead makes a valid release look expired.
        if (refusal.clockSuspect)
            text += (de   ? QStringLiteral(" Oder die Uhr dieses Computers geht falsch: Sie zeigt %1.")
                     : fr ? QStringLiteral(" Ou l'horloge de cet ordinateur est fausse : elle indique %1.")
                          : QStringLiteral(" Or this computer's clock is wrong: it says %1."))
                        .arg(refusal.detail);
        break;
    case ReleaseRefusal::older:
        text = de   ? QStringLiteral("Die Version %1 auf dem Server ist älter als die in diesem Ordner installierte "
                                       "Version %2.")
               : fr ? QStringLiteral("La version %1 sur le serveur est plus ancienne que la version %2 installée dans "
                                     "ce dossier.")
                    : QStringLiteral("The release %1 on the server is older than release %2 installed in this "
                                     "folder.");
        text = text.arg(refusal.version, refusal.installed);
        break;
    case ReleaseRefusal::otherThanRuns:
        text = de   ? QStringLiteral("Die Version %1 auf einem Spiegelserver ist nicht die Version %2, die ein anderer "
                                       "Server anbietet.")
               : fr ? QStringLiteral("La version %1 sur un miroir n'est pas la version %2 qu'offre un autre serveur.")
                    : QStringLiteral("The release %1 on a mirror is not release %2 that another source serves.");
        // installed has another meaning here than for older: the release that another server
        // offers, not the one in the folder.
        text = text.arg(refusal.version, refusal.installed);
        break;
    }
    // Each closing sentence opens with a blank because it follows directly on the full stop before
    // it.
    return text + (de   ? QStringLiteral(" Es wurde nichts installiert.")
                   : fr ? QStringLiteral(" Rien n'a été installé.")
                        : QStringLiteral(" Nothing was installed."));
}

QString extractFirstText(int language)
{
    return language == 0 ? QStringLiteral("Bitte zuerst alle Dateien des Downloads entpacken (im Explorer: Rechtsklick "
                                          "auf die ZIP-Datei, \"Alle extrahieren...\") und vykInst.exe dann aus dem "
                                          "entpackten Ordner starten. Direkt aus der ZIP-Datei gestartet, fehlen ihm "
                                          "seine Einstellungen (vykInst.ini).")
           : language == 1
               ? QStringLiteral(
                     "Veuillez d'abord extraire tous les fichiers du téléchargement (dans l'Explorateur : "
                     "clic droit sur le fichier ZIP, \"Extraire tout...\"), puis lancer vykInst.exe depuis le "
                     "dossier extrait. Lancé directement depuis le fichier ZIP, il n'a pas ses réglages "
                     "(vykInst.ini).")
               : QStringLiteral("Extract all files of the download first (in Explorer: right-click the zip file, "
                                "\"Extract All...\"), then start vykInst.exe from the extracted folder. Started from "
                                "inside the zip, it lacks its settings (vykInst.ini).");
}

// Says that nothing was downloaded, so the check behind it has to come before the first transfer.
// The paragraph break is two LF, where the introduction in languageTexts uses CR.
QString folderTooLongText(int language, const QString& folder, int limit)
{
    const QString text =
        language == 0 ? QStringLiteral("Der Ordnerpfad ist zu lang: %1\n\nProgramme lassen sich nur aus Pfaden mit "
                                       "höchstens %2 Zeichen starten. Bitte einen kürzeren Ordner wählen; es wurde "
                                       "nichts heruntergeladen.")
        : language == 1
            ? QStringLiteral("Le chemin du dossier est trop long : %1\n\nLes programmes ne peuvent être "
                             "lancés que depuis des chemins de %2 caractères au plus. Veuillez choisir un "
                             "dossier plus court ; rien n'a été téléchargé.")
            : QStringLiteral("The folder path is too long: %1\n\nPrograms can be started only from paths of "
                             "at most %2 characters. Please choose a shorter folder; nothing was "
                             "downloaded.");
    return text.arg(folder).arg(limit);
}

// The place in the list is the language number: 0, 1, 2. Each name is in its own language, so that
// it can be found by someone who cannot read the current one.
QStringList languageNames()
{
    return {QStringLiteral("Deutsch"), QStringLiteral("Français"), QStringLiteral("English")};
}

// Only passes on the platform's answer; uiLanguage is not set here, so the caller has to store the
// result.
int detectLanguage()
{
    return platform::detectLanguage();
}

QString targetExistsText()
{
    return QStringLiteral("Die Zieldatei existiert bereits.");
}

// Fixed in German like targetExistsText, whatever uiLanguage holds.
QString alreadyConnectedText()
{
    return QStringLiteral("Verbindung besteht bereits.");
}

// English only. The reason is followed directly by a new sentence, so it should end with its own
// full stop. Path and reason go in at once, so a percent sign in the path is left alone.
QString onlineOnlyUnavailableText(const QString& path, const QString& reason)
{
    // Not a changed file: fetching it would replace a good copy, which the
    // sync client would then upload to every device.
    return QStringLiteral("The online-only copy of \"%1\" could not be brought down by the sync client: %2 "
                          "Start the sync client (OneDrive, say) and let it run, then install again; the file "
                          "was left as it is.")
        .arg(path, reason);
}

// The counterpart of releaseRefusedText: the step to take, in English only. legacy is looked at
// just for notSigned, and clockSuspect just for expired.
QString releaseRefusalAdvice(const ReleaseRefusal& refusal)
{
    switch (refusal.kind) {
    case ReleaseRefusal::unavailable:
        return QStringLiteral("Try again later; if it stays so, tell the distributor that the server offers no "
                              "signed release.");
    case ReleaseRefusal::notSigned:
        // A legacy signature is mended by signing again with a current tool, so it gets a plain
        // instruction; any other signature that does not match gets the warning to install nothing
        // from that server.
        return refusal.legacy
                   ? QStringLiteral("Tell the distributor to sign the release again with a current minisign "
                                    "(0.10 or later, without -l).")
                   : QStringLiteral("Install nothing from that server, and tell the distributor: the release "
                                    "was changed after it was signed, or signed by another key.");
    case ReleaseRefusal::malformed:
        return QStringLiteral("Tell the distributor: the release cannot be read by this installer.");
    case ReleaseRefusal::expired:
        return refusal.clockSuspect ? QStringLiteral("Set this computer's date and time right, then install again.")
                                    : QStringLiteral("Ask the distributor to sign the release again, then install "
                                                     "again.");
    // Both kinds can pass by themselves once the servers carry the newest release, so waiting
    // comes first and the distributor second.
    case ReleaseRefusal::older:
    case ReleaseRefusal::otherThanRuns:
        return QStringLiteral("Try again later, when the server serves the newest release; if it stays so, tell the "
                              "distributor.");
    }
    return {};
}

// full separates a server that has no room for now from one that cannot be reached. The option in
// the text is the one kept in busyWaitSeconds, 600 by default, so its spelling here has to follow
// the command line's.
QString unreachableAdvice(bool full)
{
    return full ? QStringLiteral("The server is full for now: try again later (--busy-wait SECONDS waits longer).")
                : QStringLiteral("Check the network and the server's name in the settings, then try again later.");
}

}  // namespace vyk
