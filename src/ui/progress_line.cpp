#include "ui/progress_line.h"

#include "ui/announcer.h"
#include "core/language.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace vyk {
namespace {

// Thousandths of `total`, for the bar; sizes of any magnitude (a server may
// state absurd ones) without overflow.
int permille(qint64 done, qint64 total)
{
    return static_cast<int>(std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) * 1000);
}

}  // namespace

ProgressLine::ProgressLine(QLabel* label, QProgressBar* bar, QObject* parent, Announcer* announcer)
    : QObject(parent), label_(label), bar_(bar), announcer_(announcer)
{
    stallCheck_.setInterval(250);
    connect(&stallCheck_, &QTimer::timeout, this, &ProgressLine::checkStall);
}

void ProgressLine::dataCame()
{
    sinceData_.restart();
}

void ProgressLine::checkStall()
{
    // Only while files are under way and nothing else is said of the wait
    // (a file that another program holds, a busy server).
    if (underWay_.isEmpty() || busy_ || !waiting_.isEmpty() || !sinceData_.isValid() ||
        sinceData_.elapsed() < stallAfter_.count())
        return;
    const int seconds = static_cast<int>(sinceData_.elapsed() / 1000);
    showFitted(
        [&](const QString& names) { return file(names) + QStringLiteral("  ") + stalledText(uiLanguage, seconds); });
}

void ProgressLine::setLine(const QString& shown, const QString& whole)
{
    label_->setText(shown);
    // A screen reader reads the line as the bar's description, whole where
    // the label cuts it short.
    bar_->setAccessibleDescription(whole.isEmpty() ? shown : whole);
}

void ProgressLine::start()
{
    label_->clear();
    bar_->setAccessibleDescription(QString());
    // What the last run left there (its log's name, to be copied) goes.
    label_->setToolTip(QString());
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    bar_->setRange(0, 0);
    wholeRun_ = false;
    runDone_ = runTotal_ = 0;
    lastFetched_ = -1;
    secondsLeft_ = -1;
    underWay_.clear();
    waiting_.clear();
    number_ = 0;
    count_ = 0;
    settled_.clear();
    failed_ = 0;
    busy_ = false;
    clock_.start();
    sinceData_.start();
    stallCheck_.start();
    label_->show();
    bar_->show();
}

void ProgressLine::stop()
{
    stallCheck_.stop();
    label_->hide();
    bar_->hide();
    // Every file settled, or some failed: a cancel or a lost connection that
    // failed nothing is told by what follows.
    if (announcer_ && count_ > 0 && (failed_ > 0 || settled_.size() >= count_))
        announcer_->announce(transfersEndedAnnouncement(uiLanguage, count_, failed_), Announcer::Kind::important);
}

QString ProgressLine::file(const QString& names) const
{
    return QStringLiteral("%1 / %2  %3").arg(number_).arg(count_).arg(names);
}

void ProgressLine::showFitted(const std::function<QString(const QString& names)>& text)
{
    // The names of several files under way give way to the figures after
    // them: they are cut short where the whole line does not fit.
    // A file that another program holds is what the user may have to act
    // on: that stays in sight until the file's transfer is over.
    if (!waiting_.isEmpty()) {
        setLine(waiting_);
        return;
    }
    const QString whole = text(name_);
    const QFontMetrics metrics(label_->font());
    const int width = label_->contentsRect().width();
    if (metrics.horizontalAdvance(whole) <= width) {
        setLine(whole);
        return;
    }
    const int room = std::max(width - metrics.horizontalAdvance(text(QString())), 0);
    setLine(text(metrics.elidedText(name_, Qt::ElideRight, room)), whole);
}

void ProgressLine::fileStarted(int number, int count, const QString& name)
{
    dataCame();  // its first bytes may take a moment: counted from here
    count_ = count;
    if (announcer_)
        announcer_->announce(fileStartedAnnouncement(uiLanguage, number, count, name), Announcer::Kind::progress);
    upToDate_ = false;
    underWay_.insert(number, name);
    filesChanged();
    if (wholeRun_) {
        // The file now under way is named at once, with the run's figures
        // so far: its first bytes may be long in coming.
        showRun();
        return;
    }
    showFitted([this](const QString& names) { return file(names); });
    bar_->setRange(0, 0);
}

void ProgressLine::fileFailed(const QString& name)
{
    ++failed_;
    if (announcer_)
        announcer_->announce(fileFailedAnnouncement(uiLanguage, name), Announcer::Kind::important);
}

void ProgressLine::fileEnded(int number)
{
    settled_.insert(number);
    if (underWay_.value(number) == waitingFor_)
        waiting_.clear();
    underWay_.remove(number);
    // The last files' names stay until others begin.
    if (!underWay_.isEmpty())
        filesChanged();
}

void ProgressLine::filesChanged()
{
    number_ = underWay_.firstKey();
    name_ = QStringList(underWay_.values()).join(QStringLiteral(", "));
}

void ProgressLine::fileUpToDate(int number, int count, const QString& name)
{
    count_ = count;
    settled_.insert(number);
    if (underWay_.isEmpty()) {
        number_ = number;
        name_ = name;
    }
    upToDate_ = true;
    setLine(upToDateText(uiLanguage, number, count, name));
}

void ProgressLine::runBytes(qint64 done, qint64 total, qint64 fetched)
{
    if (fetched != lastFetched_) {
        lastFetched_ = fetched;
        dataCame();
    }
    if (total <= 0)
        return;
    wholeRun_ = true;
    bar_->setRange(0, 1000);
    bar_->setValue(permille(done, total));
    if (number_ == 0)
        return;  // the first report, before any file
    // The time left at the rate of the bytes fetched so far, once there is a rate to speak of.
    const qint64 elapsedMs = clock_.elapsed();
    const double left = fetched > 0 && elapsedMs >= 1000
                            ? static_cast<double>(total - std::min(done, total)) * static_cast<double>(elapsedMs) /
                                  static_cast<double>(fetched) / 1000
                            : -1;
    // Beyond a year the time left says nothing.
    runDone_ = done;
    runTotal_ = total;
    secondsLeft_ = left < 0 || left > 365.0 * 24 * 3600 ? -1 : static_cast<qint64>(left);
    if (!upToDate_)
        showRun();
}

void ProgressLine::showRun()
{
    showFitted([&](const QString& names) {
        return runProgressText(uiLanguage, number_, count_, names, runDone_, runTotal_, secondsLeft_);
    });
}

void ProgressLine::fileBytes(qint64 done, qint64 total)
{
    dataCame();
    if (wholeRun_)
        return;
    if (total > 0) {
        bar_->setRange(0, 1000);
        bar_->setValue(permille(done, total));
        showFitted([&](const QString& names) {
            return QStringLiteral("%1  %2 / %3 KB").arg(file(names)).arg(done / 1024).arg(total / 1024);
        });
    } else {
        showFitted([&](const QString& names) { return QStringLiteral("%1  %2 KB").arg(file(names)).arg(done / 1024); });
    }
}

void ProgressLine::serverBusy(int seconds)
{
    busy_ = true;
    bar_->setRange(0, 0);
    setLine(serverBusyText(uiLanguage, seconds));
}

void ProgressLine::loggedIn()
{
    if (!busy_)
        return;
    busy_ = false;
    label_->clear();
    // The time left counts from here, not from the wait.
    clock_.start();
}

void ProgressLine::waiting(const QString& name, const QString& reason)
{
    waitingFor_ = name;
    waiting_ = waitingText(uiLanguage, name, reason);
    setLine(waiting_);
}

}  // namespace vyk
