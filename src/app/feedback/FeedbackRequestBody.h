#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavik {

// The multipart body of one feedback upload, laid out byte for byte: the description, the
// include_logs flag, the logs when they go along, one "image" file part per PNG, the closing
// delimiter. Nothing precedes the first delimiter or follows the last.
namespace FeedbackRequestBody {

// "tavik-" and the UUID in upper case: 42 characters.
QByteArray boundary(const QUuid &uuid);
QByteArray contentType(const QByteArray &boundary);
// `logs` is present exactly when the logs go along.
QByteArray build(const QByteArray &boundary, const QString &description, const std::optional<QString> &logs,
                 const QList<QByteArray> &imagePNGs);

} // namespace FeedbackRequestBody

} // namespace tavik
