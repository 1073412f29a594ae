// Another Qt program holding the clipboard, as an ordinary application leaves it: text, HTML, an
// image and a type of its own. Prints "owned" once it holds the clipboard and keeps it until killed.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    auto *contents = new QMimeData;
    contents->setText(QStringLiteral("另一个程序复制的文字"));
    contents->setHtml(QStringLiteral("<b>另一个程序</b>"));
    contents->setImageData(image);
    contents->setData(QStringLiteral("application/x-tavik-test-owner"), QByteArray("\x01\x02own\x00type", 10));
    QGuiApplication::clipboard()->setMimeData(contents);
    QTimer::singleShot(0, &application, [] {
        std::printf("owned\n");
        std::fflush(stdout);
    });
    return application.exec();
}
