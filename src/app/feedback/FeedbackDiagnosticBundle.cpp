/*
 * Gathers three texts, joins them in a fixed order behind a short header and bounds the whole in
 * bytes. The application log runs line by line through one filter that spans all its rotated
 * files, so they must be read oldest first, while the updater's log and the crash reports are read
 * as plain file tails. Folders or files that do not exist just add nothing, but one that exists
 * and cannot be read throws, which ends the whole collection.
 */
#include "app/feedback/FeedbackDiagnosticBundle.h"

#include "app/feedback/FeedbackServiceError.h"
#include "core/build/BuildSettings.h"
#include "platform/paths/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace tavik::FeedbackDiagnosticBundle {

namespace {

constexpr qint64 readBlockBytes = 1 << 20;
const QString logBaseName = u"tavik.log"_s;

FeedbackServiceError unreadable(const QString &path, const QString &reason)
{
    return FeedbackServiceError::diagnosticsFailed(u"cannot read %1: %2"_s.arg(path, reason));
}

// Cut to whole milliseconds, the precision of the log's time stamps.
QDateTime utc(WallTime time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The log files oldest first: tavik.log.<N> … tavik.log.1, then tavik.log; missing ones are skipped.
QStringList logFilesOldestFirst(const QString &directory)
{
    const QDir dir(directory);
    std::vector<std::pair<qint64, QString>> rotated;
    // QDir::System also lists broken symbolic links, so such a rotated log fails at open instead
    // of being passed over.
    const QStringList names = dir.entryList({logBaseName + u".*"_s}, QDir::Files | QDir::System);
    for (const QString &name : names) {
        bool ok = false;
        const qint64 index = name.mid(logBaseName.size() + 1).toLongLong(&ok);
        // The number must print back as it was written: "tavik.log.2" counts, while "tavik.log.02"
        // and "tavik.log.old" do not. Thus no two files share an index and the sort below needs no
        // rule for ties.
        if (ok && index > 0 && name.mid(logBaseName.size() + 1) == QString::number(index))
            rotated.emplace_back(index, dir.filePath(name));
    }
    // Compared as numbers, so that 10 comes before 9 and 9 before 2.
    std::sort(rotated.begin(), rotated.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList files;
    for (const auto &entry : rotated)
        files.append(entry.second);
    if (QFileInfo::exists(dir.filePath(logBaseName)))
        files.append(dir.filePath(logBaseName));
    return files;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the sink's lines ("2026-12-14T05:13:05.123Z info com.tavik.app.transport: text") and keeps
// the wanted ones with their continuation lines, holding no more than a bounded tail in memory.
class LogFilter {
public:
    // The cutoff is kept as text in the shape of the log's stamps. With fixed width and UTC
    // throughout, comparing bytes is then the same as comparing times, and no line needs its date
    // parsed.
    explicit LogFilter(WallTime now) : m_cutoff(utc(now - logWindow).toString(Qt::ISODateWithMs).toLatin1()) {}

    void line(const char *begin, qsizetype length)
    {
        // A continuation line gives no verdict and so shares the fate of the entry above it, even
        // across a file boundary. Continuation lines before the first header are dropped, as
        // m_keeping starts false.
        if (const std::optional<bool> keep = headerVerdict(begin, length))
            m_keeping = *keep;
        if (!m_keeping)
            return;
        m_kept.append(begin, length);
        // Trimming waits until twice the limit is held, so the costly move to the front happens
        // once per logLimit bytes or so and not at every line.
        if (m_kept.size() > 2 * logLimit)
            m_kept.remove(0, m_kept.size() - logLimit);
    }

    QByteArray tail() const { return boundedData(m_kept, logLimit); }

private:
    static constexpr qsizetype stampLength = 24; // "YYYY-MM-DDTHH:MM:SS.mmmZ"

    // Nothing when the line is a continuation; otherwise whether its entry is kept.
    std::optional<bool> headerVerdict(const char *p, qsizetype n) const
    {
        if (n < stampLength + 1 || p[stampLength] != ' ')
            return std::nullopt;
        static constexpr char shape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
        for (qsizetype i = 0; i < stampLength; ++i) {
            // Only the form is checked: digits where the shape has 'd', the very same character
            // elsewhere.
            if (shape[i] == 'd' ? !isDigit(p[i]) : p[i] != shape[i])
                return std::nullopt;
        }
        // The length check comes first because memcmp reads stampLength bytes of the cutoff. An
        // entry exactly at the cutoff is kept: with a cutoff of 2026-12-14T05:13:05.123Z, one
        // stamped 05:13:05.122Z that day is dropped.
        if (m_cutoff.size() != stampLength || std::memcmp(p, m_cutoff.constData(), stampLength) < 0)
            return false;
        const QByteArrayView rest(p + stampLength + 1, n - stampLength - 1);
        const qsizetype space = rest.indexOf(' ');
        if (space <= 0)
            return false;
        const QByteArrayView level = rest.first(space);
        // From here on a refusal is false, not nullopt, so that the continuation lines of an
        // unwanted entry go with it.
        if (level != "info" && level != "warning" && level != "error" && level != "fault")
            return false;
        const QByteArrayView category = rest.sliced(space + 1);
        return category.startsWith("com.tavik.app.") && category.indexOf(": ") > 0;
    }

    QByteArray m_cutoff;
    QByteArray m_kept;
    bool m_keeping = false;
};

// Reads in blocks, with `carry` holding a line that a block's end has split. If one block ends in
// "warn" and the next starts with "ing ", the filter still sees the line in one piece.
void filterFile(const QString &path, LogFilter &filter)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(path, file.errorString());
    QByteArray block(readBlockBytes, Qt::Uninitialized);
    QByteArray carry;
    while (true) {
        const qint64 read = file.read(block.data(), block.size());
        if (read < 0)
            throw unreadable(path, file.errorString());
        if (read == 0)
            break;
        const char *data = block.constData();
        qsizetype start = 0;
        while (start < read) {
            const void *found = std::memchr(data + start, '\n', size_t(read - start));
            if (!found) {
                carry.append(data + start, read - start);
                break;
            }
            // The line keeps its newline, since the filter joins kept lines without adding any.
            const qsizetype end = static_cast<const char *>(found) - data + 1;
            if (carry.isEmpty()) {
                filter.line(data + start, end - start);
            } else {
                carry.append(data + start, end - start);
                filter.line(carry.constData(), carry.size());
                carry.clear();
            }
            start = end;
        }
    }
    // The last line may lack a newline.
    if (!carry.isEmpty())
        filter.line(carry.constData(), carry.size());
}

} // namespace

Sources Sources::standard(const BuildSettings &settings)
{
    // The updater keeps its log beside tavik's state folder, not inside it.
    const QString stateHome = QFileInfo(Paths::stateDir()).path();
    return {
        .logsDirectory = Paths::logsDir(),
        .updaterLogPath = stateHome + u"/tavik-updater.log"_s,
        .crashDirectory = Paths::stateDir() + u"/crash"_s,
        .version = settings.version,
        .build = settings.buildNumber,
    };
}

QString collect(const Sources &sources, WallTime now)
{
    const QString log = recentApplicationLog(sources.logsDirectory, now);
    const QString updater = recentUpdaterLog(sources.updaterLogPath);
    const QString crashes = recentCrashReports(sources.crashDirectory, now);

    const auto orUnknown = [](const QString &value) { return value.isEmpty() ? u"unknown"_s : value; };
    const QByteArray header =
        (u"tavik feedback diagnostics\nversion="_s + orUnknown(sources.version) + u" build="_s
         + orUnknown(sources.build) + u" generated_at="_s + utc(now).toString(Qt::ISODate) + u"\n\n"_s)
            .toUtf8();
    // The bound drops bytes from the front, so the oldest log lines go first and the crash reports
    // last. With a full log, a full updater tail and three full reports, 2,097,152 - 131,072 - 3 ×
    // 262,144 leaves 1,179,648 bytes for the log, less header and headings.
    const QByteArray body = (log + updater + crashes).toUtf8();
    return QString::fromUtf8(header + boundedData(body, totalLimit - header.size()));
}

QString recentApplicationLog(const QString &logsDirectory, WallTime now)
{
    LogFilter filter(now);
    for (const QString &path : logFilesOldestFirst(logsDirectory))
        filterFile(path, filter);
    return QString::fromUtf8(filter.tail());
}

QString recentUpdaterLog(const QString &path)
{
    // exists() follows links and is false for a dangling one. The second test sends that case on
    // to the read, which throws, so only a path with nothing there counts as no log.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return {};
    return u"\n\n--- updater log ---\n"_s + QString::fromUtf8(boundedFileData(path, updaterLogLimit));
}

QString recentCrashReports(const QString &directory, WallTime now)
{
    const QFileInfo folder(directory);
    // No folder means no reports, whereas a folder that cannot be listed is an error.
    if (!folder.exists())
        return {};
    if (!folder.isDir() || !folder.isReadable())
        throw unreadable(directory, u"not a readable folder"_s);

    // 604,800 seconds are seven days.
    const QDateTime cutoff = utc(now - crashReportMaximumAge);
    struct Report {
        QFileInfo info;
        QDateTime date;
    };
    std::vector<Report> reports;
    const QFileInfoList entries = QDir(directory).entryInfoList(QDir::Files | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString suffix = entry.suffix().toLower();
        if (!entry.fileName().toLower().startsWith(u"tavik"_s) || (suffix != u"ips"_s && suffix != u"crash"_s))
            continue;
        // A report's age is the file's modification time; nothing is read from its name or
        // content.
        const QDateTime date = entry.lastModified();
        if (date.isValid() && date >= cutoff)
            reports.push_back({entry, date});
    }
    // Newest first, so that the cap below drops the oldest. Being stable, the sort leaves reports
    // of the same time in name order.
    std::stable_sort(reports.begin(), reports.end(), [](const Report &a, const Report &b) { return a.date > b.date; });

    QString text;
    for (qsizetype i = 0; i < qsizetype(reports.size()) && i < maximumCrashReports; ++i) {
        text += u"\n\n--- crash report: "_s + reports[size_t(i)].info.fileName() + u" ---\n"_s
            + QString::fromUtf8(boundedFileData(reports[size_t(i)].info.filePath(), crashReportLimit));
    }
    return text;
}

// Seeks past the start instead of reading and discarding it: for a file of 200,000 bytes and a
// limit of 131,072, reading starts at 68,928. The cut falls on a byte, so the result may begin in
// the middle of a line.
QByteArray boundedFileData(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(path, file.errorString());
    const qint64 size = file.size();
    if (size > limit && !file.seek(size - limit))
        throw unreadable(path, file.errorString());
    QByteArray data = file.readAll();
    // readAll has no failure value of its own and may return partial data, so the file's error
    // state decides.
    if (file.error() != QFileDevice::NoError)
        throw unreadable(path, file.errorString());
    return data;
}

// Keeps the end of the data. A limit of zero or less gives nothing, which collect can meet when
// the header alone uses up totalLimit.
QByteArray boundedData(const QByteArray &data, qint64 limit)
{
    if (limit <= 0)
        return {};
    return data.size() <= limit ? data : data.right(limit);
}

} // namespace tavik::FeedbackDiagnosticBundle
