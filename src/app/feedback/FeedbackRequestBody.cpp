/*
 * Builds the upload in memory by appending to a single byte array. The boundary given to build()
 * must also go to contentType(), because the receiver splits the body at the boundary named in
 * that header.
 */
#include "app/feedback/FeedbackRequestBody.h"

namespace tavik::FeedbackRequestBody {

namespace {

void appendField(QByteArray &body, const QByteArray &boundary, const char *name, const QByteArray &value)
{
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += "\"\r\n\r\n" + value + "\r\n";
}

} // namespace

QByteArray boundary(const QUuid &uuid)
{
    return "tavik-" + uuid.toByteArray(QUuid::WithoutBraces).toUpper();
}

QByteArray contentType(const QByteArray &boundary)
{
    return "multipart/form-data; boundary=" + boundary;
}

QByteArray build(const QByteArray &boundary, const QString &description, const std::optional<QString> &logs,
                 const QList<QByteArray> &imagePNGs)
{
    const QByteArray logBytes = logs ? logs->toUtf8() : QByteArray();
    // One UTF-16 unit takes at most 3 bytes in UTF-8, so this covers any description; 512 and 200
    // allow for delimiters and part headers. A low estimate would only cost a reallocation.
    qsizetype size = description.size() * 3 + logBytes.size() + 512;
    for (const QByteArray &png : imagePNGs)
        size += png.size() + 200;
    QByteArray body;
    body.reserve(size);

    appendField(body, boundary, "description", description.toUtf8());
    appendField(body, boundary, "include_logs", logs ? "true" : "false");
    if (logs)
        appendField(body, boundary, "logs", logBytes);
    // Numbered from 1 for the file names: imagePNGs[0] goes out as clipboard-1.png.
    for (qsizetype n = 1; n <= imagePNGs.size(); ++n) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"clipboard-"
            + QByteArray::number(n) + ".png\"\r\nContent-Type: image/png\r\n\r\n";
        body += imagePNGs[n - 1];
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

} // namespace tavik::FeedbackRequestBody
