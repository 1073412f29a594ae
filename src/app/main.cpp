#include "app/ApplicationIdentity.h"
#include "app/demo/UIPreviewCaptureSources.h"
#include "app/demo/UIPreviewDictation.h"
#include "app/demo/UIPreviewDirector.h"
#include "app/demo/UIPreviewFiles.h"
#include "app/demo/UIPreviewFixtures.h"
#include "app/demo/UIPreviewFrameLog.h"
#include "app/dictation/DictationController.h"
#include "app/dictation/DictationToggleChannel.h"
#include "app/live/AnimationPace.h"
#include "app/live/LiveCaptionAppearance.h"
#include "app/model/AppModel.h"
#include "app/runtime/LocalRuntime.h"
#include "app/settings/BackendSettings.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/LaunchArguments.h"
#include "app/shell/LaunchOptions.h"
#include "app/shell/PreviewAppearance.h"
#include "app/shell/SceneGraphChoice.h"
#include "app/shell/ToolkitTranslation.h"
#include "app/speakers/SpeakerNameRules.h"
#include "app/update/ApplicationUpdateError.h"
#include "app/update/ApplicationUpdateManager.h"
#include "core/build/BuildSettings.h"
#include "core/build/BuildSettingsValues.h"
#include "core/crash/CrashReports.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/keystore/KeychainCredentialStore.h"
#include "platform/logging/LogSink.h"
#include "platform/paths/Paths.h"

#include <QApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <QtQml/qqmlextensionplugin.h>

#include <unistd.h>

#ifdef TAVIK_DEVELOPER_OVERRIDES
#include <climits>
#include <thread>
#endif

Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;

#ifdef TAVIK_DEVELOPER_OVERRIDES
namespace {

// Calls itself until the stack of the thread it runs on is gone.
[[gnu::noinline]] unsigned exhaustStack(unsigned depth)
{
    volatile char frame[4096];
    frame[depth % sizeof frame] = char(depth);
    if (depth == UINT_MAX)
        return frame[0];
    return exhaustStack(depth + 1) + frame[0];
}

} // namespace
#endif

int main(int argc, char *argv[])
{
    // The toggle command only asks the running tavik: no window, no log of its own, and no words of
    // the toolkit's on the user's terminal, only its answer.
    if (tavik::DictationToggleChannel::isRequested(argc, argv)) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        QCoreApplication command(argc, argv);
        return tavik::DictationToggleChannel::request(tavik::DictationToggleChannel::defaultPath());
    }
    // Live windows are translucent where a compositor allows: an alpha visual, chosen before any window exists.
    QQuickWindow::setDefaultAlphaBuffer(true);
    // A widget application: the save dialog without a desktop portal is the toolkit's own.
    QApplication application(argc, argv);
    tavik::applyApplicationIdentity(application);
    // The driver is asked how it draws while the rest starts up.
    tavik::SceneGraphChoice sceneGraph;

    tavik::CrashReports::install(tavik::CrashReports::defaultFolder(), "tavik", tavik::build_values::version,
                                 tavik::build_values::buildNumber);
#ifdef TAVIK_DEVELOPER_OVERRIDES
    // The crash report of a thread other than the main one whose stack runs out.
    if (qEnvironmentVariableIsSet("TAVIK_DEV_OVERFLOW_THREAD_STACK")) {
        std::fprintf(stderr, "developer override in use variable=TAVIK_DEV_OVERFLOW_THREAD_STACK\n");
        std::thread([] { exhaustStack(0); }).join();
    }
#endif
    tavik::LogSink sink({.directory = tavik::Paths::logsDir()});
    qCInfo(lcApp).noquote() << "application started version=" TAVIK_VERSION;
    // Every dialog, button and error text of the toolkit's speaks Chinese from the first window on.
    tavik::ToolkitTranslation::installOnApplication();

    // A misused demo argument or a sample that does not decode ends the launch before any window.
    const QStringList arguments = QCoreApplication::arguments();
    tavik::LaunchArguments::UIPreviewLaunch launch;
    try {
        launch = tavik::LaunchArguments::parse(arguments, tavik::LaunchOptions::screenDisplayIDs());
        if (launch.stage)
            tavik::UIPreviewFixtures::load();
    } catch (const tavik::Error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return tavik::LaunchArguments::launchRefusedExitStatus;
    }
    tavik::LaunchOptions launchOptions(launch);
    tavik::LaunchOptions::setInstance(&launchOptions);

    tavik::AppDelegate::install(application);
    tavik::applyPreviewAppearance(launch.appearance);

    // A demo touches no preference, no key, no data and no network: what keeps preferences of its
    // own (the caption colour, dictation's shortcut, the update alert's answers) keeps them in a
    // throwaway folder, where its data and cache folders are too (the demo meeting's recording, which
    // its review plays and its discard removes), the connection settings stay in memory, and its
    // updates have no update service.
    std::optional<QTemporaryDir> demoFolder;
    if (launch.stage) {
        // Without its own folder a demo would write into the user's.
        demoFolder.emplace();
        if (!demoFolder->isValid()) {
            std::fprintf(stderr, "demo folder unavailable: %s\n", qPrintable(demoFolder->errorString()));
            return tavik::LaunchArguments::launchRefusedExitStatus;
        }
        tavik::UIPreviewFiles::useFolder(demoFolder->path());
        try {
            tavik::UIPreviewFiles::writeMeetingRecording();
        } catch (const std::exception &error) {
            qCWarning(lcApp).noquote() << u"UI preview recording unavailable error=%1"_s.arg(
                tavik::describeErrorForLog(error));
        }
    }
    const QString preferencesPath = tavik::BackendSettings::defaultPreferencesPath();
    const QString ownPreferencesPath = demoFolder ? demoFolder->filePath(u"tavik.conf"_s) : preferencesPath;

    // The objects that live as long as the process, in this order. The local runtime (its process,
    // the model downloads, the preparation) outlives the settings that read it and the model that
    // its preparation switches over to it.
    if (!launch.stage)
        tavik::LiveCaptionAppearance::prepareForLaunch(preferencesPath);
    tavik::LiveCaptionAppearance captionAppearance(ownPreferencesPath);
    tavik::LiveCaptionAppearance::setInstance(&captionAppearance);
    tavik::SpeakerNameRules speakerNameRules(launch.stage ? tavik::UIPreviewFixtures::speakerEditorSegmentID()
                                                          : std::optional<qint64>());
    tavik::SpeakerNameRules::setInstance(&speakerNameRules);
    tavik::LocalRuntime localRuntime;
    tavik::BackendSettings settings(preferencesPath, std::make_unique<tavik::KeychainCredentialStore>(),
                                    launch.stage ? tavik::BackendSettings::Storage::memoryOnly
                                                 : tavik::BackendSettings::Storage::persistent,
                                    &localRuntime);
    tavik::ApplicationUpdateSettings updateSettings =
        tavik::ApplicationUpdateSettings::fromBuildSettings(tavik::BuildSettings::compiledIn());
    if (launch.stage)
        updateSettings.updateHost.clear();
    tavik::DictationControllerParts dictationParts;
    dictationParts.preferencesPath = ownPreferencesPath;
    if (launch.stage)
        dictationParts.probe = std::make_unique<tavik::UIPreviewDictationProbe>(settings);
    // A demo stage runs on the samples' backend and captures, watches no applications, and its
    // director sets the stage's scene on the model.
    const auto dictation = [&](tavik::DictationStartGate &gate) {
        dictationParts.startGate = &gate;
        return std::make_unique<tavik::DictationController>(settings, std::move(dictationParts));
    };
    tavik::UIPreviewDirector *director = nullptr;
    tavik::AppModel model(settings, tavik::Clock::system(), dictation,
                          launch.stage ? tavik::uiPreviewLaunchSeams(*launch.stage, &director) : tavik::LaunchSeams{});
    // A demo launch logs each window's picture at rest, which its animations and pictures wait for.
    std::optional<tavik::UIPreviewFrameLog> frameLog;
    if (director) {
        director->request(*launch.stage, launch.backgroundOpacity);
        frameLog.emplace();
        director->holdAnimationsUntilDrawn();
        QObject::connect(&*frameLog, &tavik::UIPreviewFrameLog::windowDrawn, &model,
                         [director](const QString &window) { director->noteWindowDrawn(window); });
    }
    // What a desktop's own shortcut settings run where it lets no program bind a hot key.
    tavik::DictationToggleChannel toggleChannel;
    if (!launch.stage) {
        toggleChannel.setHandler([dictation = QPointer<tavik::DictationController>(
                                      model.dictation())]() -> QCoro::Task<tavik::DictationPressOutcome> {
            if (!dictation)
                co_return tavik::DictationPressOutcome{false, u"tavik 正在退出"_s};
            auto pressing = dictation->handleShortcutPress();
            co_return co_await pressing;
        });
        toggleChannel.listen();
    }
    tavik::ApplicationUpdateManager updates(ownPreferencesPath, updateSettings);
    // The hand-off ends the process; it does so only where quitting loses nothing, on the start screen.
    updates.setInstallGate([&model] { return model.updateInstallRefusal(); });
    // What went wrong in the last install, said once, where every failure is said.
    if (!launch.stage) {
        if (const std::optional<QString> failure = updates.takeUnreportedInstallFailure()) {
            const auto told = tavik::ApplicationUpdateError::installerFailed(*failure);
            model.report(told,
                         told.kind() == tavik::ApplicationUpdateError::Case::installerLeftOldFolder
                             ? u"上次更新已安装，但未清理完毕"_s
                             : u"上次更新未完成，已继续使用当前版本"_s);
        }
    }
    tavik::AppModel::setInstance(&model);
    tavik::ApplicationUpdateManager::setInstance(&updates);

    sceneGraph.apply();
    // Animations step on a timer of the application's own, fewer a second while a live window shows.
    tavik::AnimationPace::install();
    QQmlApplicationEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(u"qrc:/Tavik/Views/Main.qml"_s));
    if (engine.rootObjects().isEmpty())
        return 1;
    // The installer waits for this process to end before it swaps the folders, and closing the
    // windows and taking the scene apart would cost it most of a second. Away from a meeting
    // nothing here holds unwritten data (settings are synced as they change, the log as it is
    // written), and the install gate keeps the hand-off there, so the process ends as it stands.
    QObject::connect(&updates, &tavik::ApplicationUpdateManager::handedOff, &model, [] {
        std::fflush(nullptr);
        ::_exit(0);
    });
    return QGuiApplication::exec();
}
