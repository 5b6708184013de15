// The time from the program's start until its window has been painted once:
//   window_bench installer    the installer window, as vykInst starts it
//   window_bench bare         a bare Qt window of the same size
//   window_bench label        the same with one line of text (it pays for the
//                             font database, as any window with text does)
//   window_bench run FOLDER   a whole run through the window, from the click
//                             on "Installation" until the editor question
//                             shows (the settings from VYKINST_CONFIG, with
//                             the digests, so that the question is asked)
// Prints "ms=<milliseconds>" and the moments of its steps (application made,
// window made, show returned), in milliseconds from the start (for run: from
// the click). Needs a display (Xvfb).
#include "app/application.h"
#include "app/installer.h"
#include "ui/Askunit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

QElapsedTimer sinceStart;
double appMade = 0, windowMade = 0, shown = 0;

double now()
{
    return static_cast<double>(sinceStart.nsecsElapsed()) / 1e6;
}

// Ends the program at the first paint of the watched window.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            std::printf("ms=%.1f app=%.1f window=%.1f shown=%.1f\n", now(), appMade, windowMade, shown);
            QTimer::singleShot(0, qApp, &QApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool done_ = false;
};

// Ends the program when the question dialog shows.
class QuestionShown : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<vyk::TaskForm*>(watched)) {
            std::printf("ms=%.1f\n", now());
            std::fflush(stdout);
            std::_Exit(0);  // nothing of the run after the question is measured
        }
        return QObject::eventFilter(watched, event);
    }
};

int runThroughTheWindow(int argc, char** argv)
{
    vyk::VykApplication app(argc, argv);
    vyk::TinstallForm window;
    window.show();
    QuestionShown watcher;
    app.installEventFilter(&watcher);
    QTimer::singleShot(500, &window, [&] {
        window.dirEd->setText(QString::fromLocal8Bit(argv[2]));
        window.desktopCb->setChecked(false);
        sinceStart.restart();
        window.startBtn->click();
    });
    return app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    sinceStart.start();
    if (argc == 3 && std::strcmp(argv[1], "run") == 0)
        return runThroughTheWindow(argc, argv);
    if (argc != 2 || (std::strcmp(argv[1], "installer") != 0 && std::strcmp(argv[1], "bare") != 0 &&
                      std::strcmp(argv[1], "label") != 0)) {
        std::fprintf(stderr, "usage: %s installer|bare|label | run FOLDER\n", argv[0]);
        return 2;
    }
    const bool installer = std::strcmp(argv[1], "installer") == 0;
    // As vykInst starts: its application object, then the window.
    std::unique_ptr<QApplication> app =
        installer ? std::make_unique<vyk::VykApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    appMade = now();
    FirstPaint watcher;
    std::unique_ptr<QWidget> window;
    if (installer) {
        window = std::make_unique<vyk::TinstallForm>();
    } else {
        window = std::make_unique<QWidget>();
        window->resize(616, 431);  // the installer window's size
        if (std::strcmp(argv[1], "label") == 0)
            (new QLabel(QStringLiteral("where to"), window.get()))->move(26, 100);
    }
    windowMade = now();
    window->installEventFilter(&watcher);
    window->show();
    shown = now();
    return app->exec();
}
