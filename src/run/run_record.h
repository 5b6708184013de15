#pragma once
// What an installation run writes into its log: who runs where, with which
// settings (never the password), and every file's outcome.
#include "run/run_log.h"
#include "net/server_settings.h"

#include "core/transfer_events.h"

#include <memory>

namespace vyk {

// The first lines: the program's version, the system, how it was started.
void logProgram(RunLog& log, const QString& mode);
// The settings as the run uses them, where they came from (`environment`:
// what they were read with), and which files are pinned. The password is
// only said to be set.
void logSettings(RunLog& log, const ServerSettings& settings, const QProcessEnvironment& environment);
// Every file's outcome and what the connections met, as the transfers tell
// them, into `log`.
std::unique_ptr<TransferObserver> transferRecord(RunLog& log);

}  // namespace vyk
