#include "app/runtime/LocalMLXRuntimeError.h"
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "core/util/Json.h"

#include "AwaitTask.h"
#include "LogCapture.h"
#include "RuntimeTestSupport.h"
#include "ScopedEnv.h"
#include "StandinBackend.h"
#include "WaitUntil.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using tavik::test::awaitTask;
using tavik::test::contents;
using tavik::test::freePort;
using tavik::test::ScopedEnv;
using tavik::test::waitUntil;

namespace {

constexpr auto version = "0.1.0-embedded-1";

// Gone, or a zombie nobody reaped yet.
bool processGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
}

// A runtime folder whose executable is the stand-in backend, in a private local backend folder.
class RuntimeFixture {
public:
    RuntimeFixture()
    {
        const QString bundled = dir.path() + u"/install/libexec/local-mlx"_s;
        QDir().mkpath(bundled);
        QFile::link(QStringLiteral(TAVIK_STANDIN_PATH), bundled + u"/tavik-local-mlx"_s);
        QFile versionFile(bundled + u"/version.txt"_s);
        versionFile.open(QIODevice::WriteOnly);
        versionFile.write(version);
        versionFile.close();
        options.places = {dir.path() + u"/local-backend"_s, dir.path() + u"/logs/local-mlx.log"_s, bundled};
        options.port = freePort();
    }

    std::unique_ptr<LocalMLXRuntimeManager> manager(Clock &clock = Clock::system())
    {
        return std::make_unique<LocalMLXRuntimeManager>(options, clock);
    }
    QString log() const { return QString::fromUtf8(contents(options.places.logFile)); }

    QTemporaryDir dir;
    LocalMLXRuntimeManager::Options options;
};

template<typename Task>
std::exception_ptr failureOf(Task task, std::chrono::milliseconds limit = 30s)
{
    try {
        awaitTask(std::move(task), limit);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

bool portOpen(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Calls `added` with each child an object gains (still being made: not yet of its own type).
class ChildWatch : public QObject {
public:
    explicit ChildWatch(std::function<void(QObject *)> added) : m_added(std::move(added)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded)
            m_added(static_cast<QChildEvent *>(event)->child());
        return false;
    }

private:
    std::function<void(QObject *)> m_added;
};

// Runs a start on virtual time: once the runtime listens, time jumps ahead whenever the start
// sleeps.
std::exception_ptr startOnVirtualTime(LocalMLXRuntimeManager &manager, VirtualClock &clock, QMap<QString, QString> env)
{
    bool listening = false;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            co_await manager.start(env);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto task = runner();
    const bool finished = waitUntil(
        [&] {
            listening = listening || portOpen(manager.port());
            if (listening && clock.sleeperCount() > 0)
                clock.advance(20s);
            return done;
        },
        60000);
    EXPECT_TRUE(finished);
    return error;
}

} // namespace

TEST(LocalMLXRuntimeProcess, ReadyWithItsHeaderAndLayeredEnvironmentThenStopped)
{
    RuntimeFixture fixture;
    const ScopedEnv user("TAVIK_TEST_USER_VARIABLE", "from-the-user");
    const ScopedEnv shadowed("TAVIK_DB", "user-value-replaced");
    auto manager = fixture.manager();
    ASSERT_EQ(manager->state(), LocalMLXRuntimeState::installed(QString::fromLatin1(version)));

    awaitTask(manager->start({{u"TAVIK_ASR_MODEL_DIR"_s, u"/models/asr"_s}}));
    const QString base = u"http://127.0.0.1:"_s + QString::number(fixture.options.port);
    EXPECT_EQ(manager->state(), LocalMLXRuntimeState::ready(QString::fromLatin1(version), base));
    ASSERT_TRUE(manager->processId());
    EXPECT_TRUE(QFileInfo(fixture.options.places.localBackendDir + u"/data/audio"_s).isDir());

    const QString log = fixture.log();
    EXPECT_TRUE(
        QRegularExpression(
            u"^\\n=== tavik local MLX start \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ version=0\\.1\\.0-embedded-1 executable="_s
            + QRegularExpression::escape(fixture.options.places.bundledRuntimeDir + u"/tavik-local-mlx"_s)
            + u" ===\\n"_s)
            .match(log)
            .hasMatch())
        << log.left(300).toStdString();
    const QString data = fixture.options.places.localBackendDir + u"/data"_s;
    for (const QString &line : QStringList{
             u"env TAVIK_TEST_USER_VARIABLE=from-the-user"_s, u"env TAVIK_HOST=127.0.0.1"_s,
             u"env TAVIK_PORT="_s + QString::number(fixture.options.port),
             u"env TAVIK_DB="_s + data + u"/meetings.sqlite3"_s, u"env TAVIK_AUDIO_DIR="_s + data + u"/audio"_s,
             u"env TAVIK_OPUS_LIBRARY="_s + fixture.options.places.bundledRuntimeDir + u"/_internal/libopus.so"_s,
             u"env TAVIK_DEPLOYMENT_REVISION=local-mlx-embedded-0.1.0-1"_s,
             u"env TAVIK_CONFIG_PROFILE=local-mlx-adaptive-vad"_s, u"env PYTHONUNBUFFERED=1"_s,
             u"env TAVIK_ASR_MODEL_DIR=/models/asr"_s})
        EXPECT_TRUE(log.contains(line + u'\n')) << line.toStdString();
    EXPECT_TRUE(QFileInfo(data + u"/standin-state"_s).isDir()) << "state kept beside the database";

    // A second start while one runs is refused and leaves it running.
    const std::exception_ptr second = failureOf(manager->start());
    EXPECT_EQ(errorText(second), u"本地 MLX 已有启动进程；请先停止后再重试"_s);
    EXPECT_TRUE(manager->processId());

    awaitTask(manager->stopAndWaitForExit(8s));
    EXPECT_EQ(manager->state(), LocalMLXRuntimeState::stopped(QString::fromLatin1(version)));
    EXPECT_FALSE(manager->processId());
    // Without a process it returns at once.
    awaitTask(manager->stopAndWaitForExit(8s));
}

TEST(LocalMLXRuntimeProcess, CallersPortWinsInTheChildWhileHealthStaysOnTheManagersPort)
{
    RuntimeFixture fixture;
    // Something else answers the manager's port with the right identity.
    standin::StandinBackend elsewhere;
    QJsonObject health = standin::StandinBackend::defaultHealthBody();
    health.insert(u"deployment_revision"_s, u"local-mlx-embedded-0.1.0-1"_s);
    health.insert(u"config_profile"_s, u"local-mlx-adaptive-vad"_s);
    for (const auto &[engine, name] :
         {std::pair(u"speech_engine"_s, u"mlx-whisper"_s), std::pair(u"translation_engine"_s, u"mlx-local"_s)}) {
        QJsonObject object = health.value(engine).toObject();
        object.insert(u"name"_s, name);
        health.insert(engine, object);
    }
    elsewhere.setHealthBody(health);
    ASSERT_TRUE(elsewhere.listen(fixture.options.port));
    const quint16 callersPort = freePort();

    auto manager = fixture.manager();
    awaitTask(manager->start({{u"TAVIK_PORT"_s, QString::number(callersPort)}}));
    EXPECT_EQ(manager->state().baseURL, u"http://127.0.0.1:"_s + QString::number(fixture.options.port));
    // Ready came from elsewhere, possibly before the child said anything.
    EXPECT_TRUE(
        waitUntil([&] { return fixture.log().contains(u"env TAVIK_PORT="_s + QString::number(callersPort) + u'\n'); }));
    EXPECT_GE(elsewhere.received().size(), 1);
    // The child itself listens on the caller's port.
    QNetworkAccessManager network;
    const bool childAnswers = waitUntil([&] {
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(u"http://127.0.0.1:%1/health"_s.arg(callersPort))));
        waitUntil([reply] { return reply->isFinished(); }, 2000);
        const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        reply->deleteLater();
        return ok;
    });
    EXPECT_TRUE(childAnswers);
    awaitTask(manager->stopAndWaitForExit(8s));
}

TEST(LocalMLXRuntimeProcess, ModesOfTheRuntime)
{
    const QString v = QString::fromLatin1(version);
    const QString revision = u"local-mlx-embedded-0.1.0-1"_s;
    // What the house decoder says of the stand-in's cut answer.
    const QString malformedReason = [] {
        try {
            json::parseDocument(R"({"ok": true, )");
        } catch (const JsonDecodingError &error) {
            return error.description();
        }
        return QString();
    }();
    struct Case {
        const char *mode;
        bool virtualTime;
        QString error; // the description, or a pattern of it
        LocalMLXRuntimeState::Kind finalKind;
    };
    const std::vector<Case> cases{
        {"slow:1500", false, {}, LocalMLXRuntimeState::Kind::ready},
        {"never", true, u"本地 MLX 预热超时：本地 MLX 健康检查未通过。日志：%LOG%"_s,
         LocalMLXRuntimeState::Kind::failed},
        {"not-ok", true, u"本地 MLX 预热超时：本地 MLX 健康检查未通过。日志：%LOG%"_s,
         LocalMLXRuntimeState::Kind::failed},
        {"wrong-engine", false,
         u"本地 MLX 端口被不匹配的运行组件占用：期望 "_s + revision + u"，实际 "_s + revision
             + u"。请停止旧的本地 MLX 服务后重试"_s,
         LocalMLXRuntimeState::Kind::failed},
        {"no-revision", false,
         u"本地 MLX 端口被不匹配的运行组件占用：期望 "_s + revision + u"，实际 缺失。请停止旧的本地 MLX 服务后重试"_s,
         LocalMLXRuntimeState::Kind::failed},
        // One reading, as the connection's: an ok answer that is not the whole record is another
        // runtime's; a body past its limit or cut short is no answer yet.
        {"partial", false,
         u"本地 MLX 端口被不匹配的运行组件占用：期望 "_s + revision + u"，实际 "_s + revision
             + u"（健康信息不完整：utterance_assembly）。请停止旧的本地 MLX 服务后重试"_s,
         LocalMLXRuntimeState::Kind::failed},
        {"oversized", true, u"本地 MLX 预热超时：本地 MLX 健康检查未通过。日志：%LOG%"_s,
         LocalMLXRuntimeState::Kind::failed},
        {"malformed", true, u"本地 MLX 预热超时："_s + malformedReason + u"。日志：%LOG%"_s,
         LocalMLXRuntimeState::Kind::failed},
        {"crash", false,
         u"本地 MLX 服务退出（状态码 3）：crash line 13 | crash line 14 | crash line 15 | crash line 16 | crash line "
         u"17 | "
         "crash line 18 | crash line 19 | crash line 20。日志：%LOG%"_s,
         LocalMLXRuntimeState::Kind::failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        RuntimeFixture fixture;
        VirtualClock virtualClock;
        auto manager = c.virtualTime ? fixture.manager(virtualClock) : fixture.manager();
        const QMap<QString, QString> env{{u"TAVIK_STANDIN_RUNTIME_MODE"_s, QString::fromLatin1(c.mode)}};
        const QElapsedTimer took = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        const tavik::test::LogCapture log;
        const std::exception_ptr error = c.virtualTime ? startOnVirtualTime(*manager, virtualClock, env)
                                                       : failureOf(manager->start(env));
        QString expected = c.error;
        expected.replace(u"%LOG%"_s, fixture.options.places.logFile);
        if (expected.isEmpty()) {
            EXPECT_FALSE(error) << errorText(error).toStdString();
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(errorText(error), expected);
            EXPECT_EQ(manager->state(), LocalMLXRuntimeState::failed(expected));
            EXPECT_FALSE(manager->processId()) << "the child of a failed start is not kept";
            // Nor left running behind the manager's back.
            static const QRegularExpression started(u"local MLX started pid=(\\d+) "_s);
            const QRegularExpressionMatch match = started.match(log.lines().join(u'\n'));
            ASSERT_TRUE(match.hasMatch());
            const qint64 pid = match.captured(1).toLongLong();
            EXPECT_TRUE(waitUntil([pid] { return processGone(pid); })) << pid;
            if (!c.virtualTime)
                EXPECT_LT(took.elapsed(), 15000) << "at once, not after the health deadline";
        }
        EXPECT_EQ(manager->state().kind, c.finalKind);
        if (manager->processId())
            awaitTask(manager->stopAndWaitForExit(8s));
    }
}

TEST(LocalMLXRuntimeProcess, ExitsStopsAndCancellation)
{
    const QString v = QString::fromLatin1(version);
    {
        SCOPED_TRACE("exits on its own after ready");
        RuntimeFixture fixture;
        auto manager = fixture.manager();
        awaitTask(manager->start({{u"TAVIK_STANDIN_RUNTIME_MODE"_s, u"exit-after:1500"_s}}));
        EXPECT_EQ(manager->state().kind, LocalMLXRuntimeState::Kind::ready);
        ASSERT_TRUE(waitUntil([&] { return manager->state().kind == LocalMLXRuntimeState::Kind::failed; }));
        EXPECT_TRUE(manager->state().message.startsWith(u"本地 MLX 服务退出（状态码 5）："_s))
            << manager->state().message.toStdString();
        EXPECT_TRUE(manager->state().message.contains(u"leaving on cue"_s));
        EXPECT_TRUE(manager->state().message.endsWith(u"。日志："_s + fixture.options.places.logFile));
    }
    {
        SCOPED_TRACE("ignores its terminate request");
        RuntimeFixture fixture;
        auto manager = fixture.manager();
        awaitTask(manager->start({{u"TAVIK_STANDIN_RUNTIME_MODE"_s, u"ignore-term"_s}}));
        const qint64 pid = *manager->processId();
        const std::exception_ptr error = failureOf(manager->stopAndWaitForExit(1s));
        EXPECT_EQ(errorText(error), u"本地 MLX 进程 %1 未在 8 秒内退出，未执行删除"_s.arg(pid));
        ::kill(pid_t(pid), SIGKILL);
        ASSERT_TRUE(waitUntil([&] {
            return !manager->processId().has_value() && manager->state().kind != LocalMLXRuntimeState::Kind::ready;
        }));
        // The stop was asked for, so the exit counts as a stop.
        EXPECT_EQ(manager->state(), LocalMLXRuntimeState::stopped(v));
    }
    {
        SCOPED_TRACE("cancelled during the health wait");
        RuntimeFixture fixture;
        auto manager = fixture.manager();
        CancelSource cancel;
        qint64 pid = 0;
        QTimer::singleShot(1500, [&] {
            pid = manager->processId().value_or(0);
            cancel.cancel();
        });
        const std::exception_ptr error =
            failureOf(manager->start({{u"TAVIK_STANDIN_RUNTIME_MODE"_s, u"slow:20000"_s}}, cancel.token()));
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), CancelledError);
        EXPECT_EQ(manager->state(), LocalMLXRuntimeState::installed(v));
        EXPECT_FALSE(manager->processId());
        ASSERT_NE(pid, 0);
        EXPECT_TRUE(waitUntil([pid] { return processGone(pid); }));
    }
    {
        // The start resumes from the event loop after its reply's end: a cancel in a later handler
        // of that end comes between the two, with the answer good.
        SCOPED_TRACE("cancelled as a health reply finishes");
        RuntimeFixture fixture;
        auto manager = fixture.manager();
        auto *network = manager->findChild<QNetworkAccessManager *>();
        ASSERT_TRUE(network);
        CancelSource cancel;
        qint64 pid = 0;
        const auto cancelAtTheEnd = [&](QNetworkReply *reply) {
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                if (cancel.isCancelled() || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                    return;
                pid = manager->processId().value_or(0);
                cancel.cancel();
            });
        };
        // Each request's reply is made as the network object's child; it is whole, and the start
        // already waits for its end, once the event that announced it is handled.
        ChildWatch watch([&](QObject *child) {
            QTimer::singleShot(0, network, [child = QPointer<QObject>(child), cancelAtTheEnd] {
                if (auto *reply = qobject_cast<QNetworkReply *>(child.data()))
                    cancelAtTheEnd(reply);
            });
        });
        network->installEventFilter(&watch);
        const std::exception_ptr error = failureOf(manager->start({}, cancel.token()));
        network->removeEventFilter(&watch);
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), CancelledError);
        EXPECT_EQ(manager->state(), LocalMLXRuntimeState::installed(v));
        // The queued abort of the finished reply runs after the start has ended.
        bool drained = false;
        QTimer::singleShot(0, [&] { drained = true; });
        ASSERT_TRUE(waitUntil([&] { return drained; }));
        ASSERT_NE(pid, 0);
        EXPECT_TRUE(waitUntil([pid] { return processGone(pid); }));
    }
    {
        SCOPED_TRACE("a second start after a failed one appends a header");
        RuntimeFixture fixture;
        auto manager = fixture.manager();
        const QMap<QString, QString> crash{{u"TAVIK_STANDIN_RUNTIME_MODE"_s, u"crash"_s}};
        EXPECT_TRUE(failureOf(manager->start(crash)));
        EXPECT_TRUE(failureOf(manager->start(crash)));
        EXPECT_EQ(fixture.log().count(u"=== tavik local MLX start "_s), 2);
        EXPECT_EQ(fixture.log().count(u"crash line 20"_s), 2);
    }
}

TEST(LocalMLXRuntimeProcess, Refusals)
{
    {
        QTemporaryDir dir;
        LocalMLXRuntimeManager::Options options;
        options.places = {dir.path() + u"/lb"_s, dir.path() + u"/log"_s, dir.path() + u"/none"_s};
        LocalMLXRuntimeManager manager(options, Clock::system());
        EXPECT_EQ(errorText(failureOf(manager.start())), u"本地 MLX 运行组件尚未安装"_s);
        EXPECT_EQ(manager.state(), LocalMLXRuntimeState::failed(u"本地 MLX 运行组件尚未安装"_s));
    }
    {
        RuntimeFixture fixture;
        QDir().mkpath(fixture.options.places.logFile); // a folder where the log should be
        auto manager = fixture.manager();
        EXPECT_EQ(errorText(failureOf(manager->start())),
                  u"无法创建本地 MLX 日志："_s + fixture.options.places.logFile);
        EXPECT_FALSE(manager->processId());
    }
    EXPECT_EQ(LocalMLXRuntimeError::toolFailed(u"/t"_s, 2, {}).description(),
              u"运行组件校验工具失败：/t（状态码 2）"_s);
    EXPECT_EQ(LocalMLXRuntimeError::toolFailed(u"/t"_s, 2, u"out"_s).description(),
              u"运行组件校验工具失败：/t（状态码 2）：out"_s);
    EXPECT_EQ(LocalMLXRuntimeError::teamMismatch(u"ABCDE12345"_s, std::nullopt).description(),
              u"运行组件签名团队不匹配：期望 ABCDE12345，实际 缺失"_s);
}

// Started as its own process by the test below: brings a runtime up, says its pid, and waits to
// be killed.
TEST(LocalMLXRuntimeOrphan, Helper)
{
    const QString folder = qEnvironmentVariable("TAVIK_TEST_ORPHAN_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by KilledTestProcessLeavesNoRuntime";
    RuntimeFixture fixture;
    auto manager = fixture.manager();
    awaitTask(manager->start());
    QFile pidFile(folder + u"/pid"_s);
    ASSERT_TRUE(pidFile.open(QIODevice::WriteOnly));
    pidFile.write(QByteArray::number(*manager->processId()));
    pidFile.close();
    QThread::sleep(60);
}

TEST(LocalMLXRuntimeOrphan, KilledTestProcessLeavesNoRuntime)
{
    QTemporaryDir folder;
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TAVIK_TEST_ORPHAN_FOLDER"_s, folder.path());
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=LocalMLXRuntimeOrphan.Helper"_s});
    ASSERT_TRUE(helper.waitForStarted());
    const QString pidPath = folder.path() + u"/pid"_s;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(pidPath).size() > 0; }, 30000));
    const qint64 runtime = contents(pidPath).toLongLong();
    ASSERT_GT(runtime, 0);
    EXPECT_FALSE(processGone(runtime));
    helper.kill();
    helper.waitForFinished();
    EXPECT_TRUE(waitUntil([runtime] { return processGone(runtime); }, 10000))
        << "runtime " << runtime << " outlived tavik";
}

TEST(LocalMLXRuntimeProcess, StandInRefusesAMissingOrEmptyModelFolder)
{
    RuntimeFixture fixture;
    const QString empty = fixture.dir.path() + u"/empty-model"_s;
    QDir().mkpath(empty);
    for (const QString &folder : QStringList{fixture.dir.path() + u"/no-such-model"_s, empty}) {
        auto manager = fixture.manager();
        const std::exception_ptr error = failureOf(manager->start({{u"TAVIK_MLX_LM_MODEL"_s, folder}}));
        ASSERT_TRUE(error);
        const QString description = errorText(error);
        EXPECT_TRUE(description.contains(u"状态码 65"_s)) << description.toStdString();
        EXPECT_TRUE(description.contains(u"TAVIK_MLX_LM_MODEL="_s + folder)) << description.toStdString();
    }
}
