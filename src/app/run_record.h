#pragma once
// What an installation run writes into its log: who runs where, with which
// settings (never the password), and every file's outcome.
#include "app/run_log.h"
#include "net/server_settings.h"

class QObject;

namespace vyk {

class TransferWorker;

// The first lines: the program's version, the system, how it was started.
void logProgram(RunLog& log, const QString& mode);
// The settings as the run uses them, where they came from (`environment`:
// what they were read with), and which files are pinned. The password is
// only said to be set.
void logSettings(RunLog& log, const ServerSettings& settings, const QProcessEnvironment& environment);
// Every file's outcome and what the connections met, as the worker reports
// them; `context` lives on the thread that writes the log.
void logTransfers(RunLog& log, TransferWorker& worker, QObject* context);

} // namespace vyk
