#include "run/run_log.h"

#include "platform/files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

namespace vyk {

QString runLogFolder(const QProcessEnvironment& environment)
{
#ifdef _WIN32
    const QString base = environment.value(QStringLiteral("LOCALAPPDATA"));
    if (base.isEmpty())
        return {};
    return QDir::toNativeSeparators(QDir(base).filePath(QStringLiteral("vykInst")));
#else
    // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
    QString base = environment.value(QStringLiteral("XDG_STATE_HOME"));
    if (!QDir::isAbsolutePath(base)) {
        const QString home = environment.value(QStringLiteral("HOME"));
        if (!QDir::isAbsolutePath(home))
            return {};
        base = QDir(home).filePath(QStringLiteral(".local/state"));
    }
    return QDir(base).filePath(QStringLiteral("vykInst"));
#endif
}

namespace {

const QString kUnchanged = QStringLiteral("This run changed nothing in the folder.");

// Whether the log at `path` says, just before its end, that its run changed nothing.
bool endsUnchanged(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.seek(std::max<qint64>(file.size() - 1024, 0));
    return QString::fromUtf8(file.read(1024)).contains(QLatin1Char(' ') + kUnchanged + QLatin1Char('\n'));
}

}  // namespace

void RunLog::markUnchanged()
{
    write(kUnchanged);
}

bool RunLog::open(const QString& folder, QString* error, int kept)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (folder.isEmpty())
        return fail(QStringLiteral("no folder for logs is known (HOME, XDG_STATE_HOME or LOCALAPPDATA)"));
    QDir dir(folder);
    if (!dir.exists()) {
        if (!QDir().mkpath(folder))
            return fail(QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder)));
        // It holds host and user names: for this user's eyes.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The oldest go, of each kind apart; never the log of a run that is still going on.
    const QStringList logs = dir.entryList({QStringLiteral("vykInst-*.log")}, QDir::Files | QDir::Hidden, QDir::Name);
    QStringList changed;
    QStringList unchanged;
    for (const QString& name : logs)
        (endsUnchanged(dir.filePath(name)) ? unchanged : changed) << name;
    for (const QStringList* kind : {&changed, &unchanged})
        for (qsizetype i = 0; i < kind->size() - std::max(kept - 1, 0); ++i)
            if (!platform::heldByAWriter(QDir::toNativeSeparators(dir.filePath(kind->at(i))).toStdString()))
                dir.remove(kind->at(i));

    // Named by the time in UTC and the process: the names sort as the runs began.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    file_.setFileName(
        dir.filePath(QStringLiteral("vykInst-%1-%2.log").arg(stamp).arg(QCoreApplication::applicationPid())));
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return fail(
            QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(file_.fileName()), file_.errorString()));
    // Marked as written: another run's clean-up leaves it while this one lasts.
    platform::holdWhileWriting(file_.handle());
    written_ = 0;
    full_ = false;
    return true;
}

void RunLog::write(const QString& event)
{
    if (!file_.isOpen() || full_)
        return;
    QString text = event;
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    const QDateTime now = QDateTime::currentDateTime();
    const QString time = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    QByteArray line = (time + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();
    if (written_ + line.size() > maxBytes_) {
        full_ = true;
        line = (time + QStringLiteral(" The log is full: what follows is not written.\n")).toUtf8();
    }
    // Each line reaches the file at once: a run that ends abruptly leaves
    // what happened until then.
    written_ += file_.write(line);
    file_.flush();
}

}  // namespace vyk
