/*
 * Clears staging files out of a folder by matching each entry's name against the names that may be
 * staged. The first function spares resumable names; the second removes those whose tag belongs to
 * another digest.
 */
#include "net/staging_sweep.h"

#include "platform/files.h"

#include <QDir>

namespace vyk {

void removeStagingLeftovers(const QString& folder, const QStringList& names)
{
    const QDir dir(folder);
    // Hidden and system files are asked for explicitly, since QDir would otherwise leave them out.
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const std::string fileName = entry.toStdString();
        for (const QString& name : names) {
            const std::optional<std::string> tag = platform::stagingTag(fileName, name.toStdString());
            if (tag && !platform::isResumableStagingName(fileName, name.toStdString()))
                platform::removeUnusedStagingFile(QDir::toNativeSeparators(dir.filePath(entry)).toStdString());
        }
    }
}

void removeStaleStaging(const QString& folder, const QString& name, const QByteArray& digest)
{
    const QDir dir(folder);
    // Only the digest's first 16 characters, in lower case, are compared. An empty digest gives an
    // empty tag, which no non-empty tag equals.
    const std::string tag = digest.toLower().left(16).toStdString();
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        std::string found;
        if (platform::isResumableStagingName(entry.toStdString(), name.toStdString(), &found) && found != tag)
            platform::removeUnusedStagingFile(QDir::toNativeSeparators(dir.filePath(entry)).toStdString());
    }
}

}  // namespace vyk
