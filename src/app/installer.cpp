#include "app/installer.h"

#include "core/activity_lines.h"
#include "net/server_settings.h"
#include "platform/environment.h"
#include "shell/createWinShortcut.h"
#include "ui/folderbrowse.h"
#include "ui/Askunit.h"
#include "ui/activity_indicator.h"
#include "ui/announcer.h"
#include "core/bar_list.h"
#include "ui/base_widgets.h"
#include "ui/icons.h"
#include "core/language.h"
#include "ui/marked_delegate.h"
#include "ui/messages.h"
#include "ui/progress_line.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <algorithm>

namespace vyk {
namespace {

QFont calibri(int pixels)
{
    QFont font(QStringLiteral("Calibri"));
    font.setPixelSize(pixels);
    return font;
}

// Where the progress line stands in the bottom panel while files arrive
// (after a failed run, naming the log, it takes the panel's width).
const QRect kProgressLine(150, 46, 330, 16);

QChar separator()
{
    return QLatin1Char(platform::pathSeparator());
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// The window is a frame to assistive technology (a plain widget would be
// a "filler" without a window around it).
QAccessibleInterface* accessibleWindow(const QString& className, QObject* object)
{
    if (className == QLatin1String("vyk::TinstallForm") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

void CaptionLabel::setCaption(const QString& caption)
{
    caption_ = caption;
    QString shown = caption;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setText(shown);
    adjustSize();
}

void CaptionLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLabel::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

void applyLanguage(TinstallForm* window, std::uint8_t language)
{
    uiLanguage = language;
    // Qt's own texts (the folder dialog's buttons, say) follow, where Qt's
    // translations are installed (Linux; on Windows the system's folder
    // picker speaks the system's language).
    static std::unique_ptr<QTranslator> qtTexts;
    if (qtTexts)
        QCoreApplication::removeTranslator(qtTexts.get());
    qtTexts.reset();
    auto translator = std::make_unique<QTranslator>();
    if (language < 2 &&
        translator->load(QStringLiteral("qtbase_") + (language == 0 ? QStringLiteral("de") : QStringLiteral("fr")),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        qtTexts = std::move(translator);
    }
    const LanguageTexts& texts = languageTexts(language);
    window->Label0->setCaption(texts.folderPrompt);
    window->desktopCb->setText(texts.desktopBox);
    abortText = texts.abortMessage;
    window->Label1->setCaption(texts.information);
    window->dirEd->setAccessibleName(texts.folderField);
    window->suchpathBtn->setAccessibleName(texts.chooseFolder);
    window->lbox->setAccessibleName(texts.activityList);
    window->langbox->setAccessibleName(texts.language);
    window->createIconsBtn->setAccessibleName(texts.createIcons);
    window->progressBar->setAccessibleName(texts.progress);
}

TinstallForm::TinstallForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
{
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleWindow);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("installForm"));
    setWindowTitle(QStringLiteral(" Quillnest Installer"));
    setFont(calibri(12));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    resize(616, 431);

    // ---- top panel
    Panel1 = new QWidget(this);
    Label1 = new CaptionLabel(QStringLiteral("x"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(28, 6);
    Label0 = new CaptionLabel(QStringLiteral("to"), Panel1);
    Label0->setObjectName(QStringLiteral("Label0"));
    Label0->move(28, 100);
    infof = new QLabel(QStringLiteral("finfo"), Panel1);
    infof->setObjectName(QStringLiteral("infof"));
    infof->setAlignment(Qt::AlignRight | Qt::AlignTop);
    dirEd = new QLineEdit(Panel1);
    dirEd->setObjectName(QStringLiteral("dirEd"));
    dirEd->setFont(calibri(13));
    suchpathBtn = new QPushButton(Panel1);
    suchpathBtn->setObjectName(QStringLiteral("suchpathBtn"));
    suchpathBtn->setIcon(icons::folder());
    suchpathBtn->setIconSize(QSize(24, 24));

    // ---- bottom panel
    Panel2 = new QWidget(this);
    desktopCb = new QCheckBox(QStringLiteral("create Desktop Icon"), Panel2);
    desktopCb->setObjectName(QStringLiteral("desktopCb"));
    desktopCb->setGeometry(32, 9, 250, 20);
    desktopCb->setChecked(true);
    createIconsBtn = new QPushButton(Panel2);
    createIconsBtn->setObjectName(QStringLiteral("createIconsBtn"));
    createIconsBtn->setGeometry(288, 9, 35, 35);
    createIconsBtn->setIcon(icons::emblem());
    createIconsBtn->setToolTip(QStringLiteral("create Icons"));
    createIconsBtn->hide();
    ActivityIndicator1 = new ActivityIndicator(Panel2);
    ActivityIndicator1->setObjectName(QStringLiteral("ActivityIndicator1"));
    ActivityIndicator1->move(330, 9);
    startBtn = new QPushButton(icons::lightBulb(), QStringLiteral("Installation"), Panel2);
    startBtn->setObjectName(QStringLiteral("startBtn"));
    startBtn->setGeometry(370, 9, 109, 35);
    startBtn->setIconSize(QSize(24, 24));
    startBtn->setEnabled(false);
    langbox = new QComboBox(Panel2);
    langbox->setObjectName(QStringLiteral("langbox"));
    langbox->setGeometry(46, 41, 92, 24);
    langbox->setEditable(true);
    langbox->setInsertPolicy(QComboBox::NoInsert);
    langbox->addItems(languageNames());
    {
        QPalette palette = langbox->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        langbox->setPalette(palette);
    }
    progressLbl = new QLabel(Panel2);
    progressLbl->setObjectName(QStringLiteral("progressLbl"));
    progressLbl->setGeometry(kProgressLine);
    progressLbl->hide();
    progressBar = new QProgressBar(Panel2);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setGeometry(150, 64, 330, 10);
    progressBar->setTextVisible(false);
    progressBar->hide();
    // A screen reader hears what the line says without the focus going there.
    progress_ = new ProgressLine(progressLbl, progressBar, this, new Announcer(this));

    // ---- the activity list
    lbox = new ActivityList(this);
    lbox->setObjectName(QStringLiteral("lbox"));
    lbox->setFont(calibri(13));
    lbox->setFrameShape(QFrame::NoFrame);
    lbox->setSelectionMode(QAbstractItemView::SingleSelection);
    lbox->setUniformItemSizes(true);
    lbox->setItemDelegate(new MarkedLineDelegate(2, 20, lbox));
    {
        QPalette palette = lbox->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        lbox->setPalette(palette);
    }

    setTabOrder(suchpathBtn, dirEd);
    setTabOrder(dirEd, lbox);
    setTabOrder(lbox, desktopCb);
    setTabOrder(desktopCb, createIconsBtn);
    setTabOrder(createIconsBtn, startBtn);
    setTabOrder(startBtn, langbox);

    connect(dirEd, &QLineEdit::textChanged, this, [this] { guarded(this, [this] { dirEdChange(); }); });
    connect(suchpathBtn, &QPushButton::clicked, this, [this] { guarded(this, [this] { suchpathBtnClick(); }); });
    connect(startBtn, &QPushButton::clicked, this, [this] { guarded(this, [this] { startBtnClick(); }); });
    connect(createIconsBtn, &QPushButton::clicked, this, [this] { guarded(this, [this] { createIconsBtnClick(); }); });
    connect(Label0, &CaptionLabel::doubleClicked, this, [this] { Label0DblClick(); });
    // The log named after a run opens in the system's viewer for it.
    connect(progressLbl, &QLabel::linkActivated, this,
            [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    connect(Label1, &CaptionLabel::doubleClicked, this, [this] { Label0DblClick(); });
    // Selections from code are made with the list's signals blocked, so these
    // come from the user's mouse or keys only.
    connect(lbox, &QListWidget::itemSelectionChanged, this, [this] { guarded(this, [this] { lboxClick(); }); });
    connect(lbox, &QListWidget::itemClicked, this, [this] { guarded(this, [this] { lboxClick(); }); });
    connect(langbox, &QComboBox::activated, this, [this](int index) { langboxClick(index); });
    // Typed completion picks an item at once: it becomes the box's current
    // item, shown in its own spelling, with the completed part still selected.
    connect(langbox->completer(), qOverload<const QString&>(&QCompleter::highlighted), this,
            [this](const QString& text) {
                const int index = langbox->findText(text, Qt::MatchFixedString);
                if (index < 0)
                    return;
                const int typed = langbox->lineEdit()->cursorPosition();
                {
                    const QSignalBlocker quiet(langbox);
                    langbox->setCurrentIndex(index);
                }
                const QString item = langbox->itemText(index);
                langbox->lineEdit()->setText(item);
                langbox->lineEdit()->setSelection(static_cast<int>(item.size()), typed - static_cast<int>(item.size()));
                langboxClick(index);
            });

    layoutControls();
    FormCreate();
}

TinstallForm::~TinstallForm()
{
    run_.reset();
    // The controls die after this part of the window: what they signal while
    // being torn down (a selection, a completion) must not reach its handlers.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

// ---- layout ---------------------------------------------------------------

void TinstallForm::layoutControls()
{
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, 0, w, 147);
    Panel2->setGeometry(0, h - 83, w, 83);
    lbox->setGeometry(26, 147 + 3, std::max(0, w - 26 - 3), std::max(0, h - 147 - 83 - 6));
    dirEd->setGeometry(26, 118, std::max(0, w - 126 - 26), 23);
    suchpathBtn->setGeometry(w - 79 - 43, 109, 43, 38);
    placeInfoLabel();
    placeLogPath();
}

void TinstallForm::placeInfoLabel()
{
    infof->adjustSize();
    const int right = Panel1->width() - 129;
    infof->move(right - infof->width(), 100);
}

void TinstallForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

// ---- handlers -------------------------------------------------------------

void TinstallForm::FormCreate()
{
    applyLanguage(this, static_cast<std::uint8_t>(detectLanguage()));
    langbox->setCurrentIndex(uiLanguage);
    setWindowTitle(QStringLiteral("vyk") + windowTitle());
}

QPoint placeOnScreen(const QRect& available, const QSize& frame)
{
    QPoint at = available.topLeft() +
                QPoint((available.width() - frame.width()) / 2, (available.height() - frame.height()) / 2);
    // The right and bottom edges first, so that the left and top win where
    // the window is larger than the screen: its title bar stays reachable.
    at.setX(std::max(available.left(), std::min(at.x(), available.right() + 1 - frame.width())));
    at.setY(std::max(available.top(), std::min(at.y(), available.bottom() + 1 - frame.height())));
    return at;
}

bool TinstallForm::event(QEvent* event)
{
    if (event->type() == QEvent::Show && !activated_) {
        if (const QScreen* screen = this->screen()) {
            // The frame's size: move() places the frame's corner, and the
            // title bar and borders add to the window's own size.
            const QSize frame = frameGeometry().size().expandedTo(size());
            const QPoint at = placeOnScreen(screen->availableGeometry(), frame);
            move(at);
        }
    }
    const bool result = QWidget::event(event);
    // Runs at the window's first activation only: coming back from one of our
    // dialogs or from another program is no new start.
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        guarded(this, [this] { FormActivate(); });
    }
    return result;
}

void TinstallForm::FormActivate()
{
    const QString current = QDir::toNativeSeparators(QString::fromStdString(platform::currentDirectory()));
    const QString profile = getEnvVar(QString::fromLatin1(platform::profileVariable()));
    const QStringList candidates = {profile + separator() + QStringLiteral("Dropbox"),
                                    profile + separator() + QStringLiteral("OneDrive"),
                                    QString::fromLatin1(platform::fixedCandidateFolder())};
    for (const QString& candidate : candidates)
        if (platform::folderExists(candidate.toStdString()))
            lbox->addItem(candidate);
    lbox->addItem(current);
    dirEd->setText(current);
    enableStart();
    // Run from inside its zip, the program has no settings: say so now, not after a click.
    if (startedFromArchive(settingsEnvironment()))
        showPlainMessage(this, extractFirstText(uiLanguage));
}

void TinstallForm::enableStart()
{
    startBtn->setEnabled(true);
    // The focus frame is shown from the start, not only after the first Tab.
    setAttribute(Qt::WA_KeyboardFocusChange);
    suchpathBtn->setFocus(Qt::OtherFocusReason);
}

void TinstallForm::dirEdChange()
{
    // The run's own checks of the folder, as far as they change nothing;
    // the button waits for its free space.
    startBtn->setEnabled(showFreeSpace(checkFolder(dirEd->text(), /*unattended=*/false).space, infof));
    placeInfoLabel();
}

void TinstallForm::lboxClick()
{
    const QList<QListWidgetItem*> selected = lbox->selectedItems();
    if (selected.isEmpty())
        return;
    const QString text = selected.constFirst()->text();
    if (!text.startsWith(QLatin1Char('>')))
        dirEd->setText(text);
}

void TinstallForm::Label0DblClick()
{
    createIconsBtn->setVisible(!createIconsBtn->isVisible());
}

void TinstallForm::langboxClick(int index)
{
    applyLanguage(this, static_cast<std::uint8_t>(index));
}

void TinstallForm::suchpathBtnClick()
{
    QString folder;
    browseForFolder(QString(), dirEd->text(), true, folder);
    if (folder.isEmpty())
        return;
    dirEd->setText(folder);
    ListWidgetLines lines(lbox);
    const int found = findListEntry(lines, folder, QString(), QString());
    if (found == -1)
        addLogLine(lines, folder, 0);
    else
        lines.select(found);
    enableStart();
}

void TinstallForm::createIconsBtnClick()
{
    createExeShortcut("vyk", "vyk", dirEd->text().toStdString(), std::string(), "quillnest");
}

// ---- the installation run -------------------------------------------------

void TinstallForm::startBtnClick()
{
    // The folder as the system takes it, made once: the same string serves
    // the check, the files, the start and the shortcut (a folder typed with
    // a trailing blank or dot is the folder without them).
    const QString folder = installationFolder(dirEd->text());
    if (folder != dirEd->text())
        dirEd->setText(folder);  // runs the free-space check again

    InstallationRequest request;
    request.folder = folder;
    request.mode = QStringLiteral("window");
    request.environment = settingsEnvironment();
    request.shortcut = desktopCb->isChecked();
    run_.reset();  // the last run's log is closed before the next one opens
    InstallationFrontEnd& frontEnd = *this;
    run_ = std::make_unique<InstallationRun>(std::move(request), frontEnd);
    run_->begin();
}

bool TinstallForm::goOnDespiteSessions(const QString& path, const SessionsFile& sessions)
{
    // A file that cannot be read counts as listing nothing here: the user
    // is asked about what the file says, and no file says nothing.
    if (!sessions.readable)
        return true;
    askWhileSessionsListed(path, [this](const QString& caption, const QString& message) {
        const int answer = askDialog(caption, message, QString(), 0);
        run_->log(QStringLiteral("Asked to close the sessions (%1): %2")
                      .arg(caption, answer == 1 ? QStringLiteral("the user says they are closed")
                                                : QStringLiteral("the user says the report is wrong")));
        return answer;
    });
    return true;
}

void TinstallForm::transfersBegin()
{
    startBtn->setEnabled(false);
    // The last run's log goes from the line; the progress takes its place.
    shownLog_.clear();
    progressLbl->setTextFormat(Qt::PlainText);
    progressLbl->setAccessibleDescription(QString());
    progressLbl->setGeometry(kProgressLine);
    ActivityIndicator1->startAnimation();
    // The window repaints and animates but takes no input meanwhile.
    qApp->installEventFilter(this);
    progress_->start();
    // The editor question follows the run: its first appearance loads fonts
    // and icons, done now, while the files arrive.
    QTimer::singleShot(0, this, [] { prepareAskDialog(); });
}

void TinstallForm::loggedIn(const QString& folder)
{
    progress_->loggedIn();
    ListWidgetLines lines(lbox);
    addLogLine(lines, activityFolderLine(folder), 0);
}

void TinstallForm::fileStarted(int number, int count, const QString& name)
{
    progress_->fileStarted(number, count, name);
}

void TinstallForm::fileWaiting(const QString& name, const QString& reason)
{
    progress_->waiting(name, reason);
}

void TinstallForm::bytesReceived(qint64 done, qint64 total)
{
    progress_->fileBytes(done, total);
}

void TinstallForm::runBytes(qint64 done, qint64 total, qint64 fetched)
{
    progress_->runBytes(done, total, fetched);
}

void TinstallForm::fileEnded(int number)
{
    progress_->fileEnded(number);
}

void TinstallForm::fileOutcome(int number, int count, const QString& name, const FileOutcome& outcome)
{
    if (outcome.kind == FileOutcome::upToDate)
        progress_->fileUpToDate(number, count, name);
    const QStringList shown = activityFileLines(name, outcome);
    if (shown.isEmpty())
        return;
    progress_->fileFailed(name);
    // The file's name, then its message, selected.
    lbox->addItem(shown.first());
    ListWidgetLines lines(lbox);
    for (const QString& line : shown.mid(1))
        addLogLine(lines, line, 0);
}

void TinstallForm::serverBusy(const QString&, int seconds, bool)
{
    progress_->serverBusy(seconds);
}

void TinstallForm::transfersEnded()
{
    qApp->removeEventFilter(this);
    progress_->stop();
}

bool TinstallForm::shortcutMade(const DesktopShortcut& shortcut)
{
    if (!shortcut.error.isEmpty())
        return false;  // the run's error box says it
    // Said in the activity list, where the user looks for what happened, and
    // in a message of its own: the editor's question and the product's start
    // follow, and the window closes after them.
    if (!shortcut.saved) {
        const QString text = shortcutFailedText(uiLanguage, QDir::toNativeSeparators(shortcut.link), shortcut.reason);
        ListWidgetLines lines(lbox);
        addLogLine(lines, text, 0);
        showPlainMessage(this, text.mid(2));  // without the activity list's mark
    }
    return true;
}

bool TinstallForm::wantsStart(const QString& name, const QString& path, bool verified)
{
    if (name != kEditorSetup)
        return true;  // vyk.exe: a program that cannot be started says why
    // The setup is offered only when it could be started: else say once why not.
    if (!verified) {
        run_->log(QStringLiteral("The editor's setup is not offered: %1").arg(notVerifiedReason(run_->pinned(name))));
        showPlainMessage(this, languageTexts(uiLanguage).editorNotOffered.arg(QDir::toNativeSeparators(path)));
        return false;
    }
    if (askDialog(QStringLiteral("webedit html editor Installieren ?|webedit ?"), path.left(barListCapacity), QString(),
                  0) == 1) {
        run_->log(QStringLiteral("The editor's setup: the user said yes"));
        return true;
    }
    run_->log(QStringLiteral("The editor's setup: the user said no"));
    return false;
}

void TinstallForm::startEnded(const QString&, const QString& path, const StartOutcome& outcome)
{
    const QString shown = QDir::toNativeSeparators(path);
    const LanguageTexts& texts = languageTexts(uiLanguage);
    switch (outcome.kind) {
    case StartOutcome::Started:
        break;
    case StartOutcome::NotVerified:
        showPlainMessage(this, texts.notVerified.arg(shown));
        break;
    case StartOutcome::Unreadable:
        showPlainMessage(this, texts.unreadable.arg(shown, outcome.error));
        break;
    case StartOutcome::Changed:
        showPlainMessage(this, texts.changed.arg(shown));
        break;
    case StartOutcome::LaunchFailed:
        // With the system's reason: a virus scanner's quarantine, an
        // application control policy, a file another program holds.
        showPlainMessage(this, failedExecText(path, QString(), false, outcome.error));
        break;
    case StartOutcome::CompanionsNotVerified:
        showPlainMessage(this, texts.companionsNotVerified.arg(shown, outcome.unverified.join(QStringLiteral(", "))));
        break;
    case StartOutcome::Declined:
        break;  // the user's own answer needs no message
    }
}

void* TinstallForm::ownerWindow()
{
    return reinterpret_cast<void*>(winId());
}

void TinstallForm::installationEnded(const InstallationResult& result)
{
    ActivityIndicator1->stopAnimation();
    // A run that got past the folder's checks leaves the button off until a
    // folder is chosen again.
    if (result.kind != InstallationResult::PathTooLong && result.kind != InstallationResult::FolderInUse &&
        result.kind != InstallationResult::FolderUnusable)
        startBtn->setEnabled(false);
    const QString folder = QDir::toNativeSeparators(run_->folder());
    switch (result.kind) {
    case InstallationResult::Installed:
        close();
        break;
    case InstallationResult::FileFailed:
        showPlainMessage(this, abortText);
        showLogPath();
        break;
    case InstallationResult::Interrupted:
        // The server's own reply first, then what the user can do about it.
        showErrorBox(this, result.failure == ConnectFailure::credentials
                               ? result.reason + QStringLiteral("\n\n") +
                                     credentialsRefusedAdvice(uiLanguage, run_->settingsFileName())
                               : result.reason);
        showLogPath();
        break;
    case InstallationResult::FolderUnusable:
    case InstallationResult::SettingsUnusable:
        showErrorBox(this, result.reason);
        showLogPath();
        break;
    case InstallationResult::ReleaseRefused:
        showErrorBox(this,
                     result.releaseRefusal ? releaseRefusedText(uiLanguage, *result.releaseRefusal) : result.reason);
        showPlainMessage(this, abortText);
        showLogPath();
        break;
    case InstallationResult::PathTooLong:
        showPlainMessage(this, folderTooLongText(uiLanguage, folder, platform::startablePathLimit()));
        break;
    case InstallationResult::FromArchive:
        showPlainMessage(this, extractFirstText(uiLanguage));
        break;
    case InstallationResult::FolderInUse:
        showPlainMessage(this, folderBusyText(uiLanguage, folder));
        break;
    case InstallationResult::Cancelled:
    case InstallationResult::SessionsOpen:
        break;
    }
    emit runEnded();
}

void TinstallForm::showLogPath()
{
    if (!run_ || !run_->logged())
        return;
    shownLog_ = run_->logPath();
    progressLbl->setToolTip(QDir::toNativeSeparators(shownLog_));
    // To be copied into a message to support, or opened.
    progressLbl->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                         Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    progressLbl->setTextFormat(Qt::RichText);
    placeLogPath();
    progressLbl->show();
}

void TinstallForm::placeLogPath()
{
    if (shownLog_.isEmpty())
        return;
    // The line takes the panel's width from where it starts, and the path
    // is cut in its middle only where even that is too narrow: the file's
    // name at its end is what support asks for.
    const int left = progressLbl->x();
    progressLbl->setGeometry(left, progressLbl->y(), std::max(0, Panel2->width() - left - 8), progressLbl->height());
    const QString path = QDir::toNativeSeparators(shownLog_);
    const QString line = logDetailsText(uiLanguage, QStringLiteral("%1"));
    const qsizetype at = line.indexOf(QStringLiteral("%1"));
    const QString before = line.left(at);
    const QString after = line.mid(at + 2);
    const QFontMetrics metrics(progressLbl->font());
    const int room = progressLbl->contentsRect().width() - metrics.horizontalAdvance(before + after) - 4;
    const qsizetype nameAt = path.lastIndexOf(QDir::separator()) + 1;
    const QString name = path.mid(nameAt);
    const int folderRoom = room - metrics.horizontalAdvance(name);
    const QString shown = metrics.horizontalAdvance(path) <= room ? path
                          : folderRoom > metrics.horizontalAdvance(QStringLiteral("/\u2026/"))
                              ? metrics.elidedText(path.left(nameAt), Qt::ElideMiddle, folderRoom) + name
                              : metrics.elidedText(path, Qt::ElideLeft, std::max(0, room));
    progressLbl->setText(
        before.toHtmlEscaped() +
        QStringLiteral("<a href=\"%1\">%2</a>")
            .arg(QUrl::fromLocalFile(shownLog_).toString(QUrl::FullyEncoded).toHtmlEscaped(), shown.toHtmlEscaped()) +
        after.toHtmlEscaped());
    progressLbl->setAccessibleDescription(logDetailsText(uiLanguage, path));
}

void TinstallForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button && button->isVisible() && button->isEnabled()) {
            button->click();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// ---- closing and input while fetching -------------------------------------

void TinstallForm::closeEvent(QCloseEvent* event)
{
    // Closing during a transfer asks first; OK cancels it: the partial file
    // is removed and the connection closed before the program ends. Any
    // other answer goes on with the run (and a run that ended meanwhile
    // ends as it would have).
    if (transferring()) {
        run_->hold(true);
        const int answer = askDialog(cancelQuestionCaptions(), cancelQuestionText(uiLanguage), QString(), 0);
        if (answer != 1) {
            run_->log(QStringLiteral("Asked to cancel as the window was closed: the user goes on"));
            event->ignore();
            guarded(this, [this] { run_->hold(false); });
            return;
        }
        run_->cancel(QStringLiteral("the window was closed during the transfers"));
    }
    QWidget::closeEvent(event);
}

void TinstallForm::endAsAsked()
{
    if (transferring())
        run_->cancel(QStringLiteral("the program was asked to end"));
    QCoreApplication::quit();
}

bool TinstallForm::eventFilter(QObject* watched, QEvent* event)
{
    if (transferring() && isUserInput(event->type()) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this)
        return true;
    return QWidget::eventFilter(watched, event);
}

}  // namespace vyk
