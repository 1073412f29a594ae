#include "platform/keystore/KeychainCredentialStore.h"

#include "core/backend/BackendSettingsError.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <type_traits>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// A job that has not finished by the deadline is reported as this status (outside QtKeychain's
// own codes).
constexpr qint32 timedOutStatus = -1;

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
};

// QtKeychain only offers asynchronous jobs; the store's callers need the answer now, so the job
// runs in a local event loop bounded by `timeout`. The job deletes itself once it finishes, so
// one that outlives the deadline never calls back into a finished wait.
template<typename Job>
JobOutcome runJob(Job *job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(BackendCredentialStore::account);
    QEventLoop loop;
    JobOutcome outcome;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&outcome, &loop, job] {
        outcome.finished = true;
        outcome.error = job->error();
        outcome.errorString = job->errorString();
        if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>)
            outcome.data = job->binaryData();
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!outcome.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

BackendSettingsError failure(const QString &operation, const JobOutcome &outcome)
{
    if (!outcome.finished)
        return BackendSettingsError::keychainFailure(operation, timedOutStatus, u"密钥服务没有响应"_s);
    return BackendSettingsError::keychainFailure(operation, static_cast<qint32>(outcome.error),
                                                 outcome.errorString);
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

std::optional<QString> KeychainCredentialStore::readAPIKey()
{
    const JobOutcome outcome = runJob(new QKeychain::ReadPasswordJob(service), m_timeout);
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound)
        return std::nullopt;
    if (!outcome.finished || outcome.error != QKeychain::NoError)
        throw failure(u"读取"_s, outcome);
    QString key = QString::fromUtf8(outcome.data);
    if (key.toUtf8() != outcome.data)
        throw BackendSettingsError::invalidKeychainValue();
    return key;
}

void KeychainCredentialStore::writeAPIKey(const std::optional<QString> &key)
{
    if (!key) {
        const JobOutcome outcome = runJob(new QKeychain::DeletePasswordJob(service), m_timeout);
        if (outcome.finished
            && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound))
            return;
        throw failure(u"删除"_s, outcome);
    }
    // The Secret Service replaces an item with the same attributes, so one write covers both the
    // update and the first save; the failure names whichever of the two it was.
    bool existed = true;
    try {
        existed = readAPIKey().has_value();
    } catch (const BackendSettingsError &) {
    }
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setBinaryData(key->toUtf8());
    const JobOutcome outcome = runJob(job, m_timeout);
    if (outcome.finished && outcome.error == QKeychain::NoError)
        return;
    throw failure(existed ? u"更新"_s : u"保存"_s, outcome);
}

} // namespace tavik
