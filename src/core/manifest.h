#pragma once
// The download list as a value: the product's files in the order they are
// fetched, each with its replace flag and whether it is a program. (Their
// digests and sizes come with the run: pinned in the settings, named by the
// signed release, or listed by the server.)
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace vyk {

// The program that the run starts, and the HTML editor's setup that it offers.
inline const QString kMainProgram = QStringLiteral("vyk.exe");
inline const QString kEditorSetup = QStringLiteral("webedit-1.0-win32-installer-de.exe");
// The product's sessions file in the folder: a line per open session.
inline const QString kSessionsFile = QStringLiteral("vyk1ul.txt");

struct ManifestEntry {
    QString name;
    // Replaced when present, and its failure fails the run. A file without
    // it holds the user's own data once present: it is never replaced.
    bool replace = true;

    // A program file (.exe, .dll).
    bool program() const;
};

class Manifest {
public:
    Manifest() = default;
    Manifest(std::vector<ManifestEntry> entries) : entries_(std::move(entries)) {}

    // The product's 17 files, without sizes or digests.
    static const Manifest& product();

    const std::vector<ManifestEntry>& entries() const { return entries_; }
    int size() const { return static_cast<int>(entries_.size()); }
    const ManifestEntry& at(int index) const { return entries_[static_cast<std::size_t>(index)]; }
    // The position of `name`, or -1.
    int indexOf(const QString& name) const;
    QStringList names() const;

    // The program files that vyk.exe loads or starts, itself and the
    // editor's setup aside, that are not in `verified`: while one is not
    // verified, vyk.exe is not started either.
    QStringList unverifiedCompanions(const QHash<QString, QByteArray>& verified) const;

private:
    std::vector<ManifestEntry> entries_;
};

}  // namespace vyk
