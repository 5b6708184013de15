#include "ui/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>

namespace vyk {
namespace {

// How long an announcement stays among the window's objects: long enough
// for a screen reader to read it, not so long that they pile up.
constexpr int kNoticeLifeMs = 30000;

// One announcement: an empty notification with the announced text as its name.
class Notice : public QWidget {
    Q_OBJECT
public:
    Notice(QWidget* parent, const QString& text) : QWidget(parent)
    {
        setAccessibleName(text);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 0, 0);
    }
};

QAccessibleInterface* accessibleNotice(const QString& className, QObject* object)
{
    if (className == QLatin1String("vyk::Notice") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

}  // namespace

Announcer::Announcer(QWidget* window) : QWidget(window)
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleNotice);
        return true;
    }();
    (void)installed;
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
}

void Announcer::announce(const QString& text, Kind kind)
{
    if (text.isEmpty())
        return;
    if (kind == Kind::progress && sinceLast_.isValid() && sinceLast_.elapsed() < progressGap_.count())
        return;
    sinceLast_.restart();
    auto* notice = new Notice(this, text);
    // What screen readers on Linux (AT-SPI) speak: a notification that appears.
    notice->show();
#ifdef Q_OS_WIN
    // What Qt turns into a UI Automation notification on Windows (AT-SPI has
    // no use for a text value and would only warn of it).
    QAccessibleValueChangeEvent event(notice, text);
    QAccessible::updateAccessibility(&event);
#endif
    QTimer::singleShot(kNoticeLifeMs, notice, &QObject::deleteLater);
}

}  // namespace vyk

#include "announcer.moc"
