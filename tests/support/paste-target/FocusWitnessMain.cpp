// A program the user works in while a dictation runs: one window that prints "focused" or
// "unfocused" on each change of its keyboard focus, and every key it receives as "key <text>".
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>

#include <cstdio>

namespace {

class Witness final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(40, 90, 160)); }
    void keyPressEvent(QKeyEvent *event) override { say("key " + event->text().toUtf8()); }
    void focusInEvent(QFocusEvent *) override { say("focused"); }
    void focusOutEvent(QFocusEvent *) override { say("unfocused"); }

private:
    static void say(const QByteArray &line)
    {
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    Witness window;
    window.setTitle(QStringLiteral("tavik focus witness"));
    window.resize(400, 300);
    window.show();
    return application.exec();
}
