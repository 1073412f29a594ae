#include "app/runtime/LocalRuntime.h"

#include "AwaitTask.h"
#include "LogCapture.h"
#include "PrivateLocalRuntime.h"
#include "ScopedEnv.h"
#include "WaitUntil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using Kind = LocalMLXPreparationPhase::Kind;

namespace {

// Everything present: a run goes straight to the start and the activation.
class ReadySteps : public LocalMLXPreparationSteps {
public:
    explicit ReadySteps(QStringList &calls) : m_calls(calls) {}
    bool isRuntimeInstalled() const override { return true; }
    bool isRuntimeReady() const override { return m_ready; }
    QCoro::Task<void> installRuntime(CancelToken) override { co_return; }
    QCoro::Task<void> startRuntime(QMap<QString, QString>, CancelToken) override
    {
        m_calls << u"start"_s;
        m_ready = true;
        co_return;
    }
    void stopRuntime() override { m_ready = false; }
    TavikModelDownloadState modelState(const QString &) const override
    {
        return {TavikModelDownloadState::Kind::downloaded, {}};
    }
    QCoro::Task<void> downloadModel(TavikModelOption, CancelToken) override { co_return; }
    QString modelFolder(const QString &id) const override { return u"/models/"_s + id; }

private:
    QStringList &m_calls;
    bool m_ready = false;
};

class SwitchError : public Error {
public:
    SwitchError() : Error(u"本地 MLX 已启动，但连接检查失败：connection refused"_s) {}
};

class FakeHost : public QObject, public LocalRuntimeHost {
public:
    explicit FakeHost(QStringList &calls) : m_calls(calls) {}
    QCoro::Task<void> useLocalRuntime() override
    {
        m_calls << u"switch"_s;
        if (fails)
            throw SwitchError();
        co_return;
    }
    QCoro::Task<void> localRuntimeDidStop() override
    {
        m_calls << u"stopped"_s;
        co_return;
    }
    bool fails = false;

private:
    QStringList &m_calls;
};

QList<TavikModelOption> localRows(const LocalRuntime &local)
{
    QList<TavikModelOption> rows;
    for (const TavikModelOption &option : local.models().catalog()) {
        if (option.localMLX
            && std::none_of(rows.cbegin(), rows.cend(), [&](const auto &row) { return row.kind == option.kind; }))
            rows << option;
    }
    return rows;
}

struct Owner {
    QTemporaryDir folder;
    QStringList calls;
    std::unique_ptr<LocalRuntime> local =
        test::privateLocalRuntime(folder.path(), Clock::system(), std::make_unique<ReadySteps>(calls));

    LocalMLXPreparationPhase prepare()
    {
        local->prepare(localRows(*local));
        EXPECT_TRUE(test::waitUntil([&] { return !local->preparation().hasTask(); }));
        return local->preparation().phase();
    }
};

} // namespace

// The owner runs the whole way from the button to a runtime answering as the backend: the
// preparation's last step is the application's switch, and its failure is the preparation's.
TEST(LocalRuntime, PreparationEndsWithTheHostsSwitch)
{
    {
        SCOPED_TRACE("switched");
        Owner owner;
        FakeHost host(owner.calls);
        owner.local->setHost(&host, &host);
        EXPECT_EQ(owner.prepare().kind, Kind::ready);
        EXPECT_EQ(owner.calls, (QStringList{u"start"_s, u"switch"_s}));
    }
    {
        SCOPED_TRACE("the switch's check fails");
        Owner owner;
        FakeHost host(owner.calls);
        host.fails = true;
        owner.local->setHost(&host, &host);
        EXPECT_EQ(owner.prepare(), LocalMLXPreparationPhase::failed(SwitchError().description()));
    }
    {
        SCOPED_TRACE("no application to switch, or one already gone");
        Owner owner;
        EXPECT_EQ(owner.prepare(), LocalMLXPreparationPhase::failed(u"本地 MLX 尚未接入应用"_s));
        auto host = std::make_unique<FakeHost>(owner.calls);
        owner.local->setHost(host.get(), host.get());
        host.reset();
        EXPECT_EQ(owner.prepare(), LocalMLXPreparationPhase::failed(u"本地 MLX 尚未接入应用"_s));
        EXPECT_FALSE(owner.calls.contains(u"switch"_s));
    }
}

TEST(LocalRuntime, StopPutsThePreparationBackAndTheConnectionFollows)
{
    Owner owner;
    FakeHost host(owner.calls);
    owner.local->setHost(&host, &host);
    ASSERT_EQ(owner.prepare().kind, Kind::ready);
    owner.calls.clear();

    test::awaitTask(owner.local->stop(8s));
    EXPECT_EQ(owner.local->preparation().phase(), LocalMLXPreparationPhase{});
    EXPECT_EQ(owner.calls, QStringList{u"stopped"_s});
}

// An override that Qt's strict reading refuses, whatever its password holds, is told by its scheme
// and a host that is no part of the password, or not at all: in the preparation's failure, the
// runtime's state and every log line.
TEST(LocalRuntime, AnOverrideThatIsNoURLKeepsItsPasswordToItself)
{
    const QString unreadable = u"地址无法解析"_s;
    const struct {
        const char *typed;
        QString told;
    } rows[] = {
        {"https://someone:hunter2@dl.example/m json", u"https://dl.example"_s},
        {"https://someone:hun/ter2@dl.example/m.json", u"https://dl.example"_s},
        {"https://someone:hunter#2@dl.example/m.json", u"https://dl.example"_s},
        {"https://someone:hunter?2@dl.example/m.json", u"https://dl.example"_s},
        {"https://someone:hunter@2@dl.example/m.json", u"https://dl.example"_s},
        {"https://someone:hun ter2@dl.example:8443/m.json", u"https://dl.example"_s},
        {"https://someone@corp.example:hun/ter2@dl.example/m.json", u"https://dl.example"_s},
        {"https://someone:hunter@ter2/x y@dl.example/m.json", unreadable},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed);
        QTemporaryDir folder;
        const test::ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", row.typed);
        const test::LogCapture log;
        auto local = test::privateLocalRuntime(folder.path());
        local->prepare(localRows(*local));
        ASSERT_TRUE(test::waitUntil([&] { return !local->preparation().hasTask(); }));
        const QString expected = u"本地 MLX 运行组件清单地址无效："_s + row.told;
        EXPECT_EQ(local->preparation().phase(), LocalMLXPreparationPhase::failed(expected));
        EXPECT_EQ(local->runtime().state(), LocalMLXRuntimeState::failed(expected));
        const QString logged = log.lines().join(u'\n');
        EXPECT_TRUE(logged.contains(u"local MLX preparation failed"_s)) << logged.toStdString();
        EXPECT_TRUE(logged.contains(u"manifest override is invalid value="_s + row.told)) << logged.toStdString();
        for (const QString &secret : {u"hunter"_s, u"ter2"_s, u"someone"_s})
            EXPECT_FALSE(logged.contains(secret)) << logged.toStdString();
    }
}
