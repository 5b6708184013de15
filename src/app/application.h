#pragma once
#include <QApplication>

namespace vyk {

// The application object: names the program and shows an error that leaves
// an event handler in the error box instead of ending the program.
class VykApplication : public QApplication {
    Q_OBJECT
public:
    VykApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vyk
