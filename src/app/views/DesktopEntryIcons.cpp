/*
 * Finds the icon an application declares in its desktop entry. iconName tries the candidates in
 * order; for each it first looks for a file of exactly that name in the given folders, then reads
 * the entries there and compares their names, window classes and commands. executableName and
 * applicationDirs supply a candidate and the folders for such a search. Nothing is cached, so each
 * call reads the files again.
 */
#include "DesktopEntryIcons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace tavik::DesktopEntryIcons {

namespace {

struct DesktopEntry {
    QString icon;
    QString exec;
    QString windowClass;
};

// Only the keys of the main group are read; localized variants are not wanted here.
DesktopEntry readEntry(const QString &path)
{
    // A file that cannot be opened yields an entry with empty fields, which iconName passes over.
    DesktopEntry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    QTextStream stream(&file);
    bool inMainGroup = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(u'[')) {
            // Any other group header switches reading off, so the Icon of a "[Desktop Action ...]"
            // group cannot replace the application's own.
            inMainGroup = line == u"[Desktop Entry]"_s;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines without "=" and lines with nothing before it. Keys such as "Icon[de]" get
        // through but equal none of the names below.
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == u"Icon"_s)
            entry.icon = value;
        else if (key == u"Exec"_s)
            entry.exec = value;
        else if (key == u"StartupWMClass"_s)
            entry.windowClass = value;
    }
    return entry;
}

// Reduces a command line to its program's file name: "/usr/bin/player --new %U" gives "player".
QString commandName(const QString &exec)
{
    QString first = exec.section(u' ', 0, 0, QString::SectionSkipEmpty);
    first.remove(u'"');
    return QFileInfo(first).fileName();
}

// The leading dot makes the candidate match a whole last part: "firefox" fits
// "org.mozilla.firefox" but not "myfirefox". Case is ignored except for the command, which must
// match exactly.
bool belongsTo(const QString &entryName, const DesktopEntry &entry, const QString &candidate)
{
    return entryName.endsWith(u'.' + candidate, Qt::CaseInsensitive)
        || entryName.compare(candidate, Qt::CaseInsensitive) == 0
        || entry.windowClass.compare(candidate, Qt::CaseInsensitive) == 0 || commandName(entry.exec) == candidate;
}

} // namespace

QStringList applicationDirs()
{
    QStringList dirs;
    // Qt lists the user's own data folder first, so the user's entries are found before the
    // system's.
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        dirs.append(data + u"/applications"_s);
    return dirs;
}

QString executableName(qint32 processID)
{
    // Covers an unset process, whose number is 0 in ApplicationIcon.
    if (processID <= 0)
        return {};
    // The target is empty when the link cannot be read, for example because the process has ended;
    // the empty name is then skipped as a candidate.
    const QString target = QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(processID));
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

QString iconName(const QStringList &candidates, const QStringList &applicationDirs)
{
    for (const QString &candidate : candidates) {
        // The candidate becomes part of a file path below, so one with a slash could lead to
        // another folder.
        if (candidate.isEmpty() || candidate.contains(u'/'))
            continue;
        for (const QString &dir : applicationDirs) {
            const QString exact = dir + u'/' + candidate + u".desktop"_s;
            if (QFileInfo::exists(exact)) {
                // An entry without an icon does not end the search; later folders and the wider
                // comparison still get their turn.
                if (const QString icon = readEntry(exact).icon; !icon.isEmpty())
                    return icon;
            }
        }
        for (const QString &dir : applicationDirs) {
            // Sorted by name, so the same entry wins each time when several in a folder fit.
            const QFileInfoList files =
                QDir(dir).entryInfoList({u"*.desktop"_s}, QDir::Files | QDir::Readable, QDir::Name);
            for (const QFileInfo &file : files) {
                const DesktopEntry entry = readEntry(file.filePath());
                if (!entry.icon.isEmpty() && belongsTo(file.completeBaseName(), entry, candidate))
                    return entry.icon;
            }
        }
    }
    return {};
}

} // namespace tavik::DesktopEntryIcons
