#include <QApplication>

#include <gtest/gtest.h>

// The save dialog's own window is a widget: it needs a widget application.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
