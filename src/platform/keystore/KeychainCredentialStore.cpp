#include "platform/keystore/KeychainCredentialStore.h"

#include "core/async/Wake.h"
#include "platform/keystore/KeyStoreError.h"

#include <qt6keychain/keychain.h>
#include <QTimer>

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

// Awaits the job's end or the deadline, whichever comes first, with the event loop running as
// usual. The job deletes itself once it finishes, and one that outlives the deadline finds this
// frame's connections gone.
template<typename Job>
QCoro::Task<JobOutcome> runJob(Job *job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(BackendCredentialStore::account);
    JobOutcome outcome;
    Wake wake;
    QObject::connect(job, &QKeychain::Job::finished, &wake, [&outcome, &wake, job] {
        outcome.finished = true;
        outcome.error = job->error();
        outcome.errorString = job->errorString();
        if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>)
            outcome.data = job->binaryData();
        wake.wakeLater();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &wake, [&wake] { wake.wakeLater(); });
    deadline.start(timeout);
    job->start();
    co_await wake.woken();
    co_return outcome;
}

KeyStoreError failure(const QString &operation, const JobOutcome &outcome)
{
    if (!outcome.finished)
        return KeyStoreError::failure(operation, timedOutStatus, u"密钥服务没有响应"_s);
    return KeyStoreError::failure(operation, static_cast<qint32>(outcome.error), outcome.errorString);
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::readAPIKey()
{
    auto reading = runJob(new QKeychain::ReadPasswordJob(service), m_timeout);
    const JobOutcome outcome = co_await reading;
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (!outcome.finished || outcome.error != QKeychain::NoError)
        throw failure(u"读取"_s, outcome);
    QString key = QString::fromUtf8(outcome.data);
    if (key.toUtf8() != outcome.data)
        throw KeyStoreError::invalidValue();
    co_return key;
}

QCoro::Task<void> KeychainCredentialStore::writeAPIKey(std::optional<QString> key)
{
    if (!key) {
        auto deleting = runJob(new QKeychain::DeletePasswordJob(service), m_timeout);
        const JobOutcome outcome = co_await deleting;
        if (outcome.finished && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound))
            co_return;
        throw failure(u"删除"_s, outcome);
    }
    // The Secret Service replaces an item with the same attributes, so one write covers both the
    // update and the first save; the failure names whichever of the two it was.
    bool existed = true;
    try {
        auto reading = readAPIKey();
        existed = (co_await reading).has_value();
    } catch (const KeyStoreError &) {
    }
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setBinaryData(key->toUtf8());
    auto writing = runJob(job, m_timeout);
    const JobOutcome outcome = co_await writing;
    if (outcome.finished && outcome.error == QKeychain::NoError)
        co_return;
    throw failure(existed ? u"更新"_s : u"保存"_s, outcome);
}

} // namespace tavik
