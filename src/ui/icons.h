#pragma once
// The program's pictures, drawn in code so nothing is shipped beside the program.
#include <QIcon>

namespace vyk::icons {

QIcon tick();         // green tick of the OK button
QIcon lightBulb();    // the start button
QIcon folder();       // the browse button
QIcon emblem();       // the shortcut button
QIcon application();  // the window and program icon

}  // namespace vyk::icons
