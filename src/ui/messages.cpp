#include "ui/messages.h"

#include "error.h"

#include <QMessageBox>
#include <QQueue>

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

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& kind, const QString& caption, const QString& text)
{
    if (DialogSeam::installed()) {
        DialogSeam::record(kind, caption, text);
        return;
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

QString applicationTitle()
{
    return QStringLiteral("vykInstall");
}

QString errorBoxText(const QString& message)
{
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
    try {
        handler();
    } catch (const std::exception& error) {  // a VykError's what() is its message
        showErrorBox(parent, QString::fromUtf8(error.what()));
    }
}

void DialogSeam::install()
{
    seam() = SeamState{};
    seam().installed = true;
}

void DialogSeam::uninstall() { seam() = SeamState{}; }
bool DialogSeam::installed() { return seam().installed; }
void DialogSeam::queueAnswer(int result) { seam().answers.enqueue(result); }
void DialogSeam::queueFolder(const QString& folder) { seam().folders.enqueue(folder); }

bool DialogSeam::takeAnswer(int& result)
{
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
    seam().shown.append({kind, caption, text});
    if (seam().observer)
        seam().observer(seam().shown.constLast());
}

void DialogSeam::observe(std::function<void(const Shown&)> observer) { seam().observer = std::move(observer); }

QList<DialogSeam::Shown>& DialogSeam::shown() { return seam().shown; }

} // namespace vyk
