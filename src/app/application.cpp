#include "app/application.h"

#include "core/error.h"
#include "ui/icons.h"
#include "ui/messages.h"
#include "version.h"

namespace vyk {

VykApplication::VykApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The name the platform shows (task bar entry, window class); the files keep theirs.
    setApplicationName(applicationTitle());
    setApplicationVersion(QStringLiteral(VYKINST_FILE_VERSION));
    setWindowIcon(icons::application());
}

bool VykApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {  // a VykError's what() is its message
        showErrorBox(activeWindow(), QString::fromUtf8(error.what()));
    }
    return false;
}

}  // namespace vyk
