/*
 * Plays the server side of the feedback upload: handle takes a parsed request and returns the
 * answer to send. The script route is served first. Other requests are recorded without their
 * body, and then a queued misbehaviour, if there is one, takes the place of the real check.
 * Otherwise check goes through target, method, credential, content type and the multipart parts in
 * that order, and keep writes the result to disk. Problems with the form are thrown as Refusal,
 * which handle turns into an answer, so the parsing helpers return only on success.
 */
#include "StandinFeedback.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

// The optional fields tell an absent attribute from an empty one: filename="" yields a present but
// empty name, and expectTextPart refuses that as well.
struct Part {
    QByteArray name;
    std::optional<QByteArray> fileName;
    std::optional<QByteArray> contentType;
    QByteArray data;
};

// A refusal: the status and the reason sent back as the body.
struct Refusal {
    int status;
    QByteArray reason;
};

bool isUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(data);
    return !decoder.hasError();
}

// Splits a multipart body strictly: it starts with the first delimiter, every part has a
// Content-Disposition and at most a Content-Type, and the closing delimiter ends it.
QList<Part> parseParts(const QByteArray &body, const QByteArray &boundary)
{
    const QByteArray first = "--" + boundary + "\r\n";
    if (!body.startsWith(first))
        throw Refusal{400, "the body must begin with the first delimiter"};
    // The name must come before the file name, and neither may hold a quote or a line break.
    // Example: form-data; name="image"; filename="clipboard-1.png" captures image and
    // clipboard-1.png.
    static const QRegularExpression disposition(
        uR"re(^form-data; name="([^"\r\n]*)"(?:; filename="([^"\r\n]*)")?$)re"_s);
    // The leading CRLF belongs to the delimiter, not to the data before it, so a part's data keeps
    // only line breaks of its own.
    const QByteArray delimiter = "\r\n--" + boundary;
    QList<Part> parts;
    qsizetype position = first.size();
    while (true) {
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", position);
        if (headerEnd < 0)
            throw Refusal{400, "a part header does not end"};
        Part part;
        bool named = false;
        // headerEnd lies before the blank line's CRLF pair, so the last line has no '\r' left
        // while the earlier ones still end with one. That is why it is chopped only where present.
        for (const QByteArray &line : body.mid(position, headerEnd - position).split('\n')) {
            const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
            // Header names match in any letter case, but the value must fit the pattern exactly. A
            // second Content-Disposition fails the !named test and ends in the refusal below. The
            // 21 skipped bytes are the length of "content-disposition: ".
            if (text.toLower().startsWith("content-disposition: ") && !named) {
                const QRegularExpressionMatch match = disposition.match(QString::fromUtf8(text.mid(21)));
                if (!match.hasMatch())
                    throw Refusal{400, "malformed Content-Disposition: " + text};
                part.name = match.captured(1).toUtf8();
                if (match.hasCaptured(2))
                    part.fileName = match.captured(2).toUtf8();
                named = true;
            } else if (text.toLower().startsWith("content-type: ") && named && !part.contentType) {
                part.contentType = text.mid(14);
            } else {
                throw Refusal{400, "unexpected part header line: " + text};
            }
        }
        if (!named)
            throw Refusal{400, "a part without Content-Disposition"};
        const qsizetype dataStart = headerEnd + 4;
        // For an empty part the delimiter follows the blank line directly, so next equals
        // dataStart and the data is empty.
        const qsizetype next = body.indexOf(delimiter, dataStart);
        if (next < 0)
            throw Refusal{400, "a part is not closed by a delimiter"};
        part.data = body.mid(dataStart, next - dataStart);
        parts.append(std::move(part));
        const qsizetype after = next + delimiter.size();
        // After a delimiter there are two valid continuations: CRLF starts another part, and "--"
        // with CRLF must be the very last bytes of the body. Text after the closing delimiter, or
        // a missing final CRLF, is refused.
        if (body.sliced(after).startsWith("\r\n")) {
            position = after + 2;
        } else if (body.sliced(after) == "--\r\n") {
            return parts;
        } else {
            throw Refusal{400, "bytes after a delimiter, or after the closing delimiter"};
        }
    }
}

// The caller picks the part by index, so comparing the name also enforces the order of the parts.
// The index must exist, which check ensures by testing the list size first.
void expectTextPart(const Part &part, const QByteArray &name)
{
    if (part.name != name)
        throw Refusal{400, "expected the part \"" + name + "\", got \"" + part.name + '"'};
    if (part.fileName || part.contentType)
        throw Refusal{400, "the text part \"" + name + "\" carries a file name or a content type"};
    if (!isUtf8(part.data))
        throw Refusal{400, "the text part \"" + name + "\" is not UTF-8"};
}

} // namespace

// The whole header value is built once and later compared byte for byte. User "ab" with password
// "c" gives "Basic YWI6Yw==".
StandinFeedback::StandinFeedback(QString user, QString password, QString storeDirectory)
    : m_expectedAuthorization("Basic " + (user + u':' + password).toUtf8().toBase64()),
      m_store(std::move(storeDirectory))
{
}

// Turns one JSON object into one queued misbehaviour. When several keys are present, redirect wins
// over stall, stall over close, and close over status. A stall or close that is false counts as
// absent.
std::optional<QString> StandinFeedback::applyScript(const QJsonObject &script)
{
    FeedbackMisbehaviour misbehaviour;
    misbehaviour.times = script.value(u"times"_s).toInt(1);
    // Redirect is tested before status because a redirect script may carry a status of its own:
    // with "status": 302 it stays a redirect, and without one it uses 307.
    if (script.contains(u"redirect"_s)) {
        misbehaviour.kind = FeedbackMisbehaviour::Kind::redirect;
        misbehaviour.location = script.value(u"redirect"_s).toString().toUtf8();
        misbehaviour.status = script.value(u"status"_s).toInt(307);
    } else if (script.value(u"stall"_s).toBool()) {
        misbehaviour.kind = FeedbackMisbehaviour::Kind::stall;
    } else if (script.value(u"close"_s).toBool()) {
        misbehaviour.kind = FeedbackMisbehaviour::Kind::close;
    } else if (script.value(u"status"_s).isDouble()) {
        misbehaviour.status = script.value(u"status"_s).toInt();
    } else {
        return u"a script needs one of status, redirect, stall, close"_s;
    }
    // Appends to the queue, so a second script takes effect after the first has been used up.
    misbehave(misbehaviour);
    return std::nullopt;
}

HttpAnswer StandinFeedback::handle(const HttpRequest &request)
{
    // Handled before the recording and the queue, so setting up a script neither shows up in
    // received() nor uses up a misbehaviour.
    if (request.method == "POST" && request.target == "/_standin/script") {
        const QJsonDocument script = QJsonDocument::fromJson(request.body);
        const std::optional<QString> failure = script.isObject() ? applyScript(script.object())
                                                                 : std::optional(u"not a JSON object"_s);
        return failure ? HttpAnswer::respond(400, failure->toUtf8()) : HttpAnswer::respond(204);
    }
    // Kept without its body, so that a long run does not hold every upload in memory.
    HttpRequest seen = request;
    seen.body.clear();
    m_received.append(std::move(seen));
    if (!m_script.isEmpty()) {
        FeedbackMisbehaviour &next = m_script.front();
        // A copy is needed because removeFirst below destroys the element that next refers to.
        const FeedbackMisbehaviour current = next;
        // With times 2 the first request leaves 1 and the entry stays; the second reaches 0 and
        // removes it. A times of 0 or less still serves one request.
        if (--next.times <= 0)
            m_script.removeFirst();
        switch (current.kind) {
        case FeedbackMisbehaviour::Kind::status:
            return HttpAnswer::respond(current.status, "scripted status\n");
        case FeedbackMisbehaviour::Kind::redirect: {
            HttpAnswer answer = HttpAnswer::respond(current.status);
            answer.headers.append(std::pair<QByteArray, QByteArray>("Location", current.location));
            return answer;
        }
        case FeedbackMisbehaviour::Kind::stall:
            return HttpAnswer::stall();
        case FeedbackMisbehaviour::Kind::close:
            return HttpAnswer::close();
        }
    }
    try {
        return check(request);
    } catch (const Refusal &refusal) {
        return HttpAnswer::respond(refusal.status, refusal.reason + '\n');
    }
}

// The order of the tests decides which status a request with several problems gets: a GET on
// another path is 404, not 405, and the form is looked at only after the credential matched.
HttpAnswer StandinFeedback::check(const HttpRequest &request)
{
    if (request.target != "/tavik/feedback")
        return HttpAnswer::respond(404, "the only path is /tavik/feedback, without a query\n");
    if (request.method != "POST")
        return HttpAnswer::respond(405, "POST only\n");
    // The server stores header names in lower case. A missing header yields an empty value, which
    // cannot equal the expected one because that starts with "Basic ".
    if (request.headers.value("authorization") != m_expectedAuthorization) {
        HttpAnswer answer = HttpAnswer::respond(401, "missing or wrong Basic credential\n");
        answer.headers.append(std::pair<QByteArray, QByteArray>("WWW-Authenticate", "Basic realm=\"feedback\""));
        return answer;
    }
    // The captured boundary is what parseParts searches for. Its hex digits must be upper case.
    static const QRegularExpression contentType(
        u"^multipart/form-data; boundary=(tavik-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"_s);
    const QRegularExpressionMatch type = contentType.match(QString::fromLatin1(request.headers.value("content-type")));
    if (!type.hasMatch())
        throw Refusal{400, "Content-Type must be multipart/form-data with a tavik-<UUID> boundary"};

    const QList<Part> parts = parseParts(request.body, type.captured(1).toLatin1());
    // Must precede the access to parts[0] and parts[1] below.
    if (parts.size() < 2)
        throw Refusal{400, "the parts description and include_logs are required"};
    expectTextPart(parts[0], "description");
    expectTextPart(parts[1], "include_logs");
    if (parts[1].data != "true" && parts[1].data != "false")
        throw Refusal{400, "include_logs must be true or false"};
    // Index of the first image part: 2 without logs, 3 once a logs part has been taken.
    qsizetype next = 2;
    std::optional<QByteArray> logs;
    if (parts[1].data == "true") {
        if (parts.size() < 3)
            throw Refusal{400, "include_logs is true but there is no logs part"};
        expectTextPart(parts[2], "logs");
        static const QRegularExpression header(
            u"^tavik feedback diagnostics\nversion=\\S+ build=\\S+ generated_at=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n\n"_s);
        // Only the first 256 bytes are decoded, since both header lines and the blank line must
        // fit in there to match.
        if (!header.match(QString::fromUtf8(parts[2].data.left(256))).hasMatch())
            throw Refusal{400, "the logs do not begin with the two header lines"};
        if (parts[2].data.size() > maximumLogBytes)
            throw Refusal{413, "the logs are larger than 2 MiB"};
        logs = parts[2].data;
        next = 3;
    }
    QList<QByteArray> images;
    for (; next < parts.size(); ++next) {
        const Part &part = parts[next];
        if (part.name == "logs")
            throw Refusal{400, "a logs part although include_logs is false, or a second one"};
        // The expected name follows from the images taken so far: after two images the next must
        // be clipboard-3.png, so gaps, repeats and a changed order are refused. An absent file
        // name compares unequal and is refused too.
        const QByteArray fileName = "clipboard-" + QByteArray::number(images.size() + 1) + ".png";
        if (part.name != "image" || part.fileName != fileName)
            throw Refusal{400, "expected the image part " + fileName + " here, got \"" + part.name + '"'};
        if (part.contentType != "image/png")
            throw Refusal{400, "an image part must be Content-Type: image/png"};
        // Tested before the append, so the tenth image passes and an eleventh gets 413.
        if (images.size() == maximumImages)
            throw Refusal{413, "more than 10 images"};
        if (part.data.size() > maximumImageBytes)
            throw Refusal{413, fileName + " is larger than 10 MiB"};
        // The signature is compared first, so only data that starts like a PNG goes through a full
        // decode.
        if (!part.data.startsWith("\x89PNG\r\n\x1a\n") || QImage::fromData(part.data, "PNG").isNull())
            throw Refusal{400, fileName + " is not a PNG that decodes"};
        images.append(part.data);
    }
    // Reached after the last part has passed, so a refused form leaves nothing in the store.
    return keep(parts[0].data, logs, images);
}

HttpAnswer StandinFeedback::keep(const QByteArray &description, const std::optional<QByteArray> &logs,
                                 const QList<QByteArray> &images)
{
    QDir store(m_store);
    store.mkpath(u"."_s);
    // Counting the existing folders lets the numbers continue when a store is used again: with
    // three present, the next is feedback-0004.
    const qsizetype number = store.entryList({u"feedback-*"_s}, QDir::Dirs).size() + 1;
    const QString name = u"feedback-%1"_s.arg(qlonglong(number), 4, 10, QChar(u'0'));
    store.mkdir(name);
    // A short write counts as a failure just like a failed open. The Refusal thrown here reaches
    // the client as a 500 through handle.
    const auto write = [&](const QString &file, const QByteArray &data) {
        QFile out(store.filePath(name + u'/' + file));
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
            throw Refusal{500, "cannot keep " + file.toUtf8()};
    };
    write(u"description.txt"_s, description);
    if (logs)
        write(u"logs.txt"_s, *logs);
    for (qsizetype n = 0; n < images.size(); ++n)
        write(u"clipboard-%1.png"_s.arg(qlonglong(n + 1)), images[n]);
    // Comes after all writes, so a feedback whose writing was refused is not listed in accepted().
    m_accepted.append(store.filePath(name));
    HttpAnswer answer = HttpAnswer::respond(201, "{\"id\":\"" + name.toUtf8() + "\"}\n");
    answer.contentType = "application/json";
    return answer;
}

} // namespace tavik::standin
