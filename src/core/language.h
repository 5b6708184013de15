#pragma once
// The interface language and the window's texts in German, French and English.
#include <QString>
#include <cstdint>

namespace vyk {

struct ReleaseRefusal;

// 0 German, 1 French, 2 English. Written only by applyLanguage.
extern std::uint8_t uiLanguage;
// The message of an interrupted installation in the language in force.
extern QString abortText;

struct LanguageTexts {
    QString folderPrompt;  // Label0
    QString desktopBox;    // desktopCb
    QString abortMessage;  // abortText
    QString information;   // Label1: lines separated by a lone carriage return
    // Why a fetched program was not started (%1: its path).
    QString notVerified;       // no digest configured
    QString changed;           // different bytes than the verified ones
    QString unreadable;        // could not be read again (%2: the system's message)
    QString editorNotOffered;  // the editor's setup, instead of the question
    // Names that a screen reader says for controls without a text of their own.
    QString folderField;    // dirEd
    QString chooseFolder;   // suchpathBtn
    QString activityList;   // lbox
    QString language;       // langbox
    QString createIcons;    // createIconsBtn
    QString progress;       // progressBar
    QString dialogMessage;  // the question dialog's lines
    // vyk.exe not started: program files it uses (%2) were not verified.
    QString companionsNotVerified;
};

// The texts of a language; any number but 0 and 1 gives English.
const LanguageTexts& languageTexts(int language);

// The run's progress line in `language`: "3 / 17  tlscore.dll  118 of 300 MB
// about 4 s left". Sizes in decimal units (KB below 1 MB of the run);
// `secondsLeft` < 0 leaves the time out.
QString runProgressText(int language, int number, int count, const QString& name, qint64 done, qint64 total,
                        qint64 secondsLeft);
// The line for a file whose copy is already the published one: "3 / 17  tlscore.dll  up to date".
QString upToDateText(int language, int number, int count, const QString& name);

// The line while the run waits for a file that another program holds:
// "Waiting for vyk.exe: <the system's reason>".
QString waitingText(int language, const QString& name, const QString& reason);
// What the progress line adds while files are under way and nothing has
// come for `seconds`: "waiting for the server, no data for 12 s".
QString stalledText(int language, int seconds);
// The line while the run waits for a server that is full for now:
// "The server is busy: trying again in 12 s".
QString serverBusyText(int language, int seconds);
// What a screen reader is told of the run, without moving the focus: a file
// begins ("File 3 of 17: tlscore.dll"), a file failed, and the transfers'
// end: every file in place, or how many of them failed.
QString fileStartedAnnouncement(int language, int number, int count, const QString& name);
QString fileFailedAnnouncement(int language, const QString& name);
QString transfersEndedAnnouncement(int language, int count, int failed);
// Why a run does not start in a folder whose programs the system could not
// start (%1 its path, %2 the longest path that can be started).
QString folderTooLongText(int language, const QString& folder, int limit);

// The question before a window closes during the transfers: its caption bar
// list (German|French|English) and its message lines (a bar list) in
// `language`.
QString cancelQuestionCaptions();
QString cancelQuestionText(int language);

// After a run that did not succeed, where its log is (%1), to send to support.
QString logDetailsText(int language, const QString& path);

// Why a run does not start: another installation into the same folder (%1)
// runs on this computer.
QString folderBusyText(int language, const QString& folder);

// Said when the program runs from inside its zip (Explorer extracted only
// the program, without its settings, into a temporary folder).
QString extractFirstText(int language);

// The activity list's line when the desktop shortcut was not made (`where`:
// its path, or empty when no desktop folder is known; `reason`: the
// system's words, if any).
QString shortcutFailedText(int language, const QString& where, const QString& reason = {});

// What to do when the server refused the user or the password that the
// settings name (said after the server's own reply).
// `settingsFile`: the settings file's name, as the run read it.
QString credentialsRefusedAdvice(int language, const QString& settingsFile = QStringLiteral("vykInst.ini"));

// Why the server's release was refused, for the user: what it means and
// that nothing was installed, with the details in the log's words.
QString releaseRefusedText(int language, const ReleaseRefusal& refusal);

// The FTP client's own words, as the program has always said them, in every
// language: a file without the replace flag that is present ("Die Zieldatei
// existiert bereits."), and a connection asked to connect while it is open.
QString targetExistsText();
QString alreadyConnectedText();

// Why a file whose online-only copy the sync client could not bring down
// (%1 its path, %2 the system's words) was left as it is, and what to do.
QString onlineOnlyUnavailableText(const QString& path, const QString& reason);

// What the user can do about a refused release, in English for the command line.
QString releaseRefusalAdvice(const ReleaseRefusal& refusal);

// What to do when no source could be reached or every one was full.
QString unreachableAdvice(bool full);

// The items of the language box, in language order.
QStringList languageNames();

// The user's interface language: 0, 1 or 2.
int detectLanguage();

}  // namespace vyk
