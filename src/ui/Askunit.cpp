/*
 * Asks the user a question in a small fixed-size window and returns the choice as a number.
 * askDialog has createAskForm build a TaskForm, which creates the widgets in its constructor;
 * createAskForm then fills in the texts and adapts buttons, focus and Escape to the layout number.
 * Showing the form centres it and sets the focus, and the buttons and the close box all end in
 * done(), whose code exec() hands back. uiLanguage is read while the form is being built, so it
 * must be set before then.
 */
#include "ui/Askunit.h"

#include "core/language.h"
#include "core/bar_list.h"
#include "core/base.h"
#include "ui/icons.h"
#include "ui/marked_delegate.h"
#include "ui/messages.h"
#include "platform/system_colors.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace vyk {
namespace {

// The colour of an active title bar's gradient (Windows' default).
// The background: the colour of an active caption's gradient.
QColor gradientActiveCaption()
{
    const platform::Color color = platform::activeCaptionGradient();
    return {color.r, color.g, color.b};
}

QPushButton* makeButton(QWidget* parent, const QRect& geometry, const QIcon& icon)
{
    auto* button = new QPushButton(parent);
    button->setGeometry(geometry);
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Qt::black);
    button->setPalette(palette);
    // A QPushButton inside a QDialog is auto-default unless told otherwise, and QDialog would then
    // pick a button for Enter itself. Turning both flags off leaves Enter to keyPressEvent.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

TaskForm::TaskForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("askForm"));
    setFixedSize(478, 139);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    const QColor background = gradientActiveCaption();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    setPalette(palette);

    lbox = new QListWidget(this);
    lbox->setObjectName(QStringLiteral("lbox"));
    lbox->setGeometry(12, 37, 453, 50);
    lbox->setFrameShape(QFrame::NoFrame);
    lbox->setUniformItemSizes(true);
    // Lines are as wide as the view: further lines scroll vertically, never sideways.
    lbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbox->setItemDelegate(new MarkedLineDelegate(7, 21, lbox));
    lbox->setAccessibleName(languageTexts(uiLanguage).dialogMessage);
    lbox->setSelectionMode(QAbstractItemView::SingleSelection);
    QFont listFont(QStringLiteral("Verdana"));
    listFont.setPixelSize(12);
    lbox->setFont(listFont);
    QPalette listPalette = lbox->palette();
    listPalette.setColor(QPalette::Base, background);
    listPalette.setColor(QPalette::Text, Qt::black);
    lbox->setPalette(listPalette);

    OkBtn = makeButton(this, QRect(100, 89, 81, 41), icons::tick());
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setText(QStringLiteral("OK"));
    NoBtn = makeButton(this, QRect(293, 89, 81, 41), style()->standardIcon(QStyle::SP_DialogNoButton));
    NoBtn->setObjectName(QStringLiteral("NoBtn"));
    // Fits between the other two with one free pixel on each side: OK covers x 100 to 180, this
    // one 182 to 291, No starts at 293. It stays hidden until createAskForm has a caption for it.
    AbortBtn = makeButton(this, QRect(182, 89, 110, 41), style()->standardIcon(QStyle::SP_DialogAbortButton));
    AbortBtn->setObjectName(QStringLiteral("AbortBtn"));
    AbortBtn->hide();

    setTabOrder(OkBtn, NoBtn);
    setTabOrder(NoBtn, AbortBtn);
    setTabOrder(AbortBtn, lbox);

    connect(OkBtn, &QPushButton::clicked, this, [this] { done(Ok); });
    connect(NoBtn, &QPushButton::clicked, this, [this] { done(No); });
    connect(AbortBtn, &QPushButton::clicked, this, [this] { done(Abort); });
    initialFocus = OkBtn;
}

// QDialog's own reject() would end with 0. Ending with Cancelled gives callers 2, distinct from
// No, which is 7.
void TaskForm::reject()
{
    done(Cancelled);
}

void TaskForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Uses the frame's size rather than the client area's, so the title bar counts towards the
    // centring.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    // Its frame is shown at once: a keyboard user sees where Enter goes.
    setAttribute(Qt::WA_KeyboardFocusChange);
    // Focus is set here because createAskForm chooses initialFocus only after the constructor has
    // run.
    if (initialFocus)
        initialFocus->setFocus(Qt::OtherFocusReason);
}

void TaskForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape presses the cancel button when there is one, else nothing.
        if (noIsCancel && NoBtn->isVisible())
            NoBtn->click();
        // Returning without calling QDialog matters: its handler would turn Escape into reject()
        // and so answer 2, even in layouts where Escape must do nothing.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // No default button: Enter presses only the button that has the focus.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isVisible())
            button->click();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// The caller owns the result when parent is null. With a parent, deleting the form earlier is
// still fine, since Qt then detaches it from the parent.
TaskForm* createAskForm(const QString& captionBarList, const QString& messageBarList, const QString& extraButtonCaption,
                        std::uint8_t layout, QWidget* parent)
{
    auto* form = new TaskForm(parent);

    // The list holds one caption per language, in the order 0, 1, 2. For parts A, B and C, the two
    // cuts leave A in caption, B in second and C in captions. Language 1 takes B and language 2
    // takes C; an empty part, or another language number, falls back to A.
    QString captions = toShortText(captionBarList, barListCapacity);
    QString caption;
    QString second;
    cutAtBar(captions, barListCapacity, caption);
    cutAtBar(captions, barListCapacity, second);
    if (uiLanguage == 1 && !second.isEmpty())
        caption = second;
    else if (uiLanguage == 2 && !captions.isEmpty())
        caption = captions;  // the remainder whole, separators included
    form->setWindowTitle(caption);

    // Layouts 0 and 4 start on a button and keep Escape as No. The others start on the list, where
    // Enter presses nothing until the user moves to a button.
    switch (layout) {
    case 0:
        form->initialFocus = form->OkBtn;
        break;
    case 1:
        form->initialFocus = form->lbox;
        form->noIsCancel = false;
        break;
    case 2:
        form->initialFocus = form->lbox;
        form->noIsCancel = false;
        // Swaps the order to extra, OK, No: the extra button now covers x 100 to 209 and OK 211 to
        // 291, so No can stay at 293.
        form->OkBtn->move(211, 89);
        form->AbortBtn->move(100, 89);
        break;
    case 4:
        form->initialFocus = form->NoBtn;
        break;
    default:
        form->initialFocus = form->lbox;
        form->noIsCancel = false;
        form->OkBtn->move(211, 89);
        form->NoBtn->hide();
        break;
    }

    const QString extra = toShortText(extraButtonCaption, 50);
    if (!extra.isEmpty()) {
        form->AbortBtn->setText(extra);
        form->AbortBtn->show();
    }

    QString message = toShortText(messageBarList, barListCapacity);
    QStringList spoken;
    // The body runs before the test, so an empty message still gives the list one empty line.
    do {
        QString line;
        cutAtBar(message, barListCapacity, line);
        form->lbox->addItem(line);
        spoken << markedLineText(line);
    } while (!message.isEmpty());
    // A screen reader says the question as the dialog opens, not only once
    // the list has the focus.
    form->setAccessibleDescription(spoken.join(QLatin1Char('\n')));

    // Indexed by language; numbers above 2 use the last entry. The ampersand makes Alt+N a
    // shortcut for the first caption only.
    static const char* const noCaptions[] = {"&Nein", "Non", "No"};
    form->NoBtn->setText(QString::fromLatin1(noCaptions[std::min<int>(uiLanguage, 2)]));
    return form;
}

void prepareAskDialog()
{
    // The extra caption is not empty, so the third button and its icon are drawn as well. The form
    // is never shown, so showEvent does not run, and it is deleted on return.
    const std::unique_ptr<TaskForm> form(
        createAskForm(QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?"), 0, nullptr));
    form->ensurePolished();
    form->grab();  // draws it once off the screen
}

int askDialog(const QString& captionBarList, const QString& messageBarList, const QString& extraButtonCaption,
              std::uint8_t layout)
{
    std::unique_ptr<TaskForm> form(
        createAskForm(captionBarList, messageBarList, extraButtonCaption, layout, QApplication::activeWindow()));
    int answer = 0;
    // When an answer is supplied here, the form is built but never shown. The question is recorded
    // from the finished widgets, with the list lines joined by barChar again, so the record
    // reflects the chosen caption and the lines as cut.
    if (DialogSeam::takeAnswer(answer)) {
        QStringList lines;
        for (int i = 0; i < form->lbox->count(); ++i)
            lines << form->lbox->item(i)->text();
        DialogSeam::record(QStringLiteral("question"), form->windowTitle(), lines.join(QChar(barChar)));
        return answer;
    }
    form->setWindowModality(Qt::ApplicationModal);
    return form->exec();
}

}  // namespace vyk
