#include "ui/messages.h"

#include "core/error.h"

#include <QQueue>
#include <QStringList>

namespace vyk {
namespace {

struct SeamState {
    bool installed = false;
    QQueue<int> answers;
    QQueue<QString> folders;
    QList<DialogSeam::Shown> shown;
    std::function<void(const DialogSeam::Shown&)> observer;
};

SeamState& seam()
{
    static SeamState state;
    return state;
}

constexpr qsizetype kMaxBoxText = 2000;
constexpr qsizetype kMaxLine = 400;
constexpr qsizetype kMaxUnbroken = 60;

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& kind, const QString& caption, const QString& text)
{
    const QString shown = boxText(text);
    if (DialogSeam::installed()) {
        DialogSeam::record(kind, caption, shown);
        return;
    }
    makeMessageBox(parent, icon, caption, shown)->exec();
}

}  // namespace

// Cuts the whole text to 2000 characters, then each line over 400 to 399 and an ellipsis. An
// unbroken text of 2500 ends as 400 characters, its one ellipsis marking both cuts; 2500
// characters in short lines keep 2000 and get an ellipsis added.
QString boxText(const QString& text)
{
    QStringList lines = text.left(kMaxBoxText).split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.size() > kMaxLine)
            line = line.left(kMaxLine - 1) + QChar(0x2026);
    QString shown = lines.join(QLatin1Char('\n'));
    if (text.size() > kMaxBoxText && !shown.endsWith(QChar(0x2026)))
        shown += QChar(0x2026);
    return shown;
}

std::unique_ptr<QMessageBox> makeMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                            const QString& text)
{
    // A long run without a blank (a path, a reply without spaces) may break
    // anywhere, so the box stays within the screen.
    QString breakable;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        // A zero-width space goes before the 61st character, which then counts as the first of the
        // next run: a path of 130 gets breaks after 60 and 120.
        if (run > kMaxUnbroken) {
            breakable += QChar(0x200B);
            run = 1;
        }
        breakable += c;
    }
    auto box = std::make_unique<QMessageBox>(icon, caption, QString(), QMessageBox::Ok, parent);
    // Otherwise Qt guesses the format and could render a message containing tags as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(breakable);
    return box;
}

QString applicationTitle()
{
    return QStringLiteral("vykInstall");
}

QString errorBoxText(const QString& message)
{
    // 46 is the code of '.', so a message ending in a full stop or '!' stays, while one ending in
    // a letter or digit gets a full stop.
    if (!message.isEmpty() && message.back().unicode() > 46)
        return message + QLatin1Char('.');
    return message;
}

void showPlainMessage(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::NoIcon, QStringLiteral("plain"), applicationTitle(), text);
}

void showInformation(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::Information, QStringLiteral("information"), QStringLiteral("Informationen"), text);
}

void showErrorBox(QWidget* parent, const QString& message)
{
    showBox(parent, QMessageBox::Critical, QStringLiteral("error"), applicationTitle(), errorBoxText(message));
}

void guarded(QWidget* parent, const std::function<void()>& handler)
{
    // Only std::exception and its descendants are caught; anything else passes on to the caller.
    // An empty handler throws std::bad_function_call and so ends in the box too.
    try {
        handler();
    } catch (const std::exception& error) {  // a VykError's what() is its message
        showErrorBox(parent, QString::fromUtf8(error.what()));
    }
}

void DialogSeam::install()
{
    // Answers, folders and an observer set before this call are lost, so install first and queue
    // afterwards.
    seam() = SeamState{};
    seam().installed = true;
}

void DialogSeam::uninstall()
{
    seam() = SeamState{};
}
bool DialogSeam::installed()
{
    return seam().installed;
}
void DialogSeam::queueAnswer(int result)
{
    seam().answers.enqueue(result);
}
void DialogSeam::queueFolder(const QString& folder)
{
    seam().folders.enqueue(folder);
}

bool DialogSeam::takeAnswer(int& result)
{
    // On false `result` keeps the value the caller gave it.
    if (!seam().installed || seam().answers.isEmpty())
        return false;
    result = seam().answers.dequeue();
    return true;
}

bool DialogSeam::takeFolder(QString& folder)
{
    if (!seam().installed || seam().folders.isEmpty())
        return false;
    folder = seam().folders.dequeue();
    return true;
}

void DialogSeam::record(const QString& kind, const QString& caption, const QString& text)
{
    // Stored before the observer runs, because the observer gets a reference into the list; it
    // must not empty the list while using that entry.
    seam().shown.append({kind, caption, text});
    if (seam().observer)
        seam().observer(seam().shown.constLast());
}

void DialogSeam::observe(std::function<void(const Shown&)> observer)
{
    seam().observer = std::move(observer);
}

QList<DialogSeam::Shown>& DialogSeam::shown()
{
    return seam().shown;
}

}  // namespace vyk
