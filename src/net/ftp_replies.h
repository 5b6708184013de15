#pragma once
// What the program reads of the FTP server's own words: the size a transfer's
// first reply states, the sizes of a machine-readable listing, whether a
// refusal says that the server is full, and the port of a passive reply.
// Outside bytes, each read as its own unit (and fuzzed so).
#include <QByteArray>
#include <QHash>
#include <QString>

namespace vyk {

// The size that a 150 or 125 reply states ("... (1234 bytes)"); -1 when it
// states none that fits a file size.
qint64 statedSizeInReply(const QString& line);

// The sizes of the plain files in an MLSD listing, by name.
QHash<QString, qint64> parseMlsdSizes(const QByteArray& listing);

// Whether a refusal at or before the login says that the server is full for
// now: any 421, or a 530 that speaks of too many or the maximum number of
// users, clients or connections (a wrong password is neither).
bool isServerBusyReply(const QString& reply);

// The port of a 229 ("(|||port|)") or 227 ("(h1,h2,h3,h4,p1,p2)") reply;
// -1 when it names none.
int passivePortInReply(const QString& reply);

}  // namespace vyk
