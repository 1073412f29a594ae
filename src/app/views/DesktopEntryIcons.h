#pragma once

#include <QString>
#include <QStringList>

namespace tavik {

// Finds an application's icon name through its desktop entry in the applications folders of
// the XDG data directories. Nothing is cached: entries come and go with installations.
namespace DesktopEntryIcons {

// The applications folders, most important first.
QStringList applicationDirs();

// The name of the running process's executable, or empty when it cannot be read.
QString executableName(qint32 processID);

// The `Icon=` of the first entry that belongs to one of the candidates (an application
// identifier or a binary name), tried in order: an entry named after it, then one whose name
// ends in it, whose window class is it, or whose command runs it. Empty when none has an icon.
QString iconName(const QStringList &candidates, const QStringList &applicationDirs);

} // namespace DesktopEntryIcons

} // namespace tavik
