#pragma once

#include <QString>

namespace tavik::updater {

// The installer's append-only log: every line goes to standard error and to the file, and is on
// disk before the installer moves on.
class UpdaterLog {
public:
    // $XDG_STATE_HOME/tavik-updater.log, ~/.local/state without that variable. Outside the
    // application's own folders, so that an uninstall keeps it.
    static QString defaultPath();

    // Creates the file and its folders where missing; throws UpdaterError.
    explicit UpdaterLog(const QString &path);
    ~UpdaterLog();
    UpdaterLog(const UpdaterLog &) = delete;
    UpdaterLog &operator=(const UpdaterLog &) = delete;

    // "<UTC time> tavik updater: <message>". Returns the failure's text, or an empty one once the
    // line is durable.
    QString write(const QString &message);

    static QString line(const QString &message);

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace tavik::updater
