#include "StandinRuntime.h"

#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "StandinScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include <climits>
#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

// Status of a runtime started wrongly (arguments, no audio folder), as sysexits' EX_USAGE.
constexpr int usageStatus = 64;
// Status of a model folder that is given but missing or empty, as sysexits' EX_DATAERR.
constexpr int dataStatus = 65;

// Flushed after each line: stdout to a pipe is block-buffered, so a parent would otherwise read
// the lines late.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Starts from the default health body and puts the runtime's identity over it, then spoils one
// thing as the mode asks. A mode not named here, such as "healthy" or "slow:500", leaves the body
// whole.
QJsonObject runtimeHealth(const QString &mode)
{
    QJsonObject health = StandinBackend::defaultHealthBody();
    health.insert(u"deployment_revision"_s, qEnvironmentVariable("TAVIK_DEPLOYMENT_REVISION"));
    health.insert(u"config_profile"_s, qEnvironmentVariable("TAVIK_CONFIG_PROFILE"));
    const auto named = [&](const QString &engine, const QString &name) {
        // value() returns a copy, so the changed engine object has to be inserted again; its other
        // members are kept.
        QJsonObject object = health.value(engine).toObject();
        object.insert(u"name"_s, name);
        health.insert(engine, object);
    };
    named(u"speech_engine"_s, u"mlx-whisper"_s);
    named(u"translation_engine"_s, u"mlx-local"_s);
    if (mode == u"not-ok"_s)
        health.insert(u"ok"_s, false);
    if (mode == u"wrong-engine"_s)
        health.insert(u"engine_mode"_s, u"development"_s);
    if (mode == u"no-revision"_s)
        health.remove(u"deployment_revision"_s);
    // Its own identity, but not the whole record a connection needs.
    if (mode == u"partial"_s)
        health.remove(u"utterance_assembly"_s);
    // Its own identity, in an answer of some megabytes.
    if (mode == u"oversized"_s)
        health.insert(u"padding"_s, QString(2 * 1024 * 1024, u'x'));
    return health;
}

} // namespace

// A variable that is set but empty counts too: the process then takes the runtime path and ends
// there with a usage status, as the port does not parse.
bool startedAsRuntime()
{
    return qEnvironmentVariableIsSet("TAVIK_PORT");
}

int runAsRuntime(QCoreApplication &application)
{
    const QString mode = qEnvironmentVariable("TAVIK_STANDIN_RUNTIME_MODE", u"healthy"_s);
    say(u"tavik-standin-backend as the local runtime mode=%1"_s.arg(mode));
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList names = environment.keys();
    names.sort();
    // Its output lands in tavik's log and failure texts: what looks like a secret is not repeated.
    static const QRegularExpression secret(u"PASSWORD|SECRET|TOKEN|KEY"_s, QRegularExpression::CaseInsensitiveOption);
    // The pattern may match any part of the name, in any case, so KEYBOARD_LAYOUT is hidden as
    // well.
    for (const QString &name : names)
        say(u"env "_s + name + u'=' + (secret.match(name).hasMatch() ? u"<hidden>"_s : environment.value(name)));

    if (QCoreApplication::arguments().size() > 1) {
        say(u"a runtime takes no arguments"_s);
        return usageStatus;
    }
    const QString audio = qEnvironmentVariable("TAVIK_AUDIO_DIR");
    if (audio.isEmpty() || !QFileInfo(audio).isDir()) {
        say(u"no audio folder: "_s + audio);
        return usageStatus;
    }
    // The model folders are optional for the stand-in, but one that is named must hold something.
    for (const char *variable : {"TAVIK_MLX_WHISPER_MODEL", "TAVIK_MLX_LM_MODEL", "TAVIK_MLX_SUMMARY_MODEL"}) {
        // Unset skips the check, but set to an empty string does not: that is no folder and ends
        // with the data status.
        if (!qEnvironmentVariableIsSet(variable))
            continue;
        const QString folder = qEnvironmentVariable(variable);
        if (!QFileInfo(folder).isDir() || QDir(folder).isEmpty()) {
            say(u"model folder missing or empty: %1=%2"_s.arg(QLatin1StringView(variable), folder));
            return dataStatus;
        }
    }
    // Comes after the checks above, so a wrongly started runtime still reports its own status
    // instead of 3.
    if (mode == u"crash"_s) {
        for (int i = 1; i <= 20; ++i)
            say(u"crash line %1"_s.arg(i));
        return 3;
    }
    // The process then outlives a polite termination, and the parent has to kill it.
    if (mode == u"ignore-term"_s)
        std::signal(SIGTERM, SIG_IGN);

    bool ok = false;
    const uint port = qEnvironmentVariable("TAVIK_PORT").toUInt(&ok);
    const QString host = qEnvironmentVariable("TAVIK_HOST", u"127.0.0.1"_s);
    // Port 0 is refused here, since the parent chose the port and must know it. The host is
    // compared as text, so "localhost" is refused too.
    if (!ok || port == 0 || port > 65535 || host != u"127.0.0.1"_s) {
        say(u"invalid listen address %1:%2"_s.arg(host, qEnvironmentVariable("TAVIK_PORT")));
        return usageStatus;
    }

    StandinBackend backend;
    backend.setHealthBody(runtimeHealth(mode));
    if (mode == u"never"_s)
        backend.script("GET", u"/health"_s, ScriptedAnswer::failing(503), INT_MAX);
    if (mode == u"malformed"_s)
        backend.script("GET", u"/health"_s, ScriptedAnswer::withStatus(200, R"({"ok": true, )"), INT_MAX);
    StandinRealtime realtime(backend);
    // A script for the runtime too, so that the run command's meetings on it are translated as on
    // its stand-in backend.
    if (const QString script = qEnvironmentVariable("TAVIK_STANDIN_RUNTIME_SCRIPT"); !script.isEmpty()) {
        if (const std::optional<QString> failure = applyStandinScriptFile(backend, realtime, script)) {
            say(u"script: "_s + *failure);
            return usageStatus;
        }
    }
    const QString db = qEnvironmentVariable("TAVIK_DB");
    if (!db.isEmpty()) {
        // Only the folder of the database path is used: /data/tavik.db gives /data/standin-state.
        const QString state = QFileInfo(db).path() + u"/standin-state"_s;
        if (const std::optional<QString> failure = backend.setStateDirectory(state)) {
            say(*failure);
            return 1;
        }
    }

    int delayMs = 0;
    // "slow:1500" opens the port after 1500 ms; text that is no number gives 0, which means no
    // delay.
    if (mode.startsWith(u"slow:"_s))
        delayMs = mode.mid(5).toInt();
    const auto listen = [&backend, port, &application] {
        if (!backend.listen(quint16(port))) {
            say(u"cannot listen on 127.0.0.1:%1"_s.arg(port));
            application.exit(1);
            return;
        }
        say(u"listening on http://127.0.0.1:%1"_s.arg(port));
    };
    // Listening starts from the event loop even without a delay, because application.exit() has no
    // effect before exec() runs.
    QTimer::singleShot(delayMs, Qt::PreciseTimer, &application, listen);
    // The time counts from here and not from the moment the port opens: "exit-after:3000" ends the
    // process with status 5 after about 3 s.
    if (mode.startsWith(u"exit-after:"_s))
        QTimer::singleShot(mode.mid(11).toInt(), Qt::PreciseTimer, &application, [&application] {
            say(u"leaving on cue"_s);
            application.exit(5);
        });
    return application.exec();
}

} // namespace tavik::standin
