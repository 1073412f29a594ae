/*
 * Finds the installation folder from the executable's place in it, and the updater program from
 * that folder. An empty result means that the layout was not recognised.
 */
#include "app/update/InstallationFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tavik::InstallationFolder {

QString containing(const QString &executable)
{
    // Links are resolved first, so a link elsewhere that points to bin/tavik still leads to the
    // real folder. For a file that does not exist the canonical path is empty, which the file name
    // test below catches.
    const QFileInfo program(QFileInfo(executable).canonicalFilePath());
    const QDir bin = program.absoluteDir();
    if (program.fileName().isEmpty() || bin.dirName() != u"bin"_s)
        return {};
    const QString folder = QFileInfo(bin.absolutePath() + u"/.."_s).canonicalFilePath();
    return QFileInfo(folder + u"/share/tavik/app-info.json"_s).isFile() ? folder : QString();
}

QString current()
{
    return containing(QCoreApplication::applicationFilePath());
}

QString updaterProgram(const QString &folder)
{
    return folder + u"/libexec/tavik-updater"_s;
}

} // namespace tavik::InstallationFolder
