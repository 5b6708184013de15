#include "core/manifest.h"

namespace vyk {

bool ManifestEntry::program() const
{
    return name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive);
}

const Manifest& Manifest::product()
{
    static const Manifest list(std::vector<ManifestEntry>{
        {kMainProgram, true},
        {QStringLiteral("tlscore.dll"), true},
        {QStringLiteral("tlsproto.dll"), true},
        {QStringLiteral("vykreg.exe"), true},
        {QStringLiteral("ratetool.exe"), true},
        {QStringLiteral("rates.txt"), false},
        {QStringLiteral("netkit.dll"), true},
        {QStringLiteral("docview.exe"), true},
        {QStringLiteral("diffview.exe"), true},
        {QStringLiteral("sample.jpg"), true},
        {QStringLiteral("pagestyle.txt"), true},
        {QStringLiteral("vyk.ico"), true},
        {QStringLiteral("globe.ico"), true},
        {QStringLiteral("start.ini"), false},
        {QStringLiteral("calls.txt"), true},
        {QStringLiteral("picks.txt"), false},
        {kEditorSetup, true},
    });
    return list;
}

int Manifest::indexOf(const QString& name) const
{
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == name)
            return static_cast<int>(i);
    return -1;
}

QStringList Manifest::names() const
{
    QStringList names;
    for (const ManifestEntry& entry : entries_)
        names << entry.name;
    return names;
}

QStringList Manifest::unverifiedCompanions(const QHash<QString, QByteArray>& verified) const
{
    QStringList names;
    for (const ManifestEntry& entry : entries_)
        if (entry.program() && entry.name != kMainProgram && entry.name != kEditorSetup &&
            !verified.contains(entry.name))
            names << entry.name;
    return names;
}

}  // namespace vyk
