#include "app/runtime/LocalMLXPreparationCoordinator.h"
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/ModelDownloadManager.h"
#include "core/util/Clock.h"
#include "RuntimeTestSupport.h"

#include "StandinDownloads.h"

#include <QDir>
#include <QTemporaryDir>

#include "AwaitTask.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using tavik::test::waitUntil;
using Kind = LocalMLXPreparationPhase::Kind;

namespace {

// Goes into the catalogue rows; the fake steps open no connection to it.
const QString host = u"downloads.example"_s;

// Keeps the catalogue order. Tests index the result and expect three rows: speech recognition,
// translation, then summary.
QList<TavikModelOption> localRows()
{
    QList<TavikModelOption> rows;
    for (const TavikModelOption &option : TavikModelOption::all(host)) {
        if (option.localMLX)
            rows << option;
    }
    return rows;
}

// The runtime and the downloads as plain flags; every call is written to `calls`. A download of
// a model in `hanging` waits until it is cancelled.
class FakeSteps : public LocalMLXPreparationSteps {
public:
    bool isRuntimeInstalled() const override { return installed; }
    bool isRuntimeReady() const override { return ready; }
    // Finishes without suspending, so the token has no effect here. The co_return is what makes
    // the body a coroutine.
    QCoro::Task<void> installRuntime(CancelToken) override
    {
        calls << u"install"_s;
        installed = true;
        co_return;
    }
    QCoro::Task<void> startRuntime(QMap<QString, QString> environment, CancelToken) override
    {
        calls << u"start"_s;
        // Kept after the run so that a test can compare the variables the coordinator built from
        // the model folders.
        lastEnvironment = environment;
        ready = true;
        co_return;
    }
    // Clears readiness but leaves `installed` and `downloaded` alone, so a run after a stop can
    // skip what is already there.
    void stopRuntime() override
    {
        calls << u"stop"_s;
        ready = false;
    }
    // The answer follows `downloaded` at the moment of the call. Taking an id out of that list
    // makes the model count as missing from then on.
    TavikModelDownloadState modelState(const QString &id) const override
    {
        return {downloaded.contains(id) ? TavikModelDownloadState::Kind::downloaded
                                        : TavikModelDownloadState::Kind::notDownloaded,
                {}};
    }
    // The option is taken by value so that it stays in the coroutine frame across the wait. A
    // cancelled wait does not reach the append below, so the model still counts as missing and a
    // later run downloads it again.
    QCoro::Task<void> downloadModel(TavikModelOption option, CancelToken token) override
    {
        calls << u"download "_s + option.id;
        if (hanging.contains(option.id))
            co_await clock.sleep(1h, token);
        downloaded << option.id;
    }
    QString modelFolder(const QString &id) const override { return u"/data/tavik/models/"_s + id; }

    bool installed = false;
    bool ready = false;
    QStringList downloaded;
    QStringList hanging;
    QStringList calls;
    QMap<QString, QString> lastEnvironment;
    // Time moves when a test calls advance(), so the one-hour wait ends through its token.
    // sleeperCount() tells a test that the run has reached its waiting point.
    VirtualClock clock;
};

// Its text should come back unchanged, both as the message of the failed phase and at the end of
// the log line.
class ActivationError : public Error {
public:
    ActivationError() : Error(u"本地 MLX 尚未启动"_s) {}
};

// The coordinator is built on a reference to `steps`, so `steps` has to be declared first: it is
// then constructed earlier and destroyed later. The signal handler captures `this`, so the object
// must stay where it was built.
struct Preparation {
    FakeSteps steps;
    LocalMLXPreparationCoordinator coordinator{steps};
    QStringList phases;
    int activations = 0;
    bool activationFails = false;

    Preparation()
    {
        // Connected before any run starts, so the first phase change is recorded too. The phase a
        // new coordinator begins with is not in the list.
        QObject::connect(&coordinator, &LocalMLXPreparationCoordinator::phaseChanged,
                         [this] { phases << coordinator.phase().statusText(); });
    }

    void start(QList<TavikModelOption> rows = localRows())
    {
        coordinator.start(std::move(rows), [this]() -> QCoro::Task<void> {
            // Counted and recorded before the possible throw, so a failing activation still shows
            // up in both.
            ++activations;
            steps.calls << u"activate"_s;
            if (activationFails)
                throw ActivationError();
            co_return;
        });
    }
    // Gives false when the task is still there at the timeout, which is why callers wrap it in
    // ASSERT_TRUE before they look at results.
    bool finish()
    {
        return waitUntil([this] { return !coordinator.hasTask(); });
    }
};

} // namespace

// A selection needs one local row of each kind. The count alone is not enough: "two of one kind"
// has three rows and is still refused.
TEST(LocalMLXPreparationCoordinator, RejectsAnIncompleteOrRemoteSelection)
{
    const QList<TavikModelOption> all = TavikModelOption::all(host);
    const QList<TavikModelOption> local = localRows();
    const struct {
        const char *name;
        QList<TavikModelOption> rows;
    } cases[] = {
        {"two rows", local.mid(0, 2)},
        {"four rows", local + local.mid(0, 1)},
        {"two of one kind", {local[0], local[0], local[2]}},
        {"a remote row", {all[1], local[1], local[2]}},
    };
    for (const auto &c : cases) {
        Preparation run;
        // Has to exist before start(), because the rejection is logged during that call.
        const tavik::test::LogCapture log;
        run.start(c.rows);
        // Checked without waiting: a refused selection leaves no task behind when start() returns.
        EXPECT_FALSE(run.coordinator.hasTask()) << c.name;
        EXPECT_EQ(run.coordinator.phase(), LocalMLXPreparationPhase::failed(u"本地模型选择不完整或包含远端模型"_s))
            << c.name;
        // The status text stays short and general, while the reason is carried in the phase
        // compared above.
        EXPECT_EQ(run.coordinator.phase().statusText(), u"准备失败"_s) << c.name;
        EXPECT_TRUE(log.contains(u"local MLX preparation rejected invalid model selection"_s)) << c.name;
        EXPECT_TRUE(run.steps.calls.isEmpty()) << c.name;
    }
}

// Each case sets what is already present and compares the full phase and call lists, so an extra
// step fails as surely as a missing one. With ids[0] and ids[2] on disk, for example, the run
// downloads ids[1], starts the runtime and activates.
TEST(LocalMLXPreparationCoordinator, PhasesOfARunSkipWhatIsThere)
{
    const QStringList ids = {u"mlx-whisper-small"_s, u"mlx-qwen2.5-1.5b"_s, u"mlx-qwen2.5-1.5b-summary"_s};
    const struct {
        const char *name;
        bool installed;
        bool ready;
        QStringList downloaded;
        QStringList phases;
        QStringList calls;
    } cases[] = {
        {"fresh",
         false,
         false,
         {},
         {u"正在下载并校验 MLX 运行组件"_s, u"正在下载语音识别 ASR：Whisper Small MLX"_s,
          u"正在下载实时翻译：Qwen2.5 1.5B MLX"_s, u"正在下载会议总结：Qwen2.5 1.5B MLX"_s, u"正在启动并预热 MLX"_s,
          u"本地 MLX 已下载并启动"_s},
         {u"install"_s, u"download "_s + ids[0], u"download "_s + ids[1], u"download "_s + ids[2], u"start"_s,
          u"activate"_s}},
        {"stopped with everything on disk",
         true,
         false,
         ids,
         {u"正在启动并预热 MLX"_s, u"本地 MLX 已下载并启动"_s},
         {u"start"_s, u"activate"_s}},
        {"one model missing",
         true,
         false,
         {ids[0], ids[2]},
         {u"正在下载实时翻译：Qwen2.5 1.5B MLX"_s, u"正在启动并预热 MLX"_s, u"本地 MLX 已下载并启动"_s},
         {u"download "_s + ids[1], u"start"_s, u"activate"_s}},
        {"already ready", true, true, ids, {u"本地 MLX 已下载并启动"_s}, {u"activate"_s}},
    };
    for (const auto &c : cases) {
        Preparation run;
        run.steps.installed = c.installed;
        run.steps.ready = c.ready;
        run.steps.downloaded = c.downloaded;
        const tavik::test::LogCapture log;
        run.start();
        ASSERT_TRUE(run.finish()) << c.name;
        EXPECT_EQ(run.phases, c.phases) << c.name;
        EXPECT_EQ(run.steps.calls, c.calls) << c.name;
        // The log names all three selected models, including those that need no download.
        EXPECT_TRUE(log.contains(u"local MLX preparation started models="_s + ids.join(u','))) << c.name;
        EXPECT_TRUE(log.contains(u"local MLX preparation completed and activated"_s)) << c.name;
    }
}

// Each variable belongs to one model role: the translation model goes to the LM variable and the
// summary model to its own, although both show the same display name.
TEST(LocalMLXPreparationCoordinator, EnvironmentNamesTheThreeModelFolders)
{
    Preparation run;
    run.start();
    ASSERT_TRUE(run.finish());
    const QMap<QString, QString> expected = {
        {u"TAVIK_MLX_WHISPER_MODEL"_s, u"/data/tavik/models/mlx-whisper-small"_s},
        {u"TAVIK_MLX_LM_MODEL"_s, u"/data/tavik/models/mlx-qwen2.5-1.5b"_s},
        {u"TAVIK_MLX_SUMMARY_MODEL"_s, u"/data/tavik/models/mlx-qwen2.5-1.5b-summary"_s},
    };
    EXPECT_EQ(run.steps.lastEnvironment, expected);

    // The fake still returns a folder path for this id, so the error has to come from the model
    // state. The message names the model that is missing.
    run.steps.downloaded.removeAll(u"mlx-qwen2.5-1.5b"_s);
    try {
        run.coordinator.localMLXEnvironment(localRows());
        // Reached when nothing was thrown; without it the test would pass silently in that case.
        ADD_FAILURE() << "no error";
    } catch (const LocalMLXPreparationError &error) {
        EXPECT_EQ(error.description(), u"本地模型文件不可用：mlx-qwen2.5-1.5b"_s);
    }
}

// Activation has no phase of its own, so a failure in it is logged under the start phase. Unlike a
// cancel, the failure does not stop the runtime, and a retry need not start it again.
TEST(LocalMLXPreparationCoordinator, AFailingActivationKeepsTheRuntimeRunning)
{
    Preparation run;
    run.activationFails = true;
    const tavik::test::LogCapture log;
    run.start();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.coordinator.phase(), LocalMLXPreparationPhase::failed(u"本地 MLX 尚未启动"_s));
    EXPECT_TRUE(log.contains(u"local MLX preparation failed phase=正在启动并预热 MLX error=本地 MLX 尚未启动"_s));
    EXPECT_TRUE(run.steps.ready);
    EXPECT_FALSE(run.steps.calls.contains(u"stop"_s));

    // Again: only the activation runs, and the phase before it stays.
    run.activationFails = false;
    run.phases.clear();
    run.start();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.phases, QStringList{u"本地 MLX 已下载并启动"_s});
}

TEST(LocalMLXPreparationCoordinator, CancellingDuringAModelDownload)
{
    Preparation run;
    // Skips the install step. The speech model then downloads at once and the run parks in the
    // translation download.
    run.steps.installed = true;
    run.steps.hanging = {u"mlx-qwen2.5-1.5b"_s};
    const tavik::test::LogCapture log;
    run.start();
    // One sleeper means the download is waiting. Cancelling before that could hit the run at
    // another point and change the phases seen below.
    ASSERT_TRUE(waitUntil([&] { return run.steps.clock.sleeperCount() == 1; }));
    EXPECT_EQ(run.coordinator.phase(),
              LocalMLXPreparationPhase::downloadingModel(TavikModelKind::translation, u"Qwen2.5 1.5B MLX"_s));
    run.coordinator.cancel();
    // cancel() reports this phase before it returns; the cancelled phase follows when the task has
    // ended.
    EXPECT_EQ(run.coordinator.phase().kind, Kind::cancelling);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.coordinator.phase().kind, Kind::cancelled);
    EXPECT_EQ(run.phases.mid(run.phases.size() - 2), (QStringList{u"正在取消"_s, u"已取消"_s}));
    // A cancelled run stops the runtime twice, even here where it was never started, so
    // stopRuntime() has to accept repeated calls and a runtime that is not running.
    EXPECT_EQ(run.steps.calls.count(u"stop"_s), 2);
    EXPECT_EQ(run.activations, 0);
    EXPECT_TRUE(log.contains(u"local MLX preparation cancellation requested"_s));
    EXPECT_TRUE(log.contains(u"local MLX preparation cancelled"_s));

    // Cancelling without a run changes nothing; a new run downloads what is still missing.
    run.coordinator.cancel();
    EXPECT_EQ(run.coordinator.phase().kind, Kind::cancelled);
    run.steps.hanging.clear();
    run.steps.calls.clear();
    run.start();
    ASSERT_TRUE(run.finish());
    // The runtime is installed and the speech model finished before the cancel, so the list begins
    // with the translation model.
    EXPECT_EQ(run.steps.calls,
              (QStringList{u"download mlx-qwen2.5-1.5b"_s, u"download mlx-qwen2.5-1.5b-summary"_s, u"start"_s,
                           u"activate"_s}));
}

// The activation does not take the token; a cancel while it runs stops the runtime, so the run
// ends cancelled and never ready beside a stopped runtime.
TEST(LocalMLXPreparationCoordinator, CancellingDuringTheActivation)
{
    Preparation run;
    run.steps.installed = true;
    run.steps.downloaded = {u"mlx-whisper-small"_s, u"mlx-qwen2.5-1.5b"_s, u"mlx-qwen2.5-1.5b-summary"_s};
    // This sleep gets no token, so cancel() cannot wake it. The lambda uses its capture through
    // the closure object, which therefore has to live until the coroutine ends.
    run.coordinator.start(localRows(), [&run]() -> QCoro::Task<void> {
        run.steps.calls << u"activate"_s;
        co_await run.steps.clock.sleep(1s);
    });
    ASSERT_TRUE(waitUntil([&] { return run.steps.clock.sleeperCount() == 1; }));
    run.coordinator.cancel();
    // Ends the activation normally after the cancel. Without it the run would stay parked and
    // finish() would time out.
    run.steps.clock.advance(1s);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.coordinator.phase().kind, Kind::cancelled);
    EXPECT_FALSE(run.steps.ready);
    EXPECT_EQ(run.steps.calls, (QStringList{u"start"_s, u"activate"_s, u"stop"_s, u"stop"_s}));
}

TEST(LocalMLXPreparationCoordinator, ReleasedItCancelsItsRun)
{
    // Held outside the block so that the steps and their clock outlive the coordinator, whose task
    // may still be unwinding after the coordinator is gone.
    auto steps = std::make_unique<FakeSteps>();
    steps->hanging = {u"mlx-whisper-small"_s};
    steps->installed = true;
    {
        LocalMLXPreparationCoordinator coordinator(*steps);
        coordinator.start(localRows(), []() -> QCoro::Task<void> { co_return; });
        ASSERT_TRUE(waitUntil([&] { return steps->clock.sleeperCount() == 1; }));
    }
    // The clock is not advanced, so the one-hour wait cannot run out. A count of zero shows that
    // destroying the coordinator cancelled it.
    EXPECT_TRUE(waitUntil([&] { return steps->clock.sleeperCount() == 0; }));
}

TEST(LocalMLXPreparationCoordinator, RealPartsPrepareAFreshProfileThenOnlyActivate)
{
    QTemporaryDir dir;
    // The service: two models as file lists, one as a package.
    const QString served = dir.path() + u"/served"_s;
    // The weights are 200 * 1024 = 204800 bytes, and the model.json beside them sits in a
    // subfolder, so a download has to recreate nested paths.
    tavik::test::writeFile(served + u"/models/mlx-whisper-small/weights.bin"_s, QByteArray(200 * 1024, 'w'));
    tavik::test::writeFile(served + u"/models/mlx-whisper-small/config/model.json"_s, "{}");
    tavik::test::writeFile(served + u"/models/mlx-qwen2.5-1.5b/model.safetensors"_s, "translation");
    tavik::test::writeFile(served + u"/models/mlx-qwen2.5-1.5b-summary.zip"_s,
                           tavik::test::zipOf({{"summary/model.safetensors", "summary"}}));
    const auto certificates = standin::TestCertificates::make(dir.path());
    standin::StandinDownloads service(served);
    ASSERT_TRUE(service.listen(0, certificates));
    // Port 0 lets the system choose a port, so the origin is known after listen() and the
    // catalogue has to be written after it.
    ASSERT_EQ(standin::StandinDownloads::writeModelCatalog(served, service.origin()), std::nullopt);

    // The runtime: the stand-in backend as the one the installation ships.
    const QString bundled = dir.path() + u"/install/libexec/local-mlx"_s;
    QDir().mkpath(bundled);
    QFile::link(QStringLiteral(TAVIK_STANDIN_PATH), bundled + u"/tavik-local-mlx"_s);
    // With an executable and a version file in the bundled folder the runtime counts as installed,
    // so no install phase is expected in any round.
    tavik::test::writeFile(bundled + u"/version.txt"_s, "0.1.0-embedded-1");
    LocalMLXRuntimeManager::Options runtimeOptions;
    runtimeOptions.places = {dir.path() + u"/local-backend"_s, dir.path() + u"/logs/local-mlx.log"_s, bundled};
    runtimeOptions.port = tavik::test::freePort();
    LocalMLXRuntimeManager runtime(runtimeOptions, Clock::system());

    ModelDownloadManager::Options modelOptions;
    modelOptions.modelsDir = dir.path() + u"/data/models"_s;
    modelOptions.downloadHost = service.origin().authority();
    modelOptions.files.folder = dir.path() + u"/downloads"_s;
    modelOptions.files.caFile = certificates.caFile;
    // Copied after the folder and CA file are set, so package downloads use the same two values.
    // Setting them later would leave this copy without them.
    modelOptions.packages = modelOptions.files;
    ModelDownloadManager models(modelOptions, Clock::system());

    ManagedPreparationSteps steps(runtime, models);
    LocalMLXPreparationCoordinator coordinator(steps);
    QStringList phases;
    QObject::connect(&coordinator, &LocalMLXPreparationCoordinator::phaseChanged,
                     [&] { phases << coordinator.phase().statusText(); });
    int activations = 0;
    const auto activate = [&]() -> QCoro::Task<void> {
        ++activations;
        co_return;
    };
    // Taken from the manager's own catalogue and not from localRows(), whose rows are built for a
    // different host.
    QList<TavikModelOption> selected;
    for (const TavikModelOption &option : models.catalog()) {
        if (option.localMLX)
            selected << option;
    }

    coordinator.start(selected, activate);
    // Allows 60000 ms, because this round does real downloads and starts a real process.
    ASSERT_TRUE(waitUntil([&] { return !coordinator.hasTask(); }, 60000));
    EXPECT_EQ(coordinator.phase().kind, Kind::ready) << coordinator.phase().message.toStdString();
    EXPECT_EQ(
        phases,
        (QStringList{u"正在下载语音识别 ASR：Whisper Small MLX"_s, u"正在下载实时翻译：Qwen2.5 1.5B MLX"_s,
                     u"正在下载会议总结：Qwen2.5 1.5B MLX"_s, u"正在启动并预热 MLX"_s, u"本地 MLX 已下载并启动"_s}));
    EXPECT_EQ(runtime.state().kind, LocalMLXRuntimeState::Kind::ready);
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(QFileInfo::exists(models.modelFolder(u"mlx-whisper-small"_s) + u"/config/model.json"_s));
    EXPECT_TRUE(QFileInfo::exists(models.modelFolder(u"mlx-qwen2.5-1.5b-summary"_s) + u"/summary/model.safetensors"_s));
    // The backend's log shows the environment it received. The newline in the search text makes
    // the whole path match, not just its beginning.
    const QString log = QString::fromUtf8(tavik::test::contents(runtimeOptions.places.logFile));
    EXPECT_TRUE(
        log.contains(u"env TAVIK_MLX_SUMMARY_MODEL="_s + models.modelFolder(u"mlx-qwen2.5-1.5b-summary"_s) + u'\n'));

    const int requests = int(service.requests().size());
    phases.clear();
    coordinator.start(selected, activate);
    ASSERT_TRUE(waitUntil([&] { return !coordinator.hasTask(); }));
    // The coordinator was already ready and stays so, hence no change is reported. A new
    // coordinator with a ready runtime does report one, as the "already ready" case shows.
    EXPECT_EQ(phases, QStringList());
    EXPECT_EQ(coordinator.phase().kind, Kind::ready);
    EXPECT_EQ(activations, 2);
    EXPECT_EQ(service.requests().size(), requests) << "nothing downloads again";
    // Stopped so that the next round has to start the runtime again, after the missing model is
    // back.
    tavik::test::awaitTask(runtime.stopAndWaitForExit(8s));

    // A model folder removed behind the manager's back is downloaded again, not handed to the
    // runtime missing.
    ASSERT_TRUE(QDir(models.modelFolder(u"mlx-qwen2.5-1.5b"_s)).removeRecursively());
    phases.clear();
    coordinator.start(selected, activate);
    ASSERT_TRUE(waitUntil([&] { return !coordinator.hasTask(); }, 60000));
    EXPECT_EQ(coordinator.phase().kind, Kind::ready) << coordinator.phase().message.toStdString();
    EXPECT_EQ(
        phases,
        (QStringList{u"正在下载实时翻译：Qwen2.5 1.5B MLX"_s, u"正在启动并预热 MLX"_s, u"本地 MLX 已下载并启动"_s}));
    EXPECT_TRUE(QFileInfo::exists(models.modelFolder(u"mlx-qwen2.5-1.5b"_s) + u"/model.safetensors"_s));
    // Ends the backend process before the temporary folder it uses is removed.
    tavik::test::awaitTask(runtime.stopAndWaitForExit(8s));
}
