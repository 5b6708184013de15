#pragma once
// The three message boxes of the program and a seam that lets tests answer
// them, the question dialog and the folder picker without a person.
#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace vyk {

// The application title: task bar name and caption of the plain and error boxes.
QString applicationTitle();

// The error box's text: a full stop is added when the last character's code is above 46.
QString errorBoxText(const QString& message);

// What a box shows of a text: it comes from outside (a server's reply, a
// system's message, a file name), so it is cut to 2000 characters and lines
// to 400, each cut marked with an ellipsis.
QString boxText(const QString& text);
// A box as it is shown: the text as plain text, never as markup, and a run
// of more than 60 characters without a blank may break anywhere.
std::unique_ptr<QMessageBox> makeMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                            const QString& text);

// A plain box: no icon, OK, the application title as caption.
void showPlainMessage(QWidget* parent, const QString& text);
// The information box: caption "Informationen", information icon, OK.
void showInformation(QWidget* parent, const QString& text);
// The error box for errors that leave a handler: error icon, OK, application title.
void showErrorBox(QWidget* parent, const QString& message);

// Runs a handler; an error that leaves it is shown in the error box.
void guarded(QWidget* parent, const std::function<void()>& handler);

class DialogSeam {
public:
    struct Shown {
        QString kind;  // "plain", "information", "error", "question", "folder"
        QString caption;
        QString text;
    };
    // While installed, message boxes are recorded instead of shown, and the
    // question dialog and folder picker take queued answers (when any).
    static void install();
    static void uninstall();
    static bool installed();
    static void queueAnswer(int result);
    static void queueFolder(const QString& folder);
    static bool takeAnswer(int& result);
    static bool takeFolder(QString& folder);
    static void record(const QString& kind, const QString& caption, const QString& text);
    // Called with each box as it is recorded, before its answer is taken.
    static void observe(std::function<void(const Shown&)> observer);
    static QList<Shown>& shown();
};

}  // namespace vyk
