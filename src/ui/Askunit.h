#pragma once
// The question dialog: a caption per language, marked message lines, OK and
// No, an optional extra button, and a layout that moves buttons and focus.
#include <QDialog>

#include <cstdint>

class QListWidget;
class QPushButton;

namespace vyk {

class TaskForm : public QDialog {
    Q_OBJECT
public:
    enum Result {
        Ok = 1,
        Cancelled = 2,
        Abort = 3,
        No = 7
    };

    explicit TaskForm(QWidget* parent = nullptr);

    QListWidget* lbox;
    QPushButton* OkBtn;
    QPushButton* NoBtn;
    QPushButton* AbortBtn;
    bool noIsCancel = true;
    QWidget* initialFocus = nullptr;

    void reject() override;  // the close box, the system menu, Alt+F4

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

// Builds the dialog for a question (everything but showing it).
TaskForm* createAskForm(const QString& captionBarList, const QString& messageBarList, const QString& extraButtonCaption,
                        std::uint8_t layout, QWidget* parent = nullptr);

// Makes the question's first appearance quick: loads what it draws with
// (its fonts, the style's icons, the list's drawing) once, unseen, while
// the user waits for something else anyway.
void prepareAskDialog();

// Shows the question modally: 1 OK, 7 No, 3 the extra button, 2 closed.
int askDialog(const QString& captionBarList, const QString& messageBarList, const QString& extraButtonCaption,
              std::uint8_t layout);

}  // namespace vyk
