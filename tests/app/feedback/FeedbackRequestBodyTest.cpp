/*
 * Checks the multipart/form-data body of a feedback request byte for byte, without a network. A
 * boundary is made from a UUID, then given both to the Content-Type header and to the body
 * builder, so the two must agree on it. The builder writes the text parts first, then the optional
 * logs, then the images, and ends with the closing delimiter.
 */
#include "app/feedback/FeedbackRequestBody.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tavik {
namespace {

const QUuid fixedUuid(u"{0f8fad5b-d9cb-469f-a165-70867728950e}"_s);

TEST(FeedbackRequestBody, BoundaryIsTavikAndTheUpperCaseUuid)
{
    // QUuid writes its hex digits in lower case, so the upper case has to be made on purpose. The
    // length is 6 for "tavik-" plus 36 for the UUID without its braces, 42 in all.
    const QByteArray boundary = FeedbackRequestBody::boundary(fixedUuid);
    EXPECT_EQ(boundary, "tavik-0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(boundary.size(), 42);
    EXPECT_EQ(FeedbackRequestBody::contentType(boundary),
              "multipart/form-data; boundary=tavik-0F8FAD5B-D9CB-469F-A165-70867728950E");
}

TEST(FeedbackRequestBody, WithoutLogsOrImagesHoldsTheTwoTextPartsAndTheClosingDelimiter)
{
    // Line breaks, quotes and non-ASCII text go in raw.
    const QByteArray body = FeedbackRequestBody::build("tavik-B", u"第一行\n\"二\""_s, std::nullopt, {});
    // With std::nullopt for the logs, include_logs still goes out, as "false", and there is no
    // logs part at all.
    EXPECT_EQ(body,
              QByteArray("--tavik-B\r\n"
                         "Content-Disposition: form-data; name=\"description\"\r\n"
                         "\r\n"
                         "\xe7\xac\xac\xe4\xb8\x80\xe8\xa1\x8c\n\"\xe4\xba\x8c\"\r\n"
                         "--tavik-B\r\n"
                         "Content-Disposition: form-data; name=\"include_logs\"\r\n"
                         "\r\n"
                         "false\r\n"
                         "--tavik-B--\r\n"));
}

TEST(FeedbackRequestBody, WithLogsAndThreeImagesAddsTheLogsThenOneFilePartPerImageInOrder)
{
    // The second image holds a line break and the third a zero byte, so image data must pass
    // through by length and unchanged. The third literal is split because "\x003" would be read as
    // one hex escape.
    const QList<QByteArray> images{QByteArray("P1"), QByteArray("P\r\n2", 4),
                                   QByteArray("\x00"
                                              "3",
                                              2)};
    const QByteArray body =
        FeedbackRequestBody::build("tavik-B", u" 描述 "_s, u"tavik feedback diagnostics\n"_s, images);
    // The expected text contains a zero byte, so its length, 597, is given by hand; without it
    // QByteArray would stop at that byte. Any change to the expected text must change this number
    // too.
    EXPECT_EQ(body,
              QByteArray("--tavik-B\r\n"
                         "Content-Disposition: form-data; name=\"description\"\r\n"
                         "\r\n"
                         " \xe6\x8f\x8f\xe8\xbf\xb0 \r\n"
                         "--tavik-B\r\n"
                         "Content-Disposition: form-data; name=\"include_logs\"\r\n"
                         "\r\n"
                         "true\r\n"
                         "--tavik-B\r\n"
                         "Content-Disposition: form-data; name=\"logs\"\r\n"
                         "\r\n"
                         "tavik feedback diagnostics\n\r\n"
                         "--tavik-B\r\n"
                         "Content-Disposition: form-data; name=\"image\"; filename=\"clipboard-1.png\"\r\n"
                         "Content-Type: image/png\r\n"
                         "\r\n"
                         "P1\r\n"
                         "--tavik-B\r\n"
                         "Content-Disposition: form-data; name=\"image\"; filename=\"clipboard-2.png\"\r\n"
                         "Content-Type: image/png\r\n"
                         "\r\n"
                         "P\r\n2\r\n"
                         "--tavik-B\r\n"
                         "Content-Disposition: form-data; name=\"image\"; filename=\"clipboard-3.png\"\r\n"
                         "Content-Type: image/png\r\n"
                         "\r\n"
                         "\x00"
                         "3\r\n"
                         "--tavik-B--\r\n",
                         597));
}

} // namespace
} // namespace tavik
