#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tavik::test {

// Installation folders made of a few files: bin/tavik writes its label to $TAVIK_TEST_MARKER when
// started, so a test sees which folder was started; a link and an odd mode show that both survive.
inline void writeFile(const QString &path, const QByteArray &content, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray appInfo(const QByteArray &label, const QByteArray &version = "1.4.2", const QByteArray &build = "58",
                          const QByteArray &id = "com.tavik.app")
{
    return R"({"id":")" + id + R"(","version":")" + version + R"(","build":")" + build + R"(","label":")" + label
           + "\"}";
}

inline void makeApp(const QString &folder, const QByteArray &label, mode_t programMode = 0755,
                    const QByteArray &version = "1.4.2", const QByteArray &build = "58")
{
    writeFile(folder + QStringLiteral("/bin/tavik"), "#!/bin/sh\necho " + label + " > \"$TAVIK_TEST_MARKER\"\n",
              programMode);
    writeFile(folder + QStringLiteral("/share/tavik/app-info.json"), appInfo(label, version, build));
    writeFile(folder + QStringLiteral("/share/tavik/private"), "x", 0750);
    QFile::link(QStringLiteral("tavik/app-info.json"), folder + QStringLiteral("/share/info-link"));
}

// Which of the test's installations a folder is: the label its app-info.json carries.
inline QByteArray labelOf(const QString &folder)
{
    QFile file(folder + QStringLiteral("/share/tavik/app-info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    const qsizetype start = text.indexOf(R"("label":")");
    return start < 0 ? text : text.mid(start + 9, text.indexOf('"', start + 9) - start - 9);
}

inline mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode;
}

// The messages of a log, without their time and prefix.
inline QStringList logMessages(const QString &path)
{
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ tavik updater: (.*)$"));
    QStringList messages;
    const QStringList lines = QString::fromUtf8(readFile(path)).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty() && i == lines.size() - 1)
            break;
        const QRegularExpressionMatch match = line.match(lines[i]);
        messages.append(match.hasMatch() ? match.captured(1) : QStringLiteral("<malformed> ") + lines[i]);
    }
    return messages;
}

// Items whose names start with ".tavik-" beside the installation folder: what a run must not leave.
inline QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".tavik-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

struct ProgramRun {
    int status = -1;
    QString standardError;
};

inline ProgramRun runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(60'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

inline bool waitForFile(const QString &path, int milliseconds = 10'000)
{
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (QFile::exists(path) && !readFile(path).isEmpty())
            return true;
        ::usleep(20'000);
    }
    return false;
}

} // namespace tavik::test
