// A program the dictation tests paste into: one text field. It prints "<pid> <window id>" once it
// is shown, then one JSON line per change of the text: {"ms":<monotonic ms>,"text":"…"}.
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QPlainTextEdit field;
    field.setWindowTitle(QStringLiteral("tavik paste target"));
    field.resize(400, 200);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&field, &QPlainTextEdit::textChanged, &field, [&] {
        const QJsonObject line{{QStringLiteral("ms"), clock.elapsed()}, {QStringLiteral("text"), field.toPlainText()}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    });
    field.show();
    QTimer::singleShot(0, &field, [&] {
        std::printf("%lld %llu\n", static_cast<long long>(QCoreApplication::applicationPid()),
                    static_cast<unsigned long long>(field.winId()));
        std::fflush(stdout);
    });
    return application.exec();
}
